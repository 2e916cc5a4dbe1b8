#pragma once

#include "pkgplugin/StatusCode.h"

#include <windows.h>

#include <string>

namespace hlvqyxcom {

// The older library's result value, passed by value. Success is code 1.
class Status {
public:
    explicit Status(int code = SC_FIRST) : code(code), osError(0) {}
    Status(int code, const std::wstring& detail) : code(code), detail(detail), osError(0) {}
    // The detail is the system's text of the error.
    Status(int code, DWORD error);

    // The detail formatted into at most 1024 characters.
    static Status Format(int code, const wchar_t* format, ...);
    static Status Success();
    static Status Error();

    bool IsSuccess() const { return code == SC_SUCCESS; }
    // The code's message from the program's string table, then ": " and the detail.
    std::wstring GetMessageText() const;
    // The code's name and, in brackets, the message text.
    std::wstring ToString() const;

    int code;
    std::wstring detail;
    DWORD osError;
};

} // namespace hlvqyxcom
