#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "HostHookCatcher.h"
#include "lib/coreDump/coreDump.h"

namespace {

class CoreDumpFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_dir = std::string(base) + "coredump-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_dir.c_str(), nullptr);
    }
    void TearDown() override
    {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((m_dir + "\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((m_dir + "\\" + data.cFileName).c_str());
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        RemoveDirectoryA(m_dir.c_str());
    }
    void Names(char* names[COREDUMP_NUM_NAMES])
    {
        ASSERT_TRUE(CoreDumpMakeFileNames(m_dir.c_str(), "C:\\some dir\\App.Exe", 1234, names));
    }
    static void Free(char* names[COREDUMP_NUM_NAMES])
    {
        for (int i = 0; i < COREDUMP_NUM_NAMES; i++) {
            std::free(names[i]);
        }
    }
    std::string m_dir;
    HostHookCatcher m_catcher;
};

}  // namespace

TEST_F(CoreDumpFiles, NamesSkipExistingFiles)
{
    char* names[COREDUMP_NUM_NAMES];
    Names(names);
    EXPECT_EQ(m_dir + "\\app-1234.dmp", names[0]);
    for (int i = 1; i < COREDUMP_NUM_NAMES; i++) {
        EXPECT_EQ(m_dir + "\\app-1234-" + std::to_string(i - 1) + ".dmp", names[i]);
    }
    Free(names);

    CloseHandle(CreateFileA((m_dir + "\\app-1234.dmp").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr));
    CloseHandle(CreateFileA((m_dir + "\\app-1234-1.dmp").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr));
    Names(names);
    EXPECT_EQ(m_dir + "\\app-1234-0.dmp", names[0]);
    EXPECT_EQ(m_dir + "\\app-1234-2.dmp", names[1]);
    EXPECT_EQ(m_dir + "\\app-1234-5.dmp", names[4]);
    Free(names);

    char* plain[COREDUMP_NUM_NAMES];
    ASSERT_TRUE(CoreDumpMakeFileNames(m_dir.c_str(), "noext", 7, plain));
    EXPECT_EQ(m_dir + "\\noext-7.dmp", plain[0]);
    Free(plain);
}

TEST_F(CoreDumpFiles, WritesMinidumpsThroughDbghelp)
{
    EXCEPTION_RECORD record;
    CONTEXT context;
    CoreDumpFakeException(&record, &context);
    EXPECT_EQ(0xCAFEBABEu, record.ExceptionCode);
    EXCEPTION_POINTERS pointers{&record, &context};

    // The dump takes the first free name and is remembered (Wine writes slowly: one dump).
    char* names[COREDUMP_NUM_NAMES];
    ASSERT_TRUE(CoreDumpMakeFileNames(m_dir.c_str(), "C:\\x\\app.exe", 1234, names));
    ASSERT_TRUE(CoreDumpWriteMinidumpTo(names, &pointers));
    EXPECT_EQ(m_dir + "\\app-1234.dmp", Panic_GetCoreDumpFileName());
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(names[0], GetFileExInfoStandard, &data));
    EXPECT_GT(data.nFileSizeLow, 100u);
    EXPECT_FALSE(GetFileAttributesExA(names[1], GetFileExInfoStandard, &data));
    Free(names);

    // With all five names taken the writer gives up.
    for (int i = 1; i < COREDUMP_NUM_NAMES; i++) {
        CloseHandle(CreateFileA((m_dir + "\\app-1234-" + std::to_string(i - 1) + ".dmp").c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
    char* fixed[COREDUMP_NUM_NAMES];
    for (int i = 0; i < COREDUMP_NUM_NAMES; i++) {
        fixed[i] = _strdup((m_dir + "\\app-1234" + (i == 0 ? std::string() : "-" + std::to_string(i - 1)) + ".dmp").c_str());
    }
    HostHookCatcher::Warnings().clear();
    EXPECT_FALSE(CoreDumpWriteMinidumpTo(fixed, nullptr));
    ASSERT_FALSE(HostHookCatcher::Warnings().empty());
    EXPECT_EQ("CoreDump: No available minidump filename, quitting...\n",
              HostHookCatcher::Warnings().back());
    Free(fixed);
}

TEST(CoreDump, BacktracesSymbolsAndModules)
{
    HostHookCatcher catcher;
    void* frames[64];
    uint32_t count = 0;
    ASSERT_TRUE(CoreDump_CaptureBackTrace(frames, 64, &count));
    EXPECT_GE(count, 2u);

    char* text = CoreDump_SymbolText(reinterpret_cast<uintptr_t>(frames[0]), true);
    ASSERT_NE(nullptr, text);
    const std::string symbol = text;
    std::free(text);
    EXPECT_NE(std::string::npos, symbol.find("lib_tests.exe base ")) << symbol;
    text = CoreDump_SymbolText(0x10, true);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("??? [no module data]", text);
    std::free(text);

    HostHookCatcher::Logs().clear();
    CoreDump_LogLoadedModules(false);
    ASSERT_EQ(1u, HostHookCatcher::Logs().size());
    EXPECT_NE(std::string::npos, HostHookCatcher::Logs()[0].find("lib_tests.exe")) << HostHookCatcher::Logs()[0];
    HostHookCatcher::Logs().clear();
    CoreDump_LogLoadedModules(true);
    EXPECT_EQ("Printing loaded objects\n", HostHookCatcher::Logs().front());
    EXPECT_EQ("End printing loaded objects\n", HostHookCatcher::Logs().back());
    EXPECT_GT(HostHookCatcher::Logs().size(), 4u);

    // The host's configuration answers its defaults: nothing reserved.
    HostHookCatcher::Logs().clear();
    CoreDump_ReserveAddressSpace();
    EXPECT_TRUE(HostHookCatcher::Logs().empty());
    CoreDump_ReleaseAddressSpace();
}

TEST(CoreDump, PanicSettings)
{
    Panic_LoadConfig();
    EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
    EXPECT_EQ(0u, Panic_GetCoreDumpFlags());
    EXPECT_FALSE(Panic_IsBreakOnPanic());
    Panic_SetBreakOnPanic(true);
    EXPECT_TRUE(Panic_IsBreakOnPanic());  // without a debugger
    Panic_SetBreakOnPanic(false);
    EXPECT_FALSE(Panic_IsBreakOnPanic());
    Panic_BreakOnPanic();  // not wanted: returns
    Panic_LoopOnPanic();   // not set: returns
    Panic_SetCoreDumpFileName("x.dmp");
    EXPECT_STREQ("x.dmp", Panic_GetCoreDumpFileName());
    Panic_SetCoreDumpFileName(nullptr);
    EXPECT_EQ(nullptr, Panic_GetCoreDumpFileName());
    HostHookCatcher catcher;
    Panic_LogGuiResources();
    ASSERT_EQ(1u, HostHookCatcher::Warnings().size());
    EXPECT_EQ(0u, HostHookCatcher::Warnings()[0].rfind("Win32 object usage: GDI ", 0));
}
