#pragma once

#include "common/Status.h"

#include <string>

namespace qzdlauncher {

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
