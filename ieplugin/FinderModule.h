#pragma once

#include <windows.h>

namespace ieplugin {

// Hands the finder's class table, type library and application identifier
// to the COM module. Runs under the loader lock: it only stores pointers.
bool StartFinderModule(HINSTANCE instance) noexcept;
void StopFinderModule() noexcept;

} // namespace ieplugin
