// The pipe client is compiled into this plug-in from its own sources; the few
// services it takes from the program around it are given here by the older
// library, so that the current common library stays out of this binary.
#include "common/Hooks.h"
#include "common/ObjLeak.h"
#include "common/PipeLog.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "pkgplugin/ObjLeak.h"
#include "pkgplugin/PipeLog.h"
#include "pkgplugin/StringUtil.h"
#include "pkgplugin/Util.h"

#include <cstdarg>
#include <cstdio>

void ObjLeak::Created(const char* className)
{
    hlvqyxcom::ObjLeak::Created(className);
}

void ObjLeak::Deleted(const char* className)
{
    hlvqyxcom::ObjLeak::Deleted(className);
}

namespace pipelib {

void PipeLogFormat(const char* format, ...)
{
    char text[1024] = {};
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof(text) - 1, format, args);
    va_end(args);
    PipeLog("%s", text);
}

} // namespace pipelib

namespace qzdcom {

std::string StringUtil::WideToUtf8(const std::wstring& text)
{
    return hlvqyxcom::StringUtil::WideToUtf8(text);
}

std::wstring Util::FormatErrorCode(DWORD error)
{
    return hlvqyxcom::Util::FormatErrorCode(error);
}

namespace hooks {

PipeServerProcessIdFn& PipeServerProcessId()
{
    static PipeServerProcessIdFn slot = GetNamedPipeServerProcessId;
    return slot;
}

} // namespace hooks

} // namespace qzdcom
