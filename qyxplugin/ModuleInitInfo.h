#pragma once

#include <windows.h>

#include <cstddef>

// The parameter block the virtualisation runtime hands to OnModuleInit,
// with the runtime's own field names. Natural alignment: the pointers move
// the later fields between the 32-bit and the 64-bit layout.
struct ModuleInitInfo {
    DWORD cbSize;
    DWORD dwFlags;
    const wchar_t* AppID;
    const wchar_t* wszPrimaryDataContainerPath;
    const wchar_t* wszEntryPointExePath;
    const wchar_t* wszProcessImagePath;
    DWORD dwProcessGeneration;
};

// The runtime lays the block out like this; a compiler setting that moved a
// field would break every call.
#if defined(_WIN64)
static_assert(offsetof(ModuleInitInfo, dwFlags) == 4);
static_assert(offsetof(ModuleInitInfo, AppID) == 8);
static_assert(offsetof(ModuleInitInfo, wszPrimaryDataContainerPath) == 16);
static_assert(offsetof(ModuleInitInfo, wszEntryPointExePath) == 24);
static_assert(offsetof(ModuleInitInfo, wszProcessImagePath) == 32);
static_assert(offsetof(ModuleInitInfo, dwProcessGeneration) == 40);
#else
static_assert(offsetof(ModuleInitInfo, dwFlags) == 4);
static_assert(offsetof(ModuleInitInfo, AppID) == 8);
static_assert(offsetof(ModuleInitInfo, wszPrimaryDataContainerPath) == 12);
static_assert(offsetof(ModuleInitInfo, wszEntryPointExePath) == 16);
static_assert(offsetof(ModuleInitInfo, wszProcessImagePath) == 20);
static_assert(offsetof(ModuleInitInfo, dwProcessGeneration) == 24);
static_assert(sizeof(ModuleInitInfo) == 28);
#endif

// Bit 0 of dwFlags, cleared in the entry process before it asks for authorisation.
constexpr DWORD kModuleInitFlagBit0 = 0x1;
