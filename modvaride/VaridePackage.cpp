/*
 * A Varide package item keeps its files in the order they were added and offers them back either
 * as stored, reordered for installation by file extension, or looked up by name ignoring case.
 */
#include "modvaride/VaridePackage.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <algorithm>

namespace hlvmodvaride {

using qzdcom::StringUtil;

VaridePackage::VaridePackage(const std::wstring& id, const std::wstring& name, const std::wstring& description,
    const std::wstring& key, std::shared_ptr<qzdcom::URL> launchUrl, const std::wstring& guid)
    : DesktopItem(id, qzdcom::RESOURCE_TYPE_VARIDE, name, description, key, std::move(launchUrl)), m_guid(guid)
{
    ObjLeak::Created("VaridePackage");
}

VaridePackage::~VaridePackage()
{
    ObjLeak::Deleted("VaridePackage");
}

void VaridePackage::AddFile(std::shared_ptr<VarideFile> file)
{
    m_files.push_back(std::move(file));
}

int VaridePackage::InstallOrderRank(const std::wstring& fileName)
{
    if (StringUtil::EndsWith(fileName, L".exe", true))
        return 1;
    if (StringUtil::EndsWith(fileName, L".dat", true))
        return -1;
    return 0;
}

VarideFileList VaridePackage::GetFilesInInstallOrder() const
{
    // Sorts a copy so that m_files and GetFiles keep the original order.
    VarideFileList ordered = m_files;
    // Stable, so files of equal rank keep their order: ["a.exe", "b.txt", "c.DAT"] ranks 1, 0, -1
    // and comes out c.DAT, b.txt, a.exe.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return InstallOrderRank(a->GetFileName()) < InstallOrderRank(b->GetFileName());
    });
    return ordered;
}

std::shared_ptr<VarideFile> VaridePackage::FindFile(const std::wstring& fileName) const
{
    for (const auto& file : m_files) {
        if (StringUtil::EqualsIgnoreCase(file->GetFileName(), fileName))
            return file;
    }
    return nullptr;
}

} // namespace hlvmodvaride
