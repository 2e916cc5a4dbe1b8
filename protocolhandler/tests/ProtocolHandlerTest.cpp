// The protocol handler DLL as the browser engine meets it: loaded and asked
// for its class through DllGetClassObject, its Start called with the
// redirect URL, and a stand-in helper program that records how it was
// started.
#include "protocolhandler/ProtocolHandlerIds.h"

#include "common/ComModule.h"
#include "common/ComPtr.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"
#include "common/testing/NewLogFiles.h"
#include "common/testing/SavedRegValue.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <urlmon.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using protocolhandler::kClsidHttpHandler;
using qzdcom::ComPtr;
using qzdcom::StringUtil;
using qzdcom::UniqueHandle;

// How long StartHelper waits, 30 s, for the recorder to set the event before it treats the start
// as having launched nothing.
constexpr DWORD kStartWaitMs = 30000;
// How long a refused Start is given to show a process it should not have started.
constexpr DWORD kNoStartWaitMs = 3000;

// The folder of the running test program, meaning its path cut at the last backslash:
// C:\bin\tests.exe gives C:\bin. The handler DLL and argsrecorder.exe are looked for beside it.
std::wstring BinFolder()
{
    std::wstring path;
    qzdcom::Path::GetModulePath(nullptr, &path);
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring HandlerPath()
{
    return BinFolder() + L"\\zov-desktop-protocolhandler.dll";
}

// Splits at each '\n' and drops any text after the last one, so the recorder's trailing newline
// adds no empty element: "a\nb\n" gives {"a","b"}, but "a\nb" gives only {"a"}.
std::vector<std::wstring> Lines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The DLL loaded as COM loads an in-process server.
class LoadedHandler {
public:
    // Loads the DLL by full path, as COM would load the registered in-process server, without
    // going through the registry. The object is declared after m_com in the fixture, so it is
    // destroyed before m_com.
    LoadedHandler() : m_dll(LoadLibraryW(HandlerPath().c_str())) {}

    bool valid() const { return m_dll.valid(); }
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const
    {
        using Fn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        return Export<Fn>("DllGetClassObject")(clsid, iid, object);
    }
    HRESULT CanUnloadNow() const { return Export<HRESULT(WINAPI*)()>("DllCanUnloadNow")(); }
    HRESULT RegisterServer() const { return Export<HRESULT(WINAPI*)()>("DllRegisterServer")(); }
    HRESULT UnregisterServer() const { return Export<HRESULT(WINAPI*)()>("DllUnregisterServer")(); }

    // Goes the COM way: class object first, then an instance. If either step fails, the returned
    // pointer is empty. The factory is released on return, so afterwards only the returned handler
    // refers to the DLL.
    ComPtr<IInternetProtocol> Create() const
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IInternetProtocol> handler;
        if (SUCCEEDED(GetClassObject(kClsidHttpHandler, IID_IClassFactory, reinterpret_cast<void**>(factory.receive()))))
            factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(handler.receive()));
        return handler;
    }

private:
    template <typename Fn>
    Fn Export(const char* name) const
    {
        // GetProcAddress returns a FARPROC, which is cast through void* to the exact function type
        // the caller names.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_dll.get(), name)));
    }

    qzdcom::UniqueModule m_dll;
};

// A fresh fixture per test: a loaded DLL, a temporary folder holding a copy of the recorder, saved
// registry values, and an auto-reset event that the recorder sets once it has written its record.
class ProtocolHandlerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A failed LoadLibraryW leaves its reason in GetLastError, which is printed with the
        // failure.
        ASSERT_TRUE(m_handler.valid()) << GetLastError();
        ASSERT_TRUE(m_started.valid());
        // A helper under a folder with blanks, as under the program-files folder.
        const std::wstring folder = m_dir / L"Program Files (test)";
        // The result is not checked because SetUp runs again for each case of RefusedStarts, and
        // by then the folder already exists.
        CreateDirectoryW(folder.c_str(), nullptr);
        m_helper = folder + L"\\sign in helper.exe";
        // FALSE lets a repeated SetUp overwrite the copy, and also puts it back after a case has
        // deleted it.
        ASSERT_TRUE(CopyFileW((BinFolder() + L"\\argsrecorder.exe").c_str(), m_helper.c_str(), FALSE));
        // Points the handler at the copy through OAuthHelperExePath under HKLM, so the test needs
        // write access there.
        ASSERT_TRUE(m_helperValue.SetString(m_helper));
        // A level at which the DEBUG lines, such as "Install path key", are written, since
        // TwoRedirects looks for them.
        SetLogLevel(5);
        // The recorder learns from these two variables which file to write and which event to set.
        SetEnvironmentVariableW(L"ARGS_RECORDER_FILE", m_record.c_str());
        SetEnvironmentVariableW(L"ARGS_RECORDER_EVENT", m_eventName.c_str());
    }
    void TearDown() override
    {
        // Passing null removes the variables, so they do not carry over to later tests in this
        // process.
        SetEnvironmentVariableW(L"ARGS_RECORDER_FILE", nullptr);
        SetEnvironmentVariableW(L"ARGS_RECORDER_EVENT", nullptr);
    }

    // A negative level deletes the value instead of writing one, which leaves the handler at its
    // level for a missing value.
    void SetLogLevel(int level)
    {
        if (level < 0)
            RegDeleteKeyValueW(HKEY_CURRENT_USER, qzdcom::kProductKeyPath, L"LogLevel");
        else
            m_logLevel.SetDword(static_cast<DWORD>(level));
    }

    // Start with url on a new handler; the recorder's lines (the command
    // line, then each argument) when a helper ran, else nothing.
    std::vector<std::wstring> StartHelper(const std::wstring& url, DWORD waitMs = kStartWaitMs)
    {
        // Deleting the old record means the lines read afterwards can only come from this start.
        DeleteFileW(m_record.c_str());
        ComPtr<IInternetProtocol> handler = m_handler.Create();
        EXPECT_TRUE(handler.valid());
        if (!handler.valid())
            return {};
        // Start must answer S_OK even when it refuses; the refused-start cases rely on this.
        EXPECT_EQ(S_OK, handler->Start(url.c_str(), nullptr, nullptr, 0, 0));
        // The event is auto-reset, so one SetEvent releases this wait only once and the next start
        // waits afresh. A timeout returns an empty vector, which is what a refused start is
        // expected to give.
        if (WaitForSingleObject(m_started.get(), waitMs) != WAIT_OBJECT_0)
            return {};
        return Lines(qzdcom::testing::ReadUtf16File(m_record));
    }

    qzdcom::ComInit m_com;
    LoadedHandler m_handler;
    qzdcom::testing::TempDir m_dir;
    qzdcom::testing::SavedRegValue m_helperValue{HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath, L"OAuthHelperExePath"};
    qzdcom::testing::SavedRegValue m_logLevel{HKEY_CURRENT_USER, qzdcom::kProductKeyPath, L"LogLevel"};
    std::wstring m_helper;
    // Built from m_dir, which works only because m_dir is declared above it, since members are
    // initialised in declaration order. The same holds for m_eventName before m_started.
    std::wstring m_record = m_dir / L"arguments.txt";
    // A GUID makes the name unique to this fixture, so two runs at once cannot set each other's
    // event.
    std::wstring m_eventName = L"Local\\DovuzorArgsRecorder-" + qzdcom::CreateGuidString(false);
    UniqueHandle m_started{CreateEventW(nullptr, FALSE, FALSE, m_eventName.c_str())};
};

// Checks the COM contract: the class object for one CLSID only, no aggregation, and the DLL pinned
// while an object lives. Every method answers at once without blocking.
TEST_F(ProtocolHandlerTest, ServesOnlyItsClassAndAnswersTheBrowserAtOnce)
{
    // No object exists yet, so the DLL must already be unloadable.
    ASSERT_EQ(S_OK, m_handler.CanUnloadNow());
    // A CLSID that differs from kClsidHttpHandler only in its last byte.
    const CLSID other = {0x832d364c, 0x252b, 0x4120, {0xb6, 0x52, 0x41, 0x05, 0x37, 0x9a, 0x69, 0x5d}};
    // Preset to a non-null value so the test can see that the failing call writes null into it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_handler.GetClassObject(other, IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, m_handler.GetClassObject(kClsidHttpHandler, IID_IClassFactory,
        reinterpret_cast<void**>(factory.receive())));
    ComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(outer.receive())));
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown, &aggregated));
    EXPECT_EQ(nullptr, aggregated);
    // Releasing outer here, and the factory at 194, leaves the handler as the only object whose
    // life can explain the S_FALSE.
    outer.reset();

    ComPtr<IInternetProtocol> handler = m_handler.Create();
    ASSERT_TRUE(handler.valid());
    factory.reset();
    EXPECT_EQ(S_FALSE, m_handler.CanUnloadNow()) << "a live handler holds the DLL";

    struct Interface {
        const char* name;
        const IID* iid;
        HRESULT result;
    };
    const Interface kInterfaces[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"IInternetProtocolRoot", &IID_IInternetProtocolRoot, S_OK},
        {"IInternetProtocol", &IID_IInternetProtocol, S_OK},
        {"IInternetProtocolInfo", &IID_IInternetProtocolInfo, E_NOINTERFACE},
        {"IDispatch", &IID_IDispatch, E_NOINTERFACE},
    };
    for (const auto& c : kInterfaces) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> answered;
        EXPECT_EQ(c.result, handler->QueryInterface(*c.iid, reinterpret_cast<void**>(answered.receive())));
        EXPECT_EQ(c.result == S_OK, answered.valid());
    }

    BYTE buffer[4] = {1, 2, 3, 4};
    ULONG read = 7;
    LARGE_INTEGER move = {};
    struct Method {
        const char* name;
        HRESULT result;
        HRESULT expected;
    };
    // Each method is called while the array is built, in the order listed, so Terminate runs last,
    // after Read and Seek.
    const Method kMethods[] = {
        {"Continue", handler->Continue(nullptr), S_OK},
        {"Abort", handler->Abort(E_FAIL, 0), S_OK},
        {"Suspend", handler->Suspend(), E_NOTIMPL},
        {"Resume", handler->Resume(), E_NOTIMPL},
        {"Read", handler->Read(buffer, sizeof(buffer), &read), E_NOTIMPL},
        {"Seek", handler->Seek(move, 0, nullptr), S_OK},
        {"LockRequest", handler->LockRequest(0), S_OK},
        {"UnlockRequest", handler->UnlockRequest(), S_OK},
        {"Terminate", handler->Terminate(0), S_OK},
    };
    for (const auto& c : kMethods) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.result);
    }
    // buffer and read were preset to 1..4 and 7, so unchanged values show that Read wrote nothing.
    EXPECT_EQ(1, buffer[0]);
    EXPECT_EQ(7u, read) << "Read writes nothing";

    handler.reset();
    // Once the last handler is released, the DLL must again report that it can unload.
    EXPECT_EQ(S_OK, m_handler.CanUnloadNow());
}

// RegisterServer writes only the type library under HKLM; the class key is left for the installer
// to write.
TEST_F(ProtocolHandlerTest, RegistersItsTypeLibraryAndNothingElse)
{
    const std::wstring lib = L"Software\\Classes\\TypeLib\\"
        + qzdcom::GuidToRegistryString(protocolhandler::kLibidProtocolHandler) + L"\\1.0";
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + qzdcom::GuidToRegistryString(kClsidHttpHandler);
    ASSERT_EQ(S_OK, m_handler.RegisterServer());
    wchar_t path[MAX_PATH] = {};
    // RegGetValueW takes and returns the size in bytes, not in characters.
    DWORD size = sizeof(path);
    // 409 is hexadecimal for LCID 1033, which matches attributes->lcid below. win64 is the key for
    // a 64-bit library.
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, (lib + L"\\409\\win64").c_str(), L"", RRF_RT_REG_SZ,
        nullptr, path, &size));
    EXPECT_EQ(0, _wcsicmp(HandlerPath().c_str(), path)) << StringUtil::WideToUtf8(path);
    qzdcom::UniqueRegKey key;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, key.receive()));

    // The library as the installer's registration and the browser engine see it.
    ComPtr<ITypeLib> library;
    // REGKIND_NONE reads the library out of the DLL's resources without registering it again.
    ASSERT_EQ(S_OK, LoadTypeLibEx(HandlerPath().c_str(), REGKIND_NONE, library.receive()));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"HVPPROTOCOLHANDLERLib", name);
    SysFreeString(name);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&attributes));
    EXPECT_EQ(1033u, attributes->lcid);
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    library->ReleaseTLibAttr(attributes);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(kClsidHttpHandler, coclass.receive()));
    BSTR help = nullptr;
    // name is reused here after its earlier SysFreeString.
    coclass->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr);
    EXPECT_STREQ(L"HttpHandler", name);
    EXPECT_STREQ(L"HttpHandler Class", help);
    SysFreeString(name);
    SysFreeString(help);

    ASSERT_EQ(S_OK, m_handler.UnregisterServer());
    // Unregistering must remove the whole 1.0 key.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, lib.c_str(), 0, KEY_READ, key.receive()));
}

TEST_F(ProtocolHandlerTest, StartHandsTheWholeUrlToTheHelperInItsOwnProcess)
{
    // Each URL must reach the helper as one unchanged argument. Spaces need the quotes.
    // Backslashes before the closing quote need doubling, since CommandLineToArgvW reads 2n of
    // them before a quote as n: "two\\\\" quoted undoubled would end in \\", reading as a single
    // backslash and a literal quote.
    const wchar_t* const kUrls[] = {
        L"vorederaru://oauth2?code=c0de&activation_code=YWJj&state=5ta7e",
        L"vorederaru://oauth2?error=access_denied&error_description=The%20user%20cancelled",
        L"vorederaru://oauth2",
        L"vorederaru://oauth2?code=a b&state=ends in a backslash\\",
        L"vorederaru://oauth2?state=two\\\\",
    };
    for (const wchar_t* url : kUrls) {
        SCOPED_TRACE(StringUtil::WideToUtf8(url));
        const std::vector<std::wstring> lines = StartHelper(url);
        // Three lines: the whole command line, then argv[0], which is the helper's path, then
        // argv[1], which is the URL.
        ASSERT_EQ(3u, lines.size()) << "the helper ran with one argument";
        // The helper's path, which contains blanks, must come first, quoted and followed by one
        // space.
        EXPECT_EQ(0u, lines[0].find(L"\"" + m_helper + L"\" ")) << StringUtil::WideToUtf8(lines[0]);
        EXPECT_EQ(m_helper, lines[1]);
        EXPECT_EQ(url, lines[2]);
    }
}

TEST_F(ProtocolHandlerTest, TwoRedirectsStartTwoHelpersWithALogEachAndNoQueryInIt)
{
    // Collects the log files named after "protocolhandler" that appear from here on.
    qzdcom::testing::NewLogFiles logs(L"protocolhandler");
    const std::wstring first = L"vorederaru://oauth2?code=f1rstc0de&activation_code=f1rstact&state=f1rststate";
    const std::wstring second = L"vorederaru://oauth2?code=s3condc0de&activation_code=s3condact&state=s3condstate";
    EXPECT_EQ(3u, StartHelper(first).size());
    // A new log file each second at most, or a numbered one.
    EXPECT_EQ(3u, StartHelper(second).size());
    const std::vector<std::wstring> texts = logs.Texts();
    ASSERT_EQ(2u, texts.size());
    for (const std::wstring& text : texts) {
        EXPECT_NE(std::wstring::npos, text.find(L"Launching command line: \"" + m_helper + L"\" \"vorederaru://oauth2"))
            << StringUtil::WideToUtf8(text);
        EXPECT_NE(std::wstring::npos, text.find(L"Install path key = SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop"));
        for (const wchar_t* secret : {L"c0de", L"act", L"state", L"?"}) {
            SCOPED_TRACE(StringUtil::WideToUtf8(secret));
            EXPECT_EQ(std::wstring::npos, text.find(secret));
        }
    }
}

// Every refusal must launch nothing, answer S_OK, and write a matching ERROR line. Without a
// LogLevel, the DEBUG lines and the URL's query must stay out of the log.
TEST_F(ProtocolHandlerTest, RefusedStartsStartNothingAndStillAnswerSuccess)
{
    struct Case {
        const char* name;
        const wchar_t* url;
        std::function<void(ProtocolHandlerTest*)> arrange;
        const wchar_t* logged;
    };
    const Case kCases[] = {
        {"a double quote in the URL", L"vorederaru://oauth2?code=x\" \"--other&state=y", nullptr,
            L"Refusing a redirect URL that holds a double quote"},
        {"no helper path",
            L"vorederaru://oauth2?code=x&state=y",
            [](ProtocolHandlerTest*) {
                RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath, L"OAuthHelperExePath");
            },
            L"Failed to get value for OAuthHelperExePath: "},
        {"a helper path of another type",
            L"vorederaru://oauth2?code=x&state=y",
            [](ProtocolHandlerTest* test) {
                // A REG_EXPAND_SZ value holding the same path must be refused like a missing one.
                RegSetKeyValueW(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath, L"OAuthHelperExePath", REG_EXPAND_SZ,
                    test->m_helper.c_str(), static_cast<DWORD>((test->m_helper.size() + 1) * sizeof(wchar_t)));
            },
            L"Failed to get value for OAuthHelperExePath: "},
        {"no helper program",
            L"vorederaru://oauth2?code=x&state=y",
            [](ProtocolHandlerTest* test) { DeleteFileW(test->m_helper.c_str()); },
            L"Failed to launch command line \""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case runs SetUp again, to put back the helper copy and the registry value that the
        // previous case removed or changed.
        SetUp();
        // Only the ERROR lines without a LogLevel.
        SetLogLevel(-1);
        if (c.arrange)
            c.arrange(this);
        qzdcom::testing::NewLogFiles logs(L"protocolhandler");
        // The short wait is enough, since no event is expected; a successful wait would mean a
        // helper was started.
        EXPECT_TRUE(StartHelper(c.url, kNoStartWaitMs).empty());
        const std::wstring text = logs.Text();
        EXPECT_NE(std::wstring::npos, text.find(c.logged)) << StringUtil::WideToUtf8(text);
        EXPECT_EQ(std::wstring::npos, text.find(L"Install path key")) << "DEBUG lines stay out";
        EXPECT_EQ(std::wstring::npos, text.find(L"code=x"));
    }
}

} // namespace
