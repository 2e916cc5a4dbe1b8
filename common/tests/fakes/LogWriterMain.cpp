// Another process on the same log: "logwriter PREFIX COUNT" joins the log
// its parent published and writes COUNT lines "<PREFIX> <n>" at ERROR.
#include "common/Log.h"

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    Log_InitExisting(nullptr, L"Dariri Dovuzor Desktop", L"logwriter", L"3.2.0", 1, false);
    const int count = static_cast<int>(wcstol(argv[2], nullptr, 10));
    for (int i = 0; i < count; ++i)
        LogError("logwriter", L"%ls %d\n", argv[1], i);
    Log_Close();
    return 0;
}
