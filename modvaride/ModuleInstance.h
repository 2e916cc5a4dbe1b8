#pragma once

#include "common/Status.h"

#include <windows.h>

#include <string>

namespace hlvmodvaride {

class VarideModule;

// The library's one module object and its instance handle, which DllMain
// keeps at process attach.
void SetInstance(HINSTANCE instance);
HINSTANCE Instance();
// Joins the log file the tray client published, so the module's lines stand
// between the host's; once, on the first ModuleInit; any thread.
void StartLog();
// Creates and initialises the module object, replacing one left over from
// an earlier ModuleInit. Always SC_SUCCESS.
Status CreateModule();
void DeleteModule();
// Null before ModuleInit and after ModuleCleanup.
VarideModule* Module();
std::wstring LoadModuleString(UINT id);

} // namespace hlvmodvaride
