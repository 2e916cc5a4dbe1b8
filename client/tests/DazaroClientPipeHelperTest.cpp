/*
 * Feeds pipe requests as JSON text to a recording client and checks both the reply shape and which
 * client calls were made. A numeric "format" that fits a 32-bit int and is not 0 selects the
 * current reply form, with a status object holding a numeric code and an optional detail; anything
 * else keeps the older form with a status word and a message text. Refused requests are logged and
 * answered before any client call. Commands and launch types must match exactly, while
 * resourceType, event and InstallMode words match without regard to case.
 */
#include "client/tests/RecordingClient.h"
#include "common/StringUtil.h"
#include "common/testing/LogCapture.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>

using qzdcom::AuditEvent;
using qzdcom::ResourceDataMap;
using qzdcom::ResourceType;
using qzdcom::StringUtil;
using qzdcom::testing::LogCapture;
using clienttest::RecordingClient;

namespace {

// The message text that the older reply form carries for a code.
std::string MessageOf(StatusCode code)
{
    return StringUtil::WideToUtf8(Status(code).GetMessageText());
}

class PipeHelperTest : public ::testing::Test {
protected:
    LogCapture m_log;
    RecordingClient m_client;
};

TEST_F(PipeHelperTest, ReplyFormFollowsAUsableFormat)
{
    struct Case {
        const char* request;
        bool current;
    };
    // Format 0, values outside the 32-bit int range, the double 1.0, a string and a bool all fall
    // back to the older form; -7 and 2147483647 count as usable.
    const Case cases[] = {
        {R"({"command": "recheck"})", false},
        {R"({"command": "recheck", "format": 0})", false},
        {R"({"command": "recheck", "format": 1})", true},
        {R"({"command": "recheck", "format": -7})", true},
        {R"({"command": "recheck", "format": 2147483647})", true},
        {R"({"command": "recheck", "format": 2147483648})", false},
        {R"({"command": "recheck", "format": -2147483649})", false},
        {R"({"command": "recheck", "format": 1.0})", false},
        {R"({"command": "recheck", "format": "1"})", false},
        {R"({"command": "recheck", "format": true})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Json::Value reply = m_client.Handle(c.request);
        if (c.current) {
            EXPECT_EQ(reply["status"]["code"], 0);
            EXPECT_FALSE(reply["status"].isMember("detail"));
            // The current form of a success holds only the status, with no detail and no message.
            EXPECT_EQ(reply.size(), 1u);
        } else {
            EXPECT_EQ(reply["status"], "success");
            EXPECT_EQ(reply["message"].asString(), MessageOf(SC_SUCCESS));
        }
    }
    // Every case, old form or new, reaches the client exactly once.
    EXPECT_EQ(m_client.calls.size(), std::size(cases));
}

TEST_F(PipeHelperTest, RefusedRequestsNeverReachTheClient)
{
    struct Case {
        const char* request;
        const wchar_t* logged;
    };
    // A missing, empty or non-string command and a request that is not an object all log the same
    // line.
    const Case cases[] = {
        {R"({"format": 1})", L"Pipe request missing \"command\" field\n"},
        {R"({"command": "", "format": 1})", L"Pipe request missing \"command\" field\n"},
        {R"({"command": 5, "format": 1})", L"Pipe request missing \"command\" field\n"},
        {R"(["command", "quit"])", L"Pipe request missing \"command\" field\n"},
        {R"("quit")", L"Pipe request missing \"command\" field\n"},
        {R"({"command": "Quit"})", L"Pipe request command \"Quit\" unknown\n"},
        {R"({"command": "launch"})", L"Launch command missing \"type\" parameter\n"},
        {R"({"command": "launch", "type": 0})", L"Launch command missing \"type\" parameter\n"},
        {R"({"command": "launch", "type": "Varide"})", L"Unknown resource type Varide\n"},
        {R"({"command": "launch", "type": "xenapp"})", L"Unknown resource type xenapp\n"},
        {R"({"command": "authorize", "resourceType": "ROZ_Nothing"})", L"Unknown resource type ROZ_Nothing\n"},
        {R"({"command": "audit", "resourceType": "ROZ_VarideResource"})", L"Unknown event type \n"},
        {R"({"command": "audit", "resourceType": "ROZ_VarideResource", "event": "ROZ_AppCrashed"})",
            L"Unknown event type ROZ_AppCrashed\n"},
        // A word is the whole text: one with an escaped NUL is no known word.
        {R"({"command": "quit\u0000x"})", L"Pipe request command \"quit\" unknown\n"},
        {R"({"command": "launch", "type": "varide\u0000x"})", L"Unknown resource type varide\n"},
        {R"({"command": "authorize", "resourceType": "ROZ_VarideResource\u0000x"})",
            L"Unknown resource type ROZ_VarideResource\n"},
        {R"({"command": "audit", "resourceType": "ROZ_VarideResource", "event": "ROZ_AppLaunched\u0000x"})",
            L"Unknown event type ROZ_AppLaunched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        m_log.Clear();
        const Json::Value reply = m_client.Handle(c.request);
        // A request without a usable command keeps the older form, whatever its format.
        EXPECT_EQ(reply["status"], "error");
        EXPECT_EQ(reply["message"].asString(), MessageOf(SC_PIPE_REQUEST_INVALID));
        EXPECT_TRUE(m_log.Contains(c.logged));
        EXPECT_TRUE(m_log.Contains(L"SC_PIPE_REQUEST_INVALID"));
    }
    // No refused request may reach the client.
    EXPECT_TRUE(m_client.calls.empty());
}

TEST_F(PipeHelperTest, LaunchPassesTypeIdAndData)
{
    const std::pair<const char*, ResourceType> words[] = {
        {"varide", qzdcom::RESOURCE_TYPE_VARIDE},
        {"saas", qzdcom::RESOURCE_TYPE_SAAS},
        {"appv", qzdcom::RESOURCE_TYPE_APPV},
    };
    for (const auto& [word, type] : words) {
        // Data holds a string, a number, a bool, a null and a nested object, to show how each is
        // turned into map entries.
        const Json::Value reply = m_client.Handle(std::string(R"({"command": "launch", "format": 1, "type": ")")
            + word + R"(", "appId": "42", "signature": "x", "data": {"encpath": "App/run.exe", "n": 3,
            "b": true, "z": null, "deep": {"a": 1}}})");
        EXPECT_EQ(reply["status"]["code"], 0);
        EXPECT_EQ(m_client.lastType, type);
    }
    EXPECT_EQ(m_client.lastId, L"42");
    // Scalars become strings, with true as "true" and null as empty text, and the nested object is
    // dropped.
    EXPECT_EQ(m_client.lastData.at(L"encpath"), L"App/run.exe");
    EXPECT_EQ(m_client.lastData.at(L"b"), L"true");
    EXPECT_EQ(m_client.lastData.at(L"z"), L"");
    EXPECT_EQ(m_client.lastData.count(L"deep"), 0u);

    // A failing answer carries its detail into the current form. Data that is not an object gives
    // an empty map, and a missing appId gives an empty id.
    m_client.answer = Status::WithDetail(SC_RESOURCE_NOT_INSTALLED, L"no such package");
    Json::Value reply = m_client.Handle(R"({"command": "launch", "format": 1, "type": "varide", "data": 7})");
    EXPECT_EQ(reply["status"]["code"], SC_RESOURCE_NOT_INSTALLED);
    EXPECT_EQ(reply["status"]["detail"], "no such package");
    EXPECT_TRUE(m_client.lastData.empty());
    EXPECT_EQ(m_client.lastId, L"");
    // Without format the same failure becomes an error whose message includes the detail.
    reply = m_client.Handle(R"({"command": "launch", "type": "varide"})");
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["message"].asString(),
        StringUtil::WideToUtf8(Status::WithDetail(SC_RESOURCE_NOT_INSTALLED, L"no such package").GetMessageText()));
}

TEST_F(PipeHelperTest, AuthorizeAndAuditReadBothRequestForms)
{
    // In the current form "roz_varideresource" is accepted despite its case, "id" is not taken as
    // the resource id, and the data members become the map.
    m_client.Handle(R"({"command": "authorize", "format": 1, "resourceType": "roz_varideresource", "id": "9",
        "data": {"guid": "{G}", "path": "C:\\a.exe"}})");
    EXPECT_EQ(m_client.lastType, qzdcom::RESOURCE_TYPE_VARIDE);
    EXPECT_EQ(m_client.lastId, L"");
    EXPECT_EQ(m_client.lastData, (ResourceDataMap{{L"guid", L"{G}"}, {L"path", L"C:\\a.exe"}}));

    // Without a resourceType the legacy plugin form is assumed: the Varide type, the guid from the
    // request and an empty path when none is given, with other members ignored.
    m_client.Handle(R"({"command": "authorize", "guid": "{H}", "other": "x"})");
    EXPECT_TRUE(m_log.Contains(L"Authorization request from legacy Varide plugin\n"));
    EXPECT_EQ(m_client.lastType, qzdcom::RESOURCE_TYPE_VARIDE);
    EXPECT_EQ(m_client.lastData, (ResourceDataMap{{L"guid", L"{H}"}, {L"path", L""}}));

    // The legacy event AUDIT_EVENT_APP_STOP maps to the closed event.
    m_client.Handle(R"({"command": "audit", "guid": "{H}", "path": "p", "event": "AUDIT_EVENT_APP_STOP"})");
    EXPECT_TRUE(m_log.Contains(L"Audit request from legacy Varide plugin\n"));
    EXPECT_EQ(m_client.lastEvent, qzdcom::AUDIT_EVENT_CLOSED);
    m_client.Handle(R"({"command": "audit", "resourceType": "ROZ_AppVResource", "event": "roz_applaunched",
        "data": {"k": "v"}})");
    EXPECT_EQ(m_client.lastType, qzdcom::RESOURCE_TYPE_APPV);
    EXPECT_EQ(m_client.lastEvent, qzdcom::AUDIT_EVENT_LAUNCHED);
    // Each request reaches the client in order, whichever form it used.
    EXPECT_EQ(m_client.calls, (std::vector<std::wstring>{L"authorize", L"authorize", L"audit", L"audit"}));
}

TEST_F(PipeHelperTest, SetAnswersTheFirstFailingMember)
{
    struct Case {
        const char* request;
        std::vector<qzdcom::InstallMode> modes;
        StatusCode code;
    };
    // A non-string InstallMode is logged and ignored, and an unknown word is refused.
    // "copytolocal", "COPY_TO_LOCAL" and "Http_Download" are all accepted. Later members are still
    // applied after an earlier failure.
    const Case cases[] = {
        {R"({"command": "set", "format": 1})", {}, SC_SUCCESS},
        {R"({"command": "set", "format": 1, "InstallMode": 2})", {}, SC_SUCCESS},
        {R"({"command": "set", "format": 1, "InstallMode": "copytolocal"})", {qzdcom::INSTALL_MODE_COPY_TO_LOCAL}, SC_SUCCESS},
        {R"({"command": "set", "format": 1, "InstallMode": "Http_Download"})", {qzdcom::INSTALL_MODE_HTTP_DOWNLOAD},
            SC_SUCCESS},
        {R"({"command": "set", "format": 1, "InstallMode": "fast"})", {}, SC_PIPE_REQUEST_INVALID},
        {R"({"command": "set", "format": 1, "InstallMode": "copytolocal\u0000x"})", {}, SC_PIPE_REQUEST_INVALID},
        // "format" is no number here, so it stays and sorts after "InstallMode".
        {R"({"command": "set", "format": "x", "InstallMode": "RUN_FROM_SHARE"})", {qzdcom::INSTALL_MODE_RUN_FROM_SHARE},
            SC_PIPE_REQUEST_INVALID},
        // An unknown member sorting first must not be hidden by a later success.
        {R"({"command": "set", "format": 1, "Colour": "red", "InstallMode": "copytolocal"})",
            {qzdcom::INSTALL_MODE_COPY_TO_LOCAL}, SC_PIPE_REQUEST_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        m_client.modes.clear();
        const Json::Value reply = m_client.Handle(c.request);
        EXPECT_EQ(m_client.modes, c.modes);
        const Json::Value& status = reply["status"];
        // The reply form depends on format, so whichever form came back is checked.
        if (status.isObject())
            EXPECT_EQ(status["code"], c.code);
        else
            EXPECT_EQ(status, c.code == SC_SUCCESS ? "success" : "error");
    }
    EXPECT_TRUE(m_log.Contains(L"Ignoring \"InstallMode\": not a string value\n"));
    EXPECT_TRUE(m_log.Contains(L"Invalid value for InstallMode: 'fast'\n"));
    EXPECT_TRUE(m_log.Contains(L"Unknown \"set\" parameter \"format\"\n"));

    // A failure from the client on a valid member comes back with its own code.
    m_client.answer = Status(SC_REGISTRY_KEY_OPEN_ERROR, 5);
    const Json::Value reply = m_client.Handle(R"({"command": "set", "format": 1, "InstallMode": "COPY_TO_LOCAL"})");
    EXPECT_EQ(reply["status"]["code"], SC_REGISTRY_KEY_OPEN_ERROR);
}

} // namespace
