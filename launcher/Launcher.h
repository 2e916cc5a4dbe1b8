#pragma once

#include "common/Status.h"

#include <string>

namespace qzdlauncher {

// String ids of the launcher's table.
enum LauncherString : unsigned {
    IDS_LAUNCH_FAILED_CAPTION = 100,
    IDS_INVALID_LAUNCH_URI = 101,
    IDS_ENCODING_ERROR = 102,
    IDS_INTERNAL_PIPE_ERROR = 103,
    IDS_CLIENT_NOT_RUNNING = 104,
    IDS_UNPARSABLE_RESPONSE = 105,
    IDS_FAILED_TO_LAUNCH = 106,
    IDS_UNKNOWN_PACKAGE = 107,
};

// The launcher's work after its log has started: splits the command line,
// sends the launch request for its one URI to the tray client, shows one
// error box (through the message-box hook) when the launch fails, and
// returns the final status code as the exit code. Blocks until the tray
// client has answered, however long the launch takes. One thread.
class Launcher {
public:
    static int Run(const wchar_t* commandLine);

private:
    static Status Launch(const std::wstring& uri);
    static void ShowFailure(const Status& status);
};

} // namespace qzdlauncher
