/*
 * Formats the pipe client's printf-style message and writes it to the shared log at DEBUG level
 * with a line end.
 */
#include "pkgplugin/PipeLog.h"

#include "pkgplugin/Log.h"

#include <cstdarg>
#include <string>

namespace pipelib {

void PipeLog(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    hlvqyxcom::Log_Format(&text, format, args);
    va_end(args);
    hlvqyxcom::LogDebug("pipelib::PipeLog", "%s\n", text.c_str());
}

} // namespace pipelib
