#pragma once

#include "common/StringUtil.h"

#include <windows.h>

#include <string>

namespace qzdcom::testing {

// "call(subject) failed: code" in UTF-8, the way a test helper reports a
// set-up call that failed, so that the assertion that prints it shows the
// cause in the CI log: SetupFailure(L"CreateProcessW", program, code) with
// the code read from GetLastError() before anything else could change it.
inline std::string SetupFailure(const wchar_t* call, const std::wstring& subject, DWORD code)
{
    return StringUtil::WideToUtf8(std::wstring(call) + L"(" + subject + L")") + " failed: " + std::to_string(code);
}

} // namespace qzdcom::testing
