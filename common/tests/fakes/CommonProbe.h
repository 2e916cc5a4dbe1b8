#pragma once

#include "common/Status.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The seam between common_tests and its probe module: standard-library and
// common-library objects crossing a DLL boundary, as between the tray client
// and its resource modules.
struct ProbeItem {
    std::wstring name;
    std::map<std::wstring, std::wstring> data;
};

using ProbeItems = std::vector<std::shared_ptr<ProbeItem>>;

extern "C" {
using FillObjectsFn = void(__cdecl*)(Status* status, std::map<std::wstring, std::wstring>* data, ProbeItems* items);
using KeepItemsFn = void(__cdecl*)(ProbeItems items, std::wstring* summary);
using ReleaseKeptItemsFn = long(__cdecl*)();
using ThrowFromModuleFn = void(__cdecl*)(const char* message);
using JoinLogAndWriteFn = void(__cdecl*)(const wchar_t* text);
using WriteLogLinesFn = void(__cdecl*)(const wchar_t* prefix, int count);
using CloseLogFn = void(__cdecl*)();
}
