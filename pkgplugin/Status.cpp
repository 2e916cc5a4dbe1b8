/*
 * Builds Status values: the code, a detail text that is either given, formatted, or the system's
 * text for a Windows error, and that error number. The message text joins the string table's
 * message for the code with the detail, and ToString puts the code's name in front of it.
 */
#include "pkgplugin/Status.h"

#include "pkgplugin/I18N.h"
#include "pkgplugin/StringUtil.h"
#include "pkgplugin/Util.h"

#include <cstdarg>
#include <cwchar>

namespace hlvqyxcom {

namespace {

constexpr size_t kDetailChars = 1024;

} // namespace

Status::Status(int code, DWORD error) : code(code), detail(Util::GetErrorText(error)), osError(error) {}

Status Status::Format(int code, const wchar_t* format, ...)
{
    wchar_t text[kDetailChars] = {};
    va_list args;
    va_start(args, format);
    // The buffer starts zeroed and at most 1023 characters are written, so the last character
    // stays NUL even when the text is cut.
    _vsnwprintf(text, kDetailChars - 1, format, args);
    va_end(args);
    return Status(code, std::wstring(text));
}

Status Status::Success()
{
    // Returns a copy of a static built once.
    static const Status success(SC_SUCCESS);
    return success;
}

Status Status::Error()
{
    static const Status error(SC_ERROR);
    return error;
}

std::wstring Status::GetMessageText() const
{
    std::wstring text = I18N::GetStatusMessage(code);
    if (!detail.empty()) {
        // The separator appears only when both parts exist; with no table message the result is
        // the detail alone.
        if (!text.empty())
            text += L": ";
        text += detail;
    }
    return text;
}

std::wstring Status::ToString() const
{
    return StringUtil::Utf8ToWide(StatusCodeName(code)) + L" (" + GetMessageText() + L")";
}

} // namespace hlvqyxcom
