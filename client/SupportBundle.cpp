/*
 * Runs the support script under the console script host and reports the bundle it made.
 * CollectAndBundleAsZip finds the script and clears a result value under the product key. It then
 * runs the script with the product name, the destination and that value's path as arguments, and
 * reads the value back as the bundle's path. PumpingWait is a wait that keeps this thread's
 * messages flowing while the script runs and ends the script when time runs out.
 */
#include "client/SupportBundle.h"

#include "common/ConfigStoreRegistry.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/ProductIdentity.h"

namespace qzdclient {

namespace {

constexpr wchar_t kScriptHost[] = L"cscript";
using qzdcom::product::kProductName;

bool IsDialogWindow(HWND window)
{
    // 16 characters hold the 6 of the dialog class name plus its terminator; a longer name is cut
    // to 15 and cannot match.
    wchar_t className[16] = {};
    return GetClassNameW(window, className, 16) > 0 && wcscmp(className, L"#32770") == 0;
}

// Dispatches what is queued; false once WM_QUIT came (it is posted again).
bool DispatchQueued()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Posted again so that the outer message loop still sees the quit request.
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        const HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        // Dialog messages go through IsDialogMessageW so that keyboard navigation in open dialogs
        // keeps working during the wait.
        if (root && IsDialogWindow(root) && IsDialogMessageW(root, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

} // namespace

std::wstring SupportBundle::BuildParameters(const std::wstring& scriptPath, const std::wstring& destinationFolder)
{
    using qzdcom::StringUtil;
    // The full registry path of the result value. It is passed so the script writes its answer
    // where CollectAndBundleAsZip reads it afterwards.
    const std::wstring resultPath = std::wstring(qzdcom::kProductKeyPath) + L"\\" + kResultValue;
    return L" " + StringUtil::Quote(scriptPath) + L" " + StringUtil::Quote(kProductName) + L" "
        + StringUtil::Quote(destinationFolder) + L" " + StringUtil::Quote(resultPath);
}

DWORD SupportBundle::PumpingWait(HANDLE process, DWORD waitMs)
{
    // The deadline is fixed, so time spent dispatching counts against waitMs. For example, 5000 ms
    // with 3000 spent leaves 2000 for the next wait.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // deadline - now is never more than waitMs, so the cast cannot overflow.
        const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, remaining, QS_ALLINPUT);
        // Input arrived: it is dispatched and the wait goes on, unless WM_QUIT came.
        if (result == WAIT_OBJECT_0 + 1) {
            if (DispatchQueued())
                continue;
        } else if (result != WAIT_TIMEOUT) {
            // Covers the process ending (WAIT_OBJECT_0) as well as a failed wait.
            return result;
        }
        // The time is up, or the program is ending: the script is not waited for any longer.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        LogWarning("qzdclient::SupportBundle::PumpingWait", L"Ending the support script, which did not finish\n");
        // The script's exit code becomes ERROR_TIMEOUT.
        TerminateProcess(process, ERROR_TIMEOUT);
        return WAIT_TIMEOUT;
    }
}

Status SupportBundle::CollectAndBundleAsZip(const std::shared_ptr<qzdcom::Config>& config,
    const std::wstring& destinationFolder, std::wstring* bundlePath, const qzdcom::Util::ProcessWait& wait,
    DWORD timeLimitMs)
{
    constexpr char kTag[] = "qzdclient::SupportBundle::CollectAndBundleAsZip";
    // The result value lives under the current user's product key.
    const qzdcom::Registry productKey(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    std::wstring scriptPath;
    const Status found = qzdcom::Path::GetPathToBinary(config, nullptr, kScriptName, &scriptPath);
    if (!found.IsSuccess()) {
        LogError(kTag, L"Failed to locate path to %ls\n", kScriptName);
        return found;
    }
    LogDebug(kTag, L"Collecting diagnostic information\n");
    // An old answer must never pass for the new one.
    productKey.SetString(kResultValue, L"");
    const Status ran = qzdcom::Util::RunAndWait(kScriptHost, BuildParameters(scriptPath, destinationFolder), false,
        timeLimitMs, wait);
    if (!ran.IsSuccess()) {
        LogError(kTag, L"Failed to run support script: %ls\n", ran.ToString().c_str());
        return ran;
    }
    std::wstring result;
    const Status read = productKey.GetString(kResultValue, &result);
    if (!read.IsSuccess()) {
        LogError(kTag, L"Failed to read result from registry\n");
        return read;
    }
    // An empty value means the script never wrote one; a path that does not exist also counts as
    // failure.
    if (result.empty() || !qzdcom::Path::Exists(result)) {
        LogError(kTag, L"Script failed to write a result\n");
        return Status(SC_ERROR);
    }
    *bundlePath = result;
    return Status::Success();
}

} // namespace qzdclient
