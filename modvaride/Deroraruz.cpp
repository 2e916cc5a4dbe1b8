/*
 * Runs the registration tool for one executable on behalf of Register and Unregister, which differ
 * only in the options key and the trace text they pass. RunTool checks that the target is
 * executable before it looks for the tool, so a bad path never starts a process. It then builds
 * the arguments from the configured options and the quoted path, and waits up to the configured
 * time-out. GetToolPath keeps the tool's location in a function-local static, guarded by its own
 * mutex and shared by every caller in the process.
 */
#include "modvaride/Deroraruz.h"

#include "common/Log.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <mutex>

namespace hlvmodvaride {

using qzdcom::Path;

namespace {

constexpr wchar_t kToolName[] = L"deroraruz.exe";

// Function-local statics are built on first use, so the lock and the path exist before any caller
// reaches them, whatever the order of static initialisation.
std::mutex& ToolPathLock()
{
    static std::mutex lock;
    return lock;
}

std::wstring& RememberedToolPath()
{
    static std::wstring path;
    return path;
}

Status RunTool(const char* tag, const std::shared_ptr<qzdcom::Config>& config, const std::wstring& path,
    qzdcom::ConfigKey optionsKey, const wchar_t* traceFormat)
{
    if (!Path::IsExecutable(path)) {
        LogError(tag, L"\"%ls\" is not executable\n", path.c_str());
        return Status::WithArgument(SC_PATH_IS_NOT_EXECUTABLE, path);
    }
    std::wstring toolPath;
    const Status found = Deroraruz::GetToolPath(config, &toolPath);
    if (!found.IsSuccess()) {
        LogError(tag, L"Failed to get path to %ls\n", kToolName);
        return found;
    }
    // The arguments are the options string, one space, then the quoted path; an empty options
    // string still leaves the leading space.
    const std::wstring arguments = config->GetString(optionsKey) + L" " + qzdcom::StringUtil::Quote(path);
    const DWORD timeoutMs = config->GetDword(qzdcom::CONFIG_DERORARUZ_TIMEOUT);
    LogTrace(tag, traceFormat, toolPath.c_str(), arguments.c_str(), static_cast<long>(timeoutMs));
    return qzdcom::Util::Run(toolPath, arguments, true, timeoutMs, false);
}

} // namespace

Status Deroraruz::Register(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& path)
{
    constexpr char kTag[] = "hlvmodvaride::Deroraruz::Register";
    LogDebug(kTag, L"Registering Varide executable %ls\n", path.c_str());
    return RunTool(kTag, config, path, qzdcom::CONFIG_DERORARUZ_OPTIONS,
        L"Registration path=\"%ls\" arg=\"%ls\" timeout=%ld\n");
}

Status Deroraruz::Unregister(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& path)
{
    constexpr char kTag[] = "hlvmodvaride::Deroraruz::Unregister";
    LogDebug(kTag, L"Unregistering Varide executable %ls\n", path.c_str());
    return RunTool(kTag, config, path, qzdcom::CONFIG_DERORARUZ_UNREG_OPTIONS,
        L"Unregistration path=\"%ls\" arg=\"%ls\" timeout=%ld\n");
}

Status Deroraruz::GetToolPath(const std::shared_ptr<qzdcom::Config>& config, std::wstring* toolPath)
{
    // Both host threads may ask at once; the lock makes the first lookup
    // complete before anyone reads the remembered path.
    std::lock_guard<std::mutex> hold(ToolPathLock());
    Status status = Status::Success();
    // Only a found path is stored, so an empty one means the tool has not been found yet and the
    // next call searches again; on failure the status is returned and *toolPath is set to the
    // empty remembered path.
    if (RememberedToolPath().empty()) {
        std::wstring found;
        status = Path::GetPathToBinary(config, nullptr, kToolName, &found);
        if (status.IsSuccess())
            RememberedToolPath() = found;
    }
    *toolPath = RememberedToolPath();
    return status;
}

} // namespace hlvmodvaride
