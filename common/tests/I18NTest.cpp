/*
 * Checks loading and formatting of the test program's own string resources. Found ids give their
 * text, and missing ids give empty text. Long strings are cut to 1023 characters, and numbered
 * inserts are filled from the arguments in order.
 */
#include "common/I18N.h"
#include "common/tests/resource.h"

#include <gtest/gtest.h>

namespace {

using qzdcom::I18N;

TEST(I18N, LoadsFromTheMainProgramOrGivesEmpty)
{
    EXPECT_EQ(L"Plain text", I18N::GetString(IDS_TEST_PLAIN));
    EXPECT_EQ(L"", I18N::GetString(IDS_TEST_ABSENT));
    // A missing id after a found one must not give the earlier text.
    EXPECT_EQ(L"", I18N::LoadModuleString(GetModuleHandleW(nullptr), IDS_TEST_ABSENT_NEXT));
}

TEST(I18N, CutsLongStringsTo1023Characters)
{
    const std::wstring text = I18N::GetString(IDS_TEST_LONG);
    // The size shows the cut at 1023 characters; the last-character check shows that the cut keeps
    // the start of the text.
    ASSERT_EQ(1023u, text.size());
    EXPECT_EQ(L"0123456789", text.substr(0, 10));
    EXPECT_EQ(L'2', text.back());
}

TEST(I18N, FormatsNumberedInserts)
{
    EXPECT_EQ(L"Copy a.txt to C:\\b", I18N::FormatString(IDS_TEST_COPY, L"a.txt", L"C:\\b"));
    EXPECT_EQ(L"Installed 3 of 12 packages", I18N::FormatString(IDS_TEST_INSTALLED_N_OF_M, 3, 12));
    EXPECT_EQ(L"Copy x to y", I18N::FormatModuleString(GetModuleHandleW(nullptr), IDS_TEST_COPY, L"x", L"y"));
}

TEST(I18N, MissingStringFormatsToEmpty)
{
    // Formatting a missing id gives empty text rather than the inserts alone.
    EXPECT_EQ(L"", I18N::FormatString(IDS_TEST_ABSENT, L"x"));
}

} // namespace
