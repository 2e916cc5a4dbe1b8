/*
 * Tests the installer-facing pieces against a real installer session from InstallerSession: how a
 * Migrator settles its action from CustomActionData, how the property helpers read long values and
 * log failures, and how CheckForRunningInstance sets RUDUROVIZ_WAS_RUNNING while the tray program
 * runs. Each test captures the log with LogCapture and looks for messages by their exact text, so
 * changing a message's wording fails these checks.
 */
#include "common/testing/LogCapture.h"
#include "common/testing/SavedRegKey.h"
#include "common/testing/TempDir.h"
#include "common/testing/TrayProgram.h"
#include "common/ConfigStoreRegistry.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "installer/CustomActions.h"
#include "installer/Migrator.h"
#include "installer/MsiProperty.h"
#include "installer/tests/InstallerSession.h"

#include <gtest/gtest.h>

namespace {

using installertest::InstallerSession;
using qzdca::MigrationAction;
using qzdca::Migrator;
using qzdcom::StringUtil;
using qzdcom::testing::LogCapture;
using qzdcom::testing::SavedRegKey;
using qzdcom::testing::TempDir;

TEST(MigrationSettings, CustomActionDataChoosesTheAction)
{
    struct Case {
        std::wstring data;
        MigrationAction action;
        const wchar_t* warning;
    };
    // Appends unknown settings, each named by the length so far ("PADDING0=1;", then
    // "PADDING11=1;" and so on), until the text reaches 600 characters; PADDING0, the first of
    // them, is the one the last row's warning names.
    std::wstring padding;
    while (padding.size() < 600)
        padding += L"PADDING" + std::to_wstring(padding.size()) + L"=1;";
    // Each row gives the CustomActionData text, the action the Migrator must settle on, and a log
    // text that must appear, or null when no "Invalid" may appear. Traced from the rows: empty
    // data gives MOVE; a later ACTION overrides an earlier one; an invalid value warns and keeps
    // the action before it, so COPY then SIDEWAYS stays COPY; empty entries are passed over;
    // "ACTION" with no value and "ACTION=COPY=NONE" fall back to MOVE with no warning.
    const Case cases[] = {
        {L"", MigrationAction::kMove, nullptr},
        {L"ACTION=copy", MigrationAction::kCopy, nullptr},
        {L"action=None", MigrationAction::kNone, nullptr},
        {L"ACTION=COPY;ACTION=NONE", MigrationAction::kNone, nullptr},
        {L"ACTION=COPY;;", MigrationAction::kCopy, nullptr},
        {L"ACTION=MOVE;LOUDNESS=11", MigrationAction::kMove, L"Invalid migration setting \"LOUDNESS\"\n"},
        {L"ACTION=SIDEWAYS", MigrationAction::kMove, L"Invalid value \"SIDEWAYS\" for migration setting \"ACTION\"\n"},
        {L"ACTION=COPY;ACTION=SIDEWAYS", MigrationAction::kCopy, L"Invalid value"},
        {L"ACTION", MigrationAction::kMove, nullptr},
        {L"ACTION=COPY=NONE", MigrationAction::kMove, nullptr},
        // Read at the length the installer reports, not cut at 260 characters.
        {padding + L"ACTION=NONE", MigrationAction::kNone, L"Invalid migration setting \"PADDING0\"\n"},
    };
    LogCapture log;
    TempDir dir;
    InstallerSession session(dir / L"package.msi");
    ASSERT_TRUE(session.valid());
    // One session serves every row: its property is set anew and the log cleared before each row's
    // Migrator is built.
    for (const Case& c : cases) {
        // The trace names a row by its first 40 characters, which is enough to tell the padded row
        // apart without printing all of it.
        SCOPED_TRACE(StringUtil::WideToUtf8(c.data.substr(0, 40)));
        ASSERT_TRUE(session.Set(L"CustomActionData", c.data));
        log.Clear();
        const Migrator migrator(session.handle());
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(migrator.GetAction()));
        if (c.warning)
            EXPECT_TRUE(log.Contains(c.warning)) << StringUtil::WideToUtf8(log.text());
        else
            EXPECT_FALSE(log.Contains(L"Invalid")) << StringUtil::WideToUtf8(log.text());
    }
}

TEST(MigrationSettings, UnreadableCustomActionDataCopiesAndDeletesNothing)
{
    LogCapture log;
    // No session behind this handle.
    const Migrator migrator(0xDEAD);
    // When CustomActionData cannot be read at all, the action is COPY, not the MOVE an empty text
    // gives, so an unreadable setting deletes nothing of the predecessor; the failed read is
    // logged.
    EXPECT_EQ(static_cast<int>(MigrationAction::kCopy), static_cast<int>(migrator.GetAction()));
    EXPECT_TRUE(log.Contains(L"MsiGetProperty failed: "));
}

TEST(InstallerProperty, LongValuesAreReadWholeAndFailuresLogged)
{
    LogCapture log;
    TempDir dir;
    InstallerSession session(dir / L"package.msi");
    ASSERT_TRUE(session.valid());
    // 5000 characters, far beyond MAX_PATH, so only a read sized by the length the installer
    // reports returns the value whole.
    const std::wstring value(5000, L'v');
    ASSERT_TRUE(session.Set(L"LONGVALUE", value));
    EXPECT_EQ(value, qzdca::MsiGetPropertyString(session.handle(), L"LONGVALUE"));
    // An absent property reads as empty text and, unlike a failed call, is not logged as a
    // failure.
    EXPECT_EQ(L"", qzdca::MsiGetPropertyString(session.handle(), L"NOSUCHPROPERTY"));
    EXPECT_FALSE(log.Contains(L"MsiGetProperty failed"));

    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::MsiSetPropertyString(session.handle(), L"SOMETHING", L"x"));
    EXPECT_EQ(L"x", session.Get(L"SOMETHING"));
    // The handle 0xDEAD has no session, so both the set and the get below fail; each failure is
    // logged with its text, and the get still yields empty text.
    EXPECT_NE(static_cast<UINT>(ERROR_SUCCESS), qzdca::MsiSetPropertyString(0xDEAD, L"SOMETHING", L"x"));
    EXPECT_TRUE(log.Contains(L"MsiSetProperty failed: "));
    EXPECT_EQ(L"", qzdca::MsiGetPropertyString(0xDEAD, L"SOMETHING"));
    EXPECT_TRUE(log.Contains(L"MsiGetProperty failed: "));
}

// The tray program started for real, with nothing configured but its start time.
TEST(RunningInstance, IsFoundWhileTheTrayProgramRunsAndNotOtherwise)
{
    LogCapture log;
    TempDir dir;
    const SavedRegKey user(HKEY_CURRENT_USER, qzdcom::kProductKeyPath);
    const SavedRegKey machine(HKEY_LOCAL_MACHINE, qzdcom::kProductKeyPath);
    qzdcom::Registry(HKEY_CURRENT_USER, qzdcom::kProductKeyPath).SetDword(L"ClientStartTime", 1);
    {
        InstallerSession session(dir / L"first.msi");
        ASSERT_TRUE(session.valid());
        // With no tray program running, the check still succeeds and leaves the property unset.
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::CheckForRunningInstance(session.handle()));
        EXPECT_EQ(L"", session.Get(L"RUDUROVIZ_WAS_RUNNING"));
        EXPECT_TRUE(log.Contains(L"No running instance of ruduroviz was found\n"));
    }
    {
        // The tray program lives only for this block; if it does not start, its error and output
        // are printed.
        qzdcom::testing::TrayProgram tray;
        ASSERT_TRUE(tray.Start(60000)) << tray.Error() << "\n" << tray.Output();
        InstallerSession session(dir / L"second.msi");
        ASSERT_TRUE(session.valid());
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), qzdca::CheckForRunningInstance(session.handle()));
        // While it runs, the same check on a fresh session sets the property to "1".
        EXPECT_EQ(L"1", session.Get(L"RUDUROVIZ_WAS_RUNNING"));
        EXPECT_TRUE(log.Contains(L"Running instance of ruduroviz found\n"));
    }
    // The probe itself leaves no event behind that would stop the next tray program.
    InstallerSession session(dir / L"third.msi");
    ASSERT_TRUE(session.valid());
    // Called only for its effect on the property: an empty value shows that the tray program ended
    // with its block and that the earlier checks left nothing behind that reads as a running
    // instance.
    qzdca::CheckForRunningInstance(session.handle());
    EXPECT_EQ(L"", session.Get(L"RUDUROVIZ_WAS_RUNNING"));
}

} // namespace
