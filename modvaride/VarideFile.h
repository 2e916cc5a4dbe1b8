#pragma once

#include "modvaride/ResourceFile.h"

namespace hlvmodvaride {

// A file of a Varide package. A file with a launch URL is an entry point:
// it is registered with the registration tool on install and unregistered
// on uninstall.
class VarideFile : public ResourceFile {
public:
    // downloadUrl and launchUrl may be empty.
    VarideFile(const std::wstring& remoteFolder, const std::wstring& fileName,
        std::shared_ptr<qzdcom::URL> downloadUrl, std::shared_ptr<qzdcom::URL> launchUrl);
    ~VarideFile() override;

    virtual bool IsEntryPoint() const;
    std::shared_ptr<qzdcom::URL> GetLaunchUrl() const { return m_launchUrl; }

private:
    std::shared_ptr<qzdcom::URL> m_launchUrl;
};

} // namespace hlvmodvaride
