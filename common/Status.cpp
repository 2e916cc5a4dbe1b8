#include "common/Status.h"

#include "common/I18N.h"
#include "common/Module.h"
#include "common/StatusTextIds.h"
#include "common/Util.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

namespace {

const wchar_t* const kCodeNames[] = {
#include "common/StatusCodeNames.inc"
};
static_assert(sizeof(kCodeNames) / sizeof(kCodeNames[0]) == kStatusCodeCount);

constexpr wchar_t kTextLibraryName[] = L"zadarevude-ve.dll";

std::atomic<HMODULE> g_textLibrary{nullptr};

// The texts are only data: the library is mapped as a resource file from
// this module's own folder, so a planted copy elsewhere can never run code.
HMODULE TextLibrary()
{
    return g_textLibrary.load();
}

void LoadTextLibrary()
{
    if (g_textLibrary.load())
        return;
    const std::wstring folder = qzdcom::ModuleFolder(qzdcom::CurrentModule());
    if (folder.empty())
        return;
    qzdcom::UniqueModule library(LoadLibraryExW((folder + L"\\" + kTextLibraryName).c_str(), nullptr,
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!library.valid())
        return;
    HMODULE expected = nullptr;
    // Kept for the life of the module; a racing loader's copy is freed here.
    if (g_textLibrary.compare_exchange_strong(expected, library.get()))
        (void)library.release();
}

} // namespace

const wchar_t* StatusCodeName(int32_t code)
{
    if (code < 0 || code >= kStatusCodeCount)
        return L"SC_UNKNOWN_CODE";
    return kCodeNames[code];
}

Status::Status() : code(SC_UNKNOWN_ERROR), osError(0)
{
    LoadTextLibrary();
}

Status::Status(StatusCode code) : code(code), osError(0) {}

Status::Status(StatusCode code, uint32_t osError)
    : code(code), detail(qzdcom::Util::GetErrorText(osError)), osError(osError)
{
    LoadTextLibrary();
}

Status::Status(StatusCode code, const std::wstring& detail, const std::wstring& argument1,
    const std::wstring& argument2, uint32_t osError)
    : code(code), detail(detail), argument1(argument1), argument2(argument2), osError(osError)
{
    LoadTextLibrary();
}

Status Status::Success()
{
    return Status(SC_SUCCESS, L"", L"", L"", 0);
}

Status Status::Error()
{
    return Status(SC_ERROR, L"", L"", L"", 0);
}

Status Status::WithDetail(StatusCode code, const std::wstring& detail)
{
    return Status(code, detail, L"", L"", 0);
}

Status Status::WithArgument(StatusCode code, const std::wstring& argument1, uint32_t osError)
{
    return Status(code, L"", argument1, L"", osError);
}

Status Status::WithArguments(StatusCode code, const std::wstring& argument1,
    const std::wstring& argument2, uint32_t osError)
{
    return Status(code, L"", argument1, argument2, osError);
}

Status Status::WithError(StatusCode code, uint32_t osError, const std::wstring& argument1,
    const std::wstring& argument2)
{
    return Status(code, qzdcom::Util::GetErrorText(osError, argument1), argument1, argument2, osError);
}

std::wstring Status::GetMessageText() const
{
    std::wstring text;
    if (HMODULE library = TextLibrary()) {
        // Codes outside the table can arrive from other programs; they have no text.
        if (code >= 0 && code < kStatusCodeCount)
            text = qzdcom::I18N::FormatModuleString(library, IDS_STATUS_TEXT_FIRST + static_cast<UINT>(code),
                argument1.c_str(), argument2.c_str());
    }
    if (!detail.empty()) {
        text += L": " + detail;
        return text;
    }
    // An error without a text of its own (Wine's WinHTTP has none) adds no
    // empty tail; the log text still names its number.
    const std::wstring errorText = osError != 0 ? qzdcom::Util::GetErrorText(osError, argument1) : std::wstring();
    if (!errorText.empty())
        text += L": " + errorText;
    return text;
}

std::wstring Status::ToString() const
{
    std::wstring text = StatusCodeName(code);
    text += L": ";
    text += GetMessageText();
    if (osError != 0) {
        wchar_t number[16];
        _snwprintf(number, sizeof(number) / sizeof(number[0]), L"0x%08x", osError);
        text += L" (";
        text += number;
        text += L")";
    }
    return text;
}
