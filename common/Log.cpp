#include "common/Log.h"

#include "common/FileMutex.h"
#include "common/Hooks.h"
#include "common/Module.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/CriticalSection.h"
#include "common/base/ObjectNames.h"
#include "common/base/UniqueResource.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

using qzdcom::Path;
using qzdcom::StringUtil;
using qzdcom::UniqueHandle;
using qzdcom::names::kLogPathMapping;

constexpr DWORD kLogPathBytes = 520;
constexpr size_t kLogPathChars = kLogPathBytes / sizeof(wchar_t);
constexpr size_t kKeptOlderFiles = 9;
constexpr size_t kFileNameChars = MAX_PATH;
constexpr int kDefaultThreshold = LOG_ERROR;
// A writer that holds the file's lock longer than this is stuck; the line is
// then written without it rather than lost.
constexpr DWORD kFileLockWaitMs = 10000;
const wchar_t* const kLevelNames[] = {L"TRACE", L"DEBUG", L"INFO", L"WARNING", L"ERROR", L"FATAL"};

// What a module's writers use. Each writer holds its own reference for the
// whole write, so closing or replacing the log never frees it under them.
// The published path's mapping as one log of this process holds it. The
// count says whether this process published the path now in force: only
// then may a later log of this process replace it.
std::atomic<int>& OwnPublications()
{
    static std::atomic<int> count{0};
    return count;
}

class PublishedPath {
public:
    PublishedPath() = default;
    explicit PublishedPath(UniqueHandle mapping) : m_mapping(std::move(mapping))
    {
        if (m_mapping.valid())
            ++OwnPublications();
    }
    PublishedPath(const PublishedPath&) = delete;
    PublishedPath& operator=(const PublishedPath&) = delete;
    PublishedPath& operator=(PublishedPath&& other) noexcept
    {
        Release();
        m_mapping = std::move(other.m_mapping);
        return *this;
    }
    ~PublishedPath() { Release(); }

private:
    void Release()
    {
        if (m_mapping.valid()) {
            m_mapping.reset();
            --OwnPublications();
        }
    }
    UniqueHandle m_mapping;
};

struct LogContext {
    bool ownsLog = false;
    UniqueHandle file;
    // Every module and process that appends to the file takes this mutex,
    // named after the file, around its "seek to end, then write".
    UniqueHandle fileLock;
    int threshold = kDefaultThreshold;
    PublishedPath pathMapping;
    std::wstring moduleName;
};

// Reached through a function, and read and replaced with the atomic
// shared_ptr operations, never directly.
std::shared_ptr<const LogContext>& Context()
{
    static std::shared_ptr<const LogContext> context;
    return context;
}

CriticalSection& DebugOutputLock()
{
    static CriticalSection lock;
    return lock;
}

struct FreeDeleter {
    void operator()(wchar_t* text) const { free(text); }
};
using FormattedText = std::unique_ptr<wchar_t, FreeDeleter>;

std::wstring FormatTime(const SYSTEMTIME& time, const wchar_t* picture)
{
    wchar_t buffer[16] = {};
    GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, picture, buffer, 16);
    return buffer;
}

std::wstring FormatDate(const SYSTEMTIME& time, const wchar_t* picture)
{
    wchar_t buffer[16] = {};
    GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, picture, buffer, 16);
    return buffer;
}

std::wstring Log_GetModuleName(HMODULE module)
{
    const std::wstring path = qzdcom::ModulePath(module);
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int Log_ReadLogLevel(bool machine)
{
    uint32_t value = 0;
    const qzdcom::hooks::RegistryLocation location = qzdcom::hooks::LogLevelKey()(machine);
    const qzdcom::Registry key(location.root, location.keyPath);
    if (!key.GetDword(L"LogLevel", &value).IsSuccess() || value > 5)
        return kDefaultThreshold;
    return 5 - static_cast<int>(value);
}

void RotateLogFiles(const std::wstring& folder, const std::wstring& component)
{
    WIN32_FIND_DATAW found;
    qzdcom::UniqueFind search(FindFirstFileW(Path::Join(folder, component + L"*.log").c_str(), &found));
    if (!search.valid())
        return;
    std::vector<std::wstring> names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    // The names carry date and time, so name order is age order.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + kKeptOlderFiles < names.size(); ++i)
        DeleteFileW(Path::Join(folder, names[i]).c_str());
}

std::wstring NewLogFilePath(const std::wstring& folder, const std::wstring& component)
{
    SYSTEMTIME now;
    qzdcom::hooks::LocalTime()(&now);
    const std::wstring date = FormatDate(now, L"yyyy-MM-dd");
    const std::wstring time = FormatTime(now, L"HH'-'mm'-'ss");
    wchar_t name[kFileNameChars] = {};
    _snwprintf(name, kFileNameChars - 1, L"%s-%s-%s.log", component.c_str(), date.c_str(), time.c_str());
    std::wstring path = Path::Join(folder, name);
    for (int number = 1; Path::Exists(path); ++number) {
        _snwprintf(name, kFileNameChars - 1, L"%s-%s-%s-#%d.log", component.c_str(), date.c_str(), time.c_str(),
            number);
        path = Path::Join(folder, name);
    }
    return path;
}

// A path that does not fit is not published: a cut path would name another
// file, so joiners find an empty path instead. The first program of the
// session to start its log publishes its path (the tray client, which
// starts first); another program's log must not take the modules that join
// later away from it, so a path published by another process stays.
UniqueHandle Log_PublishPath(const std::wstring& path)
{
    UniqueHandle mapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kLogPathBytes, kLogPathMapping));
    if (!mapping.valid())
        return mapping;
    if (GetLastError() == ERROR_ALREADY_EXISTS && OwnPublications().load() == 0)
        return UniqueHandle();
    qzdcom::UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kLogPathBytes));
    if (!view.valid())
        return mapping;
    ZeroMemory(view.get(), kLogPathBytes);
    if (path.size() < kLogPathChars)
        CopyMemory(view.get(), path.c_str(), path.size() * sizeof(wchar_t));
    return mapping;
}

std::wstring Log_OpenPublishedPath()
{
    UniqueHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kLogPathMapping));
    if (!mapping.valid())
        return L"";
    qzdcom::UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, kLogPathBytes));
    if (!view.valid())
        return L"";
    const auto* text = static_cast<const wchar_t*>(view.get());
    return std::wstring(text, wcsnlen(text, kLogPathChars));
}

bool WriteAll(HANDLE file, const void* data, DWORD bytes)
{
    DWORD written = 0;
    return WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

// Opens the file and the mutex its writers share; the byte-order mark goes
// only into an empty file, under that mutex, so two openers write one.
void OpenLogFile(const std::wstring& path, bool append, LogContext* context)
{
    if (path.empty())
        return;
    const std::wstring lockName = qzdcom::FileMutexName(qzdcom::names::kLogFileMutexPrefix, path);
    context->fileLock.reset(CreateMutexW(nullptr, FALSE, lockName.c_str()));
    qzdcom::MutexScope lock(context->fileLock.get(), kFileLockWaitMs);
    context->file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!context->file.valid())
        return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(context->file.get(), &size) && size.QuadPart == 0) {
        static const unsigned char kByteOrderMark[] = {0xFF, 0xFE};
        WriteAll(context->file.get(), kByteOrderMark, sizeof(kByteOrderMark));
    }
}

// Text mode: every line feed is written as carriage return and line feed.
void Log_WriteToFile(const LogContext& context, const wchar_t* line)
{
    std::wstring text;
    for (const wchar_t* c = line; *c; ++c) {
        if (*c == L'\n')
            text += L'\r';
        text += *c;
    }
    qzdcom::MutexScope lock(context.fileLock.get(), kFileLockWaitMs);
    LARGE_INTEGER zero{};
    SetFilePointerEx(context.file.get(), zero, nullptr, FILE_END);
    WriteAll(context.file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

void Log_WriteLine(const LogContext& context, const char* tag, int level, const wchar_t* message)
{
    SYSTEMTIME now;
    qzdcom::hooks::LocalTime()(&now);
    const std::wstring time = FormatTime(now, L"HH':'mm':'ss");
    const std::wstring date = FormatDate(now, L"yyyy-MM-dd");
    FormattedText line(StringUtil::FormatAlloc(L"%ls %ls [%-5ls] [%04d.%04d] [%ls] [%S] %ls", date.c_str(),
        time.c_str(), kLevelNames[level], static_cast<int>(GetCurrentProcessId()),
        static_cast<int>(GetCurrentThreadId()), context.moduleName.c_str(), tag, message));
    if (line && context.file.valid())
        Log_WriteToFile(context, line.get());

    const std::wstring wideTag = StringUtil::Utf8ToWide(tag);
    CriticalSectionLock lock(&DebugOutputLock());
    auto output = qzdcom::hooks::DebugOutput();
    output(context.moduleName.c_str());
    output(L": [");
    output(wideTag.c_str());
    output(L"] ");
    output(message);
}

void InstallContext(std::shared_ptr<const LogContext> context)
{
    std::atomic_store(&Context(), std::move(context));
}

std::shared_ptr<const LogContext> CurrentContext()
{
    return std::atomic_load(&Context());
}

} // namespace

LogFatalError::LogFatalError(const std::wstring& message)
    : std::runtime_error(StringUtil::WideToUtf8(message)), m_message(message)
{
}

Status Log_CreateAndInit(const std::wstring& folder, const std::wstring& product, const std::wstring& component,
    const std::wstring& version, long build, bool machine)
{
    const Status created = qzdcom::Path::CreateDirectoryTree(folder);
    if (!created.IsSuccess())
        return created;
    RotateLogFiles(folder, component);
    const std::wstring path = NewLogFilePath(folder, component);

    auto context = std::make_shared<LogContext>();
    context->ownsLog = true;
    context->pathMapping = PublishedPath(Log_PublishPath(path));
    context->threshold = Log_ReadLogLevel(machine);
    OpenLogFile(path, false, context.get());
    context->moduleName = Log_GetModuleName(nullptr);
    InstallContext(std::move(context));

    LogInfo("Log_CreateAndInit", L"%ls %ls version %ls build %ld started\n", product.c_str(), component.c_str(),
        version.c_str(), build);
    return Status::Success();
}

Status Log_InitExisting(HMODULE module, const std::wstring& product, const std::wstring& component,
    const std::wstring& version, long build, bool machine)
{
    auto context = std::make_shared<LogContext>();
    context->threshold = Log_ReadLogLevel(machine);
    OpenLogFile(Log_OpenPublishedPath(), true, context.get());
    context->moduleName = Log_GetModuleName(module);
    InstallContext(std::move(context));

    LogInfo("Log_InitExisting", L"%ls %ls version %ls build %ld loaded\n", product.c_str(), component.c_str(),
        version.c_str(), build);
    return Status::Success();
}

void Log_Close()
{
    // Each write goes straight to the file, so there is nothing left to flush;
    // a write still running keeps the file open until it is done.
    InstallContext(nullptr);
}

int Log_GetLevel()
{
    const std::shared_ptr<const LogContext> context = CurrentContext();
    return context ? context->threshold : kDefaultThreshold;
}

namespace {

// Writes one message when its level passes; returns whether it did, with the text.
bool WriteMessage(const char* tag, int level, const wchar_t* format, va_list args, std::wstring* written)
{
    const std::shared_ptr<const LogContext> context = CurrentContext();
    if (!context || level < context->threshold || level > LOG_FATAL)
        return false;
    FormattedText message(StringUtil::FormatAllocV(format, args));
    if (!message)
        return false;
    Log_WriteLine(*context, tag ? tag : "", level, message.get());
    if (written)
        *written = message.get();
    return true;
}

} // namespace

void LogAtLevelV(const char* tag, int level, const wchar_t* format, va_list args)
{
    WriteMessage(tag, level, format, args, nullptr);
}

void LogAtLevel(const char* tag, int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, level, format, args);
    va_end(args);
}

void LogTrace(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, LOG_TRACE, format, args);
    va_end(args);
}

void LogDebug(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, LOG_DEBUG, format, args);
    va_end(args);
}

void LogInfo(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, LOG_INFO, format, args);
    va_end(args);
}

void LogWarning(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, LOG_WARNING, format, args);
    va_end(args);
}

void LogError(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevelV(tag, LOG_ERROR, format, args);
    va_end(args);
}

void LogFatal(const char* tag, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring message;
    const bool written = WriteMessage(tag, LOG_FATAL, format, args, &message);
    va_end(args);
    if (written)
        throw LogFatalError(message);
}

namespace pipelib {

void PipeLogOutput(const char* text)
{
    LogDebug("pipelib::PipeLogOutput", L"%S\n", text ? text : "");
}

bool PipeLogWanted()
{
    const std::shared_ptr<const LogContext> context = CurrentContext();
    return context && LOG_DEBUG >= context->threshold;
}

} // namespace pipelib
