/*
 * Loads strings from a module's string table and formats them with FormatMessageW inserts. The
 * variadic forms start a va_list and hand it to FormatModuleStringV, which loads the template and
 * formats from a copy of the list.
 */
#include "common/I18N.h"

#include "common/base/UniqueResource.h"

namespace qzdcom {

namespace {

constexpr int kMaxStringChars = 1024;

} // namespace

std::wstring I18N::GetString(UINT id)
{
    // A null name gives the process's program file, whichever module makes the call.
    return LoadModuleString(GetModuleHandleW(nullptr), id);
}

std::wstring I18N::LoadModuleString(HMODULE module, UINT id)
{
    wchar_t buffer[kMaxStringChars];
    // LoadStringW copies at most 1023 characters plus the terminator and returns the count, which
    // is 0 for a missing id.
    const int length = LoadStringW(module, id, buffer, kMaxStringChars);
    return length > 0 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring I18N::FormatString(UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text = FormatModuleStringV(GetModuleHandleW(nullptr), id, args);
    va_end(args);
    return text;
}

std::wstring I18N::FormatModuleString(HMODULE module, UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text = FormatModuleStringV(module, id, args);
    va_end(args);
    return text;
}

std::wstring I18N::FormatModuleStringV(HMODULE module, UINT id, va_list args)
{
    const std::wstring format = LoadModuleString(module, id);
    if (format.empty())
        return L"";
    va_list copy;
    // The copy leaves the caller's list unconsumed.
    va_copy(copy, args);
    wchar_t* output = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        format.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&output), 0, &copy);
    va_end(copy);
    // owner releases the formatter's buffer on every return, including after a failure.
    UniqueLocal owner(output);
    if (length == 0 || !output)
        return L"";
    return std::wstring(output, length);
}

} // namespace qzdcom
