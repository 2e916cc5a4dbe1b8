/*
 * Tests the core dump and panic support in two ways. In process, it covers dump file naming,
 * minidump writing, backtraces, symbol and module text, and panic settings. It also runs
 * coredumpprobe.exe, found next to the test binary, and reads its output and exit code to see what
 * panics, faults, repeated filter entries, repeated dumps, deep stacks, threads and held locks do.
 * ProbeRun starts one probe run, strips carriage returns, collects the dump paths announced in
 * warnings and deletes them when it goes; its Find and Between helpers check that lines come in
 * order. DamagedModule loads a helper DLL and redirects or protects its headers, so module text
 * can be checked against unreadable headers; its destructor puts the header page back.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "common/base/UniqueResource.h"
#include "common/testing/ChildProcess.h"
#include "lib/coreDump/coreDump.h"

namespace {

// Gives each test a fresh folder under the temporary directory named with the process id, removes
// its files and the folder afterwards, and holds a HostHookCatcher for the test's lifetime.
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
                // The . and .. entries the search also returns just fail to delete, leaving the
                // real files to go.
                DeleteFileA((m_dir + "\\" + data.cFileName).c_str());
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        RemoveDirectoryA(m_dir.c_str());
    }
    void Names(char* names[COREDUMP_NUM_NAMES])
    {
        // A fixed program path and process id make the names predictable. "App.Exe" becomes the
        // base "app" with the extension dropped, so the first name is "app-1234.dmp".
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

    // With app-1234.dmp and app-1234-1.dmp taken, both are skipped and the list becomes -0, -2,
    // -3, -4 and -5, still five free names.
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
    // A program name without an extension keeps its whole text as the base.
    ASSERT_TRUE(CoreDumpMakeFileNames(m_dir.c_str(), "noext", 7, plain));
    EXPECT_EQ(m_dir + "\\noext-7.dmp", plain[0]);
    Free(plain);
}

TEST_F(CoreDumpFiles, WritesMinidumpsThroughDbghelp)
{
    EXCEPTION_RECORD record;
    CONTEXT context;
    // Fills record and context with a made-up exception whose code the next line pins.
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
    // Only the first name is written; the second stays absent.
    EXPECT_FALSE(GetFileAttributesExA(names[1], GetFileExInfoStandard, &data));
    Free(names);

    // With all five names taken the writer gives up.
    for (int i = 1; i < COREDUMP_NUM_NAMES; i++) {
        CloseHandle(CreateFileA((m_dir + "\\app-1234-" + std::to_string(i - 1) + ".dmp").c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
    char* fixed[COREDUMP_NUM_NAMES];
    for (int i = 0; i < COREDUMP_NUM_NAMES; i++) {
        // Hand-built names that all point at existing files, since CoreDumpMakeFileNames would
        // skip taken names.
        fixed[i] = _strdup((m_dir + "\\app-1234" + (i == 0 ? std::string() : "-" + std::to_string(i - 1)) + ".dmp").c_str());
    }
    // Cleared so the last warning is the writer's own.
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
    // An address inside no module still gives text, a placeholder, rather than null.
    text = CoreDump_SymbolText(0x10, true);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("??? [no module data]", text);
    std::free(text);

    HostHookCatcher::Logs().clear();
    // false logs the whole module list as one line. true frames it between a start line and an end
    // line, more than four lines here.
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

// noipa keeps the compiler from inlining or merging this function, so it keeps a body of its own
// at an address the symbol lookup can name.
extern "C" __attribute__((noipa)) int CoreDumpTestKnownFunction(int value)
{
    return value * 3 + 1;
}

TEST(CoreDump, SymbolTextNamesFunctionsThroughEitherLookup)
{
    HostHookCatcher catcher;
    ASSERT_TRUE(CoreDumpLoadSymbols());
    // One byte into the function, so the text must show the name plus an offset of 0x0001.
    const uintptr_t address = reinterpret_cast<uintptr_t>(&CoreDumpTestKnownFunction) + 1;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "SymGetSymFromAddr64" : "SymFromAddrW");
        // Switches to the older lookup for the second pass. It is reset after the loop so later
        // tests use the default.
        CoreDumpAvoidSymFromAddrW(older);
        char* text = CoreDump_SymbolText(address, false);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ("CoreDumpTestKnownFunction + 0x0001", text);
        std::free(text);
        text = CoreDump_SymbolText(address, true);
        ASSERT_NE(nullptr, text);
        const std::string withModule = text;
        std::free(text);
        EXPECT_EQ(0u, withModule.rfind("CoreDumpTestKnownFunction + 0x0001 [", 0)) << withModule;
        EXPECT_NE(std::string::npos, withModule.find("lib_tests.exe base ")) << withModule;
    }
    CoreDumpAvoidSymFromAddrW(false);
    EXPECT_TRUE(HostHookCatcher::Warnings().empty());
}

namespace {

// The test module, loaded for these cases alone, whose headers a case damages
// the way an overwritten or half-unmapped image looks; the destructor puts
// them back.
class DamagedModule {
public:
    // Each value hides a different part of the header chain, from the whole first page down to the
    // section headers after the sixth.
    enum class Damage {
        kNone,
        kHeaderPageUnreadable,
        kNtHeadersUnreadable,
        kSectionTableUnreadable,
        kLaterSectionHeadersUnreadable,
    };

    // Saves the header page and its protection for the destructor. The room export is space inside
    // the image where Apply can copy headers and then make the page after them unreadable.
    DamagedModule() : m_module(LoadLibraryW(L"coredumpmodule.dll"))
    {
        if (!m_module.valid())
            return;
        m_base = reinterpret_cast<uint8_t*>(m_module.get());
        m_function = reinterpret_cast<uintptr_t>(GetProcAddress(m_module.get(), "CoreDumpModuleFunction"));
        m_room = reinterpret_cast<uintptr_t>(GetProcAddress(m_module.get(), "CoreDumpModuleRoom"));
        // Two whole pages of the room: the first for moved headers, the second made unreadable.
        m_pages = reinterpret_cast<uint8_t*>((m_room + kPage - 1) & ~(kPage - 1));
        std::memcpy(m_header, m_base, kPage);
        MEMORY_BASIC_INFORMATION info;
        VirtualQuery(m_base, &info, sizeof info);
        m_headerProtection = info.Protect;
    }
    ~DamagedModule()
    {
        if (!m_module.valid())
            return;
        DWORD old;
        // Makes the room's second page and the header page writable again, copies the saved header
        // page back and restores its saved protection, undoing whichever damage Apply did.
        VirtualProtect(m_pages + kPage, kPage, PAGE_READWRITE, &old);
        VirtualProtect(m_base, kPage, PAGE_READWRITE, &old);
        std::memcpy(m_base, m_header, kPage);
        VirtualProtect(m_base, kPage, m_headerProtection, &old);
    }
    DamagedModule(const DamagedModule&) = delete;
    DamagedModule& operator=(const DamagedModule&) = delete;

    // Both exports must resolve, since Apply and the tests use the room and the function
    // addresses.
    bool valid() const { return m_module.valid() && m_function != 0 && m_room != 0; }
    uintptr_t function() const { return m_function; }
    uintptr_t room() const { return m_room; }
    // The image's last byte, in its last section.
    uintptr_t end() const
    {
        return reinterpret_cast<uintptr_t>(m_base) + SavedNtHeaders()->OptionalHeader.SizeOfImage - 1;
    }
    WORD sections() const { return SavedNtHeaders()->FileHeader.NumberOfSections; }

    // kHeaderPageUnreadable returns early. Every other case copies or points the NT headers into
    // the room, and only then is the page after them made unreadable below.
    void Apply(Damage damage)
    {
        DWORD old;
        uint8_t* unreadable = m_pages + kPage;
        const IMAGE_NT_HEADERS* nt = SavedNtHeaders();
        const size_t ntSize = sizeof(IMAGE_NT_HEADERS);
        switch (damage) {
        case Damage::kNone:
            return;
        case Damage::kHeaderPageUnreadable:
            VirtualProtect(m_base, kPage, PAGE_NOACCESS, &old);
            return;
        case Damage::kNtHeadersUnreadable:
            // Points the NT headers at the unreadable page itself, so not even their signature can
            // be read.
            MoveNtHeaders(unreadable);
            break;
        case Damage::kSectionTableUnreadable:
            // The NT headers end where the unreadable page begins.
            std::memcpy(unreadable - ntSize, nt, ntSize);
            MoveNtHeaders(unreadable - ntSize);
            break;
        case Damage::kLaterSectionHeadersUnreadable: {
            // Readable as far as the NT headers' size and their optional
            // header's size reach, which covers the first six section headers.
            const size_t reach = ntSize + nt->FileHeader.SizeOfOptionalHeader;
            std::memcpy(unreadable - reach, nt, reach);
            MoveNtHeaders(unreadable - reach);
            break;
        }
        }
        VirtualProtect(unreadable, kPage, PAGE_NOACCESS, &old);
    }

private:
    static constexpr uintptr_t kPage = 4096;

    // Reads the saved copy, so header sizes and counts stay available after Apply has moved or
    // hidden the live headers.
    const IMAGE_NT_HEADERS* SavedNtHeaders() const
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_header);
        return reinterpret_cast<const IMAGE_NT_HEADERS*>(m_header + dos->e_lfanew);
    }

    void MoveNtHeaders(const uint8_t* to)
    {
        DWORD old;
        VirtualProtect(m_base, kPage, PAGE_READWRITE, &old);
        // e_lfanew is the offset from the image base to the NT headers, so changing it moves where
        // readers look for them. The page is made writable just for this store and then given its
        // saved protection back.
        reinterpret_cast<IMAGE_DOS_HEADER*>(m_base)->e_lfanew = static_cast<LONG>(to - m_base);
        VirtualProtect(m_base, kPage, m_headerProtection, &old);
    }

    qzdcom::UniqueModule m_module;
    uint8_t* m_base = nullptr;
    uintptr_t m_function = 0;
    uintptr_t m_room = 0;
    uint8_t* m_pages = nullptr;
    uint8_t m_header[4096];
    DWORD m_headerProtection = 0;
};

} // namespace

TEST(CoreDump, ModuleTextNeedsReadableHeaders)
{
    HostHookCatcher catcher;
    using Damage = DamagedModule::Damage;
    struct Case {
        const char* name;
        Damage damage;
        const char* moduleText;  // what the text of an address in the module ends with
    };
    const Case kCases[] = {
        {"intact", Damage::kNone, "coredumpmodule.dll base "},
        {"header page unreadable", Damage::kHeaderPageUnreadable, " [no module data]"},
        {"NT headers unreadable", Damage::kNtHeadersUnreadable, " [no module data]"},
        {"section table unreadable", Damage::kSectionTableUnreadable, " [no module data]"},
        {"later section headers unreadable", Damage::kLaterSectionHeadersUnreadable, " [no module data]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DamagedModule module;
        ASSERT_TRUE(module.valid());
        // The module's debug information gives it more sections than the first six.
        ASSERT_GT(module.sections(), 6);
        module.Apply(c.damage);
        // The function lies in the first section, the room in a later one, the end in the last.
        for (const uintptr_t address : {module.function(), module.room(), module.end()}) {
            char* text = CoreDump_SymbolText(address, true);
            ASSERT_NE(nullptr, text);
            const std::string found = text;
            std::free(text);
            // Intact headers put the module name somewhere in the text. Any damage must leave the
            // placeholder at the very end.
            if (c.damage == Damage::kNone)
                EXPECT_NE(std::string::npos, found.find(c.moduleText)) << found;
            else
                EXPECT_EQ(found.size() - std::strlen(c.moduleText), found.rfind(c.moduleText)) << found;
        }
    }
}

TEST(CoreDump, PanicSettings)
{
    // Loaded from the host's configuration, whose defaults are: dump on panic, no dump flags and
    // no break on panic.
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
    // Logs exactly one warning, the count of GDI and other window objects in use.
    Panic_LogGuiResources();
    ASSERT_EQ(1u, HostHookCatcher::Warnings().size());
    EXPECT_EQ(0u, HostHookCatcher::Warnings()[0].rfind("Win32 object usage: GDI ", 0));
}

namespace {

// What a run of the probe program reported, and the dumps it wrote (deleted
// when the run goes).
class ProbeRun {
public:
    // Runs coredumpprobe.exe from the folder of the running test binary with the given arguments
    // and keeps its result. A failed start is recorded as a test failure, and the empty result
    // then fails the later checks.
    explicit ProbeRun(const std::wstring& arguments)
    {
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring program(self, length);
        program = program.substr(0, program.find_last_of(L'\\') + 1) + L"coredumpprobe.exe";
        m_result = qzdcom::testing::RunChild(L"\"" + program + L"\" " + arguments);
        if (!m_result.started)
            ADD_FAILURE() << m_result.error;
        // Standard error is in text mode: lines end in CR LF.
        m_result.output.erase(std::remove(m_result.output.begin(), m_result.output.end(), '\r'),
                              m_result.output.end());
        const std::string marker = "WARNING: CoreDump: Writing minidump to ";
        // Each "Writing minidump to" warning announces one dump, whose path runs to the end of
        // that line.
        for (size_t at = m_result.output.find(marker); at != std::string::npos;
             at = m_result.output.find(marker, at + 1)) {
            const size_t start = at + marker.size();
            m_dumps.push_back(m_result.output.substr(start, m_result.output.find('\n', start) - start));
        }
    }
    // Deletes each dump path collected from the output when the run goes.
    ~ProbeRun()
    {
        for (const auto& dump : m_dumps)
            DeleteFileA(dump.c_str());
    }
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;

    DWORD exitCode() const { return m_result.exitCode; }
    const std::string& output() const { return m_result.output; }
    const std::vector<std::string>& dumps() const { return m_dumps; }
    bool Has(const std::string& text) const { return output().find(text) != std::string::npos; }
    size_t Count(const std::string& text) const
    {
        size_t count = 0;
        // Each search restarts one character past the last match, so overlapping matches are
        // counted too.
        for (size_t at = output().find(text); at != std::string::npos; at = output().find(text, at + 1))
            count++;
        return count;
    }
    // The position of text, after the position of a line found before it.
    size_t Find(const std::string& text, size_t after = 0) const
    {
        const size_t at = output().find(text, after);
        EXPECT_NE(std::string::npos, at) << "missing: " << text << "\n" << output();
        // A missing text returns the output's end. A chain of Find calls then keeps going without
        // crashing, after the failure has been reported.
        return at == std::string::npos ? output().size() : at;
    }
    // Everything between two markers the probe printed.
    std::string Between(const std::string& from, const std::string& to) const
    {
        const size_t start = Find(from);
        // The result includes the from marker and stops just before the to marker.
        return output().substr(start, Find(to, start) - start);
    }

private:
    qzdcom::testing::ChildResult m_result;
    std::vector<std::string> m_dumps;
};

// A real minidump: the file starts with the dbghelp signature.
bool IsMinidump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char signature[4] = {};
    in.read(signature, 4);
    // A file shorter than four bytes fails the stream check and so is not a minidump.
    return in && std::string(signature, 4) == "MDMP";
}

} // namespace

TEST(PanicProcess, LogsDumpsAndExitsWithMinusOne)
{
    ProbeRun run(L"panic");
    // 0xFFFFFFFF is the exit code -1 as an unsigned DWORD.
    ASSERT_EQ(0xFFFFFFFFu, run.exitCode()) << run.output();
    const std::string message = "probe panic 42 in wmain\n";
    // In order: the message, the backtrace, the object counts, the dump, the
    // host's standard error, the last log line.
    size_t at = run.Find(message);
    at = run.Find("LOG: " + message, at);
    at = run.Find("LOG: backtrace[00] frame 0x", at);
    at = run.Find("WARNING: Win32 object usage: GDI ", at);
    at = run.Find("LOG: CoreDump_CoreDump: faking exception to get context\n", at);
    at = run.Find("WARNING: CoreDump: Writing minidump to ", at);
    at = run.Find("STDERR: " + message, at);
    run.Find("LOG: Exiting\n", at);
    ASSERT_EQ(1u, run.dumps().size());
    // The dump is named after the probe program, followed by a dash.
    EXPECT_NE(std::string::npos, run.dumps()[0].find("\\coredumpprobe-")) << run.dumps()[0];
    EXPECT_TRUE(IsMinidump(run.dumps()[0])) << run.dumps()[0];
    EXPECT_FALSE(run.Has("Panic loop"));
}

TEST(PanicProcess, WithoutCoreDumpOnPanicWritesNoDump)
{
    ProbeRun run(L"panic-nodump");
    EXPECT_EQ(0xFFFFFFFFu, run.exitCode()) << run.output();
    EXPECT_TRUE(run.dumps().empty()) << run.output();
    EXPECT_FALSE(run.Has("faking exception"));
    // The standard error line and the exit log still appear, in that order, with no dump.
    run.Find("LOG: Exiting\n", run.Find("STDERR: probe panic 42 in wmain\n"));
}

TEST(PanicProcess, PanicDuringPanicEndsWithOne)
{
    // The backtrace hook panics again: the second entry logs and leaves at once.
    ProbeRun run(L"panic-loop");
    EXPECT_EQ(1u, run.exitCode()) << run.output();
    size_t at = run.Find("LOG: first panic 1\n");
    at = run.Find("LOG: second panic 2\n", at);
    at = run.Find("LOG: Panic loop\n", at);
    // The loop message also goes out once without the LOG prefix, on a line of its own.
    run.Find("\nPanic loop\n", at);
    EXPECT_FALSE(run.Has("LOG: Exiting"));
    EXPECT_FALSE(run.Has("STDERR: first panic"));
}

TEST(ExceptionFilterProcess, LogsTheFaultDumpsAndLetsTheProcessEnd)
{
    ProbeRun run(L"fault");
    EXPECT_EQ(0xC0000005u, run.exitCode()) << run.output();
    size_t at = run.Find("WARNING: ----Win32 exception detected, exceptionCode 0xc0000005 "
                         "(access violation)----\n");
    // A write (1) to address 0.
    at = run.Find("rwFlags 0x00000001 badAddr 0000000000\n", at);
    at = run.Find("WARNING: rax 0x", at);
    at = run.Find("WARNING: rsi 0x", at);
    at = run.Find("WARNING: The following data was delivered with the exception:\n", at);
    // The exception's one parameter, 1, is listed as delivered data.
    at = run.Find("WARNING:  -- 0x00000001\n", at);
    at = run.Find("WARNING: CoreDump: Writing minidump to ", at);
    at = run.Find("LOGV120: backtrace[00] frame 0x", at);
    run.Find("STDERR: Exception 0xc0000005 (access violation) has occurred.\n", at);
    ASSERT_EQ(1u, run.dumps().size());
    EXPECT_TRUE(IsMinidump(run.dumps()[0])) << run.dumps()[0];
}

TEST(ExceptionFilterProcess, ReportNamesTheFaultingFunction)
{
    // The default lookup and the older one must both name the faulting function in the first frame
    // of the backtrace.
    for (const wchar_t* arguments : {L"fault", L"fault older"}) {
        SCOPED_TRACE(std::string(arguments, arguments + wcslen(arguments)));
        ProbeRun run(arguments);
        EXPECT_EQ(0xC0000005u, run.exitCode()) << run.output();
        const size_t at = run.Find("LOGV120: backtrace[00] frame 0x");
        const std::string line = run.output().substr(at, run.output().find('\n', at) - at);
        EXPECT_NE(std::string::npos, line.find(" CoreDumpProbeFault + ")) << line;
        EXPECT_NE(std::string::npos, line.find("coredumpprobe.exe base ")) << line;
    }
}

TEST(ExceptionFilterProcess, CountsEntriesPerThread)
{
    ProbeRun run(L"filter-loop");
    ASSERT_EQ(0u, run.exitCode()) << run.output();
    // Entry 1 reports in full with one dump. Entry 2 stops at the loop warning. Entry 3 reports
    // and backtraces but writes no dump. Entry 4 prints nothing. Only one dump is written in all.
    const std::string first = run.Between("ENTRY 1\n", "ENTRY 2\n");
    EXPECT_NE(std::string::npos, first.find("exceptionCode 0xc0000006 (disk error while paging)----"));
    EXPECT_NE(std::string::npos, first.find("Writing minidump to "));
    EXPECT_NE(std::string::npos, first.find("LOGV120: backtrace[00]"));
    EXPECT_NE(std::string::npos, first.find("LOG: Warning: the system was unable to load a page of memory; "
                                            "this can be caused by network problems or a failing hard disk "
                                            "drive.\n\n"));
    EXPECT_NE(std::string::npos, first.find("STDERR: Exception 0xc0000006 (disk error while paging) has occurred.\n"));
    EXPECT_EQ("ENTRY 2\nWARNING: Exception loop in CoreDumpExceptionFilter.  Giving up.\n",
              run.Between("ENTRY 2\n", "ENTRY 3\n"));
    const std::string third = run.Between("ENTRY 3\n", "ENTRY 4\n");
    EXPECT_NE(std::string::npos, third.find("exceptionCode 0xc0000006"));
    EXPECT_NE(std::string::npos, third.find("LOGV120: backtrace[00]"));
    EXPECT_EQ(std::string::npos, third.find("minidump"));
    EXPECT_EQ("ENTRY 4\n", run.Between("ENTRY 4\n", "ENTRY end\n"));
    EXPECT_EQ(1u, run.dumps().size());
}

TEST(CoreDumpProcess, FiveDumpsThenNoFreeName)
{
    ProbeRun run(L"dumps 6");
    ASSERT_EQ(0u, run.exitCode()) << run.output();
    // Five names exist, so a sixth dump finds none free and fails right after the warning.
    ASSERT_EQ(5u, run.dumps().size()) << run.output();
    for (int i = 0; i < 5; i++)
        run.Find("DUMP " + std::to_string(i) + " written\n");
    size_t at = run.Find("DUMP 4 written\n");
    at = run.Find("WARNING: CoreDump: No available minidump filename, quitting...\n", at);
    run.Find("DUMP 5 failed\n", at);
    for (const auto& dump : run.dumps())
        EXPECT_TRUE(IsMinidump(dump)) << dump;
}

TEST(CoreDumpProcess, BacktraceStopsAtThirtyTwoFrames)
{
    ProbeRun run(L"deep");  // 60 nested calls
    ASSERT_EQ(0u, run.exitCode()) << run.output();
    // Sixty nested calls still give exactly 32 backtrace lines, the last numbered 31.
    EXPECT_EQ(32u, run.Count("LOG: backtrace[")) << run.output();
    EXPECT_TRUE(run.Has("LOG: backtrace[31] frame "));
}

namespace {

// The backtrace line of text that names a function, or an empty text.
std::string LineNaming(const std::string& text, const std::string& function)
{
    for (size_t at = text.find("backtrace["); at != std::string::npos; at = text.find("backtrace[", at + 1)) {
        // A line with no newline after it runs to the end of the text.
        const std::string line = text.substr(at, text.find('\n', at) - at);
        if (line.find(function) != std::string::npos)
            return line;
    }
    return std::string();
}

} // namespace

TEST(CoreDumpProcess, StartsTheSymbolLibraryOnce)
{
    // A crash report (dump and backtrace), a panic (backtrace and dump), and
    // two backtraces in one process: one start of dbghelp's symbol handler,
    // which leaves the modules to be loaded as frames reach them.
    struct Case {
        const wchar_t* arguments;
        std::vector<std::pair<const char*, const char*>> reports;  // between these markers
        const char* function;
    };
    const Case kCases[] = {
        {L"fault", {{"", "STDERR: Exception "}}, " CoreDumpProbeFault + "},
        {L"panic", {{"", "LOG: Exiting\n"}}, " Panic_Fatal + "},
        {L"backtraces 2", {{"BACKTRACE 0\n", "BACKTRACE 1\n"}, {"BACKTRACE 1\n", "BACKTRACE end\n"}},
         " CoreDumpProbeBacktraces + "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        ProbeRun run(c.arguments);
        // Exactly one DBGHELP line per run, whichever path reached the symbol handler first.
        EXPECT_EQ(1u, run.Count("DBGHELP: ")) << run.output();
        EXPECT_TRUE(run.Has("DBGHELP: SymInitializeW invade 0\n")) << run.output();
        for (const auto& report : c.reports) {
            const std::string text = run.Between(report.first, report.second);
            // In each report, both the case's own function and wmain must be named with the probe
            // module.
            for (const char* function : {c.function, " wmain + "})
                EXPECT_NE(std::string::npos, LineNaming(text, function).find("coredumpprobe.exe base ")) << text;
        }
    }
}

TEST(CoreDumpProcess, ThreadsBacktracingAtOnceShareOneStart)
{
    // Eight threads released by one event take their first backtrace at
    // once: dbghelp is started once, each thread gets its lines, and the
    // process lives. The race does not show in every run.
    constexpr int kThreads = 8;
    // Up to five runs, stopping at the first failure, since a single run may not hit the race.
    for (int attempt = 0; attempt < 5 && !::testing::Test::HasFailure(); attempt++) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        ProbeRun run(L"threads " + std::to_wstring(kThreads));
        ASSERT_EQ(0u, run.exitCode()) << run.output();
        EXPECT_EQ(1u, run.Count("DBGHELP: ")) << run.output();
        for (int i = 0; i < kThreads; i++) {
            // Each thread's text runs from its own exit line to the next thread's exit line, or to
            // the end marker for the last thread.
            const std::string next = i + 1 < kThreads ? "THREAD " + std::to_string(i + 1) + " exit " : "THREADS end\n";
            const std::string text = run.Between("THREAD " + std::to_string(i) + " exit 0\n", next);
            EXPECT_NE(std::string::npos,
                      LineNaming(text, " CoreDumpProbeThreadBacktrace + ").find("coredumpprobe.exe base "))
                << text;
        }
    }
}

TEST(CoreDumpProcess, PsapiIsLoadedOnce)
{
    // Three module lists in one process: a psapi that lacks a function is
    // warned of once and lists nothing; a whole one lists every time.
    struct Case {
        const wchar_t* arguments;
        size_t warnings;
        size_t lists;
    };
    const Case kCases[] = {
        {L"modules 3 hidden", 1, 0},
        {L"modules 3", 0, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        ProbeRun run(c.arguments);
        ASSERT_EQ(0u, run.exitCode()) << run.output();
        EXPECT_EQ(c.warnings, run.Count("WARNING: ")) << run.output();
        EXPECT_EQ(c.warnings, run.Count("WARNING: CoreDump: Failed to resolve psapi.dll symbols. No module list.----\n"))
            << run.output();
        EXPECT_EQ(c.lists, run.Count("LOG: Printing loaded objects\n")) << run.output();
        // The end marker must follow the third list's marker, MODULES 2, whether the module lists
        // were printed or not.
        run.Find("MODULES end\n", run.Find("MODULES 2\n"));
    }
}

TEST(CoreDumpProcess, NoBacktraceWithoutDumpNames)
{
    // A dump from a program path that does not fit MAX_PATH could not prepare
    // the dump names; the same run from where it is installed shows the lines.
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "after a dump from a deep path" : "as installed");
        ProbeRun run(deep ? L"backtraces 1 deep" : L"backtraces 1");
        EXPECT_EQ(0u, run.exitCode()) << run.output();
        EXPECT_EQ(deep, run.Has("DUMP failed\n")) << run.output();
        EXPECT_TRUE(run.Has("BACKTRACE end\n")) << run.output();
        // The deep run's dump fails, and the backtrace that follows then prints no line, though
        // the probe still reaches its end marker.
        EXPECT_EQ(deep ? 0u : 1u, run.Count("backtrace[00] ")) << run.output();
    }
}

TEST(CoreDumpProcess, AReportEndsWhileTheLockIsHeldByAThreadWaitingForTheCrashedOne)
{
    // Another thread is inside the library's lock (walking its stack, or
    // writing a dump) and waits for a lock that the crashing thread holds:
    // the report waits for the library's lock only a bounded time, then
    // writes its dump and backtrace without it and the process ends.
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* backtraceLine;
    };
    const Case kCases[] = {
        {L"stuck walker heap", 0xC0000005u, "LOGV120: backtrace[00] "},
        {L"stuck walker loader", 0xC0000005u, "LOGV120: backtrace[00] "},
        {L"stuck walker log", 0xC0000005u, "LOGV120: backtrace[00] "},
        {L"stuck dumper log", 0xC0000005u, "LOGV120: backtrace[00] "},
        {L"stuck dumper heap", 0xC0000005u, "LOGV120: backtrace[00] "},
        {L"stuck walker heap panic", 0xFFFFFFFFu, "LOG: backtrace[00] "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        ProbeRun run(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode()) << run.output();
        EXPECT_FALSE(run.Has("WATCHDOG")) << run.output();
        // Only output from CRASHING on is checked, so lines printed before the crash cannot
        // satisfy the expectations.
        const std::string report = run.output().substr(run.Find("CRASHING\n"));
        EXPECT_NE(std::string::npos, report.find(c.backtraceLine)) << report;
        EXPECT_NE(std::string::npos,
                  report.find("WARNING: CoreDump: another thread held the dump lock for over 2000 ms; "
                              "this report went on without it\n"))
            << report;
        const std::string marker = "WARNING: CoreDump: Writing minidump to ";
        const size_t at = report.find(marker);
        EXPECT_NE(std::string::npos, at) << report;
        if (at != std::string::npos) {
            const size_t start = at + marker.size();
            // The dump written without the lock must still start with the minidump signature.
            EXPECT_TRUE(IsMinidump(report.substr(start, report.find('\n', start) - start))) << report;
        }
    }
}
