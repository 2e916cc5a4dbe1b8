/*
 * Adds a launch URL to ResourceFile's data; the base constructor also runs, so ObjLeak counts each
 * VarideFile under both names.
 */
#include "modvaride/VarideFile.h"

#include "common/ObjLeak.h"

namespace hlvmodvaride {

VarideFile::VarideFile(const std::wstring& remoteFolder, const std::wstring& fileName,
    std::shared_ptr<qzdcom::URL> downloadUrl, std::shared_ptr<qzdcom::URL> launchUrl)
    : ResourceFile(remoteFolder, fileName, std::move(downloadUrl)), m_launchUrl(std::move(launchUrl))
{
    ObjLeak::Created("VarideFile");
}

VarideFile::~VarideFile()
{
    ObjLeak::Deleted("VarideFile");
}

// True exactly when a launch URL was given at construction.
bool VarideFile::IsEntryPoint() const
{
    return m_launchUrl != nullptr;
}

} // namespace hlvmodvaride
