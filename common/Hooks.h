#pragma once

#include <windows.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include <cstdint>
#include <string>

namespace qzdcom {

// Process-wide seams for what tests must observe or control. Production code
// calls through these slots; tests swap them with ScopedHook. Not for
// swapping while other threads call through them.
namespace hooks {

using DebugOutputFn = void(WINAPI*)(const wchar_t* text);
using StandardOutputFn = void (*)(const wchar_t* text);
using TickCountFn = DWORD(WINAPI*)();
using LocalTimeFn = void(WINAPI*)(SYSTEMTIME* time);

DebugOutputFn& DebugOutput();
StandardOutputFn& StandardOutput();
TickCountFn& TickCount();
LocalTimeFn& LocalTime();

// The key whose LogLevel value sets a log's threshold: the product's key
// under HKEY_LOCAL_MACHINE for a machine-wide log, else under
// HKEY_CURRENT_USER. Tests point it at a key of their own, since the
// product's key is shared by every program in the prefix.
struct RegistryLocation {
    HKEY root;
    std::wstring keyPath;
};
using LogLevelKeyFn = RegistryLocation (*)(bool machine);
LogLevelKeyFn& LogLevelKey();

using UserNameExFn = BOOLEAN(WINAPI*)(EXTENDED_NAME_FORMAT format, wchar_t* name, ULONG* size);
using VersionExFn = BOOL(WINAPI*)(OSVERSIONINFOEXW* version);
using SystemInfoFn = void(WINAPI*)(SYSTEM_INFO* info);
using SystemMetricsFn = int(WINAPI*)(int index);

// GetUserNameExW: a domain account cannot be had under Wine.
UserNameExFn& UserNameEx();
// GetVersionExW, GetSystemInfo and GetSystemMetrics: what Windows this is.
VersionExFn& VersionEx();
SystemInfoFn& SystemInfo();
SystemMetricsFn& SystemMetrics();

using InjectInputFn = UINT(WINAPI*)(UINT count, INPUT* inputs, int size);
using SetForegroundFn = BOOL(WINAPI*)(HWND window);
using InstallWindowsHookFn = HHOOK(WINAPI*)(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
using RemoveWindowsHookFn = BOOL(WINAPI*)(HHOOK hook);
using WindowsMajorVersionFn = int32_t (*)();

// SendInput, SetForegroundWindow, SetWindowsHookExW and UnhookWindowsHookEx,
// and the Windows major version that chooses between them when a window is
// brought to the front: Wine always reports Windows 7, and what allowed the
// switch cannot be seen from outside.
InjectInputFn& InjectInput();
SetForegroundFn& SetForeground();
InstallWindowsHookFn& InstallWindowsHook();
RemoveWindowsHookFn& RemoveWindowsHook();
WindowsMajorVersionFn& WindowsMajorVersion();

using ShowMessageBoxFn = int(WINAPI*)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
using PipeServerProcessIdFn = BOOL(WINAPI*)(HANDLE pipe, ULONG* processId);

// MessageBoxW: the programs' error boxes, so that no test waits for a click.
ShowMessageBoxFn& ShowMessageBox();
// GetNamedPipeServerProcessId: under Wine every process runs as the same
// user, so a server of another user can only be shown through this slot.
PipeServerProcessIdFn& PipeServerProcessId();

using ProgramFolderFn = std::wstring (*)();

// The program's own folder, where Path::GetPathToBinary looks for the files
// shipped beside the program: the test programs share the build's folder
// with the product's programs and their files, so tests stand in a folder
// of their own.
ProgramFolderFn& ProgramFolder();

} // namespace hooks

template <typename Fn>
class ScopedHook {
public:
    ScopedHook(Fn& slot, Fn replacement) : m_slot(slot), m_saved(slot) { m_slot = replacement; }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;
    ~ScopedHook() { m_slot = m_saved; }

private:
    Fn& m_slot;
    Fn m_saved;
};

} // namespace qzdcom
