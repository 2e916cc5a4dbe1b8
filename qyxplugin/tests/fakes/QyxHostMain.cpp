// Plays the virtualisation runtime for the package plug-in: loads the DLL,
// lays out the parameter block as the runtime does for this architecture,
// calls OnModuleInit and, when asked, OnLastProcessExit2, as a package
// process would. A warning box the plug-in shows is read and closed at once
// (a display is needed for that).
//   qyxhost DLL APPID ENTRYPATH GENERATION FLAGS [exit FILEPATH | exitnull]
// ENTRYPATH "self" stands for this program's own path. Prints
// "box: CAPTION|TEXT" for each box and "result=N flags=0xF" to standard
// output (UTF-8). The exit code is OnModuleInit's result, or 200 and up when
// the host itself failed.
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

using OnModuleInitFn = DWORD(WINAPI*)(void* info);
using OnLastProcessExit2Fn = void(WINAPI*)(const wchar_t* filePath);

HHOOK g_hook = nullptr;

void Print(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

LRESULT CALLBACK WatchBoxes(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        if (wcscmp(className, L"#32770") == 0) {
            wchar_t caption[512] = {};
            wchar_t text[2048] = {};
            GetWindowTextW(window, caption, 512);
            GetDlgItemTextW(window, 0xFFFF, text, 2048);
            Print(std::wstring(L"box: ") + caption + L"|" + text + L"\n");
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// The runtime's layout, written field by field at its offsets rather than
// through the plug-in's own declaration, so that a wrong declaration shows.
struct Block {
    alignas(8) unsigned char bytes[48] = {};

    template <typename T>
    void Put(size_t offset, T value)
    {
        memcpy(bytes + offset, &value, sizeof(value));
    }
    DWORD Flags() const
    {
        DWORD flags = 0;
        memcpy(&flags, bytes + 4, sizeof(flags));
        return flags;
    }
};

void Fill(Block* block, const wchar_t* appId, const wchar_t* container, const wchar_t* entry, const wchar_t* image,
    DWORD generation, DWORD flags)
{
    const bool wide = sizeof(void*) == 8;
    block->Put<DWORD>(0, wide ? 48 : 28);
    block->Put<DWORD>(4, flags);
    block->Put(8, appId);
    block->Put(wide ? 16 : 12, container);
    block->Put(wide ? 24 : 16, entry);
    block->Put(wide ? 32 : 20, image);
    block->Put<DWORD>(wide ? 40 : 24, generation);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 6)
        return 200;
    qzdcom::UniqueModule module(LoadLibraryW(argv[1]));
    if (!module.valid())
        return 201;
    const HMODULE plugin = module.get();
    const auto onModuleInit = reinterpret_cast<OnModuleInitFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "OnModuleInit")));
    const auto onLastProcessExit2 = reinterpret_cast<OnLastProcessExit2Fn>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "OnLastProcessExit2")));
    if (!onModuleInit || !onLastProcessExit2)
        return 202;

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* entry = wcscmp(argv[3], L"self") == 0 ? self : argv[3];
    Block block;
    Fill(&block, argv[2], L"C:\\ProgramData\\Packages\\container.dat", entry, self,
        static_cast<DWORD>(wcstoul(argv[4], nullptr, 10)), static_cast<DWORD>(wcstoul(argv[5], nullptr, 16)));

    g_hook = SetWindowsHookExW(WH_CBT, WatchBoxes, nullptr, GetCurrentThreadId());
    const DWORD result = onModuleInit(block.bytes);
    wchar_t line[64];
    swprintf(line, 64, L"result=%lu flags=0x%lx\n", static_cast<unsigned long>(result),
        static_cast<unsigned long>(block.Flags()));
    Print(line);
    if (argc >= 7 && wcscmp(argv[6], L"exit") == 0 && argc >= 8)
        onLastProcessExit2(argv[7]);
    else if (argc >= 7 && wcscmp(argv[6], L"exitnull") == 0)
        onLastProcessExit2(nullptr);
    if (g_hook)
        UnhookWindowsHookEx(g_hook);
    return static_cast<int>(result);
}
