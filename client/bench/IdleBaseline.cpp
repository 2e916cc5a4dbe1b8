// The floor of idle CPU time under Wine for client_bench: a program that
// does what the idle tray client does and nothing else (a hidden window, a
// notification icon, a message loop that waits without a time-out) and
// ends after the number of seconds on its command line (default 120). With 0
// it sets the event "Local\\ClientBenchFloorReady" once its icon is added:
// what Wine takes to start a program up to a window and an icon.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* commandLine, int)
{
    const int seconds = commandLine && *commandLine ? _wtoi(commandLine) : 120;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"ClientBenchIdleBaseline";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
        nullptr, instance, nullptr);
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpyW(icon.szTip, L"idle baseline");
    Shell_NotifyIconW(NIM_ADD, &icon);
    if (seconds == 0) {
        if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\ClientBenchFloorReady")) {
            SetEvent(ready);
            CloseHandle(ready);
        }
    }
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(seconds) * 10000000LL;
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1)
            break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    Shell_NotifyIconW(NIM_DELETE, &icon);
    DestroyWindow(window);
    return 0;
}
