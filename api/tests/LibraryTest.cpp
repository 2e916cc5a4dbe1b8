#include "api/razozev-api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LibraryExports, InitialisationCountsFromTheLoad)
{
    // Loading the library counted once already.
    EXPECT_EQ(2, HLVAPIInitialize());
    EXPECT_EQ(3, HLVAPIInitialize());
    EXPECT_EQ(2, HLVAPICleanup());
    EXPECT_EQ(1, HLVAPICleanup());
}

TEST(LibraryExports, SmallExportsAnswerAsDocumented)
{
    const char* version = ROZGetAPIVersion();
    EXPECT_STREQ("1.0.0", version);
    EXPECT_EQ(version, ROZGetAPIVersion());

    char* empty = ROZGetLastErrorMsg(nullptr);
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    ROZFree(empty);
    ROZUserSession session;
    ROZUserSession_init(&session);
    char* none = ROZGetLastErrorMsg(&session);
    ASSERT_NE(nullptr, none);
    EXPECT_STREQ("", none);
    ROZFree(none);

    EXPECT_EQ(nullptr, ROZCopyString(nullptr));
    char* copy = ROZCopyString("abc");
    EXPECT_STREQ("abc", copy);
    ROZFree(copy);
    ROZFree(nullptr);

    // 2020-01-01 and 2100-01-01 in milliseconds.
    const int64_t now = ROZGetMilliTime();
    EXPECT_GT(now, 1577836800000LL);
    EXPECT_LT(now, 4102444800000LL);
}

TEST(LibraryExports, RequestsNeedASignedInSession)
{
    ROZUserSession session;
    ROZUserSession_init(&session);
    session.orgName = ROZCopyString("acme");
    const int32_t types[] = {ROZ_RESOURCE_VARIDE};
    ROZResourceDetailsArrayContainer container;
    ROZResourceDetailsArrayContainer_init(&container);
    EXPECT_EQ(-1, ROZGetLauncherResources(&session, 0, types, 1, nullptr, &container));
    EXPECT_EQ(-1, ROZLogEvent(&session, "app", ROZ_EVENT_APP_LAUNCHED, 0));
    EXPECT_EQ(-1, ROZValidateSessionAPISignatures(&session, 0));
    EXPECT_EQ(-1, ROZLogEvent(nullptr, "app", ROZ_EVENT_APP_LAUNCHED, 0));
    EXPECT_EQ(nullptr, container.items);
    ROZUserSession_clear(&session);
}

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void KeepLine(const char* line)
{
    Lines().push_back(line);
}

TEST(LibraryExports, TracingShowsStartsAndRefusedArguments)
{
    Lines().clear();
    ROZSetLogCB(&KeepLine);
    ROZServiceInfo info;
    ROZServiceInfo_init(&info);
    EXPECT_EQ(-1, ROZGetServiceInfo(nullptr, &info));
    EXPECT_TRUE(Lines().empty());

    ROZSetVerbose(1);
    EXPECT_EQ(-1, ROZGetServiceInfo(nullptr, &info));
    EXPECT_EQ(-1, ROZLogin(nullptr, "acme", nullptr, "client"));
    EXPECT_EQ(-1, ROZLogEvent(nullptr, "app", ROZ_EVENT_APP_CLOSED, 0));
    ROZSetVerbose(0);
    ROZSetLogCB(nullptr);
    const std::vector<std::string> kExpected = {"ROZGetServiceInfo: started", "ROZGetServiceInfo: invalid parameters.",
        "ROZLogin: started", "ROZLogin: invalid parameters."};
    EXPECT_EQ(kExpected, Lines());
}

TEST(LibraryExports, TokenLifetimesCountDownFromReceipt)
{
    HLVOAuth2AccessToken token;
    HLVOAuth2AccessToken_init(&token);
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(nullptr));
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(&token));
    token.expires_in = 3600;
    token.accessReceivedAt = ROZGetMilliTime() - 3601 * 1000LL;
    EXPECT_EQ(0, HLVOAuth2AccessTokenExpiresIn(&token));
    token.accessReceivedAt = ROZGetMilliTime() - 600 * 1000LL - 999;
    const int32_t left = HLVOAuth2AccessTokenExpiresIn(&token);
    EXPECT_GE(left, 2998);
    EXPECT_LE(left, 3000);
    token.expires_in = 0;
    EXPECT_EQ(-1, HLVOAuth2AccessTokenExpiresIn(&token));
    token.refresh_token_expires_in = 10;
    EXPECT_EQ(-1, HLVOAuth2RefreshTokenExpiresIn(&token));
    token.refreshReceivedAt = ROZGetMilliTime() - 11000;
    EXPECT_EQ(0, HLVOAuth2RefreshTokenExpiresIn(&token));
}

}
