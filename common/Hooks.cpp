#include "common/Hooks.h"

#include <cstdio>

namespace qzdcom::hooks {

namespace {

void WriteStandardOutput(const wchar_t* text)
{
    fputws(text, stdout);
    fflush(stdout);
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

} // namespace qzdcom::hooks
