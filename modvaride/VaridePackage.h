#pragma once

#include "common/DesktopItem.h"
#include "modvaride/VarideFile.h"

#include <memory>
#include <string>
#include <vector>

namespace hlvmodvaride {

using VarideFileList = std::vector<std::shared_ptr<VarideFile>>;

// A Varide package: a resource item of type 0 with its files. Filled once
// right after construction and only read afterwards, so the host's two
// threads may read it at once.
class VaridePackage : public qzdcom::DesktopItem {
public:
    VaridePackage(const std::wstring& id, const std::wstring& name, const std::wstring& description,
        const std::wstring& key, std::shared_ptr<qzdcom::URL> launchUrl, const std::wstring& guid);
    ~VaridePackage() override;

    std::wstring GetGuid() const { return m_guid; }
    size_t GetFileCount() const { return m_files.size(); }
    std::shared_ptr<VarideFile> GetFile(size_t index) const { return m_files.at(index); }
    const VarideFileList& GetFiles() const { return m_files; }
    void AddFile(std::shared_ptr<VarideFile> file);
    // Data files (".dat") first and executables (".exe") last, so that an
    // entry point is registered only once everything it needs is in place;
    // the server's order is kept within each group.
    VarideFileList GetFilesInInstallOrder() const;
    // The first file of that name, letter case ignored; empty when none.
    std::shared_ptr<VarideFile> FindFile(const std::wstring& fileName) const;

    // -1 for ".dat", 1 for ".exe", 0 for any other name, letter case ignored.
    static int InstallOrderRank(const std::wstring& fileName);

private:
    std::wstring m_guid;
    VarideFileList m_files;
};

} // namespace hlvmodvaride
