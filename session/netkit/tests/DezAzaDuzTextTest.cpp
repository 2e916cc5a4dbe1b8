#include "session/netkit/DezAzaDuzInternal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Take(char* text)
{
    std::string value = text ? text : "<null>";
    std::free(text);
    return value;
}

TEST(DezAzaDuzParseUrl, SplitsOrRejects)
{
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    };
    const Case kCases[] = {
        {"https://h.example:8443/a/b", true, "https", "h.example", 8443, "/a/b", "<null>", "<null>"},
        {"http://h.example", true, "http", "h.example", 0, "<null>", "<null>", "<null>"},
        {"http://h.example/p:x@y", true, "http", "h.example", 0, "/p:x@y", "<null>", "<null>"},
        {"http://user:secret@h.example/", true, "http", "h.example", 0, "/", "user", "secret"},
        {"http://user@h.example", true, "http", "h.example", 0, "<null>", "user", "<null>"},
        {"http://user@h.example:81/x", true, "http", "h.example", 81, "/x", "user", "<null>"},
        {"file:///C:/x.pac", true, "file", "", 0, "/C:/x.pac", "<null>", "<null>"},
        {"file://share/x.pac", true, "file", "share", 0, "/x.pac", "<null>", "<null>"},
        {"h.example/a", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://h.example:/", false},
        {"http://h.example:8a/", false},
        {"http://h.example:99999/", false},
        {"http://user@/", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        char* scheme = nullptr;
        char* host = nullptr;
        char* path = nullptr;
        char* user = nullptr;
        char* password = nullptr;
        int port = -1;
        ASSERT_EQ(c.ok, DezAzaDuz_ParseUrl(c.url, &scheme, &host, &port, &path, &user, &password));
        if (!c.ok) {
            EXPECT_EQ(nullptr, host);
            EXPECT_EQ(-1, port);
            continue;
        }
        EXPECT_EQ(c.scheme, Take(scheme));
        EXPECT_EQ(c.host, Take(host));
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.path, Take(path));
        EXPECT_EQ(c.user, Take(user));
        EXPECT_EQ(c.password, Take(password));
    }
    EXPECT_TRUE(DezAzaDuz_ParseUrl("https://h.example:1/x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DezAzaDuz_ParseUrl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(DezAzaDuzBypass, MatchesNetworksAndPatterns)
{
    struct Case {
        const char* entry;
        const char* host;
        bool matches;
    };
    const Case kCases[] = {
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.1.0.0/8", "10.1.2.3", false},
        {"10.0.0.0/0", "10.1.2.3", false},
        {"10.0.0.0/33", "10.1.2.3", false},
        {"10.0.0.0/x", "10.1.2.3", false},
        {"10.0.0/8", "10.1.2.3", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.77", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"*.corp.example", "a.corp.example", true},
        {"*.corp.example", "a.b.corp.example", true},
        {"*.corp.example", "corp.example", false},
        {"*.CORP.example", "a.corp.EXAMPLE", true},
        {"h?.example", "h1.example", true},
        {"h?example", "h.example", false},
        {"h.example", "h.example.org", false},
        {"*", "anything.example", true},
        {"10.*", "10.1.2.3", true},
        {"<local>", "intranet", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.entry) + " vs " + c.host);
        EXPECT_EQ(c.matches, dezazaduz_bypass_matches(c.entry, c.host));
    }
    EXPECT_TRUE(dezazaduz_bypass_list_matches(";;a.example;*.corp.example;", "x.corp.example"));
    EXPECT_FALSE(dezazaduz_bypass_list_matches(";;", "x.corp.example"));
}

TEST(DezAzaDuzProxyText, GivesTheEntryForTheUrl)
{
    struct Case {
        const char* url;
        const char* text;
        bool ok;
        DezAzaDuzProxyType type;
        const char* host;
        int port;
    };
    const Case kCases[] = {
        {"https://s.example/", "proxy.example:8080", true, DEZAZADUZ_PROXY_HTTP, "proxy.example", 8080},
        {"https://s.example/", "http://proxy.example:3128/", true, DEZAZADUZ_PROXY_HTTP, "proxy.example", 3128},
        {"https://s.example/", "proxy.example", false},
        {"https://s.example/", "proxy.example:", false},
        {"https://s.example/", "http=h1:81;https=h2:82", true, DEZAZADUZ_PROXY_HTTP, "h2", 82},
        {"http://s.example/", "http=h1:81;https=h2:82", true, DEZAZADUZ_PROXY_HTTP, "h1", 81},
        {"http://s.example/", "https=h2:82;http=h1:81", true, DEZAZADUZ_PROXY_HTTP, "h1", 81},
        {"https://s.example/", "socks=s:1080", true, DEZAZADUZ_PROXY_SOCKS, "s", 1080},
        {"https://s.example/", "ftp=f:21", true, DEZAZADUZ_PROXY_NONE, "<null>", 0},
        {"https://s.example/", "https=;http=h1:81", true, DEZAZADUZ_PROXY_NONE, "<null>", 0},
        {"https://s.example/", "", true, DEZAZADUZ_PROXY_NONE, "<null>", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.text);
        DezAzaDuzProxyType type = DEZAZADUZ_PROXY_HTTP;
        char* host = nullptr;
        int port = -1;
        ASSERT_EQ(c.ok, dezazaduz_answer_from_proxy_text(c.url, c.text, &type, &host, &port));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.host, Take(host));
        EXPECT_EQ(c.port, port);
    }
}

TEST(DezAzaDuzScriptAnswer, BecomesAProxyText)
{
    struct Case {
        const char* answer;
        bool ok;
        const char* text;
    };
    const Case kCases[] = {
        {"DIRECT", true, "<null>"},
        {"  DIRECT ; PROXY p:1", true, "<null>"},
        {"PROXY p.example:8080; DIRECT", true, "http=p.example:8080;https=p.example:8080"},
        {"PROXY  p.example:8080 ", true, "http=p.example:8080;https=p.example:8080"},
        {"SOCKS s.example:1080", true, "socks=s.example:1080"},
        {"PROXY", false},
        {"SOCKS", false},
        {"HTTPS p.example:443", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        char* text = reinterpret_cast<char*>(1);
        ASSERT_EQ(c.ok, dezazaduz_proxy_text_from_script_answer(c.answer, &text));
        if (c.ok) {
            EXPECT_EQ(c.text, Take(text));
        }
    }
}

TEST(DezAzaDuzProxyInfo, CopiesAndReplacesTexts)
{
    DezAzaDuzProxyInfo* info = DezAzaDuz_ProxyInfo_New(DEZAZADUZ_PROXY_SOCKS, "h", 7, nullptr, nullptr);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(DEZAZADUZ_PROXY_SOCKS, info->type);
    EXPECT_STREQ("h", info->host);
    EXPECT_EQ(7, info->port);
    EXPECT_EQ(nullptr, info->userName);
    ASSERT_TRUE(DezAzaDuz_ProxyInfo_SetCredentials(info, "u", "p"));
    EXPECT_STREQ("u", info->userName);
    EXPECT_STREQ("p", info->password);
    ASSERT_TRUE(DezAzaDuz_ProxyInfo_SetCredentials(info, nullptr, "q"));
    EXPECT_EQ(nullptr, info->userName);
    EXPECT_STREQ("q", info->password);
    EXPECT_FALSE(DezAzaDuz_ProxyInfo_SetCredentials(nullptr, "u", "p"));
    DezAzaDuz_ProxyInfo_Free(info);
    DezAzaDuz_ProxyInfo_Free(nullptr);
}

} // namespace
