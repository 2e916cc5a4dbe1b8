// Prints the message text of SC_FILE_READ_ERROR as UTF-8, so that a test can
// see which status-text library this program took its texts from.
#include "common/Status.h"
#include "common/StringUtil.h"

#include <windows.h>

#include <string>

int main()
{
    const Status status(SC_FILE_READ_ERROR, L"", L"X", L"", 0);
    const std::string text = qzdcom::StringUtil::WideToUtf8(status.GetMessageText());
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}
