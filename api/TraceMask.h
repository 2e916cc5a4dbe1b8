#pragma once

#include <cstddef>
#include <string>

// Every line the library hands to the log callback passes through here:
// the transfer trace carries session tokens, OAuth2 tokens and cookies, and
// a request URL can carry a token in its path.
namespace razozev {

// `text` with the values of the Authorization, Proxy-Authorization, Cookie
// and Set-Cookie lines, the cookie values of the transfer library's cookie
// lines and the token of the token-check path replaced by a mask. Works
// line by line, so a whole header block can be given at once.
std::string maskTrace(const char* text, size_t size);
inline std::string maskTrace(const std::string& text)
{
    return maskTrace(text.data(), text.size());
}

}
