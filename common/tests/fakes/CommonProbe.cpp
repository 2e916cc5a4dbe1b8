#include "common/tests/fakes/CommonProbe.h"

#include "common/Log.h"
#include "common/Module.h"
#include "common/base/ProductVersion.h"

#include <stdexcept>

namespace {

ProbeItems& KeptItems()
{
    static ProbeItems items;
    return items;
}

} // namespace

extern "C" {

__declspec(dllexport) void __cdecl FillObjects(Status* status, std::map<std::wstring, std::wstring>* data,
    ProbeItems* items)
{
    *status = Status::WithArguments(SC_FILE_COPY_ERROR_X, L"from-module", L"to-program", 5);
    status->detail = std::wstring(300, L'd');
    (*data)[L"guid"] = L"{made-in-module}";
    (*data)[L"path"] = std::wstring(500, L'p');
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_shared<ProbeItem>();
        item->name = L"item" + std::to_wstring(i);
        item->data[L"index"] = std::to_wstring(i);
        items->push_back(item);
    }
}

// Takes the items by value: they belong to the module now.
__declspec(dllexport) void __cdecl KeepItems(ProbeItems items, std::wstring* summary)
{
    for (const auto& item : items)
        *summary += item->name + L";";
    KeptItems().insert(KeptItems().end(), items.begin(), items.end());
}

__declspec(dllexport) long __cdecl ReleaseKeptItems()
{
    const long count = static_cast<long>(KeptItems().size());
    KeptItems().clear();
    return count;
}

__declspec(dllexport) void __cdecl ThrowFromModule(const char* message)
{
    throw std::runtime_error(message);
}

__declspec(dllexport) void __cdecl JoinLogAndWrite(const wchar_t* text)
{
    Log_InitExisting(qzdcom::CurrentModule(), L"Dariri Dovuzor Desktop", L"modvaride", DOVUZOR_VERSION_WTEXT,
        DOVUZOR_BUILD_NUMBER, false);
    LogError("CommonProbe::JoinLogAndWrite", L"%ls\n", text);
}

// Writes count lines "<prefix> <n>" at ERROR through the module's own log.
__declspec(dllexport) void __cdecl WriteLogLines(const wchar_t* prefix, int count)
{
    for (int i = 0; i < count; ++i)
        LogError("CommonProbe::WriteLogLines", L"%ls %d\n", prefix, i);
}

__declspec(dllexport) void __cdecl CloseLog()
{
    Log_Close();
}

} // extern "C"
