#include "common/Hooks.h"

#include <cstdio>

namespace qzdcom::hooks {

namespace {

void WriteStandardOutput(const wchar_t* text)
{
    fputws(text, stdout);
    fflush(stdout);
}

BOOL WINAPI ReadVersion(OSVERSIONINFOEXW* version)
{
    version->dwOSVersionInfoSize = sizeof(*version);
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(version));
}

} // namespace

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

} // namespace qzdcom::hooks
