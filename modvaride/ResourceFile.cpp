/*
 * Stores a file's share folder, name and optional download URL, reporting each construction and
 * destruction to ObjLeak.
 */
#include "modvaride/ResourceFile.h"

#include "common/ObjLeak.h"
#include "common/Path.h"

namespace hlvmodvaride {

ResourceFile::ResourceFile(const std::wstring& remoteFolder, const std::wstring& fileName,
    std::shared_ptr<qzdcom::URL> downloadUrl)
    : m_remoteFolder(remoteFolder), m_fileName(fileName), m_downloadUrl(std::move(downloadUrl))
{
    ObjLeak::Created("ResourceFile");
}

ResourceFile::~ResourceFile()
{
    ObjLeak::Deleted("ResourceFile");
}

// Built anew on each call from the two stored parts.
std::wstring ResourceFile::GetRemotePath() const
{
    return qzdcom::Path::Join(m_remoteFolder, m_fileName);
}

} // namespace hlvmodvaride
