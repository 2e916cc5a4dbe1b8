#pragma once

#include <windows.h>

#include <string>

namespace qzdcom {

// Process and system helpers. Stateless; any thread.
class Util {
public:
    // The system's text for a Win32 error, else WinHTTP's while that library
    // is loaded, cut before its line end; empty when neither knows it.
    static std::wstring GetErrorText(DWORD error);
    static std::wstring GetLastErrorText();
    // "5 (Access is denied.)"
    static std::wstring FormatErrorCode(DWORD error);
    static std::wstring FormatLastError();
};

} // namespace qzdcom
