#include "common/Status.h"

#include "common/Util.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Status, OnlySuccessIsSuccess)
{
    EXPECT_TRUE(Status::Success().IsSuccess());
    EXPECT_FALSE(Status::Error().IsSuccess());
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
    const Status status(SC_FILE_READ_ERROR, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qzdcom::Util::GetErrorText(ERROR_FILE_NOT_FOUND), status.detail);
    EXPECT_FALSE(status.detail.empty());
}

TEST(Status, TextsCombineDetailAndErrorNumber)
{
    const std::wstring message = L"The registry item KEY was not found";
    const std::wstring errorText = qzdcom::Util::GetErrorText(2);
    ASSERT_FALSE(errorText.empty());
    struct Case {
        const wchar_t* detail;
        uint32_t osError;
        std::wstring messageText;
        std::wstring logText;
    };
    const Case kCases[] = {
        {L"", 0, message, L"SC_REGISTRY_ITEM_NOT_FOUND: " + message},
        {L"", 2, message + L": " + errorText, L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": " + errorText + L" (0x00000002)"},
        {L"D", 0, message + L": D", L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": D"},
        {L"D", 2, message + L": D", L"SC_REGISTRY_ITEM_NOT_FOUND: " + message + L": D (0x00000002)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.osError);
        const Status status(SC_REGISTRY_ITEM_NOT_FOUND, c.detail, L"KEY", L"", c.osError);
        EXPECT_EQ(c.messageText, status.GetMessageText());
        EXPECT_EQ(c.logText, status.ToString());
    }
}

TEST(Status, ArgumentsFillTheirInserts)
{
    const Status status = Status::WithArguments(SC_FILE_COPY_ERROR_X, L"ARGUMENT1", L"ARGUMENT2");
    EXPECT_EQ(L"The file ARGUMENT1 could not be copied to ARGUMENT2", status.GetMessageText());
}

TEST(Status, ErrorNumberIsShownUnsignedWithEightDigits)
{
    struct Case {
        uint32_t osError;
        const wchar_t* suffix;
    };
    const Case kCases[] = {{5, L" (0x00000005)"}, {0x80070005u, L" (0x80070005)"}, {12002, L" (0x00002ee2)"}};
    for (const auto& c : kCases) {
        const std::wstring text = Status(SC_ERROR, L"d", L"", L"", c.osError).ToString();
        ASSERT_GE(text.size(), wcslen(c.suffix));
        EXPECT_EQ(c.suffix, text.substr(text.size() - wcslen(c.suffix)));
    }
}

TEST(Status, CodeOutsideTheTableIsNamedWithoutReadingPastIt)
{
    Status status(SC_SUCCESS);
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
    auto run = [&](const Status& status, const std::wstring& expected, int* failures) {
        for (int i = 0; i < 500; ++i)
            *failures += status.ToString() != expected;
    };
    int firstFailures = 0;
    int secondFailures = 0;
    std::thread a(run, std::cref(first), std::cref(firstText), &firstFailures);
    std::thread b(run, std::cref(second), std::cref(secondText), &secondFailures);
    a.join();
    b.join();
    mismatches = firstFailures + secondFailures;
    EXPECT_EQ(0, mismatches);
    EXPECT_NE(firstText, secondText);
}

} // namespace
