#pragma once

#include "common/Status.h"
#include "common/URL.h"

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string>

namespace qzdcom {

class BrowserControl;

// The owner of a sign-in window. Event 0: the user is closing the window;
// the answer becomes the dialog procedure's result for that message.
class BrowserControlCallback {
public:
    virtual bool BrowserControlEvent(BrowserControl* control, int event) = 0;

protected:
    BrowserControlCallback() = default;
    ~BrowserControlCallback() = default;
};

// The interactive sign-in window: a modeless dialog hosting the system's web
// browser control on one URL. Main thread only: the dialog and the control
// belong to the thread that opened them.
class BrowserControl {
public:
    BrowserControl();
    BrowserControl(const BrowserControl&) = delete;
    BrowserControl& operator=(const BrowserControl&) = delete;
    virtual ~BrowserControl();

    // The window the session uses: the real one, or what a test put in place
    // with ScopedBrowserFactory.
    static std::unique_ptr<BrowserControl> Create();
    using Factory = std::unique_ptr<BrowserControl> (*)();
    static Factory& FactorySlot();
    // How the dialog makes its web browser control (an IOleObject that also
    // answers IOleInPlaceObject and IWebBrowser2); the default creates the
    // system's control, tests put a recording object in place.
    using WebBrowserFactory = HRESULT (*)(IOleObject** object);
    static WebBrowserFactory& WebBrowserFactorySlot();

    // False when a dialog is open already or the control cannot be shown; a
    // failed open destroys what it created.
    virtual bool OpenBrowserDialogForURL(int dialogId, const std::wstring& title, int iconId, int errorPageId,
        const std::shared_ptr<URL>& url, BrowserControlCallback* callback);
    // Does nothing when nothing is open.
    virtual void CloseBrowserDialog();
    // True when the control consumed the key message.
    virtual bool TranslateAccelerator(MSG* message);
    // Brings an open dialog to the front.
    virtual void BringToFront();
    HWND GetWindow() const { return m_window; }

    // Opens an HTML resource of the program in the default browser.
    static Status OpenHtmlResource(int resourceId);

protected:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    struct Hosting;
    std::unique_ptr<Hosting> m_hosting;
    BrowserControlCallback* m_callback = nullptr;
};

} // namespace qzdcom
