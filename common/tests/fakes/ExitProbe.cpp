// A program whose end the tests control: "exitprobe CODE [EVENT]" waits for
// the test's named event when one is given (at most a minute), then exits
// with CODE. An event that no longer exists means the test is over.
#include "common/base/UniqueResource.h"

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
        const qzdcom::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, args[2]));
        if (event.valid())
            WaitForSingleObject(event.get(), 60000);
    }
    LocalFree(args);
    return code;
}
