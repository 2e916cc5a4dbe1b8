/*
 * Handles the server address dialog. OK normalises the typed address and tests it with a throwaway
 * session whose settings live in memory. Only when the test passes does it hand the address to the
 * shared session. Each outcome is written into the status line, and the dialog closes only when
 * the shared session accepts the server.
 */
#include "client/ServerDialog.h"

#include "client/ServerCertificatePrompt.h"
#include "client/resource.h"
#include "common/URL.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"

namespace qzdclient {

ServerDialog::ServerDialog(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<qzdcom::RazozevClient> client)
    : Dialog(FormatString(IDS_SERVER_TITLE, qzdcom::product::kProductName), IDD_SERVER, IDI_TRAY, instance),
      m_config(std::move(config)), m_client(std::move(client))
{
}

void ServerDialog::Open(HWND parent)
{
    // The prompt and focus are set after the base Open; focus is set only when a window exists.
    Dialog::Open(parent);
    SetItemText(IDC_SERVER_PROMPT, FormatString(IDS_SERVER_PROMPT, qzdcom::product::kShortProductName));
    // Ready for typing, as the user expects of a dialog that asks for one address.
    if (GetWindow())
        SetFocus(GetDlgItem(GetWindow(), IDC_SERVER_URL));
}

bool ServerDialog::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        ConnectToEnteredServer();
        return true;
    case IDCANCEL:
        Close();
        return true;
    default:
        return false;
    }
}

void ServerDialog::ConnectToEnteredServer()
{
    const std::wstring entered = qzdcom::Util::NormalizeServerUrl(GetItemText(IDC_SERVER_URL));
    const std::shared_ptr<qzdcom::URL> url = qzdcom::URL::NewInstance(entered);
    if (!url) {
        SetItemText(IDC_SERVER_STATUS, GetString(IDS_INVALID_SERVER_NAME));
        return;
    }
    SetItemText(IDC_SERVER_STATUS, GetString(IDS_VALIDATING_SERVER));
    // Paints the "validating" text now, before the blocking test stops messages from being
    // handled.
    UpdateWindow(GetWindow());
    // The test's certificate answer lands in the test's own settings,
    // seeded with the pin the user has: a certificate accepted for a server
    // that is then not adopted must not stay pinned.
    const std::shared_ptr<qzdcom::Config> testConfig = qzdcom::Config::CreateInMemory();
    const std::wstring pinned = m_config->GetString(qzdcom::CONFIG_SERVER_PEM);
    testConfig->SetString(qzdcom::CONFIG_SERVER_PEM, pinned);
    {
        // Scoped so that the test session ends before the real one connects.
        qzdcom::RazozevClient test(testConfig, IDD_LOGIN, L"", IDI_TRAY, IDH_LOGIN_ERROR, &RazozevSSLErrorCallback,
            testConfig.get());
        test.Initialize(false, false);
        if (!test.ConnectToServer(url)) {
            SetItemText(IDC_SERVER_STATUS, FormatString(IDS_UNREACHABLE_TEXT, entered.c_str()));
            return;
        }
        if (!test.TestConnection().IsSuccess()) {
            SetItemText(IDC_SERVER_STATUS, GetString(IDS_INVALID_SERVER));
            return;
        }
    }
    // The test's pin differs from the user's only when the user accepted a new certificate during
    // the test.
    const std::wstring accepted = testConfig->GetString(qzdcom::CONFIG_SERVER_PEM);
    if (accepted != pinned)
        m_config->SetString(qzdcom::CONFIG_SERVER_PEM, accepted);
    if (m_client->ConnectToServer(url)) {
        Close();
        return;
    }
    // Rolls the setting back. For example, with an empty pin, a certificate accepted in the test
    // and a failing real connection, the setting returns to empty.
    if (accepted != pinned)
        m_config->SetString(qzdcom::CONFIG_SERVER_PEM, pinned);
    SetItemText(IDC_SERVER_STATUS, GetString(IDS_SERVER_URL_ERROR));
}

} // namespace qzdclient
