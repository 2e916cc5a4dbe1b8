/*
 * Implements the launcher's whole flow. Run splits the command line and accepts exactly one
 * argument after the program name. Launch resolves the tray client's per-user pipe, checks the
 * URI, and sends the request that ParseLaunchURL builds. ShowFailure turns a status that is not a
 * success into at most one error box. The status code, success or not, is what Run returns as the
 * exit code.
 */
#include "launcher/Launcher.h"

#include "common/Hooks.h"
#include "common/I18N.h"
#include "common/Log.h"
#include "common/URL.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"
#include "ctrl/JsonPipeClient.h"
#include "launcher/LaunchRequest.h"
#include "launcher/resource.h"

#include <shellapi.h>

namespace qzdlauncher {

namespace {

constexpr char kTag[] = "wWinMain";

} // namespace

int Launcher::Run(const wchar_t* commandLine)
{
    int count = 0;
    // A null command line is split as an empty one. CommandLineToArgvW puts the program name
    // first, so a count of 2 means the program name plus one URI.
    qzdcom::UniqueLocal arguments(CommandLineToArgvW(commandLine ? commandLine : L"", &count));
    const auto* argv = static_cast<wchar_t**>(arguments.get());
    Status status = Status::Success();
    if (!argv || count != 2) {
        // When splitting fails, argv is null and count means nothing, so 0 is logged instead.
        LogError(kTag, L"Wrong argument count %d, expected 2\n", argv ? count : 0);
        status = Status(SC_PROCESS_INVALID_COMMAND_LINE);
    } else {
        status = Launch(argv[1]);
    }
    if (!status.IsSuccess())
        ShowFailure(status);
    return status.code;
}

Status Launcher::Launch(const std::wstring& uri)
{
    std::wstring pipeName;
    // The pipe name is resolved before the URI is looked at, so a pipe-name failure ends the
    // launch even when the URI is bad.
    const Status nameStatus = qzdcom::Util::GetQyxPipeName(&pipeName);
    if (!nameStatus.IsSuccess()) {
        LogError(kTag, L"Unable to deduce pipe name for user\n");
        return nameStatus;
    }
    LogDebug(kTag, L"Arg: %ls\n", uri.c_str());
    // Shown in the box without its query, which may carry a signature.
    const Status invalid = Status::WithArgument(SC_HTTP_INVALID_URL, uri.substr(0, uri.find(L'?')));
    const auto url = qzdcom::URL::NewInstance(uri);
    if (!url) {
        LogError(kTag, L"Unparsable launch URI \"%ls\"\n", uri.c_str());
        return invalid;
    }
    if (url->GetScheme() != L"razozev") {
        LogError(kTag, L"Unexpected URI scheme \"%ls\"\n", url->GetScheme().c_str());
        return invalid;
    }
    // The host names what to launch: without one there is nothing to ask for.
    if (url->GetHost().empty()) {
        LogError(kTag, L"Launch URI without a host \"%ls\"\n", uri.c_str());
        return invalid;
    }

    qzdcom::JsonPipeClient client(pipeName);
    // The status is returned as it comes, so a server refusal such as 83 becomes the exit code
    // unchanged.
    return client.SendForStatus(ParseLaunchURL(*url), kTag, L"JSON send/receive error: %ls\n");
}

void Launcher::ShowFailure(const Status& status)
{
    std::wstring message;
    if (status.code == SC_PIPE_RESPONSE_INVALID)
        LogWarning(kTag, L"Bad response: %ls\n", status.ToString().c_str());
    else if (status.code == SC_PIPE_SERVER_NOT_RUNNING)
        message = qzdcom::I18N::GetString(IDS_CLIENT_NOT_RUNNING);
    else
        message = status.GetMessageText();
    // A refusal whose code has no text of ours (a newer client's, or any
    // number at all) is still a refusal the user must see: by its number.
    if (status.code != SC_PIPE_RESPONSE_INVALID && Status(status.code).GetMessageText().empty()) {
        // For example, code 1000 with no detail gives "1000", and -1 with detail "gone" gives "-1:
        // gone".
        message = std::to_wstring(static_cast<long long>(status.code));
        if (!status.detail.empty())
            message += L": " + status.detail;
    }
    // An unparsable reply reaches this point with an empty message, so it is only logged and shows
    // no box.
    if (message.empty())
        return;
    const std::wstring text = qzdcom::I18N::GetString(IDS_FAILED_TO_LAUNCH) + L"\n" + message;
    const std::wstring caption = qzdcom::I18N::GetString(IDS_LAUNCH_FAILED_CAPTION);
    // The box goes through the hook, which lets MessageBoxCatcher in the tests record it instead
    // of showing it.
    qzdcom::hooks::ShowMessageBox()(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
}

} // namespace qzdlauncher
