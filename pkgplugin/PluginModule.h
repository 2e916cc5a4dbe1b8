#pragma once

#include <windows.h>

namespace razozevplugin {

// The plug-in DLL's process-wide lifetime: DllMain only keeps the module
// handle; the plug-in gets it, and the log starts, on the first call of an
// export (see docs/conventions.md on DllMain).
class PluginModule {
public:
    // DllMain, process attach and detach; neither throws.
    static void Attach(HMODULE module) noexcept;
    static void Detach(bool processEnding) noexcept;
    // Hands the module handle to the plug-in and starts the log, once; any
    // thread; later calls do nothing.
    static void Start();
    // Logs an exception that reached an export; never throws.
    static void LogEscaped(const char* where, const char* what) noexcept;
};

} // namespace razozevplugin
