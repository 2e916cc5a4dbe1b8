/*
 * Helpers shared by the module tests: they find the built DLL and tool, write and probe files, and
 * wrap per-test state in objects whose destructors undo it. ProductSettings writes product
 * settings through Config or the registry, and deletes each value it wrote when it goes out of
 * scope. LogFile starts a log in a temporary folder and reads it back. PackageRecord builds a
 * ROZResourceDetails tree whose strings it owns. ModuleLibrary loads the module DLL, binds its
 * exports, and runs ModuleInit paired with ModuleCleanup, while ToolCalls reads back the lines of
 * the tool's log file.
 */
#pragma once

#include "api/razozev-api-records.h"
#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/base/ProductVersion.h"
#include "common/Registry.h"
#include "common/ResourceDesktopItem.h"
#include "common/ResourceModuleApi.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace hlvmodvaride::testing {

using qzdcom::StringUtil;
using qzdcom::testing::TempDir;

// Folder that qzdcom::ModuleFolder reports for a null module handle; the module DLL and the tool
// folder are both looked up relative to it.
inline std::wstring BinFolder()
{
    return qzdcom::ModuleFolder(nullptr);
}

inline std::wstring ToolFolder()
{
    return BinFolder() + L"\\modvaride-tool";
}

// Full path of deroraruz.exe inside ToolFolder, for tests that need the tool's location.
inline std::wstring ToolPath()
{
    return ToolFolder() + L"\\deroraruz.exe";
}

// Creates or truncates the file (CREATE_ALWAYS) with no sharing and writes the bytes in one
// WriteFile call. The handle closes when UniqueHandle leaves scope, so the file can be opened
// again once the call returns. The byte count is cast to DWORD, so the text must stay under 4 GiB.
inline void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

inline bool Exists(const std::wstring& path)
{
    // Any attributes at all count as existing, so a folder also yields true.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The product's settings in the registry for one test: every value set here
// is removed again at the end, so tests do not see each other's settings.
class ProductSettings {
public:
    // Each object holds its own Config from Config::Create, through which SetString, SetDword and
    // SetSessionToken write.
    ProductSettings() : m_config(qzdcom::Config::Create()) {}
    ProductSettings(const ProductSettings&) = delete;
    ProductSettings& operator=(const ProductSettings&) = delete;
    // Deletes only the names remembered by the setters, each from the machine or user product key
    // as recorded; values written through config() directly are not tracked here.
    ~ProductSettings()
    {
        qzdcom::Registry machine(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath);
        qzdcom::Registry user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
        for (const auto& name : m_machineValues)
            machine.DeleteValue(name);
        for (const auto& name : m_userValues)
            user.DeleteValue(name);
    }

    void SetString(qzdcom::ConfigKey key, const std::wstring& value, const wchar_t* name, bool machine)
    {
        // ASSERT_TRUE returns from this void method on failure, so a value that could not be set
        // is never remembered for deletion. The caller passes the registry value name because the
        // destructor deletes by name while Config writes by key. machine chooses
        // HKEY_LOCAL_MACHINE over HKEY_CURRENT_USER.
        ASSERT_TRUE(m_config->SetString(key, value)) << name;
        Remember(name, machine);
    }
    void SetDword(qzdcom::ConfigKey key, uint32_t value, const wchar_t* name, bool machine)
    {
        ASSERT_TRUE(m_config->SetDword(key, value)) << name;
        Remember(name, machine);
    }
    void SetSessionToken(const std::wstring& token)
    {
        // Stored through SetProtectedString and remembered as the user value OAuthSessionToken.
        ASSERT_TRUE(m_config->SetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN, token));
        Remember(L"OAuthSessionToken", false);
    }
    void SetLogLevel(DWORD level)
    {
        // Writes LogLevel straight into the user product key as a four-byte REG_DWORD, creating
        // the key when it is missing.
        qzdcom::UniqueRegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, qzdcom::kProductKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
            key.receive(), nullptr);
        RegSetValueExW(key.get(), L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof(level));
        Remember(L"LogLevel", false);
    }
    // Shared Config, for tests that change a value after setup; such a change is deleted at the
    // end only if a setter remembered the same name.
    const std::shared_ptr<qzdcom::Config>& config() const { return m_config; }

private:
    // Names are kept in call order; the same name set twice is recorded twice.
    void Remember(const wchar_t* name, bool machine) { (machine ? m_machineValues : m_userValues).push_back(name); }

    std::shared_ptr<qzdcom::Config> m_config;
    std::vector<std::wstring> m_machineValues;
    std::vector<std::wstring> m_userValues;
};

// A log file started by the test program, which the module joins when it is
// loaded, as it joins the tray client's.
class LogFile {
public:
    LogFile()
    {
        // Opens the log in this object's own temporary folder with the name prefix modtests, which
        // Text searches for; Log_Close in the destructor closes it again.
        Log_CreateAndInit(m_dir.path(), L"Dariri Dovuzor Desktop", L"modtests", DOVUZOR_VERSION_WTEXT, 1, false);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { Log_Close(); }

    // Reads the last name ListDirectory returns for modtests*.log, drops the first two bytes as
    // the byte order mark and reads the rest as UTF-16. A missing file, or one shorter than two
    // bytes, gives an empty string, and an odd trailing byte is dropped. Example: 8 bytes give (8
    // - 2) / 2 = 3 characters.
    std::wstring Text() const
    {
        std::vector<std::wstring> names;
        qzdcom::Path::ListDirectory(m_dir.path(), L"modtests*.log", true, &names);
        if (names.empty())
            return L"";
        const std::string bytes = qzdcom::testing::ReadFileBytes(m_dir / names.back());
        if (bytes.size() < 2)
            return L"";
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    }
    bool Contains(const std::wstring& text) const { return Text().find(text) != std::wstring::npos; }

private:
    TempDir m_dir;
};

// The server's record of one package, as the REST library would hand it
// over; the texts live as long as the object.
class PackageRecord {
public:
    // File texts as given to AddFile; they become ROZVarideResourceDetails entries only when
    // details() runs.
    struct File {
        std::string folder;
        std::string name;
        std::string launchUrl;
    };

    PackageRecord(const std::string& id, const std::string& name, const std::string& version, const std::string& guid)
    {
        // Type 0 and the derived description and launch URL are fixed. id, name, version and guid
        // come from the caller, and the name fills both the resource and its varide part.
        m_details = ROZResourceDetails{};
        m_details.type = static_cast<ROZResourceType>(0);
        m_details.id = Keep(id);
        m_details.name = Keep(name);
        m_details.description = Keep("Description of " + name);
        m_details.launchUrl = Keep("razozev://launch/" + id);
        m_details.details.varide.guid = Keep(guid);
        m_details.details.varide.appVersion = Keep(version);
        m_details.details.varide.name = Keep(name);
    }
    PackageRecord(const PackageRecord&) = delete;
    PackageRecord& operator=(const PackageRecord&) = delete;

    // An entry point when launchUrl is not empty.
    PackageRecord& AddFile(const std::wstring& folder, const std::string& name, const std::string& launchUrl = "")
    {
        // The folder is converted to UTF-8 here; an empty launchUrl becomes a null pointer in
        // details().
        m_fileTexts.push_back({StringUtil::WideToUtf8(folder), name, launchUrl});
        return *this;
    }

    // Rebuilds the file array on every call: each File becomes a ROZVarideResourceDetails with
    // strings from Keep, m_pointers points at each entry in m_files, and appFiles points at that
    // array. An earlier call's array is rebuilt here, so a copy of the details taken before must
    // not be read through appFiles after the next call. Each call also adds new strings to
    // m_texts.
    const ROZResourceDetails& details()
    {
        m_files.clear();
        m_pointers.clear();
        for (const File& text : m_fileTexts) {
            ROZVarideResourceDetails file = {};
            // name and appFile both take the file name, and appExePath takes the folder.
            file.name = Keep(text.name);
            file.appExePath = Keep(text.folder);
            file.appFile = Keep(text.name);
            file.launchUrl = text.launchUrl.empty() ? nullptr : Keep(text.launchUrl);
            m_files.push_back(file);
        }
        for (auto& file : m_files)
            m_pointers.push_back(&file);
        // The null entry ends the list, since appFiles carries no count.
        m_pointers.push_back(nullptr);
        m_details.details.varide.appFiles = m_pointers.data();
        return m_details;
    }

    // Builds the details afresh and wraps them in a ResourceDesktopItem, the form the module's
    // exports take.
    std::shared_ptr<qzdcom::DesktopItem> Item() { return std::make_shared<qzdcom::ResourceDesktopItem>(details()); }

private:
    // Strings live in a deque because push_back there leaves references to existing elements
    // valid, so every char* handed out stays usable while the object lives; m_files is a deque for
    // the same reason.
    char* Keep(const std::string& text)
    {
        m_texts.push_back(text);
        return &m_texts.back()[0];
    }

    ROZResourceDetails m_details;
    std::deque<std::string> m_texts;
    std::vector<File> m_fileTexts;
    std::deque<ROZVarideResourceDetails> m_files;
    std::vector<ROZVarideResourceDetails*> m_pointers;
};

// The module DLL loaded and bound by export names, as the tray client does.
class ModuleLibrary {
public:
    ModuleLibrary()
    {
        // The DLL is loaded from BinFolder by file name. On failure the test is marked failed and
        // every export stays null, so ready() is false and neither init nor cleanup runs.
        m_library.reset(LoadLibraryW((BinFolder() + L"\\zov-desktop-modvaride.dll").c_str()));
        if (!m_library.valid()) {
            ADD_FAILURE() << "LoadLibraryW failed: " << GetLastError();
            return;
        }
        namespace m = qzdcom::module;
        // A missing export adds a non-fatal failure through Bind, but binding continues, so one
        // run reports every missing name.
        init = Bind<m::ModuleInitFn>("ModuleInit");
        cleanup = Bind<m::ModuleCleanupFn>("ModuleCleanup");
        displayName = Bind<m::GetModuleDisplayNameFn>("GetModuleDisplayName");
        accepts = Bind<m::AcceptsResourceFn>("AcceptsResource");
        installed = Bind<m::GetInstalledResourcesFn>("GetInstalledResources");
        install = Bind<m::InstallResourceFn>("InstallResource");
        verify = Bind<m::VerifyResourceFn>("VerifyResource");
        uninstall = Bind<m::UninstallResourceFn>("UninstallResource");
        find = Bind<m::FindResourceFromIdOrDataFn>("FindResourceFromIdOrData");
        launch = Bind<m::LaunchResourceFn>("LaunchResource");
        authorize = Bind<m::AuthorizeResourceFn>("AuthorizeResource");
        // ModuleInit runs only when all eleven exports are bound, and the destructor tests the
        // same condition, so cleanup runs only when init did.
        if (ready()) {
            Status status;
            init(status);
            EXPECT_EQ(SC_SUCCESS, status.code);
        }
    }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ~ModuleLibrary()
    {
        if (ready())
            cleanup();
    }

    bool ready() const
    {
        return m_library.valid() && init && cleanup && displayName && accepts && installed && install && verify
            && uninstall && find && launch && authorize;
    }

    // Calls the install export with the caller's mode and false as the third argument, and returns
    // the Status it fills.
    Status Install(const std::shared_ptr<qzdcom::DesktopItem>& item, int mode)
    {
        Status status;
        install(item, mode, false, status);
        return status;
    }
    Status Verify(const std::shared_ptr<qzdcom::DesktopItem>& item)
    {
        Status status;
        verify(item, status);
        return status;
    }
    Status Uninstall(const std::shared_ptr<qzdcom::DesktopItem>& item)
    {
        Status status;
        uninstall(item, false, status);
        return status;
    }
    // Fails the test without stopping it when the export reports anything but SC_SUCCESS; the list
    // is returned either way.
    qzdcom::module::DesktopItemList Installed()
    {
        qzdcom::module::DesktopItemList items;
        Status status;
        installed(items, status);
        EXPECT_EQ(SC_SUCCESS, status.code);
        return items;
    }
    // Passes the fixed id text L"ignored" with the data map, and writes the found item through
    // item, which must not be null.
    Status Find(const qzdcom::ResourceDataMap& data, std::shared_ptr<qzdcom::DesktopItem>* item)
    {
        Status status;
        find(L"ignored", data, *item, status);
        return status;
    }

    qzdcom::module::ModuleInitFn init = nullptr;
    qzdcom::module::ModuleCleanupFn cleanup = nullptr;
    qzdcom::module::GetModuleDisplayNameFn displayName = nullptr;
    qzdcom::module::AcceptsResourceFn accepts = nullptr;
    qzdcom::module::GetInstalledResourcesFn installed = nullptr;
    qzdcom::module::InstallResourceFn install = nullptr;
    qzdcom::module::VerifyResourceFn verify = nullptr;
    qzdcom::module::UninstallResourceFn uninstall = nullptr;
    qzdcom::module::FindResourceFromIdOrDataFn find = nullptr;
    qzdcom::module::LaunchResourceFn launch = nullptr;
    qzdcom::module::AuthorizeResourceFn authorize = nullptr;

private:
    // Looks up the export by name through GetExport typed as Fn, and records a non-fatal failure
    // naming the export when it is missing.
    template <typename Fn>
    Fn Bind(const char* name)
    {
        Fn fn = qzdcom::GetExport<Fn>(m_library.get(), name);
        EXPECT_NE(nullptr, fn) << name;
        return fn;
    }

    // Unloaded when the object is destroyed, after the destructor body has called cleanup.
    qzdcom::UniqueModule m_library;
};

// What the registration tool's stand-in was started with, one line each.
inline std::vector<std::wstring> ToolCalls(const std::wstring& logPath)
{
    // Reads the whole file as UTF-8, splits it at each line feed and drops empty pieces, so a
    // trailing newline or a blank line adds no entry.
    std::vector<std::wstring> lines;
    for (const auto& line : StringUtil::Split(StringUtil::Utf8ToWide(qzdcom::testing::ReadFileBytes(logPath)), L'\n')) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

} // namespace hlvmodvaride::testing
