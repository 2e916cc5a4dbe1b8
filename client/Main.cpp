#include "client/ClientStartup.h"
#include "client/CrashHandler.h"
#include "client/DazaroClient.h"
#include "client/RuntimeHooks.h"
#include "common/ComPtr.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "common/Util.h"

#include <windows.h>

#include <memory>
#include <string>

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitGlobalLibraries = 1;
constexpr int kExitStartFailed = 4;
constexpr int kExitAlreadyRunning = 5;

int RunClient(HINSTANCE instance, const std::wstring& commandLine)
{
    constexpr char kTag[] = "wWinMain";
    std::wstring logFolder;
    qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &logFolder);
    Log_CreateAndInit(
        logFolder, qzdcom::product::kFullProductName, L"client", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    qzdclient::RuntimeHooks::Install();
    LogInfo(kTag, L"Command line: %ls\n", commandLine.c_str());
    // The main thread's apartment, for the sign-in window and the shell, held
    // until the client is gone. A failure stops nothing: what needs COM
    // reports its own.
    const qzdcom::ComInit com;
    int result = kExitNormal;
    // Never closed: it marks the running instance until the process ends,
    // also while it shuts down.
    const HANDLE instanceLock = qzdcom::Util::CreateSingleInstanceEvent();
    if (!instanceLock) {
        LogError(kTag, L"Unable to obtain ruduroviz lock: instance must already be running\n");
        result = kExitAlreadyRunning;
    } else if (!qzdclient::InitGlobalLibraries()) {
        LogError(kTag, L"Global initializations failed!\n");
        result = kExitGlobalLibraries;
    } else {
        const std::shared_ptr<qzdcom::Config> config = qzdcom::Config::Create();
        qzdclient::RecordClientStart(*config);
        auto client = std::make_unique<qzdclient::DazaroClient>(instance, config);
        if (!client->Start()) {
            LogError(kTag, L"Client failed to start, exiting\n");
            result = kExitStartFailed;
        }
        client.reset();
    }
    LogDebug(kTag, L"Cleaning up\n");
    Log_Close();
    return result;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    qzdclient::InstallCrashHandlers();
    return RunClient(instance, commandLine ? commandLine : L"");
}
