/*
 * Each accessor returns a reference to a function-local static slot that starts as the real
 * platform call or a small wrapper. Production code calls the slot, and ScopedHook can assign a
 * replacement and restore the saved one. Each slot is initialised once, on first use, even when
 * the first calls come at the same time. The wrappers adapt calls whose shape differs from the
 * slot's type.
 */
#include "common/Hooks.h"

#include "common/ConfigStoreRegistry.h"
#include "common/Module.h"
#include "common/Util.h"

#include <cstdio>

namespace qzdcom::hooks {

namespace {

void WriteStandardOutput(const wchar_t* text)
{
    // Flushed at once, so each text goes out without waiting for the buffer to fill.
    fputws(text, stdout);
    fflush(stdout);
}

BOOL WINAPI ReadVersion(OSVERSIONINFOEXW* version)
{
    // GetVersionExW reads the size field to tell which structure it was given, so it is set before
    // every call.
    version->dwOSVersionInfoSize = sizeof(*version);
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(version));
}

int32_t ProcessWindowsMajorVersion()
{
    return ProcessOsTypeInfo().major;
}

std::wstring OwnProgramFolder()
{
    return ModuleFolder(nullptr);
}

RegistryLocation ProductLogLevelKey(bool machine)
{
    // machine chooses HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; both use the product's key path.
    return {machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kProductKeyPath};
}

} // namespace

LogLevelKeyFn& LogLevelKey()
{
    static LogLevelKeyFn slot = ProductLogLevelKey;
    return slot;
}

DebugOutputFn& DebugOutput()
{
    static DebugOutputFn slot = OutputDebugStringW;
    return slot;
}

StandardOutputFn& StandardOutput()
{
    static StandardOutputFn slot = WriteStandardOutput;
    return slot;
}

TickCountFn& TickCount()
{
    static TickCountFn slot = GetTickCount;
    return slot;
}

LocalTimeFn& LocalTime()
{
    static LocalTimeFn slot = GetLocalTime;
    return slot;
}

UserNameExFn& UserNameEx()
{
    static UserNameExFn slot = GetUserNameExW;
    return slot;
}

VersionExFn& VersionEx()
{
    static VersionExFn slot = ReadVersion;
    return slot;
}

SystemInfoFn& SystemInfo()
{
    static SystemInfoFn slot = GetSystemInfo;
    return slot;
}

SystemMetricsFn& SystemMetrics()
{
    static SystemMetricsFn slot = GetSystemMetrics;
    return slot;
}

InjectInputFn& InjectInput()
{
    static InjectInputFn slot = SendInput;
    return slot;
}

SetForegroundFn& SetForeground()
{
    static SetForegroundFn slot = SetForegroundWindow;
    return slot;
}

InstallWindowsHookFn& InstallWindowsHook()
{
    static InstallWindowsHookFn slot = SetWindowsHookExW;
    return slot;
}

RemoveWindowsHookFn& RemoveWindowsHook()
{
    static RemoveWindowsHookFn slot = UnhookWindowsHookEx;
    return slot;
}

WindowsMajorVersionFn& WindowsMajorVersion()
{
    static WindowsMajorVersionFn slot = ProcessWindowsMajorVersion;
    return slot;
}

ShowMessageBoxFn& ShowMessageBox()
{
    static ShowMessageBoxFn slot = MessageBoxW;
    return slot;
}

PipeServerProcessIdFn& PipeServerProcessId()
{
    static PipeServerProcessIdFn slot = GetNamedPipeServerProcessId;
    return slot;
}

ProgramFolderFn& ProgramFolder()
{
    static ProgramFolderFn slot = OwnProgramFolder;
    return slot;
}

} // namespace qzdcom::hooks
