/*
 * Implements the finder object and its registry tables. Create builds an object whose lifetime
 * Inner counts; the object's own IUnknown methods forward to m_controlling, which is Inner when
 * the object stands alone and the outer object when it is aggregated. IDispatch calls load the
 * IRazozevFinder type info from the module's file on first use and let it call GetVersion. One
 * site reference and one set of safety bits are shared by all the object's interfaces.
 */
#include "ieplugin/RazozevFinder.h"

#include "common/base/ProductVersion.h"

#include <new>

namespace ieplugin {

using qzdcom::ComRegistryEntry;
using Removal = ComRegistryEntry::Removal;

HRESULT CRazozevFinder::Create(IUnknown* outer, REFIID iid, void** object) noexcept
{
    // Checked before anything else so every later failure can leave *object null.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An aggregating outer object must receive the non-delegating unknown, so with an outer object
    // only IID_IUnknown is accepted.
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    auto* finder = new (std::nothrow) CRazozevFinder(outer);
    if (!finder)
        return E_OUTOFMEMORY;
    // The inner unknown owns the object's life in either case.
    finder->m_inner.AddRef();
    // The AddRef before and the Release after keep the object alive through the query, whatever
    // the query returns.
    const HRESULT result = finder->m_inner.QueryInterface(iid, object);
    finder->m_inner.Release();
    return result;
}

CRazozevFinder::CRazozevFinder(IUnknown* outer) noexcept
    : m_inner(*this), m_controlling(outer ? outer : &m_inner)
{
}

HRESULT CRazozevFinder::Inner::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IID_IUnknown yields Inner itself, the non-delegating identity; every other interface is the
    // owner's, whose AddRef and Release forward to the controlling unknown.
    if (IsEqualIID(iid, IID_IUnknown))
        *object = static_cast<IUnknown*>(this);
    else if (IsEqualIID(iid, kIidRazozevFinder) || IsEqualIID(iid, IID_IDispatch))
        *object = static_cast<IRazozevFinder*>(&m_owner);
    else if (IsEqualIID(iid, IID_IObjectWithSite))
        *object = static_cast<IObjectWithSite*>(&m_owner);
    else if (IsEqualIID(iid, IID_IObjectSafety))
        *object = static_cast<IObjectSafety*>(&m_owner);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The AddRef goes through the returned pointer, so for an aggregated object a finder interface
    // raises the outer object's count, while IID_IUnknown raises Inner's own.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG CRazozevFinder::Inner::AddRef()
{
    return m_refs.AddRef();
}

ULONG CRazozevFinder::Inner::Release()
{
    const ULONG count = m_refs.Release();
    // The count is kept in a local because deleting the owner also destroys this Inner and its
    // counter.
    if (count == 0)
        delete &m_owner;
    return count;
}

HRESULT CRazozevFinder::QueryInterface(REFIID iid, void** object)
{
    return m_controlling->QueryInterface(iid, object);
}

ULONG CRazozevFinder::AddRef()
{
    return m_controlling->AddRef();
}

ULONG CRazozevFinder::Release()
{
    return m_controlling->Release();
}

HRESULT CRazozevFinder::EnsureTypeInfo()
{
    if (m_typeInfo.valid())
        return S_OK;
    const std::wstring path = qzdcom::ComModule::Instance().GetModulePath();
    if (path.empty())
        return E_UNEXPECTED;
    qzdcom::ComPtr<ITypeLib> library;
    // REGKIND_NONE reads the type library from the module's own file without registering it.
    HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.receive());
    if (FAILED(result))
        return result;
    qzdcom::ComPtr<ITypeInfo> info;
    result = library->GetTypeInfoOfGuid(kIidRazozevFinder, info.receive());
    if (FAILED(result))
        return result;
    // A dual interface is listed as its dispatch view; calls go through the
    // interface view, whose entries know their places in the vtable.
    HREFTYPE vtableView = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableView)))
        return info->GetRefTypeInfo(vtableView, m_typeInfo.receive());
    m_typeInfo = info;
    return S_OK;
}

HRESULT CRazozevFinder::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CRazozevFinder::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    const HRESULT result = EnsureTypeInfo();
    if (FAILED(result))
        return result;
    m_typeInfo->AddRef();
    *info = m_typeInfo.get();
    return S_OK;
}

HRESULT CRazozevFinder::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const HRESULT result = EnsureTypeInfo();
    if (FAILED(result))
        return result;
    // The type info matches names regardless of case, so the tests' lowercase "getversion" yields
    // kDispidGetVersion.
    return m_typeInfo->GetIDsOfNames(names, count, ids);
}

HRESULT CRazozevFinder::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
    EXCEPINFO* exception, UINT* argumentError)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const HRESULT loaded = EnsureTypeInfo();
    if (FAILED(loaded))
        return loaded;
    // ITypeInfo::Invoke calls GetVersion through this pointer's vtable and returns its BSTR in
    // result; the tests expect id 2 to give DISP_E_MEMBERNOTFOUND.
    return m_typeInfo->Invoke(static_cast<IRazozevFinder*>(this), id, flags, params, result, exception,
        argumentError);
}

HRESULT CRazozevFinder::GetVersion(BSTR* version)
{
    if (!version)
        return E_POINTER;
    const char* narrow = DOVUZOR_VERSION_BUILD_TEXT;
    std::wstring wide(narrow, narrow + strlen(narrow));
    *version = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *version ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRazozevFinder::SetSite(IUnknown* site)
{
    // The tests expect one added reference per SetSite, given back by SetSite(nullptr) or by the
    // object's final release.
    if (site)
        site->AddRef();
    m_site = qzdcom::ComPtr<IUnknown>(site);
    return S_OK;
}

HRESULT CRazozevFinder::GetSite(REFIID iid, void** site)
{
    if (!site)
        return E_POINTER;
    if (!m_site.valid()) {
        *site = nullptr;
        return E_FAIL;
    }
    return m_site->QueryInterface(iid, site);
}

HRESULT CRazozevFinder::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled)
{
    if (!supported || !enabled)
        return E_POINTER;
    qzdcom::ComPtr<IUnknown> asked;
    // Queries itself only to check that iid is one of its interfaces; asked gives that reference
    // back when it goes out of scope.
    const HRESULT result = QueryInterface(iid, reinterpret_cast<void**>(asked.receive()));
    if (FAILED(result)) {
        *supported = 0;
        *enabled = 0;
        return result;
    }
    *supported = kSupportedSafety;
    *enabled = m_safetyOptions;
    return S_OK;
}

HRESULT CRazozevFinder::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled)
{
    qzdcom::ComPtr<IUnknown> asked;
    if (FAILED(QueryInterface(iid, reinterpret_cast<void**>(asked.receive()))))
        return E_NOINTERFACE;
    // Any mask bit outside kSupportedSafety rejects the whole call and changes nothing.
    if (mask & ~kSupportedSafety)
        return E_FAIL;
    // Only masked bits change, for example from 3 a mask of 1 with enabled 0 gives (3 & ~1) | (0 &
    // 1) = 2, and then a mask of 1 with enabled 3 gives (2 & ~1) | (3 & 1) = 3.
    m_safetyOptions = (m_safetyOptions & ~mask) | (enabled & mask);
    return S_OK;
}

std::vector<ComRegistryEntry> FinderClassRegistry(const std::wstring& modulePath)
{
    const std::wstring clsid = qzdcom::GuidToRegistryString(kClsidRazozevFinder);
    const std::wstring classKey = L"CLSID\\" + clsid;
    const std::wstring versioned = kProgIdVersioned;
    const std::wstring independent = kProgId;
    // Values named L"" are the keys' default values; the shared CLSID root is marked
    // Removal::kKeep, and the tests expect it to survive unregistration.
    return {
        {versioned, L"", L"RazozevFinder Class"},
        {versioned + L"\\CLSID", L"", clsid},
        {independent, L"", L"RazozevFinder Class"},
        {independent + L"\\CLSID", L"", clsid},
        {independent + L"\\CurVer", L"", versioned},
        {L"CLSID", std::nullopt, L"", Removal::kKeep},
        {classKey, L"", L"RazozevFinder Class", Removal::kForceRemove},
        {classKey + L"\\ProgID", L"", versioned},
        {classKey + L"\\VersionIndependentProgID", L"", independent},
        {classKey + L"\\Programmable", std::nullopt, L"", Removal::kForceRemove},
        {classKey + L"\\InprocServer32", L"", modulePath},
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {classKey + L"\\TypeLib", L"", qzdcom::GuidToRegistryString(kLibidRazozevAppManagerFinderLib)},
    };
}

std::vector<ComRegistryEntry> FinderAppIdRegistry(const std::wstring&)
{
    const std::wstring appId = qzdcom::GuidToRegistryString(kAppIdRazozevAgentFinder);
    // The shared AppID root is kept like CLSID; the .DLL key's AppID value points back to the
    // identifier.
    return {
        {L"AppID", std::nullopt, L"", Removal::kKeep},
        {L"AppID\\" + appId, L"", L"RazozevAgentFinder"},
        {L"AppID\\RazozevAgentFinder.DLL", L"AppID", appId},
    };
}

} // namespace ieplugin
