/*
 * Hosts the system WebBrowser control in an in-place OLE site inside a modeless dialog, navigates
 * it to a URL with a user-agent header, and replaces the control's error page with an HTML
 * resource of the program. COleWindow owns the client site and in-place site, which forward their
 * reference counting to it so the three share one count. CBrowserDispEvent receives
 * DWebBrowserEvents2 through a connection point, and Hosting holds host, browser and sink and
 * takes them down in order. The control itself and the WebBrowser object are created through
 * replaceable factory slots. Only one dialog can be open at a time, and DialogProc reaches the
 * object only after OpenBrowserDialogForURL has fully succeeded and stored it in GWLP_USERDATA.
 */
#include "session/BrowserControl.h"

#include "common/ComPtr.h"
#include "common/Guard.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/Util.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleidl.h>
#include <wininet.h>

#include <string>

namespace qzdcom {

namespace {

// The tag that OpenBrowserDialogForURL's log lines carry.
const char kOpenTag[] = "qzdcom::BrowserControl::OpenBrowserDialogForURL";

// The factory installed by default: a real BrowserControl.
std::unique_ptr<BrowserControl> CreateRealControl()
{
    return std::make_unique<BrowserControl>();
}

class COleWindow;

// The site the control is given through SetClientSite. It only answers ShowObject and OnShowWindow
// with success; the rest are not implemented.
class COleClientSite : public IOleClientSite {
public:
    // A raw pointer to the owner; the site is a member of that COleWindow and is destroyed with
    // it.
    explicit COleClientSite(COleWindow* host) : m_host(host) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOTIMPL; }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

private:
    COleWindow* m_host;
};

// Lets the control activate in place inside the dialog window, filling the whole client area.
class COleInPlaceSite : public IOleInPlaceSite {
public:
    COleInPlaceSite(COleWindow* host, HWND window) : m_host(host), m_window(window) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetWindow(HWND* window) override
    {
        *window = m_window;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
        RECT* clip, OLEINPLACEFRAMEINFO* info) override
    {
        *frame = nullptr;
        *document = nullptr;
        // No frame or document window is offered; the dialog's client rectangle serves as both
        // position and clip.
        GetClientRect(m_window, position);
        GetClientRect(m_window, clip);
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP OnInPlaceDeactivate() override { return E_NOTIMPL; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }

private:
    COleWindow* m_host;
    HWND m_window;
};

// The host of the control's sites: the three objects live and die together.
class COleWindow : public IUnknown {
public:
    explicit COleWindow(HWND window) : m_clientSite(this), m_inPlaceSite(this, window) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // IOleWindow is served by the in-place site, which derives from it.
        if (iid == IID_IUnknown)
            *object = static_cast<IUnknown*>(this);
        else if (iid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(&m_clientSite);
        else if (iid == IID_IOleInPlaceSite || iid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceSite*>(&m_inPlaceSite);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_references); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return left;
    }
    IOleClientSite* ClientSite() { return &m_clientSite; }

private:
    // Private, so the object can only be destroyed through the final Release.
    virtual ~COleWindow() = default;

    COleClientSite m_clientSite;
    COleInPlaceSite m_inPlaceSite;
    volatile LONG m_references = 1;
};

STDMETHODIMP COleClientSite::QueryInterface(REFIID iid, void** object) { return m_host->QueryInterface(iid, object); }
STDMETHODIMP_(ULONG) COleClientSite::AddRef() { return m_host->AddRef(); }
STDMETHODIMP_(ULONG) COleClientSite::Release() { return m_host->Release(); }
STDMETHODIMP COleInPlaceSite::QueryInterface(REFIID iid, void** object) { return m_host->QueryInterface(iid, object); }
STDMETHODIMP_(ULONG) COleInPlaceSite::AddRef() { return m_host->AddRef(); }
STDMETHODIMP_(ULONG) COleInPlaceSite::Release() { return m_host->Release(); }

// Replaces the control's own error page by the program's.
class CBrowserDispEvent : public IDispatch {
public:
    CBrowserDispEvent(const ComPtr<IWebBrowser2>& browser, int errorPageId)
        : m_browser(browser), m_errorPageId(errorPageId)
    {
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Event sinks are asked for the events interface and receive every event through Invoke,
        // so it maps to IDispatch.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_references); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Every event is answered S_OK; only navigation errors are acted on.
        return GuardValue<HRESULT>("CBrowserDispEvent::Invoke", S_OK, [&] {
            if (id == DISPID_NAVIGATEERROR)
                OnNavigateError(parameters);
            return S_OK;
        });
    }

    // Keeps the connection point and cookie so that Disconnect can Unadvise later. Its result is
    // ignored by the caller, and navigation still goes ahead without the sink.
    bool Connect()
    {
        ComPtr<IConnectionPointContainer> container;
        if (FAILED(m_browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.receive()))))
            return false;
        if (FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, m_point.receive())))
            return false;
        return SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(this), &m_cookie));
    }
    // Also drops the browser, so an event arriving later returns before navigating. A second call
    // finds m_point empty and only clears the pointers again.
    void Disconnect()
    {
        if (m_point.valid())
            m_point->Unadvise(m_cookie);
        m_point.reset();
        m_browser.reset();
    }

private:
    virtual ~CBrowserDispEvent() { Disconnect(); }

    // DISPPARAMS lists NavigateError's arguments in reverse, so rgvarg[1] is the status code and
    // rgvarg[3] the URL that failed, both passed by reference as VARIANTs.
    void OnNavigateError(DISPPARAMS* parameters)
    {
        long statusCode = 0;
        if (parameters && parameters->cArgs >= 2) {
            const VARIANT& argument = parameters->rgvarg[1];
            if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal && argument.pvarVal->vt == VT_I4)
                statusCode = argument.pvarVal->lVal;
        }
        LogError("CBrowserDispEvent::Invoke", L"DISPID_NAVIGATEERROR: statusCode=%ld\n", statusCode);
        if (!m_browser.valid())
            return;
        // The error page itself failing (a browser control that cannot show
        // pages of the program) must not lead to the error page again: that
        // loop would keep the thread busy for good.
        if (parameters && parameters->cArgs >= 4) {
            const VARIANT& failed = parameters->rgvarg[3];
            if (failed.vt == (VT_BYREF | VT_VARIANT) && failed.pvarVal && failed.pvarVal->vt == VT_BSTR
                && failed.pvarVal->bstrVal && _wcsnicmp(failed.pvarVal->bstrVal, L"res://", 6) == 0) {
                LogError("CBrowserDispEvent::Invoke", L"The error page cannot be shown either\n");
                return;
            }
        }
        std::wstring program;
        if (!Path::GetModulePath(nullptr, &program).IsSuccess())
            return;
        const UniqueBstr url = MakeBstr(L"res://" + program + L"/#" + std::to_wstring(m_errorPageId));
        VARIANT empty;
        VariantInit(&empty);
        m_browser->Navigate(url.get(), &empty, &empty, &empty, &empty);
    }

    ComPtr<IWebBrowser2> m_browser;
    int m_errorPageId;
    volatile LONG m_references = 1;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace

struct BrowserControl::Hosting {
    ComPtr<COleWindow> host;
    ComPtr<IWebBrowser2> browser;
    ComPtr<CBrowserDispEvent> sink;

    void Release()
    {
        // The sink holds the browser and the browser the sites: each goes
        // after what refers to it.
        if (sink.valid())
            sink->Disconnect();
        sink.reset();
        if (browser.valid()) {
            browser->Stop();
            browser->Quit();
            ComPtr<IOleObject> object;
            if (SUCCEEDED(browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object.receive()))))
                object->SetClientSite(nullptr);
        }
        browser.reset();
        host.reset();
    }
};

// A function-local static, so the slot exists on first use. Assigning another factory here changes
// what Create returns.
BrowserControl::Factory& BrowserControl::FactorySlot()
{
    static Factory factory = &CreateRealControl;
    return factory;
}

static HRESULT CreateSystemWebBrowser(IOleObject** object)
{
    return CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
        reinterpret_cast<void**>(object));
}

// The same for the WebBrowser object, so creating the control can be replaced.
BrowserControl::WebBrowserFactory& BrowserControl::WebBrowserFactorySlot()
{
    static WebBrowserFactory factory = &CreateSystemWebBrowser;
    return factory;
}

std::unique_ptr<BrowserControl> BrowserControl::Create()
{
    return FactorySlot()();
}

BrowserControl::BrowserControl() : m_hosting(std::make_unique<Hosting>())
{
    // Ends the WinINet browser session, dropping session cookies, so each control starts without
    // an earlier login's session state.
    InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
}

BrowserControl::~BrowserControl()
{
    CloseBrowserDialog();
}

// Creates the dialog, activates the control in place and starts navigation. On any failure
// everything is taken down again and false is returned.
bool BrowserControl::OpenBrowserDialogForURL(int dialogId, const std::wstring& title, int iconId, int errorPageId,
    const std::shared_ptr<URL>& url, BrowserControlCallback* callback)
{
    // A second dialog is refused while one is open; the callback and window of the first stay in
    // place.
    if (m_window) {
        LogError(kOpenTag, L"Cannot open multiple browser control dialogs\n");
        return false;
    }
    if (!url)
        return false;
    m_callback = callback;
    HINSTANCE module = GetModuleHandleW(nullptr);
    // The dialog template comes from the executable's resources and has no owner window. The
    // window carries no object pointer until the very end.
    m_window = CreateDialogParamW(module, MAKEINTRESOURCEW(dialogId), nullptr, &BrowserControl::DialogProc, 0);
    if (!m_window) {
        LogError(kOpenTag, L"CreateDialogParamW(%d) failed: %lu\n", dialogId, GetLastError());
        return false;
    }
    SetWindowTextW(m_window, title.c_str());
    if (HICON icon = LoadIconW(module, MAKEINTRESOURCEW(iconId)))
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // The sites must exist before the control is given its client site below.
    m_hosting->host = ComPtr<COleWindow>(new COleWindow(m_window));

    ComPtr<IOleObject> object;
    ComPtr<IOleInPlaceObject> inPlace;
    // The chain stops at the first failure, so later interfaces stay empty once one step fails.
    bool ok = SUCCEEDED(WebBrowserFactorySlot()(object.receive())) && object.valid()
        && SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(inPlace.receive())))
        && SUCCEEDED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(m_hosting->browser.receive())));
    if (!ok) {
        LogError(kOpenTag, L"Failed to get interface(s) to open browser control\n");
    } else {
        RECT client;
        GetClientRect(m_window, &client);
        // Order matters: the site comes first, then the rectangles, then in-place activation. The
        // sink is connected before Navigate so that a failing first page is already caught.
        object->SetClientSite(m_hosting->host->ClientSite());
        inPlace->SetObjectRects(&client, &client);
        object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_hosting->host->ClientSite(), 0, m_window, &client);
        m_hosting->sink = ComPtr<CBrowserDispEvent>(new CBrowserDispEvent(m_hosting->browser, errorPageId));
        m_hosting->sink->Connect();
        const UniqueBstr target = MakeBstr(url->ToString());
        const UniqueBstr headerText = MakeBstr(L"user-agent: razozev-win\r\n");
        VARIANT empty;
        VariantInit(&empty);
        VARIANT headers;
        VariantInit(&headers);
        headers.vt = VT_BSTR;
        // The VARIANT borrows the BSTR owned by headerText, which lives until the end of this
        // block, so the VARIANT is not cleared.
        headers.bstrVal = headerText.get();
        ok = SUCCEEDED(m_hosting->browser->Navigate(target.get(), &empty, &empty, &empty, &headers));
        if (!ok)
            LogError(kOpenTag, L"Failed to navigate to the login page\n");
    }
    if (!ok) {
        // A window without a working control would stay on the screen with a
        // close box that does nothing: take it down again.
        CloseBrowserDialog();
        return false;
    }
    // Only now can DialogProc find this object; until then it ignores the window's messages.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

// Can be called more than once. The control is released before the window it was drawn in, and the
// user data is cleared before DestroyWindow so DialogProc no longer reaches this object.
void BrowserControl::CloseBrowserDialog()
{
    m_hosting->Release();
    if (m_window) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = nullptr;
    }
}

// Offers key presses to the control first. True means the control handled the key (S_OK), and the
// caller should not dispatch it again.
bool BrowserControl::TranslateAccelerator(MSG* message)
{
    if (!m_window || !m_hosting->browser.valid() || !message
        || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN))
        return false;
    ComPtr<IOleInPlaceActiveObject> active;
    if (FAILED(m_hosting->browser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(active.receive()))))
        return false;
    return active->TranslateAcceleratorW(message) == S_OK;
}

void BrowserControl::BringToFront()
{
    if (!m_window)
        return;
    ShowWindow(m_window, SW_SHOWNORMAL);
    SetForegroundWindow(m_window);
}

// Only WM_CLOSE is handled. A callback decides what happens and whether the message counts as
// handled; without one the dialog is closed here.
INT_PTR CALLBACK BrowserControl::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardValue<INT_PTR>("qzdcom::BrowserControl::DialogProc", FALSE, [&]() -> INT_PTR {
        auto* control = reinterpret_cast<BrowserControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!control || message != WM_CLOSE)
            return FALSE;
        if (control->m_callback)
            return control->m_callback->BrowserControlEvent(control, 0) ? TRUE : FALSE;
        control->CloseBrowserDialog();
        return TRUE;
    });
}

// Opens a page from the program's resources through Util::Open. Here the fragment mark is written
// as %23, unlike the "#" the error page passes to Navigate.
Status BrowserControl::OpenHtmlResource(int resourceId)
{
    const std::wstring program = ModulePath(nullptr);
    // An empty path reports the last error, or ERROR_INSUFFICIENT_BUFFER when none is set.
    if (program.empty())
        return Status(SC_ERROR, GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    const std::wstring url = L"res://" + program + L"/%23" + std::to_wstring(resourceId);
    return Util::Open(url, L"", true);
}

} // namespace qzdcom
