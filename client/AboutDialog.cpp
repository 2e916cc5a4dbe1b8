/*
 * The about window: at each opening it builds a legal-notice font scaled to the screen's DPI and
 * fills the version, the session's user name and the server's host. Its buttons close it, open
 * bundled HTML pages or build a diagnostics archive on the desktop. The font is made in OnInit and
 * freed in Close, which the destructor also calls. Base Dialog::Close runs first, so the control
 * never holds a deleted font. CollectDiagnostics blocks on a wait that still dispatches messages,
 * so m_collecting and the disabled button keep it from re-entering.
 */
#include "client/AboutDialog.h"

#include "client/SupportBundle.h"
#include "client/resource.h"
#include "common/Hooks.h"
#include "common/Path.h"
#include "common/URL.h"
#include "common/base/ProductIdentity.h"
#include "session/BrowserControl.h"

namespace qzdclient {

namespace {

// Sizes in points, turned into pixels at the screen's DPI. At 96 dpi the height is MulDiv(7, 96,
// 72) = 9 and the width MulDiv(4, 96, 72) = 5; both are passed negated.
constexpr int kLegalFontHeightPt = 7;
constexpr int kLegalFontWidthPt = 4;
constexpr int kPointsPerInch = 72;

} // namespace

AboutDialog::AboutDialog(HINSTANCE instance, std::shared_ptr<qzdcom::Config> config,
    std::shared_ptr<qzdcom::RazozevClient> client)
    : Dialog(FormatString(IDS_MENU_ABOUT, qzdcom::product::kProductName), IDD_ABOUT, IDI_TRAY, instance),
      m_config(std::move(config)), m_client(std::move(client))
{
}

AboutDialog::~AboutDialog()
{
    Close();
}

void AboutDialog::Close()
{
    // The control that uses the font goes with the window, before the font.
    Dialog::Close();
    ReleaseFont();
}

void AboutDialog::ReleaseFont()
{
    if (m_legalFont) {
        DeleteObject(m_legalFont);
        m_legalFont = nullptr;
    }
}

void AboutDialog::OnInit()
{
    const HDC screen = GetDC(nullptr);
    // Falls back to 96 dpi when the screen DC cannot be had.
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    // OnInit runs at every opening, so any font left from an earlier one is deleted before a new
    // one replaces the handle.
    ReleaseFont();
    m_legalFont = CreateFontW(-MulDiv(kLegalFontHeightPt, dpi, kPointsPerInch),
        -MulDiv(kLegalFontWidthPt, dpi, kPointsPerInch), 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, nullptr);
    const HWND window = GetWindow();
    // When the font cannot be made, the control keeps the dialog's own font.
    if (m_legalFont)
        SendDlgItemMessageW(window, IDC_ABOUT_LEGAL, WM_SETFONT, reinterpret_cast<WPARAM>(m_legalFont), FALSE);
    SetItemText(IDC_ABOUT_LEGAL, GetString(IDS_LEGAL_NOTICE));
    SetItemText(IDC_ABOUT_VERSION, kVersionText);
    // With no client, the user and server fields are left empty.
    SetItemText(IDC_ABOUT_USER, m_client ? m_client->GetUserName() : std::wstring());
    const std::shared_ptr<qzdcom::URL> server = m_client ? m_client->GetServerURL() : nullptr;
    SetItemText(IDC_ABOUT_SERVER, server ? server->GetHost() : std::wstring());
}

// Returns true for the four ids handled here and false for any other.
bool AboutDialog::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        Close();
        return true;
    case IDC_ABOUT_COLLECT:
        CollectDiagnostics();
        return true;
    case IDC_ABOUT_PRIVACY:
        qzdcom::BrowserControl::OpenHtmlResource(IDH_PRIVACY);
        return true;
    case IDC_ABOUT_LICENSE:
        qzdcom::BrowserControl::OpenHtmlResource(IDH_LICENSE);
        return true;
    default:
        return false;
    }
}

void AboutDialog::CollectDiagnostics()
{
    // The wait dispatches messages, this button's among them.
    if (m_collecting)
        return;
    m_collecting = true;
    // The button stays disabled for the whole run, so it cannot start a second bundle.
    EnableWindow(GetDlgItem(GetWindow(), IDC_ABOUT_COLLECT), FALSE);
    std::wstring desktop;
    std::wstring bundlePath;
    // If the desktop folder cannot be found, no bundle is attempted and the error box is shown.
    Status status = qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_DESKTOP, false, &desktop);
    if (status.IsSuccess())
        status = SupportBundle::CollectAndBundleAsZip(m_config, desktop, &bundlePath, &SupportBundle::PumpingWait);
    // Cleared before the button is enabled again, so the next click is accepted.
    m_collecting = false;
    // The dialog may have been closed while the script ran.
    const HWND owner = GetWindow();
    if (owner)
        EnableWindow(GetDlgItem(owner, IDC_ABOUT_COLLECT), TRUE);
    // A null owner (dialog already closed) still gets the box, just without a parent window.
    if (status.IsSuccess()) {
        qzdcom::hooks::ShowMessageBox()(owner, FormatString(IDS_DIAGNOSTICS_READY_TEXT, bundlePath.c_str()).c_str(),
            GetString(IDS_DIAGNOSTICS_READY).c_str(), MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
    } else {
        qzdcom::hooks::ShowMessageBox()(owner, GetString(IDS_DIAGNOSTICS_ERROR_TEXT).c_str(),
            GetString(IDS_DIAGNOSTICS_ERROR).c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    }
}

} // namespace qzdclient
