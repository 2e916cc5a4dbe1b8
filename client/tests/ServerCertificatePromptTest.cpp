/*
 * Tests the SSL error callback that decides whether to accept a server certificate. It asks the
 * user the first time, through the message-box hook, and stores an accepted PEM in the config.
 * After that it compares each certificate with the stored one and does not ask. Ask stands in for
 * the message box, recording each question in a static list and replying with the static Answer;
 * the fixture's constructor clears the list. The callback returns 1 to accept and 0 to refuse.
 */
#include "client/ServerCertificatePrompt.h"
#include "common/Config.h"
#include "common/Hooks.h"
#include "common/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qzdclient::RazozevSSLErrorCallback;

namespace {

struct Asked {
    std::wstring text;
    std::wstring caption;
    UINT style;
};

// Function-local statics, because Ask is a plain function pointer with no way to reach the
// fixture.
std::vector<Asked>& Questions()
{
    static std::vector<Asked> questions;
    return questions;
}

int& Answer()
{
    static int answer = IDNO;
    return answer;
}

int WINAPI Ask(HWND, const wchar_t* text, const wchar_t* caption, UINT style)
{
    Questions().push_back({text, caption, style});
    return Answer();
}

class CertificatePromptTest : public ::testing::Test {
protected:
    CertificatePromptTest() { Questions().clear(); }
    // Fills pem, reason, commonName and a fixed fingerprint, whose log line can then be matched;
    // every other field stays zeroed.
    HLVSSLErrorInfo Info(const char* pem, const char* reason = nullptr, const char* commonName = nullptr)
    {
        HLVSSLErrorInfo info{};
        info.pem = const_cast<char*>(pem);
        info.reason = const_cast<char*>(reason);
        info.commonName = const_cast<char*>(commonName);
        info.fingerprint = const_cast<char*>("AB:CD");
        return info;
    }
    int Call(const HLVSSLErrorInfo& info) { return RazozevSSLErrorCallback(&info, m_config.get()); }

    qzdcom::testing::LogCapture m_log;
    // Replaces the message box for the fixture's lifetime, so no real dialog appears.
    qzdcom::ScopedHook<qzdcom::hooks::ShowMessageBoxFn> m_hook{qzdcom::hooks::ShowMessageBox(), &Ask};
    std::shared_ptr<qzdcom::Config> m_config = qzdcom::Config::CreateInMemory();
};

TEST_F(CertificatePromptTest, FirstCertificateIsAskedAboutThenPinned)
{
    // A No answer refuses the certificate and stores nothing in the config.
    Answer() = IDNO;
    EXPECT_EQ(Call(Info("PEM-1", "self signed", "server.local")), 0);
    EXPECT_TRUE(m_config->GetString(qzdcom::CONFIG_SERVER_PEM).empty());
    EXPECT_TRUE(m_log.Contains(L"Not accepting the insecure SSL certificate\n"));

    Answer() = IDYES;
    EXPECT_EQ(Call(Info("PEM-1", "self signed", "server.local")), 1);
    EXPECT_EQ(m_config->GetString(qzdcom::CONFIG_SERVER_PEM), L"PEM-1");
    EXPECT_TRUE(m_log.Contains(L"Storing SSL certificate PEM with fingerprint AB:CD\n"));
    ASSERT_EQ(Questions().size(), 2u);
    EXPECT_EQ(Questions()[1].text, L"There are problems with the security certificate for this server. Would you "
                                   L"like to continue anyway?\n\nProblem: self signed\nSite name: server.local");
    EXPECT_EQ(Questions()[1].caption, L"Security warning");
    EXPECT_EQ(Questions()[1].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST));

    // Pinned: the same certificate passes, any other is refused, neither asks.
    Answer() = IDYES;
    EXPECT_EQ(Call(Info("PEM-1")), 1);
    EXPECT_EQ(Call(Info("PEM-2")), 0);
    // The comparison is exact, so a PEM that differs only in case is refused.
    EXPECT_EQ(Call(Info("pem-1")), 0);
    EXPECT_EQ(Questions().size(), 2u);

    // Unlinking empties the pin; the next certificate is asked about again.
    m_config->SetString(qzdcom::CONFIG_SERVER_PEM, L"");
    // With the pin emptied the next certificate prompts again. Having neither reason nor site
    // name, the question text ends after the blank line.
    EXPECT_EQ(Call(Info("PEM-2")), 1);
    EXPECT_EQ(Questions().size(), 3u);
    EXPECT_EQ(Questions()[2].text, L"There are problems with the security certificate for this server. Would you "
                                   L"like to continue anyway?\n\n");
}

TEST_F(CertificatePromptTest, MissingInputsAreRefusedWithoutAsking)
{
    Answer() = IDYES;
    const HLVSSLErrorInfo info = Info("PEM");
    // A null config, null info or null PEM each gives 0 and its own log line, and none of them
    // asks.
    EXPECT_EQ(RazozevSSLErrorCallback(&info, nullptr), 0);
    EXPECT_EQ(RazozevSSLErrorCallback(nullptr, m_config.get()), 0);
    EXPECT_EQ(Call(Info(nullptr)), 0);
    EXPECT_TRUE(Questions().empty());
    EXPECT_TRUE(m_log.Contains(L"No config for SSL error handling\n"));
    EXPECT_TRUE(m_log.Contains(L"No error info for SSL error handling\n"));
    EXPECT_TRUE(m_log.Contains(L"No PEM in SSL error info\n"));
}

} // namespace
