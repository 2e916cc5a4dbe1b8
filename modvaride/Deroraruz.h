#pragma once

#include "common/Config.h"
#include "common/Status.h"

#include <memory>
#include <string>

namespace hlvmodvaride {

// The virtualisation product's registration tool, deroraruz.exe: started with
// the configured options and the quoted path of one executable, waited for
// up to the configured time-out; exit code 0 means success. Any thread.
class Deroraruz {
public:
    // SC_PATH_IS_NOT_EXECUTABLE without starting the tool when the path is no
    // executable image; SC_ERROR when the tool cannot be found; else the
    // tool's outcome: SC_PROCESS_EXITED_WITH_ERROR, SC_PROCESS_STILL_RUNNING
    // (the tool is left running) or SC_PROCESS_CREATE_ERROR.
    static Status Register(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& path);
    static Status Unregister(const std::shared_ptr<qzdcom::Config>& config, const std::wstring& path);
    // Found beside the program or in the configured InstallDir, then
    // remembered for the life of this library; a failed lookup is tried
    // again at the next call.
    static Status GetToolPath(const std::shared_ptr<qzdcom::Config>& config, std::wstring* toolPath);
};

} // namespace hlvmodvaride
