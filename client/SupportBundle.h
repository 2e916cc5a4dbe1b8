#pragma once

#include "common/Config.h"
#include "common/Status.h"
#include "common/Util.h"

#include <windows.h>

#include <memory>
#include <string>

namespace qzdclient {

// Collects diagnostic information through the diagnostic script
// "support.vbs", which the Windows script host runs with four quoted
// arguments (its own path, the product name, the folder for the archive and
// the registry path of its answer) and which answers with the archive's
// full path in HKCU\<product key>\DiagnosticBundlePath.
class SupportBundle {
public:
    static constexpr wchar_t kScriptName[] = L"support.vbs";
    static constexpr wchar_t kResultValue[] = L"DiagnosticBundlePath";
    // A script that has not ended by then is ended and counts as failed.
    static constexpr DWORD kTimeLimitMs = 5 * 60 * 1000;

    // Runs the script and gives back the archive's path. Failures are logged
    // and returned; *bundlePath is written only on success. wait is how the
    // caller waits for the script host (the tray keeps its messages flowing);
    // a plain wait when empty.
    static Status CollectAndBundleAsZip(const std::shared_ptr<qzdcom::Config>& config,
        const std::wstring& destinationFolder, std::wstring* bundlePath,
        const qzdcom::Util::ProcessWait& wait = qzdcom::Util::ProcessWait(), DWORD timeLimitMs = kTimeLimitMs);

    // The script host's parameters: each argument in double quotes, each after one blank.
    static std::wstring BuildParameters(const std::wstring& scriptPath, const std::wstring& destinationFolder);

    // Waits for the process while dispatching the calling thread's messages
    // (dialog messages through their dialogs). A WM_QUIT ends the wait and
    // is posted again for the main loop. A process still running when the
    // time is up is ended. Returns WaitForSingleObject's results.
    static DWORD PumpingWait(HANDLE process, DWORD waitMs);
};

} // namespace qzdclient
