#pragma once

#include <windows.h>

#include <string>

namespace hlvqyxcom {

// Strings of a module's string table, in the thread's user-interface language.
class I18N {
public:
    // Empty when the module has no such string.
    static std::wstring LoadModuleString(HMODULE module, UINT id);
    // From the program's own module.
    static std::wstring GetString(UINT id);
    // The message of an older status code: string code + 5000 of the program.
    static std::wstring GetStatusMessage(int code);
    // The string with the wide-text arguments as its inserts %1, %2 ...;
    // empty when the string is missing or cannot be formatted.
    static std::wstring FormatModuleString(HMODULE module, UINT id, ...);
    static std::wstring FormatString(UINT id, ...);

private:
    static std::wstring FormatV(HMODULE module, UINT id, va_list* args);
};

} // namespace hlvqyxcom
