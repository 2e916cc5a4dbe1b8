#pragma once

#include <windows.h>

#include <string>

namespace qzdcom {

// The module (program or DLL) that this code is linked into.
HMODULE CurrentModule();

// The full path of a module (the program for null); empty on failure.
std::wstring ModulePath(HMODULE module);

// The folder of a module's file without a trailing backslash; empty on failure.
std::wstring ModuleFolder(HMODULE module);

// An export bound by name, as the function type the caller expects; null
// when the module lacks it.
template <typename Fn>
Fn GetExport(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace qzdcom
