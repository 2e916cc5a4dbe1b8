/*
 * Fakes the web browser control's COM object for tests. One reference-counted object answers for
 * the OLE embedding, in-place, browser, connection-point and active-object interfaces, and writes
 * each call it tracks into a single static Record that tests read and reset through Log(). Create
 * is the only way to make instances, and each starts with one reference owned by the caller. The
 * host sets a client site, activates, positions and navigates the control, and subscribes to
 * DWebBrowserEvents2 through FindConnectionPoint and Advise. Tests can then raise a navigation
 * error into that subscribed sink with FireNavigateError, while most other members return
 * E_NOTIMPL or a bare S_OK.
 */
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleidl.h>

#include <string>

namespace session::testing {

// Stands in for the system's web browser control, which needs an HTML
// engine the test prefix does not have: records what the sign-in window asks
// of it and can raise its events.
class RecordingWebBrowser : public IOleObject,
                            public IOleInPlaceObject,
                            public IWebBrowser2,
                            public IConnectionPointContainer,
                            public IConnectionPoint,
                            public IOleInPlaceActiveObject {
public:
    // Shared by every instance, so counts add up until a test assigns a fresh Record. Of the
    // pointers kept here, only sink holds a reference of its own: Advise takes it and Unadvise
    // drops it; site and live are raw.
    struct Record {
        int created = 0;
        int destroyed = 0;
        bool refuseNavigate = false;
        IOleClientSite* site = nullptr;
        bool siteCleared = false;
        LONG verb = 1;
        HWND verbWindow = nullptr;
        RECT position = {};
        std::wstring navigated;
        std::wstring headers;
        int navigations = 0;
        IDispatch* sink = nullptr;
        DWORD unadvised = 0;
        int stops = 0;
        int quits = 0;
        int keys = 0;
        // The most recently constructed instance. Its destructor clears this only while it is
        // still the newest, so a test can tell whether the control the host is using has been
        // released.
        RecordingWebBrowser* live = nullptr;
    };
    static Record& Log()
    {
        // Function-local static, built on first use and kept for the whole process.
        static Record record;
        return record;
    }
    static HRESULT Create(IOleObject** object)
    {
        // The new object starts at one reference, which passes to the caller; it deletes itself
        // when Release brings the count to zero.
        auto* browser = new RecordingWebBrowser;
        *object = static_cast<IOleObject*>(browser);
        return S_OK;
    }

    // Raises the control's navigation-error event with an HTTP status and,
    // when given, the address that failed.
    static HRESULT FireNavigateError(long statusCode, const wchar_t* url = nullptr)
    {
        // Fails when no sink is subscribed, either because Advise was never called or because
        // Unadvise has already dropped it.
        if (!Log().sink)
            return E_FAIL;
        VARIANT status;
        VariantInit(&status);
        status.vt = VT_I4;
        status.lVal = statusCode;
        // DISPPARAMS lists arguments last-first, so of the five NavigateError arguments, index 1
        // is the status code and index 3 the address. Slots left as VT_EMPTY carry nothing.
        VARIANT arguments[5];
        for (VARIANT& argument : arguments)
            VariantInit(&argument);
        // The event takes these arguments by reference to a VARIANT, so the slot points at the
        // local status instead of holding the number itself.
        arguments[1].vt = VT_BYREF | VT_VARIANT;
        arguments[1].pvarVal = &status;
        VARIANT address;
        VariantInit(&address);
        // Without a url, the address slot and the address variant both stay VT_EMPTY, which makes
        // the later VariantClear a no-op.
        if (url) {
            address.vt = VT_BSTR;
            address.bstrVal = SysAllocString(url);
            arguments[3].vt = VT_BYREF | VT_VARIANT;
            arguments[3].pvarVal = &address;
        }
        DISPPARAMS parameters = {arguments, nullptr, 5, 0};
        // Calls straight into the sink on the caller's thread, so the handler has finished by the
        // time this returns, and its HRESULT is passed back.
        const HRESULT result = Log().sink->Invoke(DISPID_NAVIGATEERROR, IID_NULL, 0, DISPATCH_METHOD, &parameters,
            nullptr, nullptr, nullptr);
        // Frees the BSTR allocated above; the status variant holds only a number and needs no
        // clearing.
        VariantClear(&address);
        return result;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        // IUnknown resolves to the IOleObject base, so identity checks always see one pointer.
        // IDispatch goes through IWebBrowser2, whose Invoke is not implemented. IConnectionPoint
        // is not offered here; it is reached only through FindConnectionPoint.
        if (iid == IID_IUnknown || iid == IID_IOleObject)
            *object = static_cast<IOleObject*>(this);
        else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(this);
        else if (iid == IID_IWebBrowser2 || iid == IID_IWebBrowser || iid == IID_IWebBrowserApp || iid == IID_IDispatch)
            *object = static_cast<IWebBrowser2*>(this);
        else if (iid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IOleInPlaceActiveObject)
            *object = static_cast<IOleInPlaceActiveObject*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Each successful lookup adds a reference the caller must release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_references); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Interlocked, so references taken on different threads still balance. left is read before
        // any delete, so the return value does not depend on the freed object.
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return left;
    }

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override
    {
        // The previous site's reference is released, and the new site is held until the next call
        // or destruction; passing null just drops the old one.
        if (m_site)
            m_site->Release();
        m_site = site;
        if (site)
            site->AddRef();
        // The log keeps the raw pointer without a reference. siteCleared tells tests that the host
        // detached the site by passing null.
        Log().site = site;
        Log().siteCleared = site == nullptr;
        return S_OK;
    }
    STDMETHODIMP GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD) override { return S_OK; }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND window, LPCRECT) override
    {
        // Only the verb and the parent window are kept; the message, site, index and rectangle
        // arguments are ignored.
        Log().verb = verb;
        Log().verbWindow = window;
        return S_OK;
    }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    // IOleObject and IConnectionPoint both declare Unadvise(DWORD), so this one override serves
    // both, and either call drops the event sink. The cookie is logged so a test can check that
    // the host handed back the 42 that Advise gave it.
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        Log().unadvised = cookie;
        // Releases the reference taken by Advise's QueryInterface; after this, FireNavigateError
        // returns E_FAIL.
        if (Log().sink) {
            Log().sink->Release();
            Log().sink = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND*) override { return E_NOTIMPL; }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP UIDeactivate() override { return S_OK; }
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT) override
    {
        // Stores the position rectangle and ignores the clip rectangle. position must not be null.
        Log().position = *position;
        return S_OK;
    }
    STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG) override
    {
        // Returning S_OK tells the caller the key was handled; the count lets tests check that
        // keyboard messages reached the control.
        ++Log().keys;
        return S_OK;
    }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

    // IConnectionPointContainer, IConnectionPoint
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        // Only the browser event interface is offered. The object is its own connection point, so
        // it adds a reference for the returned pointer.
        if (iid != DIID_DWebBrowserEvents2)
            return E_NOINTERFACE;
        *point = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    // Unlike IOleObject::Advise, this takes an IUnknown, so it is a separate override.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override
    {
        IDispatch* dispatch = nullptr;
        // The sink must support IDispatch because events are raised through Invoke. The reference
        // that QueryInterface adds is the one Unadvise later releases.
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
            return E_FAIL;
        Log().sink = dispatch;
        *cookie = 42;
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // IWebBrowser
    STDMETHODIMP GoBack() override { return E_NOTIMPL; }
    STDMETHODIMP GoForward() override { return E_NOTIMPL; }
    STDMETHODIMP GoHome() override { return E_NOTIMPL; }
    STDMETHODIMP GoSearch() override { return E_NOTIMPL; }
    STDMETHODIMP Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT* headers) override
    {
        // Records the call before choosing the result, so a refused navigation still shows its
        // address and headers.
        ++Log().navigations;
        Log().navigated = url ? url : L"";
        // Headers count only when given as a non-null BSTR variant; any other form reads as empty.
        Log().headers = headers && headers->vt == VT_BSTR && headers->bstrVal ? headers->bstrVal : L"";
        // refuseNavigate lets a test make navigation fail with E_FAIL after it has been recorded.
        return Log().refuseNavigate ? E_FAIL : S_OK;
    }
    STDMETHODIMP Refresh() override { return E_NOTIMPL; }
    STDMETHODIMP Refresh2(VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override
    {
        // Counted so tests can check that the host stopped the control.
        ++Log().stops;
        return S_OK;
    }
    STDMETHODIMP get_Application(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Parent(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Container(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Document(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_TopLevelContainer(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Type(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Left(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Left(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_Top(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Top(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_Width(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Width(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_Height(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Height(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_LocationName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_LocationURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Busy(VARIANT_BOOL*) override { return E_NOTIMPL; }

    // IWebBrowserApp
    STDMETHODIMP Quit() override
    {
        // Counted so tests can check that the host shut the control down.
        ++Log().quits;
        return S_OK;
    }
    STDMETHODIMP ClientToWindow(int*, int*) override { return E_NOTIMPL; }
    STDMETHODIMP PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Name(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_HWND(SHANDLE_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Path(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusText(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_ToolBar(int*) override { return E_NOTIMPL; }
    STDMETHODIMP put_ToolBar(int) override { return E_NOTIMPL; }
    STDMETHODIMP get_MenuBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullScreen(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }

    // IWebBrowser2
    STDMETHODIMP Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryStatusWB(OLECMDID, OLECMDF*) override { return E_NOTIMPL; }
    STDMETHODIMP ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_Silent(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsBrowser(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsDropTarget(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_TheaterMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_AddressBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_Resizable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    // Private, so instances come only from Create. Each construction is counted and becomes the
    // live instance.
    RecordingWebBrowser()
    {
        ++Log().created;
        Log().live = this;
    }
    virtual ~RecordingWebBrowser()
    {
        // Releases a site that is still held if the last reference goes before
        // SetClientSite(nullptr) was called.
        if (m_site)
            m_site->Release();
        ++Log().destroyed;
        if (Log().live == this)
            Log().live = nullptr;
    }

    // Starts at one for the reference that Create returns.
    volatile LONG m_references = 1;
    IOleClientSite* m_site = nullptr;
};

} // namespace session::testing
