#pragma once

#include "common/URL.h"

#include <memory>
#include <string>

namespace hlvmodvaride {

// One file of a resource: where it lies on the share, its name and where it
// can be downloaded. Not changed after construction, so any thread may read it.
class ResourceFile {
public:
    // downloadUrl may be empty.
    ResourceFile(const std::wstring& remoteFolder, const std::wstring& fileName,
        std::shared_ptr<qzdcom::URL> downloadUrl);
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;
    virtual ~ResourceFile();

    std::wstring GetRemoteFolder() const { return m_remoteFolder; }
    std::wstring GetFileName() const { return m_fileName; }
    std::shared_ptr<qzdcom::URL> GetDownloadUrl() const { return m_downloadUrl; }
    // The remote folder and the file name joined with one backslash.
    std::wstring GetRemotePath() const;

private:
    std::wstring m_remoteFolder;
    std::wstring m_fileName;
    std::shared_ptr<qzdcom::URL> m_downloadUrl;
};

} // namespace hlvmodvaride
