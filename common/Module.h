#pragma once

#include <windows.h>

#include <string>

namespace qzdcom {

// The module (program or DLL) that this code is linked into.
HMODULE CurrentModule();

// GetModuleFileNameW's shape, so that tests can stand in for the system.
using ModuleFileNameReader = DWORD(WINAPI*)(HMODULE module, wchar_t* buffer, DWORD capacity);

// Reads the full path of a module (the program for null), however long: the
// buffer grows until the name fits, up to the longest path the system gives
// (32,767 characters). Returns 0, or the error (also left in GetLastError)
// with path untouched. reader defaults to GetModuleFileNameW.
DWORD ReadModulePath(HMODULE module, std::wstring* path, ModuleFileNameReader reader = nullptr);

// The full path of a module (the program for null); empty on failure, with
// the error in GetLastError.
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
