/*
 * Parses the command line into leading options, one command word and key=value pairs, then does
 * one of three things: writes the install mode to the configuration, prints every status code, or
 * sends the command as a JSON request over a named pipe. Run looks up the tray client's pipe name
 * first. The /appv option replaces that name with the helper service's pipe and also lets a
 * service account serve the pipe. The outcome is printed as OK or Error, and the status code
 * becomes the exit code.
 */
#include "ctrl/ControlProgram.h"

#include "common/Hooks.h"
#include "common/Log.h"
#include "common/StatusCode.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "ctrl/JsonPipeClient.h"

#include <stdexcept>

namespace qzdctrl {

namespace {

using qzdcom::StringUtil;

constexpr wchar_t kAppVOption[] = L"/appv";
// The statuscodes command prints codes 0 through 89.
constexpr int kStatusCodeCount = 90;

void Print(const std::wstring& text)
{
    qzdcom::hooks::StandardOutput()(text.c_str());
}

} // namespace

ControlProgram::ControlProgram(std::shared_ptr<qzdcom::Config> config) : m_config(std::move(config)) {}

int ControlProgram::Run(const std::vector<std::wstring>& arguments)
{
    // The name is wanted only by commands for the tray client; "set",
    // "statuscodes" and /appv work without it.
    std::wstring pipeName;
    // A failure here is kept rather than returned, because it only matters for pipe commands sent
    // without /appv.
    const Status nameStatus = qzdcom::Util::GetQyxPipeName(&pipeName);

    const size_t count = arguments.size();
    // A count below 2 means only the program name was given.
    if (count < 2) {
        Print(L"No commands specified\n");
        return SC_ERROR;
    }
    size_t next = 1;
    bool toService = false;
    // The last argument is always the command word, even when it starts with "/".
    for (; next + 1 < count && !arguments[next].empty() && arguments[next][0] == L'/'; ++next) {
        if (arguments[next] != kAppVOption) {
            Print(StringUtil::Format(L"Invalid option %ls\n", arguments[next].c_str()));
            return SC_ERROR;
        }
        // A repeated /appv just sets the same helper pipe name again.
        qzdcom::Util::GetAppVHelperPipeName(&pipeName);
        toService = true;
    }
    const std::wstring command = arguments[next++];
    KeyValueMap pairs;
    for (; next < count; ++next) {
        std::pair<std::wstring, std::wstring> pair;
        if (!SplitKeyValue(arguments[next], &pair)) {
            Print(StringUtil::Format(L"Invalid argument %ls\n", arguments[next].c_str()));
            return SC_ERROR;
        }
        // With duplicate keys the later value wins, so "a=1 a=2" sends a=2.
        pairs[pair.first] = pair.second;
    }

    Status status = Status::Success();
    if (command == L"set") {
        status = DoSetCommand(pairs);
    } else if (command == L"statuscodes") {
        PrintStatusCodes();
    } else if (!toService && !nameStatus.IsSuccess()) {
        LogError("wmain", L"Unable to deduce pipe name for user: %ls\n", nameStatus.ToString().c_str());
        status = nameStatus;
    } else {
        status = SendPipeCommand(pipeName, toService, command, pairs);
    }

    if (status.IsSuccess())
        Print(L"OK\n");
    else
        Print(StringUtil::Format(L"Error: %ls\n", status.GetMessageText().c_str()));
    return status.code;
}

bool ControlProgram::SplitKeyValue(const std::wstring& argument, std::pair<std::wstring, std::wstring>* pair)
{
    const size_t equals = argument.find(L'=');
    // For example, "=x" and "x=" are rejected, while "a=b=c" splits into "a" and "b=c".
    if (equals == std::wstring::npos || equals == 0 || equals + 1 == argument.size())
        return false;
    *pair = {argument.substr(0, equals), argument.substr(equals + 1)};
    return true;
}

Json::Value ControlProgram::BuildRequest(const std::wstring& command, const KeyValueMap& pairs)
{
    Json::Value request(Json::objectValue);
    request["command"] = StringUtil::WideToUtf8(command);
    request["format"] = 1;
    for (const auto& [key, value] : pairs)
        request[StringUtil::WideToUtf8(key)] = StringUtil::WideToUtf8(value);
    return request;
}

Status ControlProgram::SendPipeCommand(const std::wstring& pipeName, bool toService, const std::wstring& command,
    const KeyValueMap& pairs)
{
    qzdcom::JsonPipeClient client(pipeName);
    if (toService)
        client.SetServerAccounts(pipelib::ServerAccounts::UserOrService);
    // Exchange failures are logged under the "SendPipeCommand" tag; otherwise the status carried
    // in the reply is returned.
    return client.SendForStatus(BuildRequest(command, pairs), "SendPipeCommand", L"Pipe request failed: %ls\n");
}

Status ControlProgram::DoSetCommand(const KeyValueMap& pairs) const
{
    Status status = Status::Success();
    for (const auto& [key, value] : pairs) {
        // The map holds at most one InstallMode key, so at most one write happens and its status
        // is the result.
        if (key != L"InstallMode") {
            LogError("DoSetCommand", L"Unknown set command \"%ls\"\n", key.c_str());
            return Status(SC_ERROR);
        }
        qzdcom::InstallMode mode;
        try {
            mode = qzdcom::ParseInstallMode(value);
        } catch (const std::invalid_argument&) {
            LogError("DoSetCommand", L"Invalid install mode \"%ls\"\n", value.c_str());
            return Status::WithArgument(SC_INSTALL_MODE_INVALID, value);
        }
        status = m_config->SetInstallMode(mode);
    }
    return status;
}

void ControlProgram::PrintStatusCodes()
{
    for (int code = 0; code < kStatusCodeCount; ++code) {
        // The placeholder texts fill the argument slots, so each message shows where its arguments
        // go.
        const Status status =
            Status::WithArguments(static_cast<StatusCode>(code), L"ARGUMENT1", L"ARGUMENT2", 0);
        Print(status.ToString() + L"\n");
    }
}

} // namespace qzdctrl
