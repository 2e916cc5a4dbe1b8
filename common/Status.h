#pragma once

#include "common/StatusCode.h"

#include <cstdint>
#include <string>

// The result of almost every operation. A plain value: its fields and their
// order are the same in every program and module, since statuses cross the
// boundary between the tray client and its resource modules.
class Status {
public:
    // SC_UNKNOWN_ERROR with nothing else.
    Status();
    // The cheap form: does not touch the message-text library.
    explicit Status(StatusCode code);
    // Sets the detail to the Windows text of osError.
    Status(StatusCode code, uint32_t osError);
    Status(StatusCode code, const std::wstring& detail, const std::wstring& argument1,
        const std::wstring& argument2, uint32_t osError);

    static Status Success();
    static Status Error();
    static Status WithDetail(StatusCode code, const std::wstring& detail);
    static Status WithArgument(StatusCode code, const std::wstring& argument1, uint32_t osError = 0);
    static Status WithArguments(StatusCode code, const std::wstring& argument1,
        const std::wstring& argument2, uint32_t osError = 0);
    // Status(code, osError), whose detail is the Windows text of osError with
    // its insert %1 filled with argument1, with the inserts of the code's
    // message as well.
    static Status WithError(StatusCode code, uint32_t osError, const std::wstring& argument1,
        const std::wstring& argument2 = L"");

    // The only success test: true exactly for SC_SUCCESS.
    bool IsSuccess() const { return code == SC_SUCCESS; }

    // The user-facing text: the code's message with its inserts, then the
    // detail or else the error's text (its %1 filled with argument1). Never
    // fails; any thread.
    std::wstring GetMessageText() const;

    // The log text: the code's name, ": ", the message text and, with an
    // error number, " (0x%08x)". Never fails; any thread.
    std::wstring ToString() const;

    StatusCode code;
    std::wstring detail;
    std::wstring argument1;
    std::wstring argument2;
    uint32_t osError;
};
