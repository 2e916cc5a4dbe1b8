#pragma once

#include "common/Config.h"
#include "common/Status.h"
#include "modvaride/HttpClient.h"
#include "modvaride/ResourceFile.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hlvmodvaride {

// What one install knows of its package folder: the names that were in it
// when the install began, listed once, and where its copies are written
// whole before they count as installed. Copies are written in the cache's
// staging folder, "[staging]": a name the package-id check refuses, so it is
// never a package folder, and nothing but copies in progress lives there.
// A package folder that is not there yet is filled there as
// "<pid>-<tid>.<id>" and renamed into place at Commit, one rename for the
// whole package; a copy into an existing one goes through the thread's own
// "<pid>-<tid>" and is renamed to its name. Under Wine a rename costs about
// what copying a small file does, and every lookup of a name that is not
// there reads the whole folder. Used by one thread; the destructor removes
// its staging folders, with whatever was not committed, and the staging
// folder when no other install uses it.
class PackageFolder {
public:
    explicit PackageFolder(std::wstring path);
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;
    ~PackageFolder();

    // Lists the folder, or, when `wholeFolder` and it is missing, makes its
    // staging folder; else makes it when it is missing. A folder that
    // cannot be listed is looked up name by name.
    Status Prepare(bool wholeFolder);
    // True when the name (in any case) was in the folder at Prepare or has
    // been Added since, or when the folder could not be listed and the name
    // is there now.
    bool Contains(const std::wstring& name) const;
    void Added(const std::wstring& name);
    const std::wstring& GetPath() const { return m_path; }
    // Fails, with its log line, when the folder's name reaches a folder of
    // another name (AbstractModule::NamesItself); Prepare checks it again
    // once the folder is there, and so do Commit and a download that makes
    // the folder while it is staged whole.
    Status CheckOwnName() const;
    // True while the files go to the staging folder of a new package folder.
    bool IsStagedWhole() const { return !m_wholeStaging.empty(); }
    // Where a copy of `name` is written; *renameAfter is false when Commit
    // puts it in place. Empty when no staging folder could be made.
    std::wstring CopyPath(const std::wstring& name, bool* renameAfter);
    // The thread's own folder in the staging folder, made at the first call;
    // empty when it cannot be made.
    const std::wstring& ThreadStaging();
    // Puts what was copied into the staging folder of a new package folder
    // in place; the files the staging folder holds are whole. Files copied
    // afterwards go to their names one by one.
    Status Commit();

    // The staging folder of the cache whose root is `cacheFolder`.
    static std::wstring StagingRoot(const std::wstring& cacheFolder);
    // Removes one folder of the staging folder with everything in it,
    // read-only files too; a link, there or inside, is removed itself and
    // never followed.
    static void RemoveStaging(const std::wstring& staging);
    // Removes the folders of the staging folder whose thread no longer runs
    // (its process was killed), and the staging folder when that empties
    // it. A staging folder that is a link is left alone.
    static void RemoveDeadStaging(const std::wstring& cacheFolder);

    // A seam for tests, not to be swapped while an install runs: when set,
    // it is called on the installing thread just before a step that reaches
    // the package folder by its name (the start of Prepare; a download into
    // a folder staged whole, which makes the folder; the rename of Commit),
    // so that a test can make another package's folder appear there at that
    // moment, as another install at once may.
    enum class Step { kPrepare, kDownload, kCommit };
    using StepFn = void (*)(Step step, const std::wstring& path);
    static StepFn& StepHook();

    static constexpr wchar_t kStagingName[] = L"[staging]";
    // The detail of the status that refuses a package whose folder name
    // reaches another package's folder.
    static constexpr wchar_t kAnotherPackagesFolder[] = L"its cache folder is another package's";

    // Orders names as the file system tells them apart: without case.
    struct FoldedLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };

private:
    std::wstring m_path;
    std::wstring m_wholeStaging; // the new package folder until Commit
    std::wstring m_fileStaging;  // the thread's own, made when first needed
    bool m_fileStagingTried = false;
    bool m_staged = false;       // something was made in the staging folder
    bool m_listed = false;
    std::set<std::wstring, FoldedLess> m_names;
};

// The base of a resource module: its configuration, its HTTP client and the
// transfer of one file into use by the install mode: left on the share
// (0), copied into the package cache (1) or downloaded from the server (2).
// Transfers run on the calling host thread (a new package folder's copies
// ahead take one thread more); two transfers of the same file at once each
// write their own temporary file.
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
    // `folder`, when given, is the package folder as the install prepared
    // it; a file copied there may be in place only at its Commit.
    Status TransferFile(const std::wstring& packageFolder, const std::shared_ptr<ResourceFile>& file, int installMode,
        std::wstring* activePath, PackageFolder* folder = nullptr);
    // Copies through a temporary file where `folder` says or, without one,
    // in the staging folder beside the destination's folder, so the
    // destination is either absent or complete. Without `folder` the
    // destination's folder is made when it is missing.
    Status SafeCopy(const std::wstring& source, const std::wstring& destination, PackageFolder* folder = nullptr);
    // Copies the files, in their order, into the staging folder of a new
    // package folder with two threads, and stops at the first failure.
    // Returns how many of the first files are there whole (a copy after a
    // failure is removed again); the caller transfers the others one by
    // one, with all their fallbacks. 0 when the folder is not staged whole
    // or the files are too few to be worth a thread.
    size_t CopyAheadIntoStaging(const std::vector<std::shared_ptr<ResourceFile>>& files, PackageFolder* folder);
    // Renames the source over the destination (copying when it cannot be
    // renamed); the source is gone afterwards either way.
    Status SafeMove(const std::wstring& source, const std::wstring& destination);
    // Renames the open file (opened with DELETE access) over the
    // destination; false when the system refuses it or the destination's
    // path has no native form. Through the handle Wine looks the
    // destination's name up once; MoveFileExW looks it up twice, and each
    // lookup of a new name reads the whole folder.
    static bool RenameOpenFile(HANDLE file, const std::wstring& destination);
    // SafeMove of a file from a staging folder, renamed through its handle
    // where the system allows it.
    Status MoveOutOfStaging(const std::wstring& temporary, const std::wstring& destination);
    Status SafeDelete(const std::wstring& path, bool deleteEmptiedFolder);
    // Downloads through a temporary file in the thread's staging folder (of
    // `folder`, or of the destination's folder); a body of the wrong content
    // type is kept beside the destination as "<temporary name>.failed<ext>".
    // Into a `folder` staged whole it downloads only when the folder it
    // makes names itself (PackageFolder::CheckOwnName).
    Status DownloadFile(const std::shared_ptr<ResourceFile>& file, const std::wstring& destination,
        PackageFolder* folder = nullptr);

    static Status CheckFileExists(const std::wstring& path);
    bool ShouldTryHttp(const Status& copyFailure) const;
    std::wstring LoadString(UINT id) const;

    // The Win32 errors of a share that cannot be reached or read.
    static bool IsAccessError(DWORD error);
    static std::wstring FailedFileSuffix(const std::wstring& contentType);
    // True for a non-empty name without separators, "..", a drive or a
    // stream: a name that stays inside the folder it is joined to.
    static bool IsSafePathComponent(const std::wstring& name);
    // True when what `path` reaches in its folder, if anything, bears the
    // path's last component as its own name, letter case included: not when
    // that component is the short (8.3) name of an entry of another name, or
    // the name of another package's folder in other letter case. False, with
    // *found set to the name the entry bears, otherwise; false with *found
    // empty when the folder cannot be looked at. A package's files go
    // through its folder only when it names itself.
    static bool NamesItself(const std::wstring& path, std::wstring* found);
    // "<pid>-<tid>" of the calling thread: the owner of its copies in the
    // staging folder and of its work-in-progress marks.
    static std::wstring ThreadTag();
    // The owner of a ThreadTag at the start of `text`, followed by nothing
    // or "."; false when it does not start so.
    static bool ParseThreadTag(const std::wstring& text, DWORD* processId, DWORD* threadId);
    // True while the tag's owner may still be at its work: its process runs
    // and, in this process, it is a running thread other than the caller.
    static bool IsThreadWorking(DWORD processId, DWORD threadId);
    // Deletes a file the module made, also when it came read-only from the
    // share; a link is deleted itself, its target untouched. GetLastError()
    // tells a failure.
    static bool DeleteOwnFile(const std::wstring& path);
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
