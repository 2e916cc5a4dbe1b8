#pragma once

#include <map>
#include <string>

namespace qzdcom {

// The members of a pipe request's "data" object, as the tray client hands
// them to a resource module's find, launch and authorise calls.
using ResourceDataMap = std::map<std::wstring, std::wstring>;

} // namespace qzdcom
