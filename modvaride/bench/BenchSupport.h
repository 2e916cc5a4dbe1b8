#pragma once

#include "api/razozev-api-records.h"
#include "common/Config.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/BenchTiming.h"
#include "common/testing/TempDir.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

// What the package module's benchmarks share: timing, files of a size, the
// server's record of a package, and the module's settings for one run.
namespace modvaridebench {

inline LARGE_INTEGER Now()
{
    return qzdcom::testing::BenchNow();
}

inline double Seconds(LARGE_INTEGER start)
{
    return qzdcom::testing::BenchSeconds(start);
}

using qzdcom::testing::BenchMedian;

inline void WriteFileOfSize(const std::wstring& path, size_t size, unsigned seed)
{
    qzdcom::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    std::vector<char> block(std::min<size_t>(size, 1024 * 1024));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    for (size_t written = 0; written < size; written += block.size()) {
        DWORD done = 0;
        WriteFile(file.get(), block.data(), static_cast<DWORD>(std::min(block.size(), size - written)), &done, nullptr);
    }
}

inline std::wstring MakeFolder(const std::wstring& path)
{
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// The server's record of a package whose files all lie in one share folder.
struct BenchPackage {
    std::deque<std::string> texts;
    std::deque<ROZVarideResourceDetails> files;
    std::vector<ROZVarideResourceDetails*> pointers;
    ROZResourceDetails details = {};

    char* Keep(const std::string& text)
    {
        texts.push_back(text);
        return &texts.back()[0];
    }
};

inline void FillPackage(BenchPackage* package, const std::string& id, const std::wstring& share,
    const std::vector<std::wstring>& names)
{
    using qzdcom::StringUtil;
    package->details.id = package->Keep(id);
    package->details.name = package->Keep("Bench " + id);
    package->details.details.varide.name = package->Keep("Bench " + id);
    package->details.details.varide.guid = package->Keep("{bench-" + id + "}");
    package->details.details.varide.appVersion = package->Keep("1");
    for (const auto& name : names) {
        ROZVarideResourceDetails file = {};
        file.appExePath = package->Keep(StringUtil::WideToUtf8(share));
        file.appFile = package->Keep(StringUtil::WideToUtf8(name));
        file.name = file.appFile;
        package->files.push_back(file);
    }
    for (auto& file : package->files)
        package->pointers.push_back(&file);
    package->pointers.push_back(nullptr);
    package->details.details.varide.appFiles = package->pointers.data();
}

// The module's cache and database folders under root, as the tray client's
// machine would hold them; Remove puts the settings back.
class ProductSettingsForBench {
public:
    explicit ProductSettingsForBench(const std::wstring& root) : m_config(qzdcom::Config::Create())
    {
        m_config->SetString(qzdcom::CONFIG_PACKAGE_CACHE_DIR, root + L"\\cache");
        m_config->SetString(qzdcom::CONFIG_INSTALL_DB_DIR, root + L"\\db");
    }
    const std::shared_ptr<qzdcom::Config>& config() const { return m_config; }
    void Remove()
    {
        qzdcom::Registry machine(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath);
        qzdcom::Registry user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
        machine.DeleteValue(L"PackageCacheDir");
        user.DeleteValue(L"InstallDbDir");
        user.DeleteValue(L"ServerUrl");
        user.DeleteValue(L"OAuthSessionToken");
    }

private:
    std::shared_ptr<qzdcom::Config> m_config;
};

// Each returns 0, or 2 when the run could not be made.
int RunCopyCalls();
int RunCopyShapes(bool copyOnly);
int RunSmallFiles();
int RunAuthorise();

} // namespace modvaridebench
