/*
 * Base of the tray client's modeless dialogs. Open passes the object to CreateDialogParamW. At
 * WM_INITDIALOG, DialogProc records it by window in OpenDialogs and from then on routes each
 * message to HandleMessage. HandleMessage turns WM_CLOSE into Close, and commands and link
 * notifications into OnCommand. Close takes the window out of the map before destroying it.
 */
#include "client/Dialog.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Util.h"

#include <commctrl.h>

#include <map>

namespace qzdclient {

namespace {

// Buffer size including the terminator, so longer control text is cut to 259 characters.
constexpr int kMaxItemChars = 260;

// The open dialogs by window, for the one dialog procedure; main thread only.
std::map<HWND, Dialog*>& OpenDialogs()
{
    static std::map<HWND, Dialog*> dialogs;
    return dialogs;
}

} // namespace

Dialog::Dialog(const std::wstring& title, int dialogId, int iconId, HINSTANCE instance)
    : m_dialogId(dialogId), m_instance(instance), m_title(title)
{
    // Icons from resources are shared: never destroyed.
    m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

Dialog::~Dialog()
{
    Close();
}

void Dialog::Open(HWND parent)
{
    if (!m_window) {
        // This object reaches DialogProc as the lParam of WM_INITDIALOG, before CreateDialogParamW
        // returns.
        const HWND created = CreateDialogParamW(m_instance, MAKEINTRESOURCEW(m_dialogId), parent, &Dialog::DialogProc,
            reinterpret_cast<LPARAM>(this));
        if (!created) {
            LogError("qzdclient::Dialog::Open", L"Failed to create Dialog window: %ls\n",
                qzdcom::Util::FormatLastError().c_str());
            return;
        }
        // DialogProc has already set it during creation; this repeats the same handle.
        m_window = created;
    }
    // Set on every Open, so a title changed with SetTitle while the dialog is closed or open shows
    // on the next Open.
    SetWindowTextW(m_window, m_title.c_str());
    ShowWindow(m_window, SW_SHOW);
    SetForegroundWindow(m_window);
}

void Dialog::Close()
{
    if (!m_window)
        return;
    const HWND window = m_window;
    // The entry is erased and the handle cleared before DestroyWindow, so messages sent during
    // destruction reach no dialog, and a nested Close returns at once.
    OpenDialogs().erase(window);
    m_window = nullptr;
    DestroyWindow(window);
}

bool Dialog::PreTranslateMessage(MSG* message)
{
    if (!m_window || !message)
        return false;
    return IsDialogMessageW(m_window, message) != FALSE;
}

bool Dialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        Close();
        return true;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // A link control is clicked (or chosen with the keyboard, which sends NM_RETURN).
        if (header && (header->code == NM_CLICK || header->code == NM_RETURN))
            return OnCommand(static_cast<int>(header->idFrom));
        return false;
    }
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam));
    default:
        return false;
    }
}

std::wstring Dialog::GetItemText(int controlId) const
{
    if (!m_window)
        return std::wstring();
    wchar_t text[kMaxItemChars] = {};
    const UINT length = GetDlgItemTextW(m_window, controlId, text, kMaxItemChars);
    // The returned length does not count the terminator.
    return std::wstring(text, length);
}

void Dialog::SetItemText(int controlId, const std::wstring& text) const
{
    if (m_window)
        SetDlgItemTextW(m_window, controlId, text.c_str());
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardValue<INT_PTR>("qzdclient::Dialog::DialogProc", FALSE, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            auto* dialog = reinterpret_cast<Dialog*>(lParam);
            if (!dialog)
                return FALSE;
            // Messages sent before WM_INITDIALOG find no entry and return FALSE, leaving them to
            // the default dialog handling.
            OpenDialogs()[window] = dialog;
            if (dialog->m_smallIcon)
                SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(dialog->m_smallIcon));
            // Set before OnInit so OnInit can read and write control text.
            dialog->m_window = window;
            dialog->OnInit();
        }
        const auto found = OpenDialogs().find(window);
        if (found == OpenDialogs().end())
            return FALSE;
        // TRUE tells the dialog manager the message was handled.
        return found->second->HandleMessage(message, wParam, lParam) ? TRUE : FALSE;
    });
}

} // namespace qzdclient
