#pragma once

#include "common/Config.h"
#include "common/Status.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qzdctrl {

using KeyValueMap = std::map<std::wstring, std::wstring>;

// The console control program: sends one command to the tray client (or,
// with /appv, to the App-V helper service), sets the install mode or lists
// the status codes. Output goes through the standard-output hook. One thread.
class ControlProgram {
public:
    // The configuration that "set" writes; not touched by other commands.
    explicit ControlProgram(std::shared_ptr<qzdcom::Config> config);

    // arguments[0] is the program; the result is the exit code.
    int Run(const std::vector<std::wstring>& arguments);

    // key=value split at the first "="; false (and out untouched) when there
    // is no "=" or nothing before or after it.
    static bool SplitKeyValue(const std::wstring& argument, std::pair<std::wstring, std::wstring>* pair);
    // {"command": word, "format": 1} with every pair as a text member; a pair
    // named "command" or "format" replaces that member.
    static Json::Value BuildRequest(const std::wstring& command, const KeyValueMap& pairs);
    static Status SendPipeCommand(const std::wstring& pipeName, bool toService, const std::wstring& command,
        const KeyValueMap& pairs);
    // Pairs in key order; stops at the first unknown key (SC_ERROR), keeping
    // what was written before it. SC_SUCCESS without pairs.
    Status DoSetCommand(const KeyValueMap& pairs) const;
    static void PrintStatusCodes();

private:
    std::shared_ptr<qzdcom::Config> m_config;
};

} // namespace qzdctrl
