#pragma once

#include <windows.h>

namespace razozevplugin {

// The plug-in DLL's process-wide lifetime: the module handle kept from
// DllMain and the log, started on the first call of an export rather than
// in DllMain, where finding the user's folders and creating files under the
// loader lock could deadlock the package process.
class PluginModule {
public:
    // DllMain, process attach and detach.
    static void Attach(HMODULE module);
    static void Detach();
    // Starts the log once; any thread; later calls do nothing.
    static void EnsureLog();
    // Logs an exception that reached an export; never throws.
    static void LogEscaped(const char* where, const char* what) noexcept;
};

} // namespace razozevplugin
