#pragma once

#include "common/ComModule.h"
#include "common/ComPtr.h"
#include "ieplugin/FinderIds.h"

#include <objsafe.h>
#include <ocidl.h>

#include <string>
#include <vector>

namespace ieplugin {

// The scriptable finder a web page creates to learn that the client is
// installed and which version it is. Apartment-threaded: one thread uses an
// object at a time, so its state has no lock. Can be aggregated; its
// IUnknown identity is then the outer object's.
class CRazozevFinder final : public IRazozevFinder, public IObjectWithSite, public IObjectSafety {
public:
    // A ComCreateFn: outer is the aggregating object or null; with an outer
    // object only IUnknown may be asked for. Leaves *object null on failure.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** object) noexcept;

    // IUnknown, delegating to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch, served from the module's type library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
        DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IRazozevFinder
    HRESULT STDMETHODCALLTYPE GetVersion(BSTR* version) override;

    // IObjectWithSite
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) override;

    // IObjectSafety
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

private:
    // The object's own, non-delegating IUnknown: what an aggregating object holds.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CRazozevFinder& owner) noexcept : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CRazozevFinder& m_owner;
        qzdcom::ComRefCount m_refs;
    };

    explicit CRazozevFinder(IUnknown* outer) noexcept;
    ~CRazozevFinder() = default;

    // The type information of IRazozevFinder, loaded on first use.
    HRESULT EnsureTypeInfo();

    qzdcom::ComModuleLock m_moduleLock;
    Inner m_inner;
    IUnknown* m_controlling;
    qzdcom::ComPtr<IUnknown> m_site;
    DWORD m_safetyOptions = 0;
    qzdcom::ComPtr<ITypeInfo> m_typeInfo;
};

// The registry entries of the class and of the application identifier,
// for the module's registration.
std::vector<qzdcom::ComRegistryEntry> FinderClassRegistry(const std::wstring& modulePath);
std::vector<qzdcom::ComRegistryEntry> FinderAppIdRegistry(const std::wstring& modulePath);

// The safety options the finder supports: untrusted callers and data.
inline constexpr DWORD kSupportedSafety = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

} // namespace ieplugin
