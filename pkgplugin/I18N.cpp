/*
 * Loads strings from a module's string table and formats them with FormatMessage. Both variadic
 * entry points hand their va_list to FormatV, which fills the %1, %2 inserts of the loaded string.
 */
#include "pkgplugin/I18N.h"

#include "common/base/UniqueResource.h"

#include <cstdarg>

namespace hlvqyxcom {

namespace {

constexpr int kStringChars = 1024;
constexpr UINT kStatusMessageBase = 5000;

} // namespace

std::wstring I18N::LoadModuleString(HMODULE module, UINT id)
{
    wchar_t buffer[kStringChars] = {};
    // LoadStringW cuts a longer string to 1023 characters plus the terminator; zero means there is
    // no such string.
    const int length = LoadStringW(module, id, buffer, kStringChars);
    return length > 0 ? std::wstring(buffer, static_cast<size_t>(length)) : std::wstring();
}

std::wstring I18N::GetString(UINT id)
{
    // The null handle names the process's executable, not this DLL.
    return LoadModuleString(GetModuleHandleW(nullptr), id);
}

std::wstring I18N::GetStatusMessage(int code)
{
    // Code 12 reads string 5012; a negative code gives an empty string without any lookup.
    return code < 0 ? std::wstring() : GetString(kStatusMessageBase + static_cast<UINT>(code));
}

std::wstring I18N::FormatV(HMODULE module, UINT id, va_list* args)
{
    const std::wstring format = LoadModuleString(module, id);
    if (format.empty())
        return std::wstring();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format.c_str(),
        0, 0, reinterpret_cast<wchar_t*>(&text), 0, args);
    // The buffer that FormatMessage allocated is owned here, so it is let go on every return.
    const qzdcom::UniqueLocal owner(text);
    return length > 0 && text ? std::wstring(text, length) : std::wstring();
}

std::wstring I18N::FormatModuleString(HMODULE module, UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text = FormatV(module, id, &args);
    va_end(args);
    return text;
}

std::wstring I18N::FormatString(UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text = FormatV(GetModuleHandleW(nullptr), id, &args);
    va_end(args);
    return text;
}

} // namespace hlvqyxcom
