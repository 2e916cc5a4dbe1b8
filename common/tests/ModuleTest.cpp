#include "common/Module.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

using qzdcom::ReadModulePath;

// What the system answers for a program at a path of this length.
size_t g_pathLength = 0;

// A program of that many characters in the root: the reader cares for the
// length only.
std::wstring FakePath(size_t length)
{
    return L"C:\\" + std::wstring(length - 7, L'x') + L".exe";
}

// Cuts to the buffer and terminates, as the system does; older systems leave
// the error unset, which the reader must not take for success.
DWORD WINAPI CuttingReader(HMODULE, wchar_t* buffer, DWORD capacity)
{
    const std::wstring path = FakePath(g_pathLength);
    if (path.size() < capacity) {
        wcscpy(buffer, path.c_str());
        return static_cast<DWORD>(path.size());
    }
    wmemcpy(buffer, path.c_str(), capacity - 1);
    buffer[capacity - 1] = L'\0';
    return capacity;
}

DWORD WINAPI FailingReader(HMODULE, wchar_t*, DWORD)
{
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

TEST(ModulePath, ReadsPathsBeyondMaxPathWhole)
{
    for (const size_t length : {size_t(200), size_t(MAX_PATH - 1), size_t(MAX_PATH), size_t(MAX_PATH + 1),
             size_t(5000), size_t(16704), size_t(32767)}) {
        SCOPED_TRACE(length);
        g_pathLength = length;
        std::wstring path;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReadModulePath(nullptr, &path, &CuttingReader));
        EXPECT_EQ(FakePath(length), path);
    }
}

TEST(ModulePath, FailureLeavesThePathAndGivesTheError)
{
    struct Case {
        const char* name;
        qzdcom::ModuleFileNameReader reader;
        size_t length;
        DWORD error;
    };
    const Case kCases[] = {
        {"the system fails", &FailingReader, 0, ERROR_MOD_NOT_FOUND},
        {"longer than any path", &CuttingReader, 40000, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        g_pathLength = c.length;
        std::wstring path = L"untouched";
        EXPECT_EQ(c.error, ReadModulePath(nullptr, &path, c.reader));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(L"untouched", path);
    }
}

TEST(ModulePath, ReadsTheRunningProgram)
{
    const std::wstring path = qzdcom::ModulePath(nullptr);
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(0, _wcsicmp(path.c_str() + path.size() - 4, L".exe"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

} // namespace
