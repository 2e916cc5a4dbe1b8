// Another process on the same log: "logwriter PREFIX COUNT" joins the log
// its parent published and writes COUNT lines "<PREFIX> <n>" at ERROR.
// "logwriter PREFIX COUNT FOLDER" is another program of the session with a
// log of its own in FOLDER instead.
#include "common/Log.h"
#include "common/base/ProductVersion.h"

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    if (argc > 3)
        Log_CreateAndInit(argv[3], L"Dariri Dovuzor Desktop", L"logwriter", DOVUZOR_VERSION_WTEXT, 1, false);
    else
        Log_InitExisting(nullptr, L"Dariri Dovuzor Desktop", L"logwriter", DOVUZOR_VERSION_WTEXT, 1, false);
    const int count = static_cast<int>(wcstol(argv[2], nullptr, 10));
    for (int i = 0; i < count; ++i)
        LogError("logwriter", L"%ls %d\n", argv[1], i);
    Log_Close();
    return 0;
}
