/*
 * Installs a package's files into a local cache folder by copying them from a share, downloading
 * them over HTTP or pointing at the share, and keeps cache names away from device names, unsafe
 * components and folders that answer to another name. PackageFolder tracks one package folder:
 * Prepare either reserves a per-thread staging folder that stands in for a missing package folder,
 * or creates and lists the real one; CopyPath says where each copy goes; and Commit renames the
 * whole staging folder into place or moves its files one by one. Staging entries are named by
 * process and thread id under one staging root, so RemoveDeadStaging can tell which leftovers
 * belong to threads that no longer run. TransferFile picks the route for each install mode:
 * SafeCopy, CopyAheadIntoStaging and DownloadFile write into staging, and MoveOutOfStaging or
 * SafeMove give the files their final names. RemoveStaging removes links as links and never
 * follows them.
 */
#include "modvaride/AbstractModule.h"

#include "common/I18N.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "common/Util.h"
#include "modvaride/HttpConnection.h"
#include "modvaride/ModuleHandles.h"

#include <io.h>
#include <share.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace hlvmodvaride {

using qzdcom::Path;
using qzdcom::StringUtil;
using qzdcom::Util;

namespace {

// Shared by MakeStagingEntry and SafeMove; in SafeMove, 20 attempts mean at most 19 pauses of
// kMovePauseMs, about 190 ms, before the copy fallback.
constexpr int kMoveAttempts = 20;
constexpr DWORD kMovePauseMs = 10;
// Under Wine two threads copy small files at 1.3 to 1.7 times the rate of
// one; a thread costs about a millisecond to start.
constexpr size_t kCopyAheadMinimum = 16;

// Names that Windows takes for a device in any folder, whatever follows the
// first dot: "NUL", "con.txt", "Aux .log".
bool IsDeviceName(const std::wstring& name)
{
    // Only the part before the first dot counts, and trailing blanks and dots are dropped: "Aux
    // .log" gives "Aux ", then "Aux", which is lowered to "aux" and matches.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && (base.back() == L' ' || base.back() == L'.'))
        base.pop_back();
    base = StringUtil::ToLower(base);
    static const wchar_t* const kDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$", L"clock$"};
    for (const wchar_t* device : kDevices) {
        if (base == device)
            return true;
    }
    // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits.
    if (base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0)) {
        // Exactly four characters with a com or lpt prefix: "com1.txt" reduces to "com1" and
        // matches, while "com10" has five characters and does not; a zero digit is also accepted
        // here.
        const wchar_t digit = base[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

// The form the renaming call takes; empty for a path it cannot be given in.
std::wstring NativePath(const std::wstring& path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return L"\\??\\" + path.substr(4);
    if (path.compare(0, 4, L"\\\\.\\") == 0)
        return L"";
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\??\\UNC\\" + path.substr(2);
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\??\\" + path;
    return L"";
}

// INVALID_FILE_ATTRIBUTES has every bit set, including the reparse flag, so it must be excluded
// before the flag is tested.
bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names in a folder with their attributes, as the listing gives them (a
// link's own, not its target's).
std::vector<std::pair<std::wstring, DWORD>> FolderEntries(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, DWORD>> entries;
    WIN32_FIND_DATAW entry;
    qzdcom::UniqueFind search(FindFirstFileW(Path::Join(folder, L"*").c_str(), &entry));
    // A failed first lookup, whether the folder is missing or cannot be read, yields an empty
    // list; callers cannot tell these two cases apart.
    if (!search.valid())
        return entries;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            entries.emplace_back(name, entry.dwFileAttributes);
    } while (FindNextFileW(search.get(), &entry));
    return entries;
}

// A link is removed as a link: RemoveDirectoryW and DeleteFileW take the
// link itself, never what it leads to.
void RemoveLink(const std::wstring& path, DWORD attributes)
{
    // The directory flag tells a folder link from a file link, since each kind needs its own
    // removal call.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
    else
        DeleteFileW(path.c_str());
}

// Makes `name` in the cache's staging folder, and the staging folder when it
// is missing. Empty when either cannot be made, or when the staging folder
// is not a plain folder: nothing is staged through a link.
std::wstring MakeStagingEntry(const std::wstring& cacheFolder, const std::wstring& name)
{
    // The staging root is shared by every thread and process using this cache; only the entry
    // below it belongs to this caller.
    const std::wstring root = PackageFolder::StagingRoot(cacheFolder);
    const std::wstring entry = Path::Join(root, name);
    // Each pass uses one of the kMoveAttempts tries, including a pass that only creates the root,
    // so a root that keeps vanishing or stale entries that keep reappearing give empty after 20
    // passes.
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        const DWORD attributes = GetFileAttributesW(root.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Losing the race to another thread that creates the root is fine; the next pass reads
            // the root's attributes.
            if (!CreateDirectoryW(root.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return L"";
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(attributes)) {
            LogError("hlvmodvaride::PackageFolder",
                L"%ls is not a folder of the module's own: nothing is staged there\n", root.c_str());
            return L"";
        }
        // CreateDirectoryW fails on an existing name, so success means this call made the entry
        // and no other thread shares it.
        if (CreateDirectoryW(entry.c_str(), nullptr))
            return entry;
        const DWORD error = GetLastError();
        // A folder of this thread's tag that is not in use: an earlier
        // install of this thread could not remove it.
        if (error == ERROR_ALREADY_EXISTS)
            PackageFolder::RemoveStaging(entry);
        // The staging folder went with the end of another install meanwhile.
        else if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND)
            return L"";
    }
    return L"";
}

// Calls the hook set through StepHook, if one is set, with the step and the path about to be
// touched, before Prepare, Commit and whole-staged downloads act.
void BeforeStep(PackageFolder::Step step, const std::wstring& path)
{
    if (PackageFolder::StepHook())
        PackageFolder::StepHook()(step, path);
}

std::wstring ModeName(int mode)
{
    // The range check passes only known enum values to InstallModeName; any other value prints as,
    // for example, "#7".
    if (mode >= qzdcom::INSTALL_MODE_RUN_FROM_SHARE && mode <= qzdcom::INSTALL_MODE_HTTP_DOWNLOAD)
        return qzdcom::InstallModeName(static_cast<qzdcom::InstallMode>(mode));
    return StringUtil::Format(L"#%d", mode);
}

} // namespace

// Case-insensitive ordinal order, so a set ordered by it, such as CopyAheadIntoStaging's name set,
// treats "A.dll" and "a.DLL" as one name.
bool PackageFolder::FoldedLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // The file system's own rule for names that differ in case only.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_LESS_THAN;
}

PackageFolder::PackageFolder(std::wstring path) : m_path(std::move(path)) {}

PackageFolder::~PackageFolder()
{
    // Tries the cheap removal of an empty staging folder first, and walks it with RemoveStaging
    // only when entries remain in it.
    for (const std::wstring* staging : {&m_wholeStaging, &m_fileStaging}) {
        if (!staging->empty() && !RemoveDirectoryW(staging->c_str()))
            RemoveStaging(*staging);
    }
    // Fails while another install stages there; the last one removes it.
    if (m_staged)
        RemoveDirectoryW(StagingRoot(Path::GetDirectory(m_path)).c_str());
}

PackageFolder::StepFn& PackageFolder::StepHook()
{
    // One process-wide hook shared by every PackageFolder; it starts null and is set through the
    // returned reference.
    static StepFn hook = nullptr;
    return hook;
}

std::wstring PackageFolder::StagingRoot(const std::wstring& cacheFolder)
{
    // The staging root lies directly in the cache folder, beside every package folder, so a rename
    // from it into a package folder stays on one volume.
    return Path::Join(cacheFolder, kStagingName);
}

Status PackageFolder::Prepare(bool wholeFolder)
{
    BeforeStep(Step::kPrepare, m_path);
    // Only a folder missing with ERROR_FILE_NOT_FOUND is staged whole, not one whose parent is
    // missing. The staging name "<thread tag>.<folder name>", for example "1a4-2c.pkg", lets
    // RemoveDeadStaging find its owner.
    if (wholeFolder && GetFileAttributesW(m_path.c_str()) == INVALID_FILE_ATTRIBUTES
        && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Made here, so it is no one else's and no link; when it cannot be
        // made, the package folder is made and filled file by file.
        const std::wstring staging = MakeStagingEntry(Path::GetDirectory(m_path),
            AbstractModule::ThreadTag() + L"." + Path::GetFileName(m_path));
        if (!staging.empty()) {
            m_wholeStaging = staging;
            m_staged = true;
            // Listed and empty: nothing is in the new staging folder yet, so Contains answers from
            // the set alone and every file is copied.
            m_listed = true;
            return Status::Success();
        }
    }
    // Also reached when whole staging could not be made; the real folder is then filled through
    // per-thread staging.
    const Status created = Path::CreateDirectoryTree(m_path);
    if (!created.IsSuccess())
        return created;
    // The name check runs after creation because an existing folder reached through a short name
    // or a different case would otherwise be filled as this package's folder.
    const Status own = CheckOwnName();
    if (!own.IsSuccess())
        return own;
    WIN32_FIND_DATAW entry;
    // FindExInfoBasic skips short names and FIND_FIRST_EX_LARGE_FETCH asks for larger batches;
    // only the names are kept.
    qzdcom::UniqueFind search(FindFirstFileExW(Path::Join(m_path, L"*").c_str(), FindExInfoBasic, &entry,
        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (search.valid()) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                m_names.insert(name);
        } while (FindNextFileW(search.get(), &entry));
        // A listing cut short by an error leaves m_listed false, and the partial names are then
        // dropped so that Contains checks the disk for each file instead of trusting an incomplete
        // set.
        m_listed = GetLastError() == ERROR_NO_MORE_FILES;
    }
    if (!m_listed)
        m_names.clear();
    return Status::Success();
}

Status PackageFolder::CheckOwnName() const
{
    // Relies on NamesItself leaving found empty when the lookup itself failed: a false result with
    // an empty found is a lookup error, and with a non-empty found it is a clash with another
    // name.
    std::wstring found;
    if (AbstractModule::NamesItself(m_path, &found))
        return Status::Success();
    if (found.empty()) {
        const DWORD error = GetLastError();
        LogError("hlvmodvaride::PackageFolder", L"Package folder %ls cannot be looked at: %lu\n", m_path.c_str(),
            static_cast<unsigned long>(error));
        return Status::WithError(SC_DIRECTORY_LIST_ERROR, error, m_path);
    }
    LogError("hlvmodvaride::PackageFolder", L"Package folder %ls is the folder \"%ls\" of another package\n",
        m_path.c_str(), found.c_str());
    return Status::WithDetail(SC_RESOURCE_UNPARSABLE, kAnotherPackagesFolder);
}

bool PackageFolder::Contains(const std::wstring& name) const
{
    // With a complete listing only the set is consulted; otherwise a name that is missing from the
    // set is checked on disk.
    if (m_names.count(name) != 0)
        return true;
    return !m_listed && Path::Exists(Path::Join(m_path, name));
}

void PackageFolder::Added(const std::wstring& name)
{
    // Keeps the set in step with files this object placed, so later Contains calls see them
    // without touching the disk.
    m_names.insert(name);
}

std::wstring PackageFolder::CopyPath(const std::wstring& name, bool* renameAfter)
{
    *renameAfter = m_wholeStaging.empty();
    // renameAfter is false only for whole staging, where the file already lies under its final
    // name inside the folder that Commit renames. Per-thread staging needs a later move, and an
    // empty result means no staging folder could be made.
    if (!m_wholeStaging.empty())
        return Path::Join(m_wholeStaging, name);
    const std::wstring& staging = ThreadStaging();
    return staging.empty() ? std::wstring() : Path::Join(staging, name);
}

const std::wstring& PackageFolder::ThreadStaging()
{
    // Tried once per object: a failed attempt is remembered, and later calls return the same empty
    // path instead of trying again.
    if (!m_fileStagingTried) {
        m_fileStagingTried = true;
        m_fileStaging = MakeStagingEntry(Path::GetDirectory(m_path), AbstractModule::ThreadTag());
        // m_staged makes the destructor also try to remove the staging root.
        m_staged = m_staged || !m_fileStaging.empty();
    }
    return m_fileStaging;
}

Status PackageFolder::Commit()
{
    if (m_wholeStaging.empty())
        return Status::Success();
    // Copied because the fallback clears m_wholeStaging before it removes the staging folder by
    // this name.
    const std::wstring staging = m_wholeStaging;
    BeforeStep(Step::kCommit, m_path);
    // Without MOVEFILE_REPLACE_EXISTING the rename fails when the package folder exists, and that
    // failure leads to the per-file fallback.
    if (MoveFileExW(staging.c_str(), m_path.c_str(), 0)) {
        m_wholeStaging.clear();
        return Status::Success();
    }
    // The package folder came meanwhile (another install of the package, a
    // download): each file goes to its name on its own.
    LogDebug("hlvmodvaride::PackageFolder::Commit", L"Cannot rename %ls to %ls: %lu, moving file by file\n",
        staging.c_str(), m_path.c_str(), static_cast<unsigned long>(GetLastError()));
    // Each setup step runs only while status is still success, but a move is tried for every
    // listed name and the first failure is the one reported: with three files where the second
    // fails, the first and the third still land.
    Status status = Path::CreateDirectoryTree(m_path);
    if (status.IsSuccess())
        status = CheckOwnName();
    std::vector<std::wstring> names;
    if (status.IsSuccess())
        status = Path::ListDirectory(staging, L"*", false, &names);
    for (const std::wstring& name : names) {
        const std::wstring from = Path::Join(staging, name);
        const std::wstring to = Path::Join(m_path, name);
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) && status.IsSuccess())
            status = Status::WithError(SC_FILE_RENAME_ERROR, GetLastError(), from, to);
    }
    // The staging folder is removed whatever happened, so any file that failed to move is deleted
    // with it.
    m_wholeStaging.clear();
    RemoveStaging(staging);
    return status;
}

void PackageFolder::RemoveStaging(const std::wstring& staging)
{
    // A missing path is ignored, a link is unlinked, and a plain file goes through DeleteOwnFile
    // to clear read-only. A folder is emptied depth first, recursing only into real subfolders,
    // and then removed with RemoveDirectoryW, whose result is ignored.
    const DWORD attributes = GetFileAttributesW(staging.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (IsLink(attributes)) {
        RemoveLink(staging, attributes);
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        AbstractModule::DeleteOwnFile(staging);
        return;
    }
    for (const auto& [name, found] : FolderEntries(staging)) {
        const std::wstring path = Path::Join(staging, name);
        if (IsLink(found))
            RemoveLink(path, found);
        else if (found & FILE_ATTRIBUTE_DIRECTORY)
            RemoveStaging(path);
        else
            AbstractModule::DeleteOwnFile(path);
    }
    RemoveDirectoryW(staging.c_str());
}

void PackageFolder::RemoveDeadStaging(const std::wstring& cacheFolder)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::RecoverUnfinishedWork";
    const std::wstring root = StagingRoot(cacheFolder);
    const DWORD attributes = GetFileAttributesW(root.c_str());
    // A missing root, or a file under that name, leaves nothing to clean.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (IsLink(attributes)) {
        LogWarning(kTag, L"%ls is a link: left alone\n", root.c_str());
        return;
    }
    for (const auto& [name, found] : FolderEntries(root)) {
        DWORD process = 0;
        DWORD thread = 0;
        // Names that do not parse as a thread tag are never touched. For "1a4-2c.pkg" the owner is
        // process 0x1a4 and thread 0x2c, and the entry is removed only if that owner is not
        // running.
        if (!AbstractModule::ParseThreadTag(name, &process, &thread)
            || AbstractModule::IsThreadWorking(process, thread))
            continue;
        LogDebug(kTag, L"Deleting leftover folder %ls\n", name.c_str());
        RemoveStaging(Path::Join(root, name));
    }
    // Succeeds only when every entry is gone, so a root still in use by a running install stays.
    RemoveDirectoryW(root.c_str());
}

bool AbstractModule::RenameOpenFile(HANDLE file, const std::wstring& destination)
{
    const std::wstring target = NativePath(destination);
    // Returns false without calling the system when NativePath has no form for the destination.
    if (target.empty())
        return false;
    // FILE_RENAME_INFO ends in a one-character FileName array, so the struct size plus the name's
    // bytes leaves room for the name; FileNameLength counts bytes, not characters.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    memcpy(info->FileName, target.data(), info->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

AbstractModule::AbstractModule(HINSTANCE instance) : m_config(qzdcom::Config::Create()), m_instance(instance)
{
    ObjLeak::Created("AbstractModule");
    // A missing HTTP client is not fatal: copies and running from the share still work, and
    // DownloadFile returns SC_HTTP_NOT_AVAILABLE.
    m_httpClient = qzdcom::HttpClient::NewInstance();
    if (!m_httpClient)
        LogError("hlvmodvaride::AbstractModule::AbstractModule", L"No HTTP client, downloads not possible\n");
}

AbstractModule::~AbstractModule()
{
    // Paired with ObjLeak::Created in the constructor so the count for this class balances.
    ObjLeak::Deleted("AbstractModule");
}

bool AbstractModule::IsAccessError(DWORD error)
{
    switch (error) {
    case ERROR_LOGON_FAILURE:
    // Not-found errors count as access errors too, so a share file that cannot be seen gives
    // SC_FILE_COPY_ACCESS_DENIED and can trigger the HTTP fallback in TransferFile.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_REM_NOT_LIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}

std::wstring AbstractModule::FailedFileSuffix(const std::wstring& contentType)
{
    // Lowered first so the prefix tests ignore case, and text/html is tested before the broader
    // text prefix: "Text/HTML; charset=utf-8" gives ".failed.html", while "image/png" gives just
    // ".failed".
    const std::wstring type = StringUtil::ToLower(contentType);
    std::wstring suffix = L".failed";
    if (StringUtil::StartsWith(type, L"text/html", false))
        suffix += L".html";
    else if (StringUtil::StartsWith(type, L"text", false))
        suffix += L".txt";
    else if (StringUtil::StartsWith(type, L"application/json", false))
        suffix += L".json";
    return suffix;
}

bool AbstractModule::IsSafePathComponent(const std::wstring& name)
{
    // TransferFile applies this to both the package folder name and the file name before either is
    // joined to the cache path, so neither can leave the cache folder or name a device.
    if (name.empty() || name == L"." || name == L"..")
        return false;
    // ":" also stops drive letters and alternate data streams; a trailing
    // dot or blank would be stripped by Windows into another name.
    if (name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos)
        return false;
    for (wchar_t c : name) {
        // Control characters 0 to 31 are not allowed in Windows file names.
        if (c < 32)
            return false;
    }
    const wchar_t last = name.back();
    return last != L'.' && last != L' ' && !IsDeviceName(name);
}

bool AbstractModule::NamesItself(const std::wstring& path, std::wstring* found)
{
    // Three outcomes: true with found empty when the path does not exist or matches its exact long
    // name; false with found set when the path reaches an entry under another name, such as a
    // different case or a short 8.3 alias; false with found empty when the lookup failed for
    // another reason.
    found->clear();
    WIN32_FIND_DATAW entry;
    // A name without wildcards: the listing finds the one entry that answers
    // to it, by its long name or its short one, and gives its long name.
    qzdcom::UniqueFind search(FindFirstFileExW(path.c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch,
        nullptr, 0));
    if (!search.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // Exact, case-sensitive comparison: asking for "Pkg" and finding "pkg" counts as another name.
    if (Path::GetFileName(path) == entry.cFileName)
        return true;
    *found = entry.cFileName;
    return false;
}

std::wstring AbstractModule::ThreadTag()
{
    // Hex process and thread ids: process 420 and thread 44 give "1a4-2c"; ParseThreadTag reads
    // this back from staging names.
    return StringUtil::Format(L"%lx-%lx", static_cast<unsigned long>(GetCurrentProcessId()),
        static_cast<unsigned long>(GetCurrentThreadId()));
}

bool AbstractModule::ParseThreadTag(const std::wstring& text, DWORD* processId, DWORD* threadId)
{
    const size_t dash = text.find(L'-');
    // Accepts one to eight hex digits on each side of the first dash, followed by the end or a
    // dot: "1a4-2c" and "1a4-2c.pkg" parse, while "-2c", "1a4-", "1a4-2cx" and "123456789-1" do
    // not.
    if (dash == 0 || dash == std::wstring::npos || dash > 8)
        return false;
    size_t end = dash + 1;
    while (end < text.size() && iswxdigit(text[end]))
        ++end;
    if (end == dash + 1 || end - dash - 1 > 8 || (end < text.size() && text[end] != L'.'))
        return false;
    const std::wstring process = text.substr(0, dash);
    // The thread part was checked while scanning; the process part is checked here because wcstoul
    // would otherwise stop at a non-hex character without reporting it.
    if (process.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
        return false;
    *processId = static_cast<DWORD>(wcstoul(process.c_str(), nullptr, 16));
    *threadId = static_cast<DWORD>(wcstoul(text.substr(dash + 1, end - dash - 1).c_str(), nullptr, 16));
    return true;
}

bool AbstractModule::IsThreadWorking(DWORD processId, DWORD threadId)
{
    // For another process only the process is checked, not the thread, so any live process keeps
    // all its staging entries.
    if (processId != GetCurrentProcessId()) {
        qzdcom::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
        // Another user's process cannot be looked at: it counts as running.
        if (!process.valid())
            return GetLastError() == ERROR_ACCESS_DENIED;
        // A zero-timeout wait gives WAIT_TIMEOUT only while the process has not ended; a process
        // that cannot be opened for a reason other than access counts as finished.
        return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
    }
    // In this process the calling thread is not in the middle of other work.
    if (threadId == GetCurrentThreadId())
        return false;
    qzdcom::UniqueHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId));
    // Thread ids are reused, so the thread must also belong to this process and still be running;
    // a thread that cannot be opened counts as finished.
    return thread.valid() && GetProcessIdOfThread(thread.get()) == processId
        && WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT;
}

bool AbstractModule::DeleteOwnFile(const std::wstring& path)
{
    // A copy keeps the read-only attribute of the share's file, which would
    // refuse the delete. A link's attributes are its target's.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && !IsLink(attributes)) {
        const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
        // Clearing the only attribute that is set would leave zero, so FILE_ATTRIBUTE_NORMAL is
        // passed instead.
        SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
    return DeleteFileW(path.c_str()) != FALSE;
}

bool AbstractModule::CloseWritten(FILE* stream)
{
    // Takes ownership of the stream: fclose runs whatever the flushes return, and the result is
    // true only when the C buffer, the disk flush and the close all succeed.
    bool written = fflush(stream) == 0 && !ferror(stream);
    // On disk before the rename that makes the file count as complete.
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    // A stream with no OS handle skips the disk flush without counting as a failure.
    if (written && handle != -1)
        written = FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != FALSE;
    return fclose(stream) == 0 && written;
}

Status AbstractModule::CheckFileExists(const std::wstring& path)
{
    return Path::Exists(path) ? Status::Success() : Status::WithArgument(SC_PATH_DOES_NOT_EXIST, path);
}

bool AbstractModule::ShouldTryHttp(const Status& copyFailure) const
{
    // HTTP is tried only when the setting is non-zero and the copy failed with
    // SC_FILE_COPY_ACCESS_DENIED, which SafeCopy gives for the errors that IsAccessError lists.
    return m_config->GetDword(qzdcom::CONFIG_AUTO_TRY_HTTP_DOWNLOAD) != 0
        && copyFailure.code == SC_FILE_COPY_ACCESS_DENIED;
}

std::wstring AbstractModule::LoadString(UINT id) const
{
    return qzdcom::I18N::LoadModuleString(m_instance, id);
}

Status AbstractModule::TransferFile(const std::wstring& packageFolder, const std::shared_ptr<ResourceFile>& file,
    int installMode, std::wstring* activePath, PackageFolder* folder)
{
    constexpr char kTag[] = "hlvmodvaride::AbstractModule::TransferFile";
    activePath->clear();
    // Checked before any path is built from the two names.
    if (!IsSafePathComponent(packageFolder) || !IsSafePathComponent(file->GetFileName())) {
        LogError(kTag, L"Refusing unsafe name \"%ls\" / \"%ls\"\n", packageFolder.c_str(),
            file->GetFileName().c_str());
        return Status::WithDetail(SC_RESOURCE_UNPARSABLE, L"unsafe file or package name");
    }
    const std::wstring destination = Path::Join(GetCacheFolder(), packageFolder, file->GetFileName());
    const std::wstring remotePath = file->GetRemotePath();
    // Presence is looked up once, here. With a PackageFolder it comes from the listing taken by
    // Prepare plus the names added since; otherwise it comes from the disk. Running from the share
    // never looks.
    const bool present = installMode != qzdcom::INSTALL_MODE_RUN_FROM_SHARE
        && (folder ? folder->Contains(file->GetFileName()) : CheckFileExists(destination).IsSuccess());
    LogDebug(kTag, L"Transferring file %ls, mode = %ls\n", remotePath.c_str(), ModeName(installMode).c_str());
    switch (installMode) {
    // The file is used where it lies; nothing is copied or checked.
    case qzdcom::INSTALL_MODE_RUN_FROM_SHARE:
        *activePath = remotePath;
        return Status::Success();
    case qzdcom::INSTALL_MODE_COPY_TO_LOCAL: {
        if (present) {
            LogDebug(kTag, L"File %ls already exists and is verified\n", destination.c_str());
            *activePath = destination;
            return Status::Success();
        }
        const Status copied = SafeCopy(remotePath, destination, folder);
        if (!copied.IsSuccess()) {
            if (ShouldTryHttp(copied)) {
                LogWarning(kTag, L"Failed to copy file %ls to %ls: %ls -- trying HTTP\n", remotePath.c_str(),
                    destination.c_str(), copied.ToString().c_str());
                // The retry goes through TransferFile in download mode, which never recurses
                // again, and it looks up presence afresh.
                return TransferFile(packageFolder, file, qzdcom::INSTALL_MODE_HTTP_DOWNLOAD, activePath, folder);
            }
            LogError(kTag, L"Failed to copy file %ls to %ls: %ls\n", remotePath.c_str(), destination.c_str(),
                copied.ToString().c_str());
            return copied;
        }
        if (folder)
            folder->Added(file->GetFileName());
        *activePath = destination;
        return copied;
    }
    case qzdcom::INSTALL_MODE_HTTP_DOWNLOAD: {
        if (present) {
            *activePath = destination;
            return Status::Success();
        }
        // On failure activePath stays empty, as it was cleared on entry.
        const Status downloaded = DownloadFile(file, destination, folder);
        if (downloaded.IsSuccess()) {
            if (folder)
                folder->Added(file->GetFileName());
            *activePath = destination;
        }
        return downloaded;
    }
    default:
        LogError(kTag, L"Unsupported install mode %ls!\n", ModeName(installMode).c_str());
        return Status::WithArgument(SC_INSTALL_MODE_INVALID, ModeName(installMode));
    }
}

Status AbstractModule::SafeCopy(const std::wstring& source, const std::wstring& destination, PackageFolder* folder)
{
    constexpr char kTag[] = "hlvmodvaride::AbstractModule::SafeCopy";
    std::unique_ptr<PackageFolder> own;
    // Without a folder from the caller, a local one is made for the destination's folder; it owns
    // the thread's staging folder and removes it when SafeCopy returns.
    if (!folder) {
        const Status created = Path::CreateDirectoryTree(Path::GetDirectory(destination));
        if (!created.IsSuccess())
            return created;
        own = std::make_unique<PackageFolder>(Path::GetDirectory(destination));
        folder = own.get();
    }
    // A name of this thread's own rather than one reserved by making an
    // empty file first, which costs a fifth of copying a file of a few
    // megabytes.
    bool renameAfter = true;
    const std::wstring temporary = folder->CopyPath(Path::GetFileName(destination), &renameAfter);
    if (temporary.empty()) {
        LogError(kTag, L"No staging folder for %ls\n", destination.c_str());
        return Status::WithArgument(SC_FILE_TEMP_FILE_ERROR, folder->GetPath());
    }
    LogTrace(kTag, L"Copying %ls to %ls\n", source.c_str(), temporary.c_str());
    // A tick count of its own rather than the shared timer table, which
    // would keep an entry for every file ever copied.
    const ULONGLONG started = GetTickCount64();
    // The copy goes to the staging name, never straight to the destination, so the cache never
    // shows a half-written file under its final name.
    if (CopyFileExW(source.c_str(), temporary.c_str(), nullptr, nullptr, nullptr, 0)) {
        LogTrace(kTag, L"Copy complete, in %lu ms\n", static_cast<unsigned long>(GetTickCount64() - started));
        // Under whole staging the copy already has its final name inside the folder that Commit
        // will rename.
        if (!renameAfter)
            return Status::Success();
        const Status moved = MoveOutOfStaging(temporary, destination);
        if (!moved.IsSuccess()) {
            LogError(kTag, L"Failed to move temp file \"%ls\" to cache \"%ls\", error %ls\n", temporary.c_str(),
                destination.c_str(), moved.ToString().c_str());
        }
        return moved;
    }
    const DWORD error = GetLastError();
    // A failed copy may leave a partial file, so it is removed before the error is classified.
    DeleteOwnFile(temporary);
    if (IsAccessError(error))
        return Status::WithError(SC_FILE_COPY_ACCESS_DENIED, error, source);
    return Status::WithArguments(SC_FILE_COPY_ERROR_X, source, destination, error);
}

size_t AbstractModule::CopyAheadIntoStaging(const std::vector<std::shared_ptr<ResourceFile>>& files,
    PackageFolder* folder)
{
    // Copies ahead only with whole staging and at least kCopyAheadMinimum files; a result of 0
    // means nothing was copied ahead.
    if (!folder || !folder->IsStagedWhole() || files.size() < kCopyAheadMinimum)
        return 0;
    std::vector<std::wstring> sources;
    std::vector<std::wstring> targets;
    std::set<std::wstring, PackageFolder::FoldedLess> names;
    for (const auto& file : files) {
        // Two copies to one name at once would fail each other.
        if (!names.insert(file->GetFileName()).second)
            return 0;
        bool renameAfter = false;
        sources.push_back(file->GetRemotePath());
        // Whole staging never gives an empty path, so every target is usable.
        targets.push_back(folder->CopyPath(file->GetFileName(), &renameAfter));
    }
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstFailure{files.size()};
    // Indices are taken in order, so every one below the first failure is
    // taken, and copied once both threads are done.
    const auto work = [&] {
        for (;;) {
            // next++ hands each index to exactly one of the two workers, and a worker stops once
            // its index passes the lowest failure seen so far.
            const size_t i = next++;
            if (i >= files.size() || i > firstFailure.load())
                return;
            if (CopyFileExW(sources[i].c_str(), targets[i].c_str(), nullptr, nullptr, nullptr, 0))
                continue;
            size_t failed = firstFailure.load();
            // Lowers firstFailure to i unless a lower failure is already stored; a failed compare
            // reloads failed, and the loop ends once i is no longer below it.
            while (i < failed && !firstFailure.compare_exchange_weak(failed, i)) {
            }
            return;
        }
    };
    std::thread helper;
    try {
        // If the thread cannot start, the calling thread runs the same loop alone.
        helper = std::thread(work);
    } catch (const std::system_error&) {
        // This thread copies alone.
    }
    work();
    if (helper.joinable())
        helper.join();
    // From the first failure on, every file taken goes again, whole or not:
    // a copy that failed midway may have left part of a file.
    const size_t done = firstFailure.load();
    // Each worker's last fetch goes past the stopping point, so next can exceed the file count and
    // is capped. Example with 20 files where file 7 fails: the other worker copies 8 and 9, then
    // fetches 10 and stops, so done is 7 and taken is 11. Targets 7 to 10 are deleted, names 0 to
    // 6 are added, and 7 is returned.
    const size_t taken = std::min(next.load(), files.size());
    for (size_t i = done; i < taken; ++i)
        DeleteOwnFile(targets[i]);
    for (size_t i = 0; i < done; ++i)
        folder->Added(files[i]->GetFileName());
    LogDebug("hlvmodvaride::AbstractModule::CopyAheadIntoStaging", L"Copied %lu of %lu files ahead into %ls\n",
        static_cast<unsigned long>(done), static_cast<unsigned long>(files.size()), folder->GetPath().c_str());
    return done;
}

Status AbstractModule::MoveOutOfStaging(const std::wstring& temporary, const std::wstring& destination)
{
    {
        // Opened with DELETE access and no sharing so the rename acts on exactly this file; the
        // enclosing block closes the handle before SafeMove, which could not move a file still
        // held without sharing.
        qzdcom::UniqueHandle file(CreateFileW(temporary.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (file.valid() && RenameOpenFile(file.get(), destination))
            return Status::Success();
    }
    return SafeMove(temporary, destination);
}

Status AbstractModule::SafeMove(const std::wstring& source, const std::wstring& destination)
{
    constexpr char kTag[] = "hlvmodvaride::AbstractModule::SafeMove";
    LogTrace(kTag, L"Moving \"%ls\" to \"%ls\"\n", source.c_str(), destination.c_str());
    // The temporary file lies in the destination's folder, so a rename does
    // it without reading the data a second time; a copy is the fallback.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING))
            return Status::Success();
        // Another thread renaming onto the same name, or a reader, holds it
        // for a moment.
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kMoveAttempts)
            break;
        Sleep(kMovePauseMs);
    }
    // Reached after the retries run out, or at once for any other error: the data is copied with
    // overwrite, and the source is deleted even when that copy failed, so no temporary file is
    // left behind.
    Status status = Status::Success();
    if (!CopyFileW(source.c_str(), destination.c_str(), FALSE))
        status = Status::WithError(SC_FILE_RENAME_ERROR, GetLastError(), source, destination);
    if (!DeleteOwnFile(source))
        LogWarning(kTag, L"Failed to delete \"%ls\", error %ls\n", source.c_str(), Util::GetLastErrorText().c_str());
    return status;
}

Status AbstractModule::SafeDelete(const std::wstring& path, bool deleteEmptiedFolder)
{
    constexpr char kTag[] = "hlvmodvaride::AbstractModule::SafeDelete";
    // A missing file only logs a warning and still counts as success.
    if (Path::Exists(path)) {
        if (Path::CheckIsDirectory(path).IsSuccess()) {
            LogError(kTag, L"Cannot delete a directory (%ls)\n", path.c_str());
            return Status::WithArgument(SC_PATH_IS_A_DIRECTORY, path);
        }
        LogDebug(kTag, L"Deleting file %ls\n", path.c_str());
        if (!DeleteFileW(path.c_str())) {
            LogError(kTag, L"Failed to delete file %ls: %ls\n", path.c_str(), Util::GetLastErrorText().c_str());
            return Status::WithArgument(SC_FILE_DELETE_ERROR_X, path);
        }
    } else {
        LogWarning(kTag, L"File %ls does not exist\n", path.c_str());
    }
    if (deleteEmptiedFolder) {
        const std::wstring folder = Path::GetDirectory(path);
        if (Path::CheckIsDirectory(folder).IsSuccess()) {
            const Status removed = Path::DeleteDirectory(folder, false);
            // A folder that still holds files is expected here and is not reported.
            if (!removed.IsSuccess() && removed.code != SC_DIRECTORY_NOT_EMPTY)
                LogWarning(kTag, L"Failed to delete directory %ls: %ls\n", folder.c_str(), removed.ToString().c_str());
        }
    }
    return Status::Success();
}

Status AbstractModule::DownloadFile(const std::shared_ptr<ResourceFile>& file, const std::wstring& destination,
    PackageFolder* folder)
{
    constexpr char kTag[] = "hlvmodvaride::AbstractModule::DownloadFile";
    // Both checks come before anything is made on disk.
    if (!m_httpClient)
        return Status(SC_HTTP_NOT_AVAILABLE);
    const std::shared_ptr<qzdcom::URL> url = file->GetDownloadUrl();
    if (!url)
        return Status(SC_HTTP_DOWNLOAD_URL_MISSING);
    // This is the destination's own folder, not a staging folder.
    const std::wstring packageFolder = Path::GetDirectory(destination);
    // Destroyed after the stream and the temporary file: it removes the
    // thread's staging folder.
    std::unique_ptr<PackageFolder> own;
    std::wstring temporary;
    UniqueStream output;
    // Captured before folder may be replaced by a local one below.
    const bool stagedWhole = folder && folder->IsStagedWhole();
    if (stagedWhole)
        BeforeStep(PackageFolder::Step::kDownload, folder->GetPath());
    // The real package folder is created even under whole staging, so a later Commit finds it
    // present and moves the staged files one by one.
    if (Path::CreateDirectoryTree(packageFolder).IsSuccess()) {
        if (!folder) {
            own = std::make_unique<PackageFolder>(packageFolder);
            folder = own.get();
        }
        // The other files wait in the staging folder, so nothing made or
        // checked this folder before: another package's folder that came
        // since Prepare may answer to its name.
        if (stagedWhole) {
            const Status named = folder->CheckOwnName();
            if (!named.IsSuccess())
                return named;
        }
        // Temporary names always come from per-thread staging, never from whole staging, so
        // SafeMove later moves the download to its destination in the real folder.
        const std::wstring& staging = folder->ThreadStaging();
        // Opened with _SH_DENYWR so no one else can write the file while it is being filled.
        if (!staging.empty() && Path::CreateTempFile(staging, &temporary).IsSuccess())
            output.reset(_wfsopen(temporary.c_str(), L"wb+", _SH_DENYWR));
    }
    if (!output.valid()) {
        LogError(kTag, L"Cannot open %ls for writing\n", temporary.c_str());
        if (!temporary.empty())
            DeleteOwnFile(temporary);
        return Status::WithArgument(SC_FILE_WRITE_ERROR, destination);
    }
    const std::wstring urlText = url->ToString();
    LogInfo(kTag, L"Downloading %ls to %ls\n", urlText.c_str(), temporary.c_str());

    Status status;
    const std::shared_ptr<qzdcom::HttpConnection> connection = m_httpClient->Connect(url, &status);
    if (!connection) {
        LogError(kTag, L"Failed to connect to HTTP server: %ls\n", status.ToString().c_str());
    } else {
        qzdcom::HttpHeaders headers;
        // The token is kept protected in the user's settings; it is read at
        // each download so that a new sign-in takes effect at once.
        std::wstring token = m_config->GetProtectedString(qzdcom::CONFIG_OAUTH2_SESSION_TOKEN);
        headers.Set(L"Authorization", L"ROZ " + token);
        // Clears this function's copy of the token as soon as the header has been built.
        SecureZeroMemory(&token[0], token.size() * sizeof(wchar_t));
        Timer::Start(urlText);
        qzdcom::FileDownloadReceiver receiver(output.get());
        const qzdcom::HttpResult result = connection->Download(url->GetPath(), &receiver, headers, 0);
        const DWORD elapsed = Timer::Stop(urlText);
        status = result.status;
        // The connection knows no file: a refused write is this one's.
        if (status.code == SC_FILE_WRITE_ERROR)
            status = Status::WithArgument(SC_FILE_WRITE_ERROR, destination);
        if (!status.IsSuccess()) {
            LogError(kTag, L"Download from %ls failed, error = %ls\n", urlText.c_str(), status.ToString().c_str());
        } else {
            LogDebug(kTag, L"Download from %ls complete (%ld ms)\n", urlText.c_str(), static_cast<long>(elapsed));
            // release hands the stream to CloseWritten so output does not close it a second time.
            if (!CloseWritten(output.release())) {
                LogError(kTag, L"Cannot finish writing %ls: %ls\n", temporary.c_str(), _wcserror(errno));
                status = Status::WithArgument(SC_FILE_WRITE_ERROR, destination);
            } else if (!StringUtil::StartsWith(result.contentType, L"application/octet-stream", true)) {
                LogError(kTag, L"Download from %ls was wrong content type \"%ls\", expected \"%ls\"\n",
                    urlText.c_str(), result.contentType.c_str(), L"application/octet-stream");
                const std::wstring kept =
                    Path::Join(packageFolder, Path::GetFileName(temporary) + FailedFileSuffix(result.contentType));
                SafeMove(temporary, kept);
                LogError(kTag, L"See %ls for debugging\n", kept.c_str());
                status = Status(SC_HTTP_WRONG_CONTENT_TYPE);
            } else {
                status = SafeMove(temporary, destination);
                if (!status.IsSuccess()) {
                    LogError(kTag, L"Failed to move temp file \"%ls\" to cache \"%ls\", error %ls\n",
                        temporary.c_str(), destination.c_str(), status.ToString().c_str());
                }
            }
        }
    }
    // Closes a stream still open on a failure path before the temporary file is deleted; after a
    // successful move the temporary file no longer exists, so nothing is deleted.
    output.reset();
    if (Path::Exists(temporary))
        DeleteOwnFile(temporary);
    return status;
}

} // namespace hlvmodvaride
