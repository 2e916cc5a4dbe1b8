/*
 * Registers a COM server module in the registry, removes that registration, and hands out class
 * factories for its classes. ComModule is one process-wide instance holding the ComModuleInfo
 * passed to Start. GetClassObject searches that class table and wraps the matching create function
 * in a new ClassFactory. RegisterServer opens Software\Classes in the chosen hive and writes,
 * through ApplyComRegistry, the module's entries, then each class's entries, then the type library
 * keys; UnregisterServer removes the same sources through RemoveComRegistry and keeps the first
 * failure. The removal kind of each ComRegistryEntry decides whether its key is cleared before
 * writing and how it is removed later.
 */
#include "common/ComModule.h"

#include "common/ComPtr.h"
#include "common/Module.h"
#include "common/base/UniqueResource.h"


namespace qzdcom {
namespace {

// One factory per DllGetClassObject call; it holds the module while it lives.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ComCreateFn create) noexcept : m_create(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Both interfaces are answered with the same pointer, and the reference is added for the
        // caller on success only.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_refs.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object is gone after delete, so the returned
        // value cannot be read from a member.
        const ULONG count = m_refs.Release();
        if (count == 0)
            delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        // The out pointer is nulled before any failure, so a caller never sees a stale value; what
        // happens next is up to the create function.
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // An aggregating caller may ask for IUnknown only.
        if (outer && !IsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return m_create(outer, iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // The lock is taken on the module instance rather than on this factory, so it outlasts the
        // factory's own references.
        if (lock)
            ComModule::Instance().Lock();
        else
            ComModule::Instance().Unlock();
        return S_OK;
    }

private:
    ComModuleLock m_moduleLock;
    ComRefCount m_refs;
    // The creator taken from the matching class table entry, called once for each CreateInstance.
    ComCreateFn m_create;
};

// Turns a registry error into an HRESULT; for example ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
HRESULT FromWin32(LONG error)
{
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// A key that cannot be opened or queried counts as not empty, so callers never try to delete a
// missing or unreadable key.
bool IsKeyEmpty(HKEY root, const std::wstring& path)
{
    UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
        return false;
    DWORD subKeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
            nullptr, nullptr, nullptr)
        != ERROR_SUCCESS)
        return false;
    return subKeys == 0 && values == 0;
}

// Deletes the key at path with everything under it; a missing key is no failure.
LONG DeleteTree(HKEY root, const std::wstring& path)
{
    const LONG error = RegDeleteTreeW(root, path.c_str());
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Removes the key at path, and then its parents up to (not including) stop,
// as long as each is empty.
void DeleteEmptyKeys(HKEY root, std::wstring path, const std::wstring& stop)
{
    // Example: path "TypeLib\{id}" with stop "TypeLib" deletes "TypeLib\{id}" if it is empty, then
    // shortens to "TypeLib", which equals stop and ends the loop. The walk also stops at the first
    // non-empty key, a failed delete, or a path with no backslash left.
    while (!path.empty() && path != stop && IsKeyEmpty(root, path)) {
        if (RegDeleteKeyW(root, path.c_str()) != ERROR_SUCCESS)
            return;
        const size_t slash = path.rfind(L'\\');
        if (slash == std::wstring::npos)
            return;
        path.resize(slash);
    }
}

LONG SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data)
{
    UniqueRegKey key;
    // Missing keys along the path are created first.
    LONG error = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.receive(), nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    // The size includes the terminating null: "abc" is written as 4 wide characters, 8 bytes.
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

std::wstring VersionText(WORD major, WORD minor)
{
    wchar_t text[16];
    // The numbers are written in hexadecimal, so major 1 and minor 10 give "1.a", and both
    // registration and removal build the same key name.
    swprintf(text, 16, L"%x.%x", major, minor);
    return text;
}

struct LoadedTypeLib {
    ComPtr<ITypeLib> library;
    TLIBATTR* attributes = nullptr;
    // Attributes must go back to the library that gave them. The ComPtr member is destroyed after
    // this body runs, so the library is still alive here.
    ~LoadedTypeLib()
    {
        if (attributes)
            library->ReleaseTLibAttr(attributes);
    }
};

HRESULT LoadTypeLibFrom(const std::wstring& path, LoadedTypeLib* loaded)
{
    // REGKIND_NONE loads the library without letting the system register it, so only the entries
    // written here register it. If GetLibAttr fails, attributes stays null and the destructor
    // skips the release.
    HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, loaded->library.receive());
    if (FAILED(result))
        return result;
    return loaded->library->GetLibAttr(&loaded->attributes);
}

// The interfaces of the library that automation marshals from the type
// library, with their names and whether they are dispatch-only.
struct MarshalledInterface {
    IID iid;
    std::wstring name;
    bool dispatchOnly;
};

std::vector<MarshalledInterface> MarshalledInterfaces(ITypeLib* library)
{
    std::vector<MarshalledInterface> found;
    const UINT count = library->GetTypeInfoCount();
    for (UINT index = 0; index < count; ++index) {
        ComPtr<ITypeInfo> info;
        if (FAILED(library->GetTypeInfo(index, info.receive())))
            continue;
        TYPEATTR* type = nullptr;
        if (FAILED(info->GetTypeAttr(&type)))
            continue;
        // Dispatch interfaces, and interfaces flagged oleautomation or dual, count as automation.
        // Types whose info or attributes cannot be read are skipped.
        const bool automation = type->typekind == TKIND_DISPATCH
            || (type->typekind == TKIND_INTERFACE && (type->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)));
        if (automation) {
            UniqueBstr name;
            // The result is ignored, so a failed lookup leaves the name empty.
            library->GetDocumentation(static_cast<INT>(index), name.receive(), nullptr, nullptr, nullptr);
            found.push_back({type->guid, BstrText(name),
                type->typekind == TKIND_DISPATCH && !(type->wTypeFlags & TYPEFLAG_FDUAL)});
        }
        info->ReleaseTypeAttr(type);
    }
    return found;
}

// The automation marshallers of the system: one for dual and
// oleautomation interfaces, one for pure dispatch interfaces.
const wchar_t kUniversalMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
const wchar_t kDispatchMarshaller[] = L"{00020420-0000-0000-C000-000000000046}";

} // namespace

ComModule& ComModule::Instance()
{
    // Built on the first call and shared by every later one.
    static ComModule module;
    return module;
}

void ComModule::Start(const ComModuleInfo& info) noexcept
{
    m_info = info;
}

void ComModule::Stop() noexcept
{
    m_info = ComModuleInfo();
}

std::wstring ComModule::GetModulePath() const
{
    return ModulePath(m_info.instance);
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (size_t index = 0; index < m_info.classCount; ++index) {
        const ComClassEntry& entry = m_info.classes[index];
        if (!IsEqualCLSID(*entry.clsid, clsid))
            continue;
        // A new factory is made for each call. The temporary reference taken around QueryInterface
        // means a failed query frees the factory, while a success leaves the caller holding the
        // only reference.
        ClassFactory* factory = new (std::nothrow) ClassFactory(entry.create);
        if (!factory)
            return E_OUTOFMEMORY;
        factory->AddRef();
        const HRESULT result = factory->QueryInterface(iid, object);
        factory->Release();
        return result;
    }
    // No entry matched the class id.
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RegisterServer(ComScope scope) noexcept
{
    try {
        UniqueRegKey root;
        HRESULT result = FromWin32(OpenComClassesRoot(scope, root.receive()));
        if (FAILED(result))
            return result;
        const std::wstring modulePath = GetModulePath();
        if (modulePath.empty())
            return HRESULT_FROM_WIN32(GetLastError());
        // The first failure stops registration and leaves what was already written; Install then
        // removes it.
        if (m_info.moduleRegistry && FAILED(result = ApplyComRegistry(root.get(), m_info.moduleRegistry(modulePath))))
            return result;
        for (size_t index = 0; index < m_info.classCount; ++index) {
            const ComClassEntry& entry = m_info.classes[index];
            if (entry.registry && FAILED(result = ApplyComRegistry(root.get(), entry.registry(modulePath))))
                return result;
        }
        if (m_info.typeLibId)
            return RegisterComTypeLib(root.get(), modulePath);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ComModule::UnregisterServer(ComScope scope) noexcept
{
    try {
        UniqueRegKey root;
        HRESULT first = FromWin32(OpenComClassesRoot(scope, root.receive()));
        if (FAILED(first))
            return first;
        const std::wstring modulePath = GetModulePath();
        // Only the first failure is kept, but removal goes on so as much as possible is cleared.
        auto keep = [&first](HRESULT result) {
            if (SUCCEEDED(first) && FAILED(result))
                first = result;
        };
        // Removal runs classes, then the type library, then the module: the reverse of
        // RegisterServer.
        for (size_t index = 0; index < m_info.classCount; ++index) {
            const ComClassEntry& entry = m_info.classes[index];
            if (entry.registry)
                keep(RemoveComRegistry(root.get(), entry.registry(modulePath)));
        }
        if (m_info.typeLibId)
            keep(UnregisterComTypeLib(root.get(), modulePath));
        if (m_info.moduleRegistry)
            keep(RemoveComRegistry(root.get(), m_info.moduleRegistry(modulePath)));
        return first;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ComModule::Install(bool install, const wchar_t* commandLine) noexcept
{
    // Only "user", compared without case, selects the current user's hive; anything else, null
    // included, selects the machine hive.
    const bool user = commandLine && _wcsicmp(commandLine, L"user") == 0;
    const ComScope scope = user ? ComScope::kUser : ComScope::kMachine;
    if (!install)
        return UnregisterServer(scope);
    const HRESULT result = RegisterServer(scope);
    // The partial registration is removed, and the registration error, not the removal's, is
    // returned.
    if (FAILED(result))
        UnregisterServer(scope);
    return result;
}

LONG OpenComClassesRoot(ComScope scope, HKEY* key)
{
    const HKEY base = scope == ComScope::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY opened = nullptr;
    // Software\Classes is created if it is missing. The out key is written only on success.
    const LONG error = RegCreateKeyExW(base, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
        nullptr);
    if (error == ERROR_SUCCESS)
        *key = opened;
    return error;
}

HRESULT ApplyComRegistry(HKEY root, const std::vector<ComRegistryEntry>& entries)
{
    std::vector<std::wstring> cleared;
    for (const ComRegistryEntry& entry : entries) {
        // Entries must list a force-removed key before the entries under it, or the later clearing
        // would wipe them. A key is cleared once per call, compared without case, so a second
        // entry naming it keeps the values the first one wrote.
        if (entry.removal == ComRegistryEntry::Removal::kForceRemove) {
            bool done = false;
            for (const std::wstring& key : cleared)
                done = done || _wcsicmp(key.c_str(), entry.key.c_str()) == 0;
            if (!done) {
                const LONG error = DeleteTree(root, entry.key);
                if (error != ERROR_SUCCESS)
                    return FromWin32(error);
                cleared.push_back(entry.key);
            }
        }
        LONG error = ERROR_SUCCESS;
        // An empty name sets the key's default value. An entry with no name only makes sure the
        // key exists.
        if (entry.name) {
            error = SetString(root, entry.key, entry.name->c_str(), entry.data);
        } else {
            UniqueRegKey key;
            error = RegCreateKeyExW(root, entry.key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, key.receive(), nullptr);
        }
        if (error != ERROR_SUCCESS)
            return FromWin32(error);
    }
    return S_OK;
}

HRESULT RemoveComRegistry(HKEY root, const std::vector<ComRegistryEntry>& entries)
{
    HRESULT first = S_OK;
    // Walking backwards removes keys written later, usually children, before the keys that hold
    // them.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        LONG error = ERROR_SUCCESS;
        switch (entry->removal) {
        case ComRegistryEntry::Removal::kKeep:
            continue;
        case ComRegistryEntry::Removal::kForceRemove:
            error = DeleteTree(root, entry->key);
            break;
        case ComRegistryEntry::Removal::kRemove:
            if (entry->name) {
                UniqueRegKey key;
                if (RegOpenKeyExW(root, entry->key.c_str(), 0, KEY_SET_VALUE, key.receive()) == ERROR_SUCCESS) {
                    error = RegDeleteValueW(key.get(), entry->name->c_str());
                    // A value that is already gone is not a failure.
                    if (error == ERROR_FILE_NOT_FOUND)
                        error = ERROR_SUCCESS;
                }
            }
            // A key is deleted only when nothing is left in it. A missing key is not empty, so
            // nothing is tried on it.
            if (IsKeyEmpty(root, entry->key))
                error = error != ERROR_SUCCESS ? error : RegDeleteKeyW(root, entry->key.c_str());
            break;
        }
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && SUCCEEDED(first))
            first = FromWin32(error);
    }
    return first;
}

HRESULT RegisterComTypeLib(HKEY root, const std::wstring& path)
{
    LoadedTypeLib loaded;
    HRESULT result = LoadTypeLibFrom(path, &loaded);
    if (FAILED(result))
        return result;
    const TLIBATTR& attributes = *loaded.attributes;
    const std::wstring libId = GuidToRegistryString(attributes.guid);
    const std::wstring version = VersionText(attributes.wMajorVerNum, attributes.wMinorVerNum);
    UniqueBstr name;
    UniqueBstr help;
    loaded.library->GetDocumentation(-1, name.receive(), help.receive(), nullptr, nullptr);
    const std::wstring nameText = BstrText(name);
    const std::wstring helpText = BstrText(help);
#ifdef _WIN64
    const wchar_t platform[] = L"win64";
#else
    const wchar_t platform[] = L"win32";
#endif
    wchar_t lcid[16];
    // The locale id is written in hexadecimal, for example 0x409 as "409" and 0 as "0".
    swprintf(lcid, 16, L"%lx", static_cast<unsigned long>(attributes.lcid));
    wchar_t flags[16];
    // Whether the library came from a file says nothing about the registered library.
    swprintf(flags, 16, L"%u", static_cast<unsigned>(attributes.wLibFlags & ~LIBFLAG_FHASDISKIMAGE));
    // Either separator counts: "C:\x\a.dll" gives "C:\x", and a bare file name gives an empty
    // folder.
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);

    const std::wstring libKey = L"TypeLib\\" + libId + L"\\" + version;
    // Layout: the version key's default value holds the help text, or the name when there is none;
    // the locale and platform subkey holds the module path; FLAGS and HELPDIR sit beside it.
    std::vector<ComRegistryEntry> entries = {
        {libKey, L"", helpText.empty() ? nameText : helpText},
        {libKey + L"\\" + lcid + L"\\" + platform, L"", path},
        {libKey + L"\\FLAGS", L"", flags},
        {libKey + L"\\HELPDIR", L"", folder},
    };
    for (const MarshalledInterface& marshalled : MarshalledInterfaces(loaded.library.get())) {
        const std::wstring key = L"Interface\\" + GuidToRegistryString(marshalled.iid);
        const wchar_t* marshaller = marshalled.dispatchOnly ? kDispatchMarshaller : kUniversalMarshaller;
        // The interface key is listed first with forced removal, so values left by an earlier
        // registration are cleared before its subkeys are written.
        entries.push_back({key, L"", marshalled.name, ComRegistryEntry::Removal::kForceRemove});
        entries.push_back({key + L"\\ProxyStubClsid", L"", marshaller});
        entries.push_back({key + L"\\ProxyStubClsid32", L"", marshaller});
        entries.push_back({key + L"\\TypeLib", L"", libId});
        entries.push_back({key + L"\\TypeLib", L"Version", version});
    }
    return ApplyComRegistry(root, entries);
}

HRESULT UnregisterComTypeLib(HKEY root, const std::wstring& path)
{
    LoadedTypeLib loaded;
    HRESULT result = LoadTypeLibFrom(path, &loaded);
    // When the module's library cannot be loaded, nothing is removed and the load error is
    // returned.
    if (FAILED(result))
        return result;
    const TLIBATTR& attributes = *loaded.attributes;
    HRESULT first = S_OK;
    for (const MarshalledInterface& marshalled : MarshalledInterfaces(loaded.library.get())) {
        // Each marshalled interface's whole key goes, whoever wrote its values.
        const LONG error = DeleteTree(root, L"Interface\\" + GuidToRegistryString(marshalled.iid));
        if (error != ERROR_SUCCESS && SUCCEEDED(first))
            first = FromWin32(error);
    }
    const std::wstring libRoot = L"TypeLib\\" + GuidToRegistryString(attributes.guid);
    const LONG error = DeleteTree(root, libRoot + L"\\" + VersionText(attributes.wMajorVerNum, attributes.wMinorVerNum));
    if (error != ERROR_SUCCESS && SUCCEEDED(first))
        first = FromWin32(error);
    // Other versions of the library keep the key.
    DeleteEmptyKeys(root, libRoot, L"TypeLib");
    return first;
}

std::wstring GuidToRegistryString(const GUID& guid)
{
    wchar_t text[40];
    // Uppercase hex in braces: 38 characters plus the null fits the 40.
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(guid.Data1),
        guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
        guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace qzdcom
