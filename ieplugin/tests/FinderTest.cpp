/*
 * Loads the plugin DLL and drives it only through its exports. Class objects from
 * DllGetClassObject make finders, which are checked directly, through IDispatch as a script engine
 * calls it, and through IObjectSafety, IObjectWithSite and aggregation. DllCanUnloadNow,
 * DllRegisterServer, DllUnregisterServer and DllInstall are checked against the registry. Each
 * test loads the module in SetUp, and TearDown removes both user and machine registration, so no
 * test sees keys that another one left. The key constants are the registry forms of the ids in
 * FinderIds.h.
 */
#include "ieplugin/FinderIds.h"

#include "common/ComPtr.h"
#include "common/Module.h"
#include "common/base/ProductVersion.h"
#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>

#include <objsafe.h>
#include <ocidl.h>

#include <string>

namespace {

using ieplugin::IRazozevFinder;
using ieplugin::kClsidRazozevFinder;
using ieplugin::kIidRazozevFinder;
using qzdcom::ComInit;
using qzdcom::ComPtr;
using qzdcom::UniqueModule;
using qzdcom::UniqueRegKey;

// The version text that GetVersion must return, in its wide form.
constexpr wchar_t kVersion[] = DOVUZOR_VERSION_BUILD_WTEXT;
// Registry text forms of kClsidRazozevFinder, the type library id, kIidRazozevFinder and
// kAppIdRazozevAgentFinder, each relative to a classes root.
constexpr wchar_t kClassKey[] = L"CLSID\\{BD2DF073-CA56-46FB-81D2-68882C24B688}";
constexpr wchar_t kTypeLibKey[] = L"TypeLib\\{BA592691-8A16-4F2F-B6DB-F841E22F31C1}";
constexpr wchar_t kInterfaceKey[] = L"Interface\\{619339AA-C50E-4543-984C-5189F58C3622}";
constexpr wchar_t kAppIdKey[] = L"AppID\\{4EA504D5-B5F1-45D5-899D-7FBEF435C652}";

using DllGetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT(WINAPI*)();
using DllRegisterServerFn = HRESULT(WINAPI*)();
using DllInstallFn = HRESULT(WINAPI*)(BOOL, const wchar_t*);

std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name)
{
    // The size is in bytes; a longer value, a value of another type or a missing one all yield
    // "<missing>", which shows plainly in a failed EXPECT_EQ.
    wchar_t data[1024];
    DWORD size = sizeof(data);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return data;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    UniqueRegKey key;
    // Opening the key for reading is enough to prove that it exists.
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

std::wstring BstrText(BSTR text)
{
    // Takes ownership: the BSTR is freed after copying, and a null one reads as "<null>".
    std::wstring copy = text ? std::wstring(text, SysStringLen(text)) : L"<null>";
    SysFreeString(text);
    return copy;
}

// Counts references to itself: stands for the browser's site and for an
// aggregating object.
class CountingUnknown final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    ULONG Count() const { return m_refs; }

private:
    // Starts at 1 for the stack owner, and Release never deletes, so a count of 1 means no one
    // else holds it.
    ULONG m_refs = 1;
};

class FinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test loads the DLL by name; if loading fails, the ASSERT ends the test before any
        // export is used.
        m_module = UniqueModule(LoadLibraryW(L"zov-desktop-ieplugin.dll"));
        ASSERT_TRUE(m_module.valid()) << GetLastError();
        m_getClassObject = Export<DllGetClassObjectFn>("DllGetClassObject");
        m_canUnloadNow = Export<DllCanUnloadNowFn>("DllCanUnloadNow");
        m_register = Export<DllRegisterServerFn>("DllRegisterServer");
        m_unregister = Export<DllRegisterServerFn>("DllUnregisterServer");
        m_install = Export<DllInstallFn>("DllInstall");
    }

    void TearDown() override
    {
        // Removes user and then machine registration whatever the test did, so a failing test
        // leaves no keys for the next one; skipped when DllInstall was not found.
        if (m_install) {
            m_install(FALSE, L"user");
            m_unregister();
        }
    }

    template <typename Fn>
    Fn Export(const char* name)
    {
        auto fn = qzdcom::GetExport<Fn>(m_module.get(), name);
        EXPECT_NE(nullptr, fn) << name;
        return fn;
    }

    ComPtr<IClassFactory> Factory()
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, m_getClassObject(kClsidRazozevFinder, IID_IClassFactory,
                            reinterpret_cast<void**>(factory.receive())));
        return factory;
    }

    ComPtr<IRazozevFinder> NewFinder()
    {
        ComPtr<IRazozevFinder> finder;
        ComPtr<IClassFactory> factory = Factory();
        if (factory.valid()) {
            EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, kIidRazozevFinder,
                                reinterpret_cast<void**>(finder.receive())));
        }
        return finder;
    }

    // Declared before m_module so it is destroyed after it: the DLL is freed while COM is still
    // initialized.
    ComInit m_com;
    UniqueModule m_module;
    DllGetClassObjectFn m_getClassObject = nullptr;
    DllCanUnloadNowFn m_canUnloadNow = nullptr;
    DllRegisterServerFn m_register = nullptr;
    DllRegisterServerFn m_unregister = nullptr;
    DllInstallFn m_install = nullptr;
};

TEST_F(FinderTest, GetVersionAnswersDirectlyAndThroughIDispatchAsAScriptEngineCalls)
{
    ComPtr<IRazozevFinder> finder = NewFinder();
    ASSERT_TRUE(finder.valid());
    BSTR direct = nullptr;
    ASSERT_EQ(S_OK, finder->GetVersion(&direct));
    EXPECT_EQ(kVersion, BstrText(direct));
    EXPECT_EQ(E_POINTER, finder->GetVersion(nullptr));

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, finder->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.receive())));
    UINT count = 0;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    // LPOLESTR is non-const, so the names live in writable arrays; the lowercase spelling checks
    // that names match regardless of case.
    wchar_t name[] = L"getversion";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(ieplugin::kDispidGetVersion, id);

    // A method call with no arguments: no positional and no named ones.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr,
                        nullptr));
    ASSERT_EQ(VT_BSTR, result.vt);
    EXPECT_EQ(kVersion, std::wstring(result.bstrVal, SysStringLen(result.bstrVal)));
    VariantClear(&result);

    wchar_t unknown[] = L"Uninstall";
    LPOLESTR unknownNames[] = {unknown};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, unknownNames, 1, LOCALE_USER_DEFAULT, &id));
    // Only kDispidGetVersion is served, so id 2 is not found.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
        dispatch->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
}

TEST_F(FinderTest, SafetyOptionsChangeOnlyWithinTheSupportedBits)
{
    ComPtr<IRazozevFinder> finder = NewFinder();
    ASSERT_TRUE(finder.valid());
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(S_OK, finder->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(safety.receive())));

    struct Case {
        const char* name;
        const IID* iid;
        DWORD mask, enabled;
        HRESULT expected;
        DWORD enabledAfter;
    };
    // The cases run in order on one object, each starting from the state the previous one left: 0
    // becomes 3, mask 4 is rejected and 3 kept, mask 1 clears the caller bit to 2, mask 1 with
    // enabled 3 sets only the caller bit back to 3, and IPersist is rejected with 3 kept.
    const Case kCases[] = {
        {"both on", &IID_IDispatch, 3, 3, S_OK, 3},
        {"an unsupported bit", &IID_IDispatch, 4, 4, E_FAIL, 3},
        {"caller off, data kept", &kIidRazozevFinder, 1, 0, S_OK, 2},
        {"bits outside the mask ignored", &IID_IDispatch, 1, 3, S_OK, 3},
        {"an interface it lacks", &IID_IPersist, 3, 0, E_NOINTERFACE, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, safety->SetInterfaceSafetyOptions(*c.iid, c.mask, c.enabled));
        DWORD supported = 0;
        DWORD enabled = 0;
        // The options are one set for all interfaces, so reading through IID_IDispatch shows
        // changes made through kIidRazozevFinder.
        ASSERT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
        EXPECT_EQ(3u, supported);
        EXPECT_EQ(c.enabledAfter, enabled);
    }
    // Nonzero starting values show that a failed read zeroes both outputs.
    DWORD supported = 9;
    DWORD enabled = 9;
    EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(IID_IPersist, &supported, &enabled));
    EXPECT_EQ(0u, supported);
    EXPECT_EQ(0u, enabled);
    EXPECT_EQ(E_POINTER, safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled));
}

TEST_F(FinderTest, KeepsItsSiteUntilClearedOrReleased)
{
    ComPtr<IRazozevFinder> finder = NewFinder();
    ASSERT_TRUE(finder.valid());
    ComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(S_OK, finder->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.receive())));

    // A non-null start shows that GetSite nulls the output when no site is set.
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_FAIL, withSite->GetSite(IID_IUnknown, &got));
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(E_POINTER, withSite->GetSite(IID_IUnknown, nullptr));

    CountingUnknown site;
    ASSERT_EQ(S_OK, withSite->SetSite(&site));
    // The site's own reference plus the one the finder holds.
    EXPECT_EQ(2u, site.Count());
    ASSERT_EQ(S_OK, withSite->GetSite(IID_IUnknown, &got));
    EXPECT_EQ(&site, got);
    // Gives back the reference that GetSite added.
    static_cast<IUnknown*>(got)->Release();
    ASSERT_EQ(S_OK, withSite->SetSite(nullptr));
    EXPECT_EQ(1u, site.Count());

    // The last release of the object lets go of a site it still holds.
    ASSERT_EQ(S_OK, withSite->SetSite(&site));
    EXPECT_EQ(2u, site.Count());
    // withSite and finder point at the same object, so only the second reset is its last release.
    withSite.reset();
    finder.reset();
    EXPECT_EQ(1u, site.Count());
}

TEST_F(FinderTest, AggregatedObjectDelegatesToItsOuterObject)
{
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory.valid());
    CountingUnknown outer;
    void* refused = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, kIidRazozevFinder, &refused));
    EXPECT_EQ(nullptr, refused);

    ComPtr<IUnknown> inner;
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(inner.receive())));
    // Inner counts its own references, so creating the aggregated object leaves the outer object's
    // count untouched.
    ASSERT_EQ(1u, outer.Count());
    IRazozevFinder* finder = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(kIidRazozevFinder, reinterpret_cast<void**>(&finder)));
    // The outer object carries the reference the inner query gave out.
    EXPECT_EQ(2u, outer.Count());
    void* identity = nullptr;
    ASSERT_EQ(S_OK, finder->QueryInterface(IID_IUnknown, &identity));
    // The identity reached through any finder interface is the outer object.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    static_cast<IUnknown*>(identity)->Release();
    finder->Release();
    // Both references handed out through finder interfaces went to the outer object and have come
    // back; inner still keeps the aggregated object alive until it goes out of scope.
    EXPECT_EQ(1u, outer.Count());
}

TEST_F(FinderTest, ModuleCanUnloadOnlyWhenNothingHoldsIt)
{
    // Nothing has been created yet, so the module can unload.
    ASSERT_EQ(S_OK, m_canUnloadNow());
    {
        ComPtr<IRazozevFinder> finder = NewFinder();
        ASSERT_TRUE(finder.valid());
        // A live finder holds the module.
        EXPECT_EQ(S_FALSE, m_canUnloadNow());
    }
    EXPECT_EQ(S_OK, m_canUnloadNow());
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory.valid());
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory.reset();
    // The lock outlives the factory that took it, so another factory has to release it.
    EXPECT_EQ(S_FALSE, m_canUnloadNow());
    ComPtr<IClassFactory> again = Factory();
    ASSERT_EQ(S_OK, again->LockServer(FALSE));
    again.reset();
    EXPECT_EQ(S_OK, m_canUnloadNow());

    void* none = reinterpret_cast<void*>(1);
    // A class id the module does not serve, here the value of IID_IDispatch, is refused and the
    // output nulled.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_getClassObject(IID_IDispatch, IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
}

// What registration leaves under a classes root.
void ExpectRegistered(HKEY classes, const std::wstring& dllPath)
{
    // Every value of FinderAppIdRegistry and FinderClassRegistry, plus the TypeLib and Interface
    // keys, which those tables do not list but which registration must still leave.
    EXPECT_EQ(L"RazozevAgentFinder", ReadString(classes, kAppIdKey, L""));
    EXPECT_EQ(L"{4EA504D5-B5F1-45D5-899D-7FBEF435C652}",
        ReadString(classes, L"AppID\\RazozevAgentFinder.DLL", L"AppID"));
    EXPECT_EQ(L"RazozevFinder Class", ReadString(classes, L"RazozevAgentFinder.RazozevFinder.1", L""));
    EXPECT_EQ(L"{BD2DF073-CA56-46FB-81D2-68882C24B688}",
        ReadString(classes, L"RazozevAgentFinder.RazozevFinder\\CLSID", L""));
    EXPECT_EQ(L"RazozevAgentFinder.RazozevFinder.1",
        ReadString(classes, L"RazozevAgentFinder.RazozevFinder\\CurVer", L""));
    const std::wstring classKey = kClassKey;
    EXPECT_EQ(L"RazozevFinder Class", ReadString(classes, classKey, L""));
    EXPECT_EQ(L"RazozevAgentFinder.RazozevFinder.1", ReadString(classes, classKey + L"\\ProgID", L""));
    EXPECT_EQ(L"RazozevAgentFinder.RazozevFinder",
        ReadString(classes, classKey + L"\\VersionIndependentProgID", L""));
    EXPECT_TRUE(KeyExists(classes, classKey + L"\\Programmable"));
    EXPECT_EQ(dllPath, ReadString(classes, classKey + L"\\InprocServer32", L""));
    EXPECT_EQ(L"Apartment", ReadString(classes, classKey + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(L"{BA592691-8A16-4F2F-B6DB-F841E22F31C1}", ReadString(classes, classKey + L"\\TypeLib", L""));
    EXPECT_EQ(L"RazozevAppManagerFinder 1.0 Type Library", ReadString(classes, std::wstring(kTypeLibKey) + L"\\1.0", L""));
    EXPECT_TRUE(KeyExists(classes, kInterfaceKey));
}

void ExpectNothingRegistered(HKEY classes)
{
    // Shared roots such as CLSID and AppID are left out because they survive unregistration.
    for (const std::wstring& key : {std::wstring(kAppIdKey), std::wstring(L"AppID\\RazozevAgentFinder.DLL"),
             std::wstring(L"RazozevAgentFinder.RazozevFinder.1"), std::wstring(L"RazozevAgentFinder.RazozevFinder"),
             std::wstring(kClassKey), std::wstring(kTypeLibKey), std::wstring(kInterfaceKey)}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(KeyExists(classes, key));
    }
}

TEST_F(FinderTest, UserInstallWritesOnlyTheUsersClassesAndUninstallLeavesNothing)
{
    UniqueRegKey user;
    // Created if absent so that it can be read even before DllInstall writes anything.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_READ,
                                 nullptr, user.receive(), nullptr));
    UniqueRegKey machine;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ, machine.receive()));

    // Upper case checks that DllInstall matches "user" regardless of case.
    ASSERT_EQ(S_OK, m_install(TRUE, L"USER"));
    ExpectRegistered(user.get(), qzdcom::ModulePath(m_module.get()));
    // The machine's classes must stay free of the finder while it is installed per user.
    ExpectNothingRegistered(machine.get());
    EXPECT_TRUE(KeyExists(user.get(), L"CLSID"));

    ASSERT_EQ(S_OK, m_install(FALSE, L"user"));
    ExpectNothingRegistered(user.get());
    // Shared keys stay.
    EXPECT_TRUE(KeyExists(user.get(), L"CLSID"));
    EXPECT_TRUE(KeyExists(user.get(), L"AppID"));
}

TEST_F(FinderTest, MachineRegistrationLetsAPageCreateItByItsProgId)
{
    ASSERT_EQ(S_OK, m_register());
    UniqueRegKey machine;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ, machine.receive()));
    ExpectRegistered(machine.get(), qzdcom::ModulePath(m_module.get()));

    CLSID clsid{};
    // Resolves through the CLSID value of the version-independent ProgID.
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"RazozevAgentFinder.RazozevFinder", &clsid));
    EXPECT_TRUE(IsEqualCLSID(kClsidRazozevFinder, clsid));
    ComPtr<IDispatch> created;
    // COM finds the DLL through the InprocServer32 path, which is the path of the module this test
    // loaded.
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(created.receive())));
    ComPtr<IRazozevFinder> finder;
    ASSERT_EQ(S_OK, created->QueryInterface(kIidRazozevFinder, reinterpret_cast<void**>(finder.receive())));
    BSTR version = nullptr;
    ASSERT_EQ(S_OK, finder->GetVersion(&version));
    EXPECT_EQ(kVersion, BstrText(version));
    finder.reset();
    created.reset();

    ASSERT_EQ(S_OK, m_unregister());
    ExpectNothingRegistered(machine.get());
    EXPECT_TRUE(KeyExists(machine.get(), L"CLSID"));
}

} // namespace
