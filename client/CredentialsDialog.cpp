/*
 * Asks for administrator credentials on the updater's behalf and answers its request exactly once.
 * m_pending is true from OpenForUpdater until the request is answered. OK clears it and passes the
 * texts on. Any other way of closing finds it still set and sends a cancel. The updater is held
 * weakly; if it is gone, the credentials are dropped.
 */
#include "client/CredentialsDialog.h"

#include "client/resource.h"
#include "common/Log.h"
#include "common/base/ProductIdentity.h"

namespace qzdclient {

CredentialsDialog::CredentialsDialog(HINSTANCE instance)
    : Dialog(FormatString(IDS_CREDENTIALS_TITLE, qzdcom::product::kProductName), IDD_CREDENTIALS, IDI_TRAY, instance)
{
}

void CredentialsDialog::OpenForUpdater(HWND parent, std::weak_ptr<Updater> updater)
{
    m_updater = std::move(updater);
    // Set before Open, so closing the window by any route counts as a refusal.
    m_pending = true;
    Open(parent);
    // The user-name field gets the focus only if the window was created.
    if (GetWindow())
        SetFocus(GetDlgItem(GetWindow(), IDC_CREDENTIALS_USER));
}

bool CredentialsDialog::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        DoTheBusiness();
        return true;
    case IDCANCEL:
        Close();
        return true;
    default:
        return false;
    }
}

void CredentialsDialog::DoTheBusiness()
{
    std::wstring user = GetItemText(IDC_CREDENTIALS_USER);
    std::wstring password = GetItemText(IDC_CREDENTIALS_PASSWORD);
    // The edit control keeps its own copy until the window goes.
    SetItemText(IDC_CREDENTIALS_PASSWORD, L"");
    // Cleared before Close below, so the answer just sent is not followed by a cancel.
    m_pending = false;
    if (const std::shared_ptr<Updater> updater = m_updater.lock()) {
        LogTrace("qzdclient::CredentialsDialog::DoTheBusiness", L"Sending username & password to Updater instance\n");
        updater->ProcessAdminCredentials(user, password);
    }
    // Zeroes this function's copy of the password before the string is freed.
    if (!password.empty())
        SecureZeroMemory(&password[0], password.size() * sizeof(wchar_t));
    Close();
}

void CredentialsDialog::Close()
{
    const std::shared_ptr<Updater> updater = m_updater.lock();
    // Only an open dialog with an unanswered request and a live updater sends the refusal; a
    // second Close sends nothing.
    if (IsOpen() && m_pending && updater) {
        LogTrace("qzdclient::CredentialsDialog::Close", L"Administrator credentials declined\n");
        updater->CancelAdminCredentials();
    }
    m_pending = false;
    Dialog::Close();
}

} // namespace qzdclient
