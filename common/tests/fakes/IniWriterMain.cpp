// Another process writing the same profile file: "iniwriter PATH SECTION
// COUNT GATE" releases the named semaphore GATE-ready once it has opened the
// named event GATE, waits for that event, then sets COUNT keys "k<n>" of
// SECTION, each through a new IniFile as the package module does. The exit
// code is the number of writes that reported failure.
#include "common/IniFile.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5)
        return 200;
    const qzdcom::UniqueHandle gate(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
    const qzdcom::UniqueHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE,
        (std::wstring(argv[4]) + L"-ready").c_str()));
    if (!gate.valid() || !ready.valid() || !ReleaseSemaphore(ready.get(), 1, nullptr)
        || WaitForSingleObject(gate.get(), 60000) != WAIT_OBJECT_0)
        return 201;
    const int count = static_cast<int>(wcstol(argv[3], nullptr, 10));
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!qzdcom::IniFile(argv[1]).SetInt(argv[2], L"k" + std::to_wstring(i), i))
            ++failed;
    }
    return failed;
}
