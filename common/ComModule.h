#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace qzdcom {

// Where an in-process server registers itself: the machine's classes
// (HKLM\Software\Classes, what HKEY_CLASSES_ROOT shows) or the current
// user's (HKCU\Software\Classes), which needs no administrator.
enum class ComScope { kMachine, kUser };

// One registry key under the classes root, with at most one value. Entries
// are written in order and removed in reverse order.
struct ComRegistryEntry {
    enum class Removal {
        kRemove,      // on removal: the value goes, then the key when nothing is left in it
        kForceRemove, // the whole key goes before it is written and on removal
        kKeep,        // written, never removed (shared keys such as "CLSID")
    };
    std::wstring key;
    // No name: the key alone. An empty name: the key's default value.
    std::optional<std::wstring> name;
    std::wstring data;
    Removal removal = Removal::kRemove;
};

// Creates one object of a class: outer is the aggregating object or null.
// Leaves *object null on failure.
using ComCreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
// The registry entries of a class or of the module; modulePath is the
// server's own file.
using ComRegistryFn = std::vector<ComRegistryEntry> (*)(const std::wstring& modulePath);

struct ComClassEntry {
    const CLSID* clsid;
    ComCreateFn create;
    // Null: registering the class writes nothing.
    ComRegistryFn registry;
};

// What DllMain hands to the module at process attach.
struct ComModuleInfo {
    HINSTANCE instance = nullptr;
    const ComClassEntry* classes = nullptr;
    size_t classCount = 0;
    // The type library carried as resource TYPELIB 1; null: none.
    const GUID* typeLibId = nullptr;
    // Entries written before the classes' and removed after them (an
    // application identifier); null: none.
    ComRegistryFn moduleRegistry = nullptr;
};

// The in-process server's module: its class table and the lock count that
// DllCanUnloadNow answers from. One per DLL (the common library is linked
// statically into each). The count is changed atomically from any thread;
// Start and Stop run under the loader lock and only store the table.
class ComModule {
public:
    static ComModule& Instance();

    void Start(const ComModuleInfo& info) noexcept;
    void Stop() noexcept;

    // Live objects, class factories and LockServer(TRUE) calls.
    LONG Lock() noexcept { return ++m_lockCount; }
    LONG Unlock() noexcept { return --m_lockCount; }
    LONG LockCount() const noexcept { return m_lockCount; }

    // DllGetClassObject: a class factory for a class of the table, else
    // CLASS_E_CLASSNOTAVAILABLE; *object is null on failure.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept;
    // DllCanUnloadNow: S_OK when nothing holds the module, else S_FALSE.
    HRESULT CanUnloadNow() const noexcept { return m_lockCount == 0 ? S_OK : S_FALSE; }
    // DllRegisterServer: the module's entries, each class's entries, then
    // the type library. Stops at and returns the first failure.
    HRESULT RegisterServer(ComScope scope) noexcept;
    // DllUnregisterServer: each class's entries, the type library, then the
    // module's entries; goes on past failures and returns the first.
    HRESULT UnregisterServer(ComScope scope) noexcept;
    // DllInstall: "user" (any letter case) registers for the current user,
    // anything else for the machine; a failed install undoes its partial work.
    HRESULT Install(bool install, const wchar_t* commandLine) noexcept;

    HINSTANCE GetInstance() const noexcept { return m_info.instance; }
    std::wstring GetModulePath() const;

private:
    ComModule() = default;

    ComModuleInfo m_info;
    std::atomic<LONG> m_lockCount{0};
};

// Holds the module while an object lives: a member of every COM object of
// the server, so DllCanUnloadNow counts live objects.
class ComModuleLock {
public:
    ComModuleLock() noexcept { ComModule::Instance().Lock(); }
    ComModuleLock(const ComModuleLock&) = delete;
    ComModuleLock& operator=(const ComModuleLock&) = delete;
    ~ComModuleLock() { ComModule::Instance().Unlock(); }
};

// The reference count of one COM object, starting at 0.
class ComRefCount {
public:
    ULONG AddRef() noexcept { return static_cast<ULONG>(++m_count); }
    // The new count; the caller deletes the object at 0.
    ULONG Release() noexcept { return static_cast<ULONG>(--m_count); }

private:
    std::atomic<LONG> m_count{0};
};

// Makes a T (a COM class with a default constructor, not aggregatable) and
// asks it for iid: the usual body of a ComCreateFn.
template <typename T>
HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** object) noexcept
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T();
    if (!created)
        return E_OUTOFMEMORY;
    created->AddRef();
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

// The classes root of a scope, opened for writing. Leaves *key untouched on
// failure and returns the Windows error.
LONG OpenComClassesRoot(ComScope scope, HKEY* key);

// Writes entries under root. Returns the first failure as an HRESULT, having
// stopped there.
HRESULT ApplyComRegistry(HKEY root, const std::vector<ComRegistryEntry>& entries);
// Removes what ApplyComRegistry wrote, in reverse order; keys that hold
// something the entries did not write stay. Missing keys are no failure.
HRESULT RemoveComRegistry(HKEY root, const std::vector<ComRegistryEntry>& entries);

// Registers the type library of the file at path under root: the library's
// key with its help text, folder and flags, and the interfaces that
// automation marshals (dual and oleautomation ones) with the system's
// marshaller. Written by hand rather than by RegisterTypeLib so that a
// per-user registration stays in the user's classes.
HRESULT RegisterComTypeLib(HKEY root, const std::wstring& path);
// Removes that registration; a library that was not registered is no failure.
HRESULT UnregisterComTypeLib(HKEY root, const std::wstring& path);

// "{xxxxxxxx-...}" upper case, as registry keys carry class identifiers.
std::wstring GuidToRegistryString(const GUID& guid);

} // namespace qzdcom
