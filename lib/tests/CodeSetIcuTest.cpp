/*
 * Runs the code set conversions with the ICU engine switched on. Once per suite, the fixture
 * copies the ICU data file named at build time into a temporary folder of this process. Each test
 * then initialises the code set library from that folder, requires ICU to be enabled, and turns
 * ICU off again in TearDown. Cases cover pairs and encodings the Windows-engine tests expect to
 * fail, such as UTF-16LE to ISO-8859-1 and EUC-JP, along with the error policies, validation, and
 * the fixed UTF-8/UTF-16 entry points. The last case shows that disabling ICU makes such a
 * conversion fail again.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "HostHookCatcher.h"
#include "lib/misc/codeset.h"

// The build names ICU's own data file; without it these tests must not build at all.
#ifndef DOVUZOR_ICU_DATA_FILE
#error "DOVUZOR_ICU_DATA_FILE names no ICU data file"
#endif

namespace {

// Puts ICU's data file, under the name the library looks for, into a folder
// of its own and switches the engine; the Windows engine is back afterwards.
class IcuEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps concurrent test runs from sharing one folder.
        s_folder = std::wstring(temp) + L"dovuzor-icu-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_folder.c_str(), nullptr);
        const std::string source = DOVUZOR_ICU_DATA_FILE;
        const std::wstring wideSource(source.begin(), source.end());
        // The adjacent literals join the macro's file name into the wide destination path. The
        // outcome is kept so each test can name a failed copy as its cause.
        s_copied = CopyFileW(wideSource.c_str(), (s_folder + L"\\" L"" ICU_DATA_FILE).c_str(), FALSE);
    }

    void SetUp() override
    {
        // Without the copy, CodeSet_Init would succeed with ICU left off, so this check reports
        // the real cause first.
        ASSERT_TRUE(s_copied) << "no ICU data file to hand over";
        char folder[MAX_PATH * 3];
        // CodeSet_Init takes a UTF-8 path. MAX_PATH * 3 bytes leave room for each wide character
        // to take up to three UTF-8 bytes.
        WideCharToMultiByte(CP_UTF8, 0, s_folder.c_str(), -1, folder, sizeof folder, nullptr, nullptr);
        ASSERT_TRUE(CodeSet_Init(folder));
        ASSERT_TRUE(CodeSet_IsIcuEnabled());
    }

    void TearDown() override { CodeSet_DisableIcu(); }

    static std::string Convert(const char* from, const std::string& in, const char* to, int policy)
    {
        char* out = nullptr;
        size_t size = 0;
        if (!CodeSet_ConvertAlloc(from, in.data(), in.size(), to, policy, &out, &size)) {
            return "FAIL";
        }
        std::string result(out, size);
        // Requires four zero bytes past the output, so the result stays terminated for code units
        // up to four bytes wide.
        EXPECT_EQ(0, out[size] | out[size + 1] | out[size + 2] | out[size + 3]);
        free(out);
        return result;
    }

    static std::wstring s_folder;
    static bool s_copied;
};

std::wstring IcuEngine::s_folder;
bool IcuEngine::s_copied = false;

} // namespace

TEST_F(IcuEngine, ConvertsBetweenAnyTwoEncodingsByPolicy)
{
    struct Case { const char* from; std::string in; const char* to; int policy; std::string out; };
    // The three-byte character between 'a' and 'b' has no ISO-8859-1 form. Policy 0 fails the
    // whole conversion, policy 2 drops the character ("ab"), and policy 1 puts 0x1A in its place.
    const Case kCases[] = {
        {"UTF-16LE", std::string("\xE9\x00", 2), "ISO-8859-1", 0, "\xE9"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "UTF-8", 0, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"UTF-8", "\xE6\x97\xA5", "EUC-JP", 0, "\xC6\xFC"},
        {"UTF-8", "a\xE6\x97\xA5" "b", "ISO-8859-1", 0, "FAIL"},
        {"UTF-8", "a\xE6\x97\xA5" "b", "ISO-8859-1", 2, "ab"},
        {"UTF-8", "a\xE6\x97\xA5" "b", "ISO-8859-1", 1, "a\x1A" "b"},
        {"UTF-8", "a\xFF" "b", "UTF-16LE", 0, "FAIL"},
        {"UTF-8", "", "UTF-16LE", 0, ""},
        {"x-unknown", "abc", "UTF-8", 0, "FAIL"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " policy " + std::to_string(c.policy));
        EXPECT_EQ(c.out, Convert(c.from, c.in, c.to, c.policy));
    }
    // Each of the 5000 Latin-1 bytes above 0x7F becomes two UTF-8 bytes, 10000 in all, so the
    // output must grow past the input's size.
    const std::string big(5000, '\xE9');
    EXPECT_EQ(10000u, Convert("ISO-8859-1", big, "UTF-8", 0).size());
}

TEST_F(IcuEngine, ValidatesAndKnowsEncodings)
{
    EXPECT_TRUE(CodeSet_IsEncodingSupported("EUC-JP"));
    EXPECT_FALSE(CodeSet_IsEncodingSupported("x-unknown"));
    EXPECT_TRUE(CodeSet_IsBufferValid("\x93\xFA", 2, "Shift_JIS"));
    EXPECT_FALSE(CodeSet_IsBufferValid("\xC3", 1, "UTF-8"));
    EXPECT_FALSE(CodeSet_IsBufferValid("a", 1, "x-unknown"));
    // Policy 3 is outside the known policies and ends in a NOT_IMPLEMENTED panic rather than a
    // failed result.
    EXPECT_EQ(0u, PanicText([] { Convert("UTF-8", "a", "UTF-16LE", 3); }).find("NOT_IMPLEMENTED"));
}

TEST_F(IcuEngine, FixedPairsGoThroughIcu)
{
    char* out = nullptr;
    size_t size = 0;
    ASSERT_TRUE(CodeSet_Utf8ToUtf16le("\xF0\x9F\x98\x80", 4, &out, &size));
    EXPECT_EQ(std::string("\x3D\xD8\x00\xDE", 4), std::string(out, size));
    free(out);
    // The test expects the current encoding to have no form for this three-byte character, so the
    // conversion reports failure.
    EXPECT_FALSE(CodeSet_Utf8ToCurrent("\xE4\xB8\xAD", 3, &out, &size));

    ByteBuffer buffer;
    ByteBuffer_Init(&buffer);
    ASSERT_TRUE(ByteBuffer_Append(&buffer, "x", 1));
    ASSERT_TRUE(CodeSet_Utf16leToUtf8IntoBuffer("\xE9\x00", 2, &buffer));
    ASSERT_TRUE(CodeSet_ConvertIntoBuffer("ISO-8859-1", "\xE9", 1, "UTF-8", 0, &buffer));
    EXPECT_EQ("x\xC3\xA9\xC3\xA9", std::string((const char*)buffer.data, buffer.size));
    ByteBuffer_Destroy(&buffer);
    // With ICU switched off mid-test, this pair fails again as it does on the Windows engine.
    // TearDown then disables ICU a second time.
    CodeSet_DisableIcu();
    EXPECT_EQ("FAIL", Convert("UTF-16LE", std::string("\xE9\x00", 2), "ISO-8859-1", 0));
}
