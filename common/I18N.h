#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

namespace qzdcom {

// String-table access with Windows message inserts ("%1", "%1!d!"). Classes
// that show localised text derive from it. Stateless; any thread. Insert
// arguments are wide C strings unless the insert names a printf type.
class I18N {
public:
    // From the process's main program, also when called from a library.
    static std::wstring GetString(UINT id);
    // Empty when the table lacks the id; a string longer than 1023 characters is cut.
    static std::wstring LoadModuleString(HMODULE module, UINT id);
    static std::wstring FormatString(UINT id, ...);
    static std::wstring FormatModuleString(HMODULE module, UINT id, ...);
    // Empty when the string is missing or the formatter fails.
    static std::wstring FormatModuleStringV(HMODULE module, UINT id, va_list args);
};

} // namespace qzdcom
