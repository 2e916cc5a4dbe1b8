// A program whose end the tests control: "exitprobe CODE [EVENT]" waits for
// the named event when one is given (at most a minute), then exits with CODE.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

int main()
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 2)
        return 100;
    const int code = static_cast<int>(wcstoul(args[1], nullptr, 10));
    if (count >= 3) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, args[2]);
        if (!event)
            return 101;
        WaitForSingleObject(event, 60000);
        CloseHandle(event);
    }
    LocalFree(args);
    return code;
}
