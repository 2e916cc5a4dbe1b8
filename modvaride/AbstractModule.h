#pragma once

#include "common/Config.h"
#include "common/Status.h"
#include "modvaride/HttpClient.h"
#include "modvaride/ResourceFile.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace hlvmodvaride {

// The base of a resource module: its configuration, its HTTP client and the
// transfer of one file into use by the install mode: left on the share
// (0), copied into the package cache (1) or downloaded from the server (2).
// Transfers run on the calling host thread; two transfers of the same file
// at once each write their own temporary file.
class AbstractModule {
public:
    // Builds the configuration over the product's registry keys and, when it
    // can, the HTTP client; without one, downloads answer SC_HTTP_NOT_AVAILABLE.
    explicit AbstractModule(HINSTANCE instance);
    AbstractModule(const AbstractModule&) = delete;
    AbstractModule& operator=(const AbstractModule&) = delete;
    virtual ~AbstractModule();

    virtual std::wstring GetCacheFolder() const = 0;

    // Brings the file into use under the package folder of the cache. On
    // success *activePath is where the file is used from. The package folder
    // name and the file name must each be one plain path component.
    Status TransferFile(const std::wstring& packageFolder, const std::shared_ptr<ResourceFile>& file, int installMode,
        std::wstring* activePath);
    // Copies through a temporary file beside the destination, so the
    // destination is either absent or complete.
    Status SafeCopy(const std::wstring& source, const std::wstring& destination);
    // Renames the source over the destination (copying when it cannot be
    // renamed); the source is gone afterwards either way.
    Status SafeMove(const std::wstring& source, const std::wstring& destination);
    Status SafeDelete(const std::wstring& path, bool deleteEmptiedFolder);
    // Downloads through a temporary file beside the destination; a body of
    // the wrong content type is kept as "<temporary>.failed<ext>".
    Status DownloadFile(const std::shared_ptr<ResourceFile>& file, const std::wstring& destination);

    static Status CheckFileExists(const std::wstring& path);
    bool ShouldTryHttp(const Status& copyFailure) const;
    std::wstring LoadString(UINT id) const;

    // The Win32 errors of a share that cannot be reached or read.
    static bool IsAccessError(DWORD error);
    static std::wstring FailedFileSuffix(const std::wstring& contentType);
    // True for a non-empty name without separators, "..", a drive or a
    // stream: a name that stays inside the folder it is joined to.
    static bool IsSafePathComponent(const std::wstring& name);
    // True for the names of the temporary files that copies and downloads
    // write in a package folder before their rename.
    static bool IsTemporaryName(const std::wstring& name);
    // Flushes and closes the stream; false when any of its data could not be
    // written. The stream is closed in every case.
    static bool CloseWritten(FILE* stream);

    const std::shared_ptr<qzdcom::Config>& GetConfig() const { return m_config; }
    HINSTANCE GetInstance() const { return m_instance; }

protected:
    std::shared_ptr<qzdcom::Config> m_config;
    std::shared_ptr<qzdcom::HttpClient> m_httpClient;
    HINSTANCE m_instance;
};

} // namespace hlvmodvaride
