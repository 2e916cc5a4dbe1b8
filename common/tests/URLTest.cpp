#include "common/URL.h"

#include <gtest/gtest.h>

namespace {

using qzdcom::URL;

TEST(URL, ParsesOrRefuses)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        const wchar_t* scheme;
        const wchar_t* host;
        int port;
        const wchar_t* path;
        bool secure;
    };
    const Case kCases[] = {
        {L"https://h.example/a/b", true, L"https", L"h.example", 443, L"/a/b", true},
        {L"HTTPS://H.Example", true, L"https", L"H.Example", 443, L"", true},
        {L"http://h.example:8080/", true, L"http", L"h.example", 8080, L"/", false},
        {L"http://h.example: +8080/x", true, L"http", L"h.example", 8080, L"/x", false},
        {L"https://h.example:99999/", true, L"https", L"h.example", 99999, L"/", true},
        {L"razozev://4a2f/?type=8", true, L"razozev", L"4a2f", 0, L"/", false},
        {L"https://user@h.example/p", true, L"https", L"user@h.example", 443, L"/p", true},
        {L"https://h.example?a=1", true, L"https", L"h.example?a=1", 443, L"", true},
        {L"https://h.example/p#frag", true, L"https", L"h.example", 443, L"/p#frag", true},
        {L"", false},
        {L"h.example/a", false},
        {L"https://", false},
        {L"https:///path", false},
        {L"https://h.example:/a", false},
        {L"https://h.example:", false},
        {L"https://h.example:0/", false},
        {L"https://h.example:-1/", false},
        {L"https://h.example:x/", false},
        // Nothing after the port's digits is dropped unseen.
        {L"http://h.example:80abc/x", false},
        {L"https://h.example:443@other.example:8443/", false},
        {L"https://h.example:443 /", false},
        {L"https://h.example:443?a=1", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text);
        const std::shared_ptr<URL> url = URL::NewInstance(c.text);
        ASSERT_EQ(c.ok, url != nullptr);
        if (!c.ok)
            continue;
        EXPECT_EQ(c.scheme, url->GetScheme());
        EXPECT_EQ(c.host, url->GetHost());
        EXPECT_EQ(c.port, url->GetPort());
        EXPECT_EQ(c.path, url->GetPath());
        EXPECT_EQ(c.secure, url->IsSecure());
    }
}

TEST(URL, HostFollowedByQueryKeepsItAllInTheHost)
{
    const auto url = URL::NewInstance(L"https://h.example?a=1&b=2");
    ASSERT_NE(nullptr, url);
    EXPECT_TRUE(url->GetQueryParameters().empty());
    EXPECT_EQ(L"", url->GetQueryParameter(L"a"));
}

TEST(URL, WritesTheDefaultPortOnlyWhenItDiffers)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* written;
    };
    const Case kCases[] = {
        {L"HTTPS://h.example:443/a", L"https://h.example/a"},
        {L"https://h.example:8443/a", L"https://h.example:8443/a"},
        {L"http://h.example:443", L"http://h.example:443"},
        {L"http://h.example:80/", L"http://h.example/"},
        {L"razozev://x:5", L"razozev://x:5"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text);
        const auto url = URL::NewInstance(c.text);
        ASSERT_NE(nullptr, url);
        EXPECT_EQ(c.written, url->ToString());
    }
}

TEST(URL, QueryIsDecodedStoredByNameAndWrittenBackInOrder)
{
    const auto url = URL::NewInstance(L"https://h.example/p?b=2&a=x%20y&c&b=3&d=1+1");
    ASSERT_NE(nullptr, url);
    const std::map<std::wstring, std::wstring> expected = {
        {L"a", L"x y"}, {L"b", L"3"}, {L"c", L""}, {L"d", L"1+1"}};
    EXPECT_EQ(expected, url->GetQueryParameters());
    EXPECT_EQ(L"a=x%20y&b=3&c&d=1%2b1", url->GetQueryString());
    EXPECT_EQ(L"https://h.example/p?a=x%20y&b=3&c&d=1%2b1", url->ToString());
    EXPECT_EQ(L"", url->GetQueryParameter(L"A"));
}

TEST(URL, EmptyQueryPiecesGiveAnEmptyName)
{
    const auto url = URL::NewInstance(L"https://h/p?&a=1&");
    ASSERT_NE(nullptr, url);
    const std::map<std::wstring, std::wstring> expected = {{L"", L""}, {L"a", L"1"}};
    EXPECT_EQ(expected, url->GetQueryParameters());
}

TEST(URL, BuildsRequestUrls)
{
    const auto server = URL::NewInstance(L"https://h.example");
    ASSERT_NE(nullptr, server);
    auto url = server->Clone();
    url->AppendPath(L"SAAS");
    url->AppendPath(L"/API/1.0/");
    url->AppendPath(L"/REST/");
    url->AppendPath(L"x");
    EXPECT_EQ(L"/SAAS/API/1.0/REST/x", url->GetPath());
    url->AddQueryParameter(L"device_name", L"Jo's PC");
    url->AddQueryParameter(L"device_name", L"PC-1");
    EXPECT_EQ(L"https://h.example/SAAS/API/1.0/REST/x?device_name=PC%2d1", url->ToString());
    url->SetPath(L"/SAAS/auth/login");
    EXPECT_EQ(L"/SAAS/auth/login", url->GetPath());
    EXPECT_EQ(L"", server->GetPath());
    EXPECT_TRUE(server->GetQueryParameters().empty());
}

TEST(URL, EncodesEverythingButLettersAndDigitsAsUtf8Escapes)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* encoded;
    };
    const Case kCases[] = {
        {L"Az09", L"Az09"},
        {L"a b/c", L"a%20b%2fc"},
        {L"-._~", L"%2d%2e%5f%7e"},
        {L"\u00e9", L"%c3%a9"},
        {L"PC-\u00c5sa", L"PC%2d%c3%85sa"},
        {L"\u4e2d", L"%e4%b8%ad"},
        {L"\U0001F600", L"%f0%9f%98%80"},
        {L"", L""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.encoded);
        EXPECT_EQ(c.encoded, URL::Encode(c.text));
        EXPECT_EQ(c.text, URL::Decode(c.encoded));
    }
}

TEST(URL, DecodesUtf8RunsAndKeepsWhatIsNotAnEscape)
{
    struct Case {
        const wchar_t* encoded;
        std::wstring text;
    };
    const Case kCases[] = {
        {L"%C3%A9t%C3%A9", L"\u00e9t\u00e9"},
        {L"caf%e9", L"caf\u00e9"},
        {L"a+b", L"a+b"},
        {L"100%", L"100%"},
        {L"%4", L"%4"},
        {L"%zz1", L"%zz1"},
        {L"%41%42", L"AB"},
        {L"%00x", std::wstring(L"\0x", 2)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.encoded);
        EXPECT_EQ(c.text, URL::Decode(c.encoded));
    }
}

TEST(URL, SignInUrlRoundTripsANonAsciiDeviceName)
{
    auto url = URL::NewInstance(L"https://h.example/SAAS/auth/login");
    ASSERT_NE(nullptr, url);
    url->AddQueryParameter(L"device_name", L"Bj\u00f6rn's \u4e2d PC");
    const auto back = URL::NewInstance(url->ToString());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(L"Bj\u00f6rn's \u4e2d PC", back->GetQueryParameter(L"device_name"));
}

} // namespace
