/*
 * Start-up work for the tray client: process-wide Windows initialisation and recording of each
 * start in the user's configuration.
 */
#include "client/ClientStartup.h"

#include "common/Log.h"
#include "common/Util.h"

#include <commctrl.h>
#include <objbase.h>

namespace qzdclient {

bool InitGlobalLibraries()
{
    // Only dwSize is set; dwICC names no control classes.
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    if (!InitCommonControlsEx(&controls)) {
        LogError("InitGlobalLibraries", L"InitCommonControlsEx failed\n");
        return false;
    }
    // The result does not stop the start: what needs COM reports its own failure.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
        nullptr, EOAC_NONE, nullptr);
    return true;
}

void RecordClientStart(const qzdcom::Config& config)
{
    // A zero start time marks the user's first start, the only time the machine URL is copied
    // over.
    if (config.GetDword(qzdcom::CONFIG_CLIENT_START_TIME) == 0) {
        const std::wstring machineUrl = config.GetString(qzdcom::CONFIG_MACHINE_SERVER_URL);
        if (!machineUrl.empty())
            config.SetString(qzdcom::CONFIG_SERVER_URL, qzdcom::Util::NormalizeServerUrl(machineUrl));
    }
    // Written at every start, so later starts skip the copy.
    config.SetDword(qzdcom::CONFIG_CLIENT_START_TIME, qzdcom::Util::UnixTimeNow());
}

} // namespace qzdclient
