#include "common/Util.h"

#include "common/UniqueResource.h"

namespace qzdcom {

namespace {

std::wstring MessageFromTable(DWORD source, HMODULE module, DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(source | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        module, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    UniqueLocal owner(text);
    if (length == 0 || !text)
        return L"";
    std::wstring result(text, length);
    const size_t lineEnd = result.find(L'\r');
    if (lineEnd != std::wstring::npos)
        result.resize(lineEnd);
    return result;
}

} // namespace

std::wstring Util::GetErrorText(DWORD error)
{
    std::wstring text = MessageFromTable(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
    if (!text.empty())
        return text;
    // WinHTTP errors are only known while that library is loaded; it is not loaded for this.
    if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"))
        return MessageFromTable(FORMAT_MESSAGE_FROM_HMODULE, winhttp, error);
    return L"";
}

std::wstring Util::GetLastErrorText()
{
    return GetErrorText(GetLastError());
}

std::wstring Util::FormatErrorCode(DWORD error)
{
    return std::to_wstring(error) + L" (" + GetErrorText(error) + L")";
}

std::wstring Util::FormatLastError()
{
    return FormatErrorCode(GetLastError());
}

} // namespace qzdcom
