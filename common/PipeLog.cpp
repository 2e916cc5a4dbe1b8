#include "common/PipeLog.h"

#include "common/Log.h"

#include <cstdarg>
#include <cstdio>

namespace pipelib {

namespace {

constexpr size_t kMessageChars = 1024;

} // namespace

void PipeLogFormat(const char* format, ...)
{
    // Every exchange logs several lines; formatting them for a log that drops
    // them was a measurable share of a round trip.
    if (!PipeLogWanted())
        return;
    char text[kMessageChars] = {};
    va_list args;
    va_start(args, format);
    // _vsnprintf leaves a cut message without its NUL; the last byte stays 0.
    _vsnprintf(text, kMessageChars - 1, format, args);
    va_end(args);
    PipeLogOutput(text);
}

} // namespace pipelib
