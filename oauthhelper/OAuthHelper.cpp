/*
 * Runs the sign-in helper process end to end. RunSignInHelper opens a log under the local
 * application data folder when that folder is found, and logs the command line with its query cut
 * off. It refuses any command line lacking the scheme text with kExitInvalidCommandLine. Otherwise
 * FinishSignIn sets up COM, creates the configuration, and builds a RazozevClient whose
 * certificate callback is RazozevSSLErrorCallback, with that configuration as its data. It then
 * hands the client the redirect that RedirectFromArguments reads from the same arguments. The exit
 * code is kExitDone whatever the session made of the redirect.
 */
#include "oauthhelper/OAuthHelper.h"

#include "common/ComPtr.h"
#include "common/Config.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "session/RazozevClient.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace oauthhelper {
namespace {

// The query of the redirect holds the authorization code and the state.
std::wstring WithoutQuery(const std::wstring& text)
{
    return text.substr(0, text.find(L'?'));
}

void FinishSignIn(const std::wstring& arguments)
{
    const char* const tag = "wWinMain";
    // Neither result matters: the session works without COM security set.
    qzdcom::ComInit com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
        EOAC_NONE, nullptr);
    // The config is declared outside the session's block, so the raw pointer given to the session
    // as callback data outlives the session.
    std::shared_ptr<qzdcom::Config> config = qzdcom::Config::Create();
    LogInfo(tag, L"Finishing OAuth2 login in new helper process\n");
    {
        qzdcom::RazozevClient session(config, 0, L"", 0, 0, &RazozevSSLErrorCallback, config.get());
        // A missing or unreachable server shows as a failed token request.
        session.Initialize(true, false);
        // The redirect is parsed again from the full arguments, not from the query-stripped text
        // that was logged.
        session.FinishLoginWithOAuth2(RedirectFromArguments(arguments));
        LogDebug(tag, L"Cleaning up\n");
        // The log is closed while the session still exists; the session is destroyed only at the
        // closing brace.
        Log_Close();
    }
}

} // namespace

std::wstring RedirectFromArguments(const std::wstring& arguments)
{
    // A leading program name makes the rules for the first argument the
    // same as for every other.
    const std::wstring commandLine = L"helper " + arguments;
    // Exactly one argument after the prefix (count == 2) is taken as parsed; for example "\"a b\""
    // gives argv[1] = "a b". An empty string gives count 1, and "\"a\" \"b\"" gives count 3, so
    // both fall through.
    int count = 0;
    qzdcom::UniqueLocal list(CommandLineToArgvW(commandLine.c_str(), &count));
    wchar_t** argv = static_cast<wchar_t**>(list.get());
    if (argv && count == 2)
        return argv[1];
    std::wstring text = arguments;
    // The size check keeps a lone quote from being stripped; for example "\"a\" \"b\"" becomes a\"
    // \"b.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    return text;
}

int RunSignInHelper(const std::wstring& arguments)
{
    std::wstring folder;
    // When the folder is not found no log is opened, but the run still goes on to the checks
    // below.
    if (qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder).IsSuccess()) {
        Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"oauthhelper", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
        // Cutting at the query keeps the authorization code and state out of the log.
        LogInfo("wWinMain", L"Command line: %ls\n", WithoutQuery(arguments).c_str());
    }
    if (arguments.find(L"vorederaru") == std::wstring::npos) {
        LogError("wWinMain", L"Invalid command line\n");
        Log_Close();
        return kExitInvalidCommandLine;
    }
    FinishSignIn(arguments);
    return kExitDone;
}

// Returns 1 only when info carries a PEM that, converted from UTF-8, equals the non-empty saved
// PEM. Every other case logs an error and returns 0. The checks run in order: config, info and its
// PEM, saved PEM, then the comparison.
int RazozevSSLErrorCallback(const HLVSSLErrorInfo* info, void* data)
{
    const char* const tag = "RazozevSSLErrorCallback";
    auto* config = static_cast<qzdcom::Config*>(data);
    if (!config) {
        LogError(tag, L"No config for SSL error handling\n");
        return 0;
    }
    if (!info || !info->pem) {
        LogError(tag, L"No error info for SSL error handling\n");
        return 0;
    }
    const std::wstring pem = qzdcom::StringUtil::Utf8ToWide(info->pem);
    const std::wstring saved = config->GetString(qzdcom::CONFIG_SERVER_PEM);
    if (saved.empty()) {
        LogError(tag, L"No saved PEM for this server\n");
        return 0;
    }
    if (saved != pem) {
        LogError(tag, L"PEM for this server does not matched saved PEM\n");
        // The full certificates appear only at trace level.
        LogTrace(tag, L"Saved PEM:\n%ls\n", saved.c_str());
        LogTrace(tag, L"This PEM:\n%ls\n", pem.c_str());
        return 0;
    }
    LogDebug(tag, L"PEM for this server matches saved PEM\n");
    return 1;
}

} // namespace oauthhelper
