/*
 * Tests Status, a value holding a code, a detail, two argument inserts and an OS error number, and
 * its two renderings: GetMessageText for users and ToString for logs. The message text is the
 * code's text with its inserts filled, then the detail or, without one, the system text for the
 * error number. The log text prefixes the code's name and appends the error number in hex. Other
 * tests pin every code's number and name, guard lookups of codes outside the table, check where
 * the text library is loaded from, and render from two threads at once.
 */
#include "common/Status.h"

#include "common/Module.h"
#include "common/Util.h"
#include "common/testing/ChildProcess.h"
#include "common/testing/StatusText.h"
#include "common/testing/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Status, OnlySuccessIsSuccess)
{
    EXPECT_TRUE(Status::Success().IsSuccess());
    EXPECT_FALSE(Status::Error().IsSuccess());
    // A default-made status counts as failure. So does every code other than SC_SUCCESS, including
    // a non-error one like SC_ROZ_NOT_MODIFIED.
    EXPECT_FALSE(Status().IsSuccess());
    EXPECT_FALSE(Status(SC_ROZ_NOT_MODIFIED).IsSuccess());
}

TEST(Status, DefaultIsUnknownErrorWithNothingElse)
{
    const Status status;
    EXPECT_EQ(SC_UNKNOWN_ERROR, status.code);
    EXPECT_TRUE(status.detail.empty());
    EXPECT_TRUE(status.argument1.empty());
    EXPECT_TRUE(status.argument2.empty());
    EXPECT_EQ(0u, status.osError);
}

TEST(Status, ErrorNumberConstructorTakesTheSystemText)
{
    // The two-argument constructor fills the detail from the system's text for the number.
    const Status status(SC_FILE_READ_ERROR, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qzdcom::Util::GetErrorText(ERROR_FILE_NOT_FOUND), status.detail);
    EXPECT_FALSE(status.detail.empty());
}

TEST(Status, TextsCombineDetailAndErrorNumber)
{
    const std::wstring message = L"The registry item was not found";
    const std::wstring errorText = qzdcom::Util::GetErrorText(2);
    ASSERT_FALSE(errorText.empty());
    struct Case {
        const wchar_t* detail;
        uint32_t osError;
        std::wstring messageText;
        std::wstring logText;
    };
    // In row two, an empty detail and error 2 give message + ": " + errorText, and the log text
    // adds " (0x00000002)". A given detail replaces the system text in the message text, while the
    // log text still shows the number.
    const Case kCases[] = {
        {L"", 0, message, L"SC_REGISTRY_ITEM_NOT_FOUND: " + message},
        {L"", 2, message + L": " + errorText, L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": " + errorText + L" (0x00000002)"},
        {L"D", 0, message + L": D", L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": D"},
        {L"D", 2, message + L": D", L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": D (0x00000002)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.osError);
        // None of the expected texts contain KEY, so this code's text uses no argument insert.
        const Status status(SC_REGISTRY_ITEM_NOT_FOUND, c.detail, L"KEY", L"", c.osError);
        EXPECT_EQ(c.messageText, status.GetMessageText());
        EXPECT_EQ(c.logText, status.ToString());
    }
}

TEST(Status, ArgumentsFillTheirInserts)
{
    const Status status = Status::WithArguments(SC_FILE_COPY_ERROR_X, L"ARGUMENT1", L"ARGUMENT2");
    // The two arguments fill the code text's inserts in order.
    EXPECT_EQ(L"The file ARGUMENT1 could not be copied to ARGUMENT2", status.GetMessageText());
}

// Wine's WinHTTP has no texts for its errors: such an error adds nothing to
// the message text, and the log text still names its number.
TEST(Status, AnErrorWithoutATextLeavesNoEmptyTail)
{
    // The test first asserts that this number has no system text, so what follows checks the
    // rendering rather than the lookup.
    const uint32_t kNoText = 0x20001234u;
    ASSERT_TRUE(qzdcom::Util::GetErrorText(kNoText).empty());
    const Status status = Status::WithError(SC_HTTP_DATA_WRITE_ERROR, kNoText, L"https://server.example/a");
    // Neither ": " nor an empty tail follows the code's text; only the log text names the number.
    EXPECT_EQ(L"Writing data to https://server.example/a failed", status.GetMessageText());
    EXPECT_EQ(L"SC_HTTP_DATA_WRITE_ERROR: Writing data to https://server.example/a failed (0x20001234)",
        status.ToString());
}

// The registry's statuses carry the code alone, and a resource's status
// reaches the plug-ins without its inserts: their texts read whole as they are.
TEST(Status, TextsOfStatusesMadeWithoutInsertsReadWhole)
{
    const StatusCode kCodes[] = {SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, SC_REGISTRY_ITEM_NOT_FOUND,
        SC_REGISTRY_KEY_OPEN_ERROR, SC_REGISTRY_TYPE_MISMATCH, SC_REGISTRY_VALUE_DELETE_ERROR,
        SC_REGISTRY_VALUE_READ_ERROR, SC_REGISTRY_VALUE_WRITE_ERROR, SC_RESOURCE_ALREADY_INSTALLED,
        SC_RESOURCE_FILE_NOT_INSTALLED, SC_RESOURCE_INSTALL_FAILED, SC_RESOURCE_IN_USE, SC_RESOURCE_NOT_INSTALLED,
        SC_RESOURCE_UNINSTALL_FAILED};
    for (const StatusCode code : kCodes) {
        SCOPED_TRACE(StatusCodeName(code));
        // Each listed code, given only a detail, must pass the helper's check with that detail as
        // the one expected name.
        EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(Status::WithDetail(code, L"detail"), {L"detail"}));
    }
}

// A system text whose insert names the file ("Bad EXE format for %1.")
// names the status's program there, as the detail or as the error's text;
// without a program its insert is left out.
TEST(Status, TheSystemTextsInsertNamesTheStatusesProgram)
{
    const std::wstring program = L"C:\\Apps\\bad.exe";
    struct Case {
        const char* label;
        Status status;
        bool named;
    };
    // The program path can arrive as the error's subject or as the first argument. The bare
    // error-number status has no program, so its insert is dropped.
    const Case kCases[] = {
        {"with the error", Status::WithError(SC_PROCESS_CREATE_ERROR, ERROR_BAD_EXE_FORMAT, program), true},
        {"with the argument", Status::WithArgument(SC_PROCESS_CREATE_ERROR, program, ERROR_BAD_EXE_FORMAT), true},
        {"error number only", Status(SC_PROCESS_CREATE_ERROR, ERROR_BAD_EXE_FORMAT), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::wstring text = c.status.GetMessageText();
        // No raw insert may survive in any case.
        EXPECT_EQ(std::wstring::npos, text.find(L'%')) << qzdcom::StringUtil::WideToUtf8(text);
        if (c.named) {
            EXPECT_TRUE(qzdcom::testing::NamesWithoutBlanks(c.status, {program}));
            // Different first and last positions mean the path appears at least twice: once from
            // the code's text and once in the filled system text.
            EXPECT_NE(text.find(program), text.rfind(program)) << "named by the code's text and the system's";
        }
    }
}

TEST(Status, ErrorNumberIsShownUnsignedWithEightDigits)
{
    struct Case {
        uint32_t osError;
        const wchar_t* suffix;
    };
    // 12002 is 0x2ee2, padded to eight lowercase digits. 0x80070005 shows that the number is
    // printed unsigned, not as a negative value.
    const Case kCases[] = {{5, L" (0x00000005)"}, {0x80070005u, L" (0x80070005)"}, {12002, L" (0x00002ee2)"}};
    for (const auto& c : kCases) {
        const std::wstring text = Status(SC_ERROR, L"d", L"", L"", c.osError).ToString();
        // Guards substr against a text shorter than the suffix.
        ASSERT_GE(text.size(), wcslen(c.suffix));
        EXPECT_EQ(c.suffix, text.substr(text.size() - wcslen(c.suffix)));
    }
}

// The numbers travel between programs and index the message texts: each
// code keeps its number and its name.
TEST(Status, EveryCodeKeepsItsNumberAndName)
{
    struct Case {
        int32_t number;
        StatusCode code;
        const wchar_t* name;
    };
    const Case kCases[] = {
        {0, SC_SUCCESS, L"SC_SUCCESS"},
        {1, SC_ERROR, L"SC_ERROR"},
        {2, SC_UNKNOWN_ERROR, L"SC_UNKNOWN_ERROR"},
        {3, SC_NOT_IMPLEMENTED, L"SC_NOT_IMPLEMENTED"},
        {4, SC_AUDIT_EVENT_UNKNOWN, L"SC_AUDIT_EVENT_UNKNOWN"},
        {5, SC_AUDIT_LOG_FAILED, L"SC_AUDIT_LOG_FAILED"},
        {6, SC_AUTHORIZE_REQUEST_INVALID, L"SC_AUTHORIZE_REQUEST_INVALID"},
        {7, SC_DIRECTORY_CREATE_ERROR, L"SC_DIRECTORY_CREATE_ERROR"},
        {8, SC_DIRECTORY_DELETE_ERROR, L"SC_DIRECTORY_DELETE_ERROR"},
        {9, SC_DIRECTORY_LIST_ERROR, L"SC_DIRECTORY_LIST_ERROR"},
        {10, SC_DIRECTORY_NOT_EMPTY, L"SC_DIRECTORY_NOT_EMPTY"},
        {11, SC_FILE_COPY_ACCESS_DENIED, L"SC_FILE_COPY_ACCESS_DENIED"},
        {12, SC_FILE_COPY_ERROR_X, L"SC_FILE_COPY_ERROR_X"},
        {13, SC_FILE_DELETE_ERROR_X, L"SC_FILE_DELETE_ERROR_X"},
        {14, SC_FILE_READ_ERROR, L"SC_FILE_READ_ERROR"},
        {15, SC_FILE_RENAME_ERROR, L"SC_FILE_RENAME_ERROR"},
        {16, SC_FILE_TEMP_FILE_ERROR, L"SC_FILE_TEMP_FILE_ERROR"},
        {17, SC_FILE_WRITE_ERROR, L"SC_FILE_WRITE_ERROR"},
        {18, SC_RAZOZEV_ALREADY_LOGGED_IN, L"SC_RAZOZEV_ALREADY_LOGGED_IN"},
        {19, SC_RAZOZEV_NO_SERVER, L"SC_RAZOZEV_NO_SERVER"},
        {20, SC_RAZOZEV_NO_USER_SESSION, L"SC_RAZOZEV_NO_USER_SESSION"},
        {21, SC_RAZOZEV_OAUTH2_CLIENT_ACTIVATION_FAILED, L"SC_RAZOZEV_OAUTH2_CLIENT_ACTIVATION_FAILED"},
        {22, SC_RAZOZEV_OAUTH2_LOGIN_FAILURE, L"SC_RAZOZEV_OAUTH2_LOGIN_FAILURE"},
        {23, SC_RAZOZEV_OAUTH2_TOKEN_REFRESH_FAILED, L"SC_RAZOZEV_OAUTH2_TOKEN_REFRESH_FAILED"},
        {24, SC_RAZOZEV_SERVER_UNREACHABLE, L"SC_RAZOZEV_SERVER_UNREACHABLE"},
        {25, SC_HTTP_CONNECT_ERROR, L"SC_HTTP_CONNECT_ERROR"},
        {26, SC_HTTP_DATA_READ_ERROR, L"SC_HTTP_DATA_READ_ERROR"},
        {27, SC_HTTP_DATA_WRITE_ERROR, L"SC_HTTP_DATA_WRITE_ERROR"},
        {28, SC_HTTP_DOWNLOAD_URL_MISSING, L"SC_HTTP_DOWNLOAD_URL_MISSING"},
        {29, SC_HTTP_INTERNAL_ERROR, L"SC_HTTP_INTERNAL_ERROR"},
        {30, SC_HTTP_INVALID_URL, L"SC_HTTP_INVALID_URL"},
        {31, SC_HTTP_NOT_AVAILABLE, L"SC_HTTP_NOT_AVAILABLE"},
        {32, SC_HTTP_RESPONSE_CODE, L"SC_HTTP_RESPONSE_CODE"},
        {33, SC_HTTP_RESPONSE_HEADERS_ERROR, L"SC_HTTP_RESPONSE_HEADERS_ERROR"},
        {34, SC_HTTP_UNKNOWN_SCHEME, L"SC_HTTP_UNKNOWN_SCHEME"},
        {35, SC_HTTP_WRONG_CONTENT_TYPE, L"SC_HTTP_WRONG_CONTENT_TYPE"},
        {36, SC_ROZ_ACCESS_TOKEN_EXPIRED, L"SC_ROZ_ACCESS_TOKEN_EXPIRED"},
        {37, SC_ROZ_BAD_LANDING, L"SC_ROZ_BAD_LANDING"},
        {38, SC_ROZ_BAD_REQUEST, L"SC_ROZ_BAD_REQUEST"},
        {39, SC_ROZ_CONFLICT, L"SC_ROZ_CONFLICT"},
        {40, SC_ROZ_FORBIDDEN, L"SC_ROZ_FORBIDDEN"},
        {41, SC_ROZ_INTERNAL_SERVER_ERROR, L"SC_ROZ_INTERNAL_SERVER_ERROR"},
        {42, SC_ROZ_INVALID_SIGNATURE, L"SC_ROZ_INVALID_SIGNATURE"},
        {43, SC_ROZ_NOT_ACCEPTABLE, L"SC_ROZ_NOT_ACCEPTABLE"},
        {44, SC_ROZ_NOT_ALLOWED, L"SC_ROZ_NOT_ALLOWED"},
        {45, SC_ROZ_NOT_FOUND, L"SC_ROZ_NOT_FOUND"},
        {46, SC_ROZ_NOT_MODIFIED, L"SC_ROZ_NOT_MODIFIED"},
        {47, SC_ROZ_NO_TOKEN, L"SC_ROZ_NO_TOKEN"},
        {48, SC_ROZ_REFRESH_TOKEN_EXPIRED, L"SC_ROZ_REFRESH_TOKEN_EXPIRED"},
        {49, SC_ROZ_UNAUTHORIZED, L"SC_ROZ_UNAUTHORIZED"},
        {50, SC_INSTALL_MODE_INVALID, L"SC_INSTALL_MODE_INVALID"},
        {51, SC_LAUNCH_CLIENT_IS_BUSY, L"SC_LAUNCH_CLIENT_IS_BUSY"},
        {52, SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED, L"SC_LAUNCH_OFFLINE_GRACE_PERIOD_EXPIRED"},
        {53, SC_LAUNCH_REQUEST_INVALID, L"SC_LAUNCH_REQUEST_INVALID"},
        {54, SC_MODULE_LAUNCH_UNSUPPORTED_X, L"SC_MODULE_LAUNCH_UNSUPPORTED_X"},
        {55, SC_MODULE_NOT_INITIALIZED, L"SC_MODULE_NOT_INITIALIZED"},
        {56, SC_MODULE_NOT_LOADED_FOR_KEY, L"SC_MODULE_NOT_LOADED_FOR_KEY"},
        {57, SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE, L"SC_MODULE_NOT_LOADED_FOR_RESOURCE_TYPE"},
        {58, SC_PATH_DOES_NOT_EXIST, L"SC_PATH_DOES_NOT_EXIST"},
        {59, SC_PATH_IS_A_DIRECTORY, L"SC_PATH_IS_A_DIRECTORY"},
        {60, SC_PATH_IS_NOT_A_DIRECTORY, L"SC_PATH_IS_NOT_A_DIRECTORY"},
        {61, SC_PATH_IS_NOT_EXECUTABLE, L"SC_PATH_IS_NOT_EXECUTABLE"},
        {62, SC_PATH_SYSTEM_FOLDER_ERROR, L"SC_PATH_SYSTEM_FOLDER_ERROR"},
        {63, SC_PIPE_IO_ERROR, L"SC_PIPE_IO_ERROR"},
        {64, SC_PIPE_NAME_ERROR, L"SC_PIPE_NAME_ERROR"},
        {65, SC_PIPE_REQUEST_INVALID, L"SC_PIPE_REQUEST_INVALID"},
        {66, SC_PIPE_RESPONSE_INVALID, L"SC_PIPE_RESPONSE_INVALID"},
        {67, SC_PIPE_SERVER_NOT_RUNNING, L"SC_PIPE_SERVER_NOT_RUNNING"},
        {68, SC_PROCESS_CREATE_ERROR, L"SC_PROCESS_CREATE_ERROR"},
        {69, SC_PROCESS_EXITED_WITH_ERROR, L"SC_PROCESS_EXITED_WITH_ERROR"},
        {70, SC_PROCESS_STILL_RUNNING, L"SC_PROCESS_STILL_RUNNING"},
        {71, SC_PROCESS_INVALID_COMMAND_LINE, L"SC_PROCESS_INVALID_COMMAND_LINE"},
        {72, SC_REGISTRY_ITEM_NOT_FOUND, L"SC_REGISTRY_ITEM_NOT_FOUND"},
        {73, SC_REGISTRY_KEY_OPEN_ERROR, L"SC_REGISTRY_KEY_OPEN_ERROR"},
        {74, SC_REGISTRY_TYPE_MISMATCH, L"SC_REGISTRY_TYPE_MISMATCH"},
        {75, SC_REGISTRY_VALUE_DELETE_ERROR, L"SC_REGISTRY_VALUE_DELETE_ERROR"},
        {76, SC_REGISTRY_VALUE_READ_ERROR, L"SC_REGISTRY_VALUE_READ_ERROR"},
        {77, SC_REGISTRY_VALUE_WRITE_ERROR, L"SC_REGISTRY_VALUE_WRITE_ERROR"},
        {78, SC_RESOURCE_ALREADY_INSTALLED, L"SC_RESOURCE_ALREADY_INSTALLED"},
        {79, SC_RESOURCE_FILE_NOT_INSTALLED, L"SC_RESOURCE_FILE_NOT_INSTALLED"},
        {80, SC_RESOURCE_INSTALL_FAILED, L"SC_RESOURCE_INSTALL_FAILED"},
        {81, SC_RESOURCE_IN_USE, L"SC_RESOURCE_IN_USE"},
        {82, SC_RESOURCE_LOOKUP_DATA_INVALID, L"SC_RESOURCE_LOOKUP_DATA_INVALID"},
        {83, SC_RESOURCE_NOT_INSTALLED, L"SC_RESOURCE_NOT_INSTALLED"},
        {84, SC_RESOURCE_TYPE_UNKNOWN, L"SC_RESOURCE_TYPE_UNKNOWN"},
        {85, SC_RESOURCE_UNINSTALL_FAILED, L"SC_RESOURCE_UNINSTALL_FAILED"},
        {86, SC_RESOURCE_UNPARSABLE, L"SC_RESOURCE_UNPARSABLE"},
        {87, SC_SESSION_IS_BUSY, L"SC_SESSION_IS_BUSY"},
        {88, SC_SESSION_NOT_READY, L"SC_SESSION_NOT_READY"},
        {89, SC_UTIL_MD5_ERROR, L"SC_UTIL_MD5_ERROR"},
    };
    // The table must list every code: 90 rows numbered 0 to 89. An added code without a row fails
    // here.
    ASSERT_EQ(static_cast<size_t>(kStatusCodeCount), sizeof(kCases) / sizeof(kCases[0]));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.number, static_cast<int32_t>(c.code));
        // StatusCodeName is called with the plain number, as received from another program.
        EXPECT_STREQ(c.name, StatusCodeName(c.number));
    }
}

// The texts come from the library beside this module; a library of that name
// in the working folder is never taken, also when none lies beside the module.
TEST(Status, TextLibraryComesFromTheModulesOwnFolder)
{
    // The folder holding the test binary, where statustext.exe and its library sit.
    const std::wstring bin = qzdcom::ModuleFolder(nullptr);
    qzdcom::testing::TempDir planted;
    // A library of the same name is planted in a temporary folder, which serves as the child's
    // working folder in both runs.
    ASSERT_TRUE(CopyFileW((bin + L"\\planted\\zadarevude-ve.dll").c_str(), (planted / L"zadarevude-ve.dll").c_str(),
        FALSE));
    qzdcom::testing::TempDir alone;
    ASSERT_TRUE(CopyFileW((bin + L"\\statustext.exe").c_str(), (alone / L"statustext.exe").c_str(), FALSE));

    // In the first run, the program in its own folder finds the library beside it and prints a
    // filled text.
    const auto beside = qzdcom::testing::RunChild(L"\"" + bin + L"\\statustext.exe\"", planted.path());
    ASSERT_TRUE(beside.started && beside.ended) << beside.error;
    EXPECT_EQ("The file X could not be read", beside.output);

    // The second run uses a copy with no library beside it. The empty output shows that the
    // planted library in the working folder was not loaded.
    const auto without = qzdcom::testing::RunChild(L"\"" + (alone / L"statustext.exe") + L"\"", planted.path());
    ASSERT_TRUE(without.started && without.ended) << without.error;
    EXPECT_EQ("", without.output);
}

TEST(Status, CodeOutsideTheTableIsNamedWithoutReadingPastIt)
{
    Status status(SC_SUCCESS);
    // 90 is one past the last code (89), -1 lies below the first and 100000 far past the end. Each
    // renders as SC_UNKNOWN_CODE with nothing after it.
    for (int code : {-1, 90, 100000}) {
        status.code = static_cast<StatusCode>(code);
        EXPECT_EQ(L"SC_UNKNOWN_CODE: ", status.ToString());
        EXPECT_FALSE(status.IsSuccess());
    }
}

TEST(Status, CopiesKeepEveryField)
{
    const Status original(SC_PIPE_IO_ERROR, L"detail", L"one", L"two", 0xC0000005u);
    Status copy(SC_SUCCESS);
    // Copy assignment onto a differently filled status, then copy construction from it, so both
    // paths are checked.
    copy = original;
    const Status constructed(copy);
    EXPECT_EQ(SC_PIPE_IO_ERROR, constructed.code);
    EXPECT_EQ(L"detail", constructed.detail);
    EXPECT_EQ(L"one", constructed.argument1);
    EXPECT_EQ(L"two", constructed.argument2);
    EXPECT_EQ(0xC0000005u, constructed.osError);
}

TEST(Status, ThreadsEachGetTheirOwnText)
{
    const Status first = Status::WithArgument(SC_PATH_DOES_NOT_EXIST, L"C:\\first");
    const Status second = Status::WithArgument(SC_RESOURCE_IN_USE, L"second");
    const std::wstring firstText = first.ToString();
    const std::wstring secondText = second.ToString();
    int mismatches = 0;
    // Each thread renders 500 times and counts mismatches against the text rendered beforehand on
    // the main thread.
    auto run = [&](const Status& status, const std::wstring& expected, int* failures) {
        for (int i = 0; i < 500; ++i)
            *failures += status.ToString() != expected;
    };
    int firstFailures = 0;
    int secondFailures = 0;
    // Each thread gets its own counter, so no count is written by two threads. The counters are
    // summed only after both joins.
    std::thread a(run, std::cref(first), std::cref(firstText), &firstFailures);
    std::thread b(run, std::cref(second), std::cref(secondText), &secondFailures);
    a.join();
    b.join();
    mismatches = firstFailures + secondFailures;
    EXPECT_EQ(0, mismatches);
    // The two expected texts must differ; otherwise a text swapped between threads would go
    // unnoticed.
    EXPECT_NE(firstText, secondText);
}

} // namespace
