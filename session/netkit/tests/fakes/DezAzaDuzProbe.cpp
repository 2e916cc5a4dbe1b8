// dezazaduzprobe SCRIPT_URL URL TIMEOUT_MS WORK_FOLDER
// Looks up URL's proxy with SCRIPT_URL as the user's configuration script
// and prints "ok TYPE HOST PORT" or "fail". Exit code 0 on an answer, 1 on
// a failed lookup, 2 on bad arguments or a failed set-up.

#include "session/netkit/DezAzaDuz.h"
#include "common/testing/ProxySettingsOverride.h"

#include "common/StringUtil.h"

#include <cstdio>
#include <cwchar>

namespace {

int Lookup(wchar_t** argv)
{
    qzdcom::testing::ProxySettings settings;
    settings.scriptUrl = qzdcom::StringUtil::WideToUtf8(argv[1]);
    qzdcom::testing::ProxySettingsOverride override(settings);
    DezAzaDuzContext* context = DezAzaDuz_InitializeW(L"probe", argv[4], nullptr, nullptr, nullptr);
    if (!override.ok() || !context)
        return 2;
    DezAzaDuz_SetTimeout(context, wcstoul(argv[3], nullptr, 10));
    DezAzaDuzProxyInfo* answer = nullptr;
    if (!DezAzaDuz_GetProxyInfoForURLSyncW(context, argv[2], &answer)) {
        std::printf("fail\n");
        return 1;
    }
    std::printf("ok %d %s %d\n", static_cast<int>(answer->type), answer->host ? answer->host : "-", answer->port);
    DezAzaDuz_ProxyInfo_Free(answer);
    DezAzaDuz_Cleanup(context);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5)
        return 2;
    const int code = Lookup(argv);
    std::fflush(stdout);
    // A script that never ended still holds a worker thread, with the
    // context it was started from: leave without waiting for anything.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;
}
