#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Text tests assume the English locale the test prefix is pinned to; a host
// locale leaking through would change every narrow conversion.
TEST(TestEnvironment, AnsiCodePageIsPinnedTo1252)
{
    EXPECT_EQ(1252u, GetACP());
}

int CALLBACK CountFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return 1;
}

// Windows are drawn as a user sees them: the caption buttons take their
// glyphs from Marlett (without it they showed as the letters "0 1 r"), the
// menus and balloons their letters from Tahoma.
TEST(TestEnvironment, TheFontsOfCaptionsAndMenusAreInstalled)
{
    const HDC screen = GetDC(nullptr);
    ASSERT_NE(nullptr, screen);
    for (const wchar_t* face : {L"Marlett", L"Tahoma"}) {
        LOGFONTW wanted = {};
        wanted.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
        int found = 0;
        EnumFontFamiliesExW(screen, &wanted, &CountFamily, reinterpret_cast<LPARAM>(&found), 0);
        EXPECT_GT(found, 0) << "no font " << testing::PrintToString(std::wstring(face));
    }
    ReleaseDC(nullptr, screen);
}

// What a program saves on the desktop (the diagnostic bundle) stays in the
// prefix: the desktop is a folder of its own, not a link to the host's home.
TEST(TestEnvironment, TheDesktopIsAFolderOfThePrefix)
{
    wchar_t desktop[MAX_PATH] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop));
    const DWORD attributes = GetFileAttributesW(desktop);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace
