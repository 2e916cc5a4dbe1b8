#pragma once

#include <windows.h>

#include <string>

namespace qzdclient {

// A modeless dialog of the tray client, built from a dialog resource of the
// program. The object lives as long as the tray window; its window comes and
// goes: Open creates it (or shows the one that is open), Close destroys it,
// and the next Open starts again from the resource. Everything runs on the
// main thread, whose loop offers its messages to PreTranslateMessage.
class Dialog {
public:
    // Loads the small icon from the instance's icon resource iconId; no window yet.
    Dialog(const std::wstring& title, int dialogId, int iconId, HINSTANCE instance);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    // Closes an open dialog.
    virtual ~Dialog();

    // Creates the window (owned by parent) when there is none, then sets its
    // title and shows it. A failure leaves the dialog closed after an ERROR line.
    virtual void Open(HWND parent);
    // Destroys the window; does nothing when closed.
    virtual void Close();

    // True when the dialog is open and the message was one of its dialog messages.
    bool PreTranslateMessage(MSG* message);
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The control's text, at most 259 characters; empty when closed.
    std::wstring GetItemText(int controlId) const;
    void SetItemText(int controlId, const std::wstring& text) const;

    HWND GetWindow() const { return m_window; }
    bool IsOpen() const { return m_window != nullptr; }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // A command or a link click of the dialog's controls; true when handled.
    virtual bool OnCommand(int id) = 0;
    // Once per opening, while the window is being created.
    virtual void OnInit() {}

    HINSTANCE GetInstance() const { return m_instance; }
    void SetTitle(const std::wstring& title) { m_title = title; }

private:
    HWND m_window = nullptr;
    int m_dialogId;
    HINSTANCE m_instance;
    HICON m_smallIcon;
    std::wstring m_title;
};

} // namespace qzdclient
