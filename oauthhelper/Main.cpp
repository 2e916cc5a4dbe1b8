/*
 * Passes the command line, or an empty string when it is null, to RunSignInHelper under
 * GuardValue, with kExitInvalidCommandLine as its fallback value.
 */
#include "common/Guard.h"
#include "oauthhelper/OAuthHelper.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t* commandLine, int)
{
    return GuardValue(__func__, oauthhelper::kExitInvalidCommandLine,
        [&] { return oauthhelper::RunSignInHelper(commandLine ? commandLine : L""); });
}
