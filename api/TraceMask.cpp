/*
 * Masks secrets in trace text before it reaches the log, one line at a time: the values of secret
 * headers, cookie values in the transfer library's cookie lines, and the token after
 * /oauth2/validate/ in a path.
 */
#include "api/TraceMask.h"

#include <cstring>
#include <strings.h>

namespace razozev {
namespace {

const char kMask[] = "********";

// The lightweight token check carries its token in the path.
void maskPathToken(std::string& text)
{
    static const char kTokenPath[] = "/oauth2/validate/";
    for (size_t at = text.find(kTokenPath); at != std::string::npos; at = text.find(kTokenPath, at + 1)) {
        const size_t start = at + sizeof kTokenPath - 1;
        const size_t end = text.find_first_of(" ?#\r\n", start);
        text.replace(start, (end == std::string::npos ? text.size() : end) - start, kMask);
    }
}

// One line, its line break included.
std::string maskLine(std::string line)
{
    static const char* const kSecretHeaders[] = {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"};
    for (const char* name : kSecretHeaders) {
        const size_t length = std::strlen(name);
        // Case-insensitive match at the start of the line; everything after the name, up to the
        // line break, is replaced.
        if (strncasecmp(line.c_str(), name, length) == 0) {
            const size_t end = line.find_first_of("\r\n");
            return line.substr(0, length) + " " + kMask + (end == std::string::npos ? std::string() : line.substr(end));
        }
    }
    // libcurl's cookie engine reports each cookie it stores with its value:
    // Added cookie NAME="VALUE" for domain ...
    const size_t cookie = line.find("cookie ");
    if (cookie != std::string::npos) {
        // Only the first cookie on a line is masked; without a quoted value, the rest of the line
        // after "cookie " is masked instead.
        const size_t open = line.find("=\"", cookie);
        const size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 2);
        if (close == std::string::npos) {
            const size_t end = line.find_first_of("\r\n", cookie);
            return line.substr(0, cookie) + "cookie " + kMask + (end == std::string::npos ? std::string() : line.substr(end));
        }
        line = line.substr(0, open + 2) + kMask + line.substr(close);
    }
    maskPathToken(line);
    return line;
}

}

std::string maskTrace(const char* text, size_t size)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(size);
    size_t start = 0;
    while (start < size) {
        const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        // The newline stays with its line; a last piece without one is masked too.
        const size_t end = newline ? static_cast<size_t>(newline - text) + 1 : size;
        out += maskLine(std::string(text + start, end - start));
        start = end;
    }
    return out;
}

}
