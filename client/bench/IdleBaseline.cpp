// The floor of idle CPU time under Wine for client_bench: a program that
// does what the idle tray client does and nothing else (a hidden window, a
// notification icon, a message loop that waits without a time-out) and
// ends after the number of seconds on its command line (default 120). With 0
// it sets the event "Local\\ClientBenchFloorReady" once its icon is added:
// what Wine takes to start a program up to a window and an icon.
#include "client/bench/FloorWindow.h"

#include <windows.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* commandLine, int)
{
    const int seconds = commandLine && *commandLine ? _wtoi(commandLine) : 120;
    const FloorWindow window(instance, L"ClientBenchIdleBaseline", L"idle baseline");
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
    return 0;
}
