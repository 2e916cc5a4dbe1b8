// A pipe client in a process of its own.
//   pipetestclient PIPE exchange HEXREQUEST REPLYFILE  sends the request, writes the reply to the file
//   pipetestclient PIPE silent                          connects, sends nothing and waits to be dropped
// The exit code is 0 or the Windows error of the step that failed.
#include "common/testing/PipeTestClient.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr DWORD kTimeoutMs = 30000;

std::string DecodeHex(const wchar_t* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const wchar_t pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(static_cast<char>(wcstoul(pair, nullptr, 16)));
    }
    return bytes;
}

DWORD WriteWholeFile(const wchar_t* path, const std::string& bytes)
{
    qzdcom::UniqueHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!file.valid() || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return GetLastError();
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return ERROR_BAD_ARGUMENTS;
    const std::wstring mode = argv[2];
    qzdcom::testing::PipeTestClient client;
    if (const DWORD error = client.Open(argv[1], kTimeoutMs))
        return static_cast<int>(error);
    std::string reply;
    if (mode == L"silent")
        return static_cast<int>(client.Read(&reply, kTimeoutMs));
    if (mode != L"exchange" || argc < 5)
        return ERROR_BAD_ARGUMENTS;
    if (const DWORD error = client.Write(DecodeHex(argv[3]), kTimeoutMs))
        return static_cast<int>(error);
    if (const DWORD error = client.Read(&reply, kTimeoutMs))
        return static_cast<int>(error);
    return static_cast<int>(WriteWholeFile(argv[4], reply));
}
