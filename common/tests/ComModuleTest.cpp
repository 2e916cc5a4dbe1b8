/*
 * Tests the COM module kit against an in-test class. Thing implements only IUnknown and holds a
 * module lock for its lifetime; kClasses registers it with a factory function and the registry
 * entries ThingRegistry builds. The fixture starts the module singleton as DllMain would and stops
 * it in TearDown, so each test starts from an unloaded module. The tests check lock counting
 * through class factories, objects and LockServer, how registry entries are written and removed by
 * their Removal mark, type library registration from the program's resource, per-user install and
 * uninstall, and the rollback after a failed install.
 */
#include "common/ComModule.h"

#include "common/ComPtr.h"
#include "common/Module.h"
#include "common/ScopeExit.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/TempRegKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qzdcom::ComModule;
using qzdcom::ComPtr;
using qzdcom::ComRegistryEntry;
using qzdcom::ComScope;
using qzdcom::UniqueRegKey;
using Removal = ComRegistryEntry::Removal;

// The identifiers of common/tests/ComTestLib.idl.
const GUID kTestLibId = {0x3b9e2f61, 0x52c4, 0x4d8a, {0xa1, 0xf7, 0x0c, 0x6d, 0x94, 0xe2, 0xb5, 0x00}};
const IID kTestInterfaceId = {0x3b9e2f61, 0x52c4, 0x4d8a, {0xa1, 0xf7, 0x0c, 0x6d, 0x94, 0xe2, 0xb5, 0x01}};
const CLSID kTestClassId = {0x3b9e2f61, 0x52c4, 0x4d8a, {0xa1, 0xf7, 0x0c, 0x6d, 0x94, 0xe2, 0xb5, 0x02}};
// A class that is not in kClasses, so GetClassObject must refuse it.
const CLSID kOtherClassId = {0x3b9e2f61, 0x52c4, 0x4d8a, {0xa1, 0xf7, 0x0c, 0x6d, 0x94, 0xe2, 0xb5, 0x03}};

// Answers only IUnknown. Its ComModuleLock member keeps the module from unloading while any
// instance is alive, which the lock-count test relies on.
class Thing final : public IUnknown {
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
    ULONG STDMETHODCALLTYPE AddRef() override { return m_refs.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = m_refs.Release();
        // Deletes itself when the last reference goes, and that ends its module lock.
        if (count == 0)
            delete this;
        return count;
    }

private:
    qzdcom::ComModuleLock m_lock;
    qzdcom::ComRefCount m_refs;
};

std::vector<ComRegistryEntry> ThingRegistry(const std::wstring& modulePath)
{
    const std::wstring key = L"CLSID\\" + qzdcom::GuidToRegistryString(kTestClassId);
    // The CLSID parent is kept on removal because other classes share it. The class key is
    // force-removed as a whole tree. The InprocServer32 entries give its default value the module
    // path and a ThreadingModel value. A std::nullopt value name writes the key without a value.
    return {
        {L"CLSID", std::nullopt, L"", Removal::kKeep},
        {key, L"", L"ComTestThing Class", Removal::kForceRemove},
        {key + L"\\InprocServer32", L"", modulePath},
        {key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    };
}

// classCount in StartModule must match this array's single entry.
const qzdcom::ComClassEntry kClasses[] = {
    {&kTestClassId, &qzdcom::CreateComObject<Thing>, &ThingRegistry},
};

// Starts the test program's module as DllMain would, and stops it again.
class ComModuleTest : public ::testing::Test {
protected:
    void StartModule(HINSTANCE instance, bool withTypeLib)
    {
        qzdcom::ComModuleInfo info;
        info.instance = instance;
        info.classes = kClasses;
        info.classCount = 1;
        // A null typeLibId makes Install skip the type library step.
        info.typeLibId = withTypeLib ? &kTestLibId : nullptr;
        ComModule::Instance().Start(info);
    }
    // The module is a process-wide singleton, so stopping it here keeps one test's state out of
    // the next.
    void TearDown() override { ComModule::Instance().Stop(); }
};

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name = L"")
{
    wchar_t data[512] = {};
    // The size is in bytes: 512 wide characters take 1024 bytes.
    DWORD size = sizeof(data);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"<none>";
    return data;
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    // The opened key is closed when UniqueRegKey goes out of scope, so only whether the open
    // succeeded is kept.
    UniqueRegKey opened;
    return RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, opened.receive()) == ERROR_SUCCESS;
}

std::wstring ProgramPath()
{
    return qzdcom::ModulePath(nullptr);
}

TEST_F(ComModuleTest, ClassFactoriesAndObjectsHoldTheModule)
{
    StartModule(GetModuleHandleW(nullptr), false);
    ComModule& module = ComModule::Instance();
    ASSERT_EQ(S_OK, module.CanUnloadNow());

    // The out pointer is seeded with a non-null value, so the test shows that a failed call writes
    // nullptr.
    void* unknown = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, module.GetClassObject(kOtherClassId, IID_IClassFactory, &unknown));
    EXPECT_EQ(nullptr, unknown);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, module.GetClassObject(kTestClassId, IID_IClassFactory,
        reinterpret_cast<void**>(factory.receive())));
    EXPECT_EQ(S_FALSE, module.CanUnloadNow());

    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.receive())));
    ComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(outer.receive())));
    void* aggregated = reinterpret_cast<void*>(1);
    // Passing an outer unknown asks for aggregation, which the factory refuses and reports with a
    // null out pointer.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown, &aggregated));
    EXPECT_EQ(nullptr, aggregated);
    void* other = reinterpret_cast<void*>(1);
    // Thing answers only IUnknown, so asking the factory for IClassFactory on a new instance
    // fails.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &other));
    EXPECT_EQ(nullptr, other);
    outer.reset();

    // LockServer(TRUE) adds a module lock that outlives the factory. It is released below by
    // calling module.Unlock() directly.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the object and the server lock still hold it";
    object.reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the server lock still holds it";
    module.Unlock();
    EXPECT_EQ(S_OK, module.CanUnloadNow());
    // Every factory, object and server lock is gone, so the count is back to zero.
    EXPECT_EQ(0, module.LockCount());
}

TEST_F(ComModuleTest, RegistryEntriesAreWrittenAndRemovedAsMarked)
{
    // TempRegKey gives a scratch key under HKEY_CURRENT_USER, so the entries are written there and
    // not into the real class registry.
    qzdcom::testing::TempRegKey temp;
    UniqueRegKey root;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, temp.path().c_str(), 0, KEY_ALL_ACCESS, root.receive()));
    // Left over from an older version: the forced key is cleared before it is written.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root.get(), L"Forced\\Stale", L"", REG_SZ, L"x", 4));
    // Something of another product in a key the entries share.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root.get(), L"Shared", L"Foreign", REG_SZ, L"y", 4));

    // The marks decide removal: kKeep leaves the key, kForceRemove deletes the whole tree, and
    // unmarked entries remove only what they wrote. A key holding another product's value
    // survives.
    const std::vector<ComRegistryEntry> entries = {
        {L"Kept", std::nullopt, L"", Removal::kKeep},
        {L"Kept\\Inner", L"", L"inner"},
        {L"Forced", L"", L"forced", Removal::kForceRemove},
        {L"Forced\\Empty", std::nullopt, L""},
        {L"Shared", L"Mine", L"mine"},
        {L"Plain\\Deep", L"Named", L"deep"},
    };
    ASSERT_EQ(S_OK, qzdcom::ApplyComRegistry(root.get(), entries));
    // The forced key was emptied before writing, so the stale subkey is gone and the new empty one
    // exists.
    EXPECT_FALSE(KeyExists(root.get(), L"Forced\\Stale"));
    EXPECT_TRUE(KeyExists(root.get(), L"Forced\\Empty"));
    EXPECT_EQ(L"forced", ReadString(root.get(), L"Forced"));
    EXPECT_EQ(L"inner", ReadString(root.get(), L"Kept\\Inner"));
    EXPECT_EQ(L"mine", ReadString(root.get(), L"Shared", L"Mine"));
    EXPECT_EQ(L"deep", ReadString(root.get(), L"Plain\\Deep", L"Named"));
    // Writing twice changes nothing.
    ASSERT_EQ(S_OK, qzdcom::ApplyComRegistry(root.get(), entries));

    ASSERT_EQ(S_OK, qzdcom::RemoveComRegistry(root.get(), entries));
    struct Case {
        const wchar_t* key;
        bool exists;
    };
    const Case kCases[] = {
        {L"Kept", true},
        {L"Kept\\Inner", false},
        {L"Forced", false},
        {L"Shared", true},
        {L"Plain\\Deep", false},
    };
    // Kept stays but its child goes; Forced goes with its tree; Shared stays because of its
    // foreign value.
    for (const auto& c : kCases) {
        SCOPED_TRACE(qzdcom::StringUtil::WideToUtf8(c.key));
        EXPECT_EQ(c.exists, KeyExists(root.get(), c.key));
    }
    EXPECT_EQ(L"y", ReadString(root.get(), L"Shared", L"Foreign"));
    // Only this test's own value is removed from the shared key.
    EXPECT_EQ(L"<none>", ReadString(root.get(), L"Shared", L"Mine"));
    // Removing what is gone already is no failure.
    EXPECT_EQ(S_OK, qzdcom::RemoveComRegistry(root.get(), entries));
}

TEST_F(ComModuleTest, TypeLibraryIsRegisteredFromTheResource)
{
    qzdcom::testing::TempRegKey temp;
    UniqueRegKey root;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, temp.path().c_str(), 0, KEY_ALL_ACCESS, root.receive()));
    const std::wstring path = ProgramPath();
    // Reads the type library resource of the test program itself and registers it under the
    // scratch root.
    ASSERT_EQ(S_OK, qzdcom::RegisterComTypeLib(root.get(), path));

    const std::wstring lib = L"TypeLib\\" + qzdcom::GuidToRegistryString(kTestLibId);
    const std::wstring iface = L"Interface\\" + qzdcom::GuidToRegistryString(kTestInterfaceId);
#ifdef _WIN64
    const wchar_t platform[] = L"win64";
#else
    const wchar_t platform[] = L"win32";
#endif
    EXPECT_EQ(L"ComTest 1.0 Type Library", ReadString(root.get(), lib + L"\\1.0"));
    EXPECT_EQ(path, ReadString(root.get(), lib + L"\\1.0\\0\\" + platform));
    EXPECT_EQ(L"0", ReadString(root.get(), lib + L"\\1.0\\FLAGS"));
    // HELPDIR is the folder of the module path, everything before its last backslash.
    EXPECT_EQ(path.substr(0, path.rfind(L'\\')), ReadString(root.get(), lib + L"\\1.0\\HELPDIR"));
    EXPECT_EQ(L"IComTestThing", ReadString(root.get(), iface));
    EXPECT_EQ(L"{00020424-0000-0000-C000-000000000046}", ReadString(root.get(), iface + L"\\ProxyStubClsid32"));
    EXPECT_EQ(qzdcom::GuidToRegistryString(kTestLibId), ReadString(root.get(), iface + L"\\TypeLib"));
    EXPECT_EQ(L"1.0", ReadString(root.get(), iface + L"\\TypeLib", L"Version"));
    // The type library's own description of the class the kit registers.
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so only the scratch root was written.
    ASSERT_EQ(S_OK, LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.receive()));
    ComPtr<ITypeInfo> coclass;
    EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(kTestClassId, coclass.receive()));

    // Another version of the library keeps the library's key.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root.get(), (lib + L"\\2.0").c_str(), L"", REG_SZ, L"v2", 6));
    ASSERT_EQ(S_OK, qzdcom::UnregisterComTypeLib(root.get(), path));
    // Unregistering removes version 1.0 and the interface key, but the library key stays while
    // version 2.0 is under it.
    EXPECT_FALSE(KeyExists(root.get(), lib + L"\\1.0"));
    EXPECT_FALSE(KeyExists(root.get(), iface));
    EXPECT_TRUE(KeyExists(root.get(), lib + L"\\2.0"));
    RegDeleteTreeW(root.get(), (lib + L"\\2.0").c_str());
    ASSERT_EQ(S_OK, qzdcom::UnregisterComTypeLib(root.get(), path));
    // With no version left the library's own key goes, but the shared TypeLib parent stays.
    EXPECT_TRUE(KeyExists(root.get(), L"TypeLib"));

    // A path with no such file must fail to register.
    EXPECT_TRUE(FAILED(qzdcom::RegisterComTypeLib(root.get(), path + L".missing")));
}

TEST_F(ComModuleTest, InstallForTheUserWritesOnlyTheUsersClasses)
{
    StartModule(GetModuleHandleW(nullptr), true);
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + qzdcom::GuidToRegistryString(kTestClassId);
    const std::wstring libKey = L"Software\\Classes\\TypeLib\\" + qzdcom::GuidToRegistryString(kTestLibId);
    // Runs on every exit from the test, including a failed ASSERT, so the user's real class keys
    // are not left behind.
    qzdcom::ScopeExit cleanUp([&] {
        ComModule::Instance().UnregisterServer(ComScope::kUser);
    });

    // "USER" and "user" both select the per-user scope, so the scope name is matched in any letter
    // case.
    ASSERT_EQ(S_OK, ComModule::Instance().Install(true, L"USER"));
    EXPECT_EQ(ProgramPath(), ReadString(HKEY_CURRENT_USER, classKey + L"\\InprocServer32"));
    EXPECT_EQ(L"Apartment", ReadString(HKEY_CURRENT_USER, classKey + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, libKey + L"\\1.0"));
    // A per-user install must not touch HKEY_LOCAL_MACHINE.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, classKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, libKey));

    ASSERT_EQ(S_OK, ComModule::Instance().Install(false, L"user"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, classKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, libKey));
    // The shared CLSID parent survives uninstall because its entry is marked kKeep.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID"));
}

TEST_F(ComModuleTest, FailedInstallUndoesWhatItWrote)
{
    // A module without a type library resource: the classes are written,
    // then the type library fails.
    StartModule(GetModuleHandleW(L"kernel32.dll"), true);
    // kernel32.dll has no type library resource, so Install writes the class key and then fails at
    // the type library step.
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + qzdcom::GuidToRegistryString(kTestClassId);
    EXPECT_TRUE(FAILED(ComModule::Instance().Install(true, L"user")));
    // The class key written before the failure is removed again.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, classKey));
}

} // namespace
