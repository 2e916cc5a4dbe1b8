/*
 * Tests copying, moving, creating with a prompt, tree copy and move, size lookup and temporary
 * files, each test in a fresh folder under the temp path. SetUp installs host hooks that record
 * every posted message and question into the HostTalk reached through g_talk. The hooks also clear
 * the last error, so a test sees only what the library preserved. Messages begin with a marked id,
 * which ExpectOneMessage checks. Hold opens a file as a second holder, so that renames, deletes or
 * reads fail on purpose.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <io.h>
#include <string>
#include <vector>

#include "common/testing/FileLinkSupport.h"
#include "FileLockTestSupport.h"
#include "HostHookCatcher.h"
#include "common/base/UniqueResource.h"
#include "lib/file/file.h"
#include "lib/file/fileCopy.h"
#include "lib/file/fileTree.h"

using qzdcom::UniqueHandle;

namespace {

// What the host was told and asked. The hooks clobber the last error, so
// that a test sees whether the library kept the failing step's error.
struct HostTalk {
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> buttons;
    // Starts at 99 so that a question actually asked shows up as a changed value.
    uint32_t defaultButton = 99;
    // By default every question is answered Cancel; tests replace this to script the user's
    // choice.
    std::function<uint32_t()> answer = [] { return FILE_PROMPT_CANCEL; };
};
// Set in SetUp and cleared in TearDown. The hooks are plain functions and reach the current test's
// record only through this pointer.
HostTalk* g_talk;

std::string FormatText(const char* fmt, va_list args)
{
    char text[2048];
    // Texts longer than the buffer are cut by vsnprintf, which still terminates them.
    std::vsnprintf(text, sizeof text, fmt, args);
    return text;
}

void OnMsgAppend(const char* fmt, va_list args)
{
    g_talk->messages.push_back(FormatText(fmt, args));
    // Cleared after recording, so a library that read GetLastError only after posting a message
    // would see 0 instead of its own error.
    SetLastError(0);
}

uint32_t OnMsgQuestion(const char** buttons, uint32_t defaultButton, const char* fmt, va_list args)
{
    g_talk->questions.push_back(FormatText(fmt, args));
    g_talk->buttons.clear();
    // The button list ends with a null pointer.
    for (const char** b = buttons; *b != nullptr; b++)
        g_talk->buttons.push_back(*b);
    g_talk->defaultButton = defaultButton;
    SetLastError(0);
    // The answer runs after the question is recorded, so a scripted answer can change the file
    // system before the library acts on it.
    return g_talk->answer();
}

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // Process id, test name and tick count keep the folders of parallel or repeated runs
        // apart.
        m_dir = std::string(base) + "filecopy-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryA(m_dir.c_str(), nullptr));
        // The hooks are read by a call with null, two of them are replaced, and the whole set is
        // installed again.
        HostHooks hooks = HostHooks_Install(nullptr);
        hooks.msgAppend = OnMsgAppend;
        hooks.msgQuestion = OnMsgQuestion;
        HostHooks_Install(&hooks);
        g_talk = &m_talk;
    }
    void TearDown() override
    {
        // gtest runs TearDown whether or not the test passed, so the folder goes even after a
        // failure.
        File_DeleteDirectoryTree(m_dir.c_str());
        g_talk = nullptr;
    }
    std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        if (!in)
            return "<missing>";
        // Reads the whole file as bytes. A file that cannot be opened reads as "<missing>", which
        // tests compare against.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Another holder of the file, sharing only what share allows.
    UniqueHandle Hold(const std::string& name, DWORD share)
    {
        // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder as well as a file. Sharing
        // rights left out of share make other opens, renames or deletes fail while the handle
        // lives.
        UniqueHandle handle(CreateFileA(Path(name).c_str(), GENERIC_READ, share, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        EXPECT_TRUE(handle.valid()) << name;
        return handle;
    }
    // The one message posted, checked by its id and a piece of its text.
    void ExpectOneMessage(const std::string& id, const std::string& piece)
    {
        ASSERT_EQ(1u, m_talk.messages.size()) << (m_talk.messages.empty() ? "" : m_talk.messages[0]);
        // rfind starting at 0 checks that the message starts with the marker and this id.
        EXPECT_EQ(0u, m_talk.messages[0].rfind("@&!*@*@(" + id + ")", 0)) << m_talk.messages[0];
        EXPECT_NE(std::string::npos, m_talk.messages[0].find(piece)) << m_talk.messages[0];
        // Cleared so the next check counts only messages posted after this one.
        m_talk.messages.clear();
    }

    // Several copy buffers and a bit: every byte value, in an order that shows a lost block.
    static std::string Content()
    {
        std::string text;
        for (int i = 0; i < 3 * 8192 + 17; i++)
            text.push_back(static_cast<char>((i * 7 + i / 8192) & 0xFF));
        return text;
    }

    std::string m_dir;
    HostHookCatcher m_catcher;
    HostTalk m_talk;
};

} // namespace

TEST_F(FileCopy, CopiesByNameAndReplacesOnlyWhenAsked)
{
    const std::string content = Content();
    const std::string src = Write("src.bin", content);
    // False: an existing destination must not be replaced.
    ASSERT_TRUE(File_Copy(src.c_str(), Path("dst.bin").c_str(), false));
    EXPECT_EQ(content, Read("dst.bin"));
    EXPECT_TRUE(m_talk.messages.empty());

    Write("old.bin", "old");
    EXPECT_FALSE(File_Copy(src.c_str(), Path("old.bin").c_str(), false));
    // The create step's error survives the hooks, which clear the last error while the message is
    // posted.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    ExpectOneMessage("msg.File.CopyFromFdToName.create.failure", "The file already exists");
    EXPECT_EQ("old", Read("old.bin"));
    ASSERT_TRUE(File_Copy(src.c_str(), Path("old.bin").c_str(), true));
    EXPECT_EQ(content, Read("old.bin"));

    EXPECT_FALSE(File_Copy(Path("none").c_str(), Path("x").c_str(), true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // The message id names the failing step: here the source open, above the destination create.
    ExpectOneMessage("msg.File.Copy.open.failure", "Could not find the file");
    // No destination is created when the source cannot be opened.
    EXPECT_EQ("<missing>", Read("x"));
}

TEST_F(FileCopy, CopiesFromDescriptorsAndRemovesAFailedDestination)
{
    Write("src", "0123456789abcdef");
    FileIODescriptor src;
    FileIO_Invalidate(&src);
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&src, Path("src").c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING));
    // A descriptor copy starts at the current position, so after a seek to 10 only "abcdef" is
    // copied.
    ASSERT_EQ(10, FileIO_Seek(&src, 10, FILEIO_SEEK_BEGIN));
    ASSERT_TRUE(File_CopyFromFdToName(&src, Path("tail").c_str(), false));
    EXPECT_EQ("abcdef", Read("tail"));
    // At the end already: an empty copy.
    ASSERT_TRUE(File_CopyFromFdToName(&src, Path("empty").c_str(), false));
    EXPECT_EQ("", Read("empty"));
    // The source descriptor stays open and remains the caller's to close.
    EXPECT_TRUE(FileIO_IsValid(&src));
    FileIO_Close(&src);

    // A source that cannot be read: the read error is posted and the half-made file goes.
    ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&src, Path("src").c_str(), FILEIO_ACCESS_WRITE, FILEIO_OPEN_EXISTING));
    // The source was opened write-only, so the copy's first read fails.
    EXPECT_FALSE(File_CopyFromFdToName(&src, Path("broken").c_str(), false));
    EXPECT_NE(0u, GetLastError());
    // The read failure message embeds the I/O error's own text, which carries its own marked id.
    ExpectOneMessage("msg.File.CopyFromFdToFd.read.failure", "Read error: @&!*@*@(msg.fileio.generic)Error.");
    // The destination created before the failed read is deleted.
    EXPECT_EQ("<missing>", Read("broken"));
    FileIO_Close(&src);
}

TEST_F(FileCopy, CreatePromptFollowsTheAnswer)
{
    struct Case {
        int preset;
        FileIOResult result;
        const char* content;  // of the existing file afterwards
    };
    const Case kCases[] = {
        {FILE_PROMPT_OVERWRITE, FILEIO_SUCCESS, ""},
        {FILE_PROMPT_CANCEL, FILEIO_CANCELLED, "kept"},
        // Nobody moves the file: the retries end.
        {FILE_PROMPT_RETRY, FILEIO_EXISTS, "kept"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.preset);
        Write("exists", "kept");
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        // A preset answer is used without asking the host. Overwrite truncates the file and opens
        // it writable, even though only read access was requested.
        EXPECT_EQ(c.result, File_CreatePrompt(&fd, Path("exists").c_str(), FILEIO_ACCESS_READ, c.preset));
        EXPECT_EQ(c.result == FILEIO_SUCCESS, FileIO_IsValid(&fd));
        if (FileIO_IsValid(&fd)) {
            EXPECT_TRUE(FileIO_GetFlags(&fd) & FILEIO_ACCESS_WRITE);
            FileIO_Close(&fd);
        }
        EXPECT_EQ(c.content, Read("exists"));
        EXPECT_TRUE(m_talk.questions.empty());
    }

    // A missing file is simply made.
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    // A missing path needs no answer, so even ASK asks nothing.
    ASSERT_EQ(FILEIO_SUCCESS, File_CreatePrompt(&fd, Path("new").c_str(), 0, FILE_PROMPT_ASK));
    FileIO_Close(&fd);
    EXPECT_TRUE(m_talk.questions.empty());
}

TEST_F(FileCopy, CreatePromptAsksTheHost)
{
    const std::string path = Write("exists", "kept");
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    EXPECT_EQ(FILEIO_CANCELLED, File_CreatePrompt(&fd, path.c_str(), 0, FILE_PROMPT_ASK));
    ASSERT_EQ(1u, m_talk.questions.size());
    // The question names the path and explains each button.
    EXPECT_EQ("@&!*@*@(msg.File.CreatePrompt.question)The file '" + path +
                  "' already exists.\nTo overwrite the content of the file, select Overwrite.\n"
                  "To retry the operation after you have moved the file to another location, select "
                  "Retry.\nTo cancel the operation, select Cancel.\n",
        m_talk.questions[0]);
    const std::vector<std::string> kButtons = {"@&!*@*@(button.file.create.retry)Retry",
        "@&!*@*@(button.file.create.overwrite)Overwrite", "@&!*@*@(button.cancel)Cancel"};
    EXPECT_EQ(kButtons, m_talk.buttons);
    // The default is index 2 into the button list, which is Cancel.
    EXPECT_EQ(2u, m_talk.defaultButton);

    // The user moves the file away and retries: the second open makes it.
    m_talk.questions.clear();
    // The scripted answer moves the file away before returning Retry, so the next create finds the
    // path free.
    m_talk.answer = [&] {
        MoveFileA(path.c_str(), Path("moved").c_str());
        return FILE_PROMPT_RETRY;
    };
    ASSERT_EQ(FILEIO_SUCCESS, File_CreatePrompt(&fd, path.c_str(), 0, FILE_PROMPT_ASK));
    FileIO_Close(&fd);
    EXPECT_EQ(1u, m_talk.questions.size());
    EXPECT_EQ("kept", Read("moved"));

    // A host that answers Retry without asking anybody is not asked for ever.
    m_talk.questions.clear();
    m_talk.answer = [] { return FILE_PROMPT_RETRY; };
    // After FILE_PROMPT_MAX_ATTEMPTS questions the prompt gives up with FILEIO_EXISTS and leaves
    // the descriptor invalid.
    EXPECT_EQ(FILEIO_EXISTS, File_CreatePrompt(&fd, path.c_str(), 0, FILE_PROMPT_ASK));
    EXPECT_EQ(static_cast<size_t>(FILE_PROMPT_MAX_ATTEMPTS), m_talk.questions.size());
    EXPECT_FALSE(FileIO_IsValid(&fd));
}

TEST_F(FileCopy, CopyWithPromptOverwritesOrCancelsQuietly)
{
    const std::string src = Write("src", "new content");
    Write("dst", "old");
    // A cancelled prompt posts no message and leaves the destination's content.
    EXPECT_FALSE(File_CopyWithPrompt(src.c_str(), Path("dst").c_str(), FILE_PROMPT_CANCEL));
    EXPECT_TRUE(m_talk.messages.empty());
    EXPECT_EQ("old", Read("dst"));

    m_talk.answer = [] { return FILE_PROMPT_OVERWRITE; };
    ASSERT_TRUE(File_CopyWithPrompt(src.c_str(), Path("dst").c_str(), FILE_PROMPT_ASK));
    EXPECT_EQ("new content", Read("dst"));
    EXPECT_EQ(1u, m_talk.questions.size());

    EXPECT_FALSE(File_CopyWithPrompt(Path("none").c_str(), Path("dst").c_str(), FILE_PROMPT_OVERWRITE));
    // A missing source fails at the open, before any prompt, and the message quotes its path.
    ExpectOneMessage("msg.File.CopyFromNameToName.open.failure", "'" + Path("none") + "'");
}

TEST_F(FileCopy, MoveRenamesOrCopiesAndNeverLeavesTwoFiles)
{
    Write("a", "first");
    bool asRename = false;
    // Set beforehand, so the check below shows that a successful move leaves the last error at 0.
    SetLastError(5);
    ASSERT_TRUE(File_Move(Path("a").c_str(), Path("b").c_str(), &asRename));
    // asRename reports whether a rename, rather than a copy, did the move.
    EXPECT_TRUE(asRename);
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ("<missing>", Read("a"));
    EXPECT_EQ("first", Read("b"));

    // A move that fails leaves the old file and an existing destination as
    // they were, and no copy of its own behind.
    struct Case {
        const char* what;
        const char* held;
        DWORD share;
        const char* destination;  // content before, or nullptr for none
    };
    const Case kCases[] = {
        // The rename cannot replace it, and neither can the copy's last step.
        {"destination held", "b", FILE_SHARE_READ | FILE_SHARE_WRITE, "first"},
        // The old file cannot be deleted: the rename fails, and so would the move.
        {"source held, destination there", "c", FILE_SHARE_READ | FILE_SHARE_WRITE, "first"},
        {"source held, no destination", "c", FILE_SHARE_READ, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("c", "second");
        DeleteFileA(Path("b").c_str());
        if (c.destination != nullptr)
            Write("b", c.destination);
        {
            UniqueHandle holder = Hold(c.held, c.share);
            // Preset to true, so the check sees the failing move write false.
            asRename = true;
            EXPECT_FALSE(File_Move(Path("c").c_str(), Path("b").c_str(), &asRename));
            EXPECT_FALSE(asRename);
            EXPECT_NE(0u, GetLastError());
        }
        EXPECT_EQ("second", Read("c"));
        EXPECT_EQ(c.destination != nullptr ? c.destination : "<missing>", Read("b"));
        const std::vector<std::string> names =
            c.destination != nullptr ? std::vector<std::string>{"b", "c"} : std::vector<std::string>{"c"};
        // No temporary copy is left beside the destination: the folder holds only these names,
        // sorted.
        EXPECT_EQ(names, filelocktest::List(m_dir));
    }

    // A null asRename is accepted, and the missing source's error is kept.
    EXPECT_FALSE(File_Move(Path("none").c_str(), Path("f").c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// Where no rename can move the file, the copy is made beside the
// destination and takes its name last. Wine presents the host's other file
// systems as folders of Z:; Windows has no such folder here.
TEST_F(FileCopy, MoveToAnotherVolumeCopiesAndReplacesTheDestination)
{
    if (!File_IsDirectory("Z:\\dev\\shm"))
        GTEST_SKIP() << "no folder on another volume";
    // The host's folder is shared by every Wine prefix on the machine.
    const std::string other = "Z:\\dev\\shm\\filecopy-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64()) + "-" + std::to_string(GetCurrentThreadId());
    // The thread id is added as well, since the folder is shared with other prefixes.
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr)) << other;
    const std::string content = Content();
    const std::string src = Write("src", content);
    const std::string dst = other + "\\dst";
    // The destination exists beforehand, so the copy must take its place.
    std::ofstream(dst, std::ios::binary) << "old";
    bool asRename = true;
    EXPECT_TRUE(File_Move(src.c_str(), dst.c_str(), &asRename));
    // A move across volumes is done by copying, so asRename ends false.
    EXPECT_FALSE(asRename);
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ("<missing>", Read("src"));
    std::ifstream in(dst, std::ios::binary);
    EXPECT_EQ(content, std::string(std::istreambuf_iterator<char>(in), {}));
    in.close();
    // Only the final name is in the folder: the copy made beside the destination took its name.
    EXPECT_EQ(std::vector<std::string>{"dst"}, filelocktest::List(other));
    // Removed here, because TearDown deletes only m_dir.
    File_DeleteDirectoryTree(other.c_str());
}

// Copying or moving a file onto itself, however the destination is spelt,
// changes nothing.
TEST_F(FileCopy, CopyOrMoveOntoItselfKeepsTheFile)
{
    const std::string content = Content();
    const std::string src = Write("Source file.data", content);
    char shortName[MAX_PATH] = {};
    // The 8.3 short name is another spelling of the same file.
    ASSERT_NE(0u, GetShortPathNameA(src.c_str(), shortName, MAX_PATH));
    std::string upper = src;
    for (auto& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    std::string slashes = src;
    for (auto& ch : slashes)
        ch = ch == '\\' ? '/' : ch;
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // Relative spellings below resolve against the current directory, which is set to the test
    // folder.
    ASSERT_TRUE(SetCurrentDirectoryA(m_dir.c_str()));
    const std::string spellings[] = {src, upper, slashes, shortName, "Source file.data", ".\\sub\\..\\Source file.data"};
    // The folder must exist so that ".\\sub\\.." resolves back to the file.
    CreateDirectoryA(Path("sub").c_str(), nullptr);
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling);
        m_talk.messages.clear();
        EXPECT_FALSE(File_Copy(src.c_str(), spelling.c_str(), true));
        // Refused even with replacing allowed, because overwriting the destination would destroy
        // the source itself.
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        ExpectOneMessage("msg.File.CopyFromFdToName.sameFile", "cannot be copied onto itself");
        // The prompt variant refuses too, without asking, as the questions check shows.
        EXPECT_FALSE(File_CopyWithPrompt(src.c_str(), spelling.c_str(), FILE_PROMPT_OVERWRITE));
        EXPECT_EQ(content, Read("Source file.data"));
        {
            // Held without delete sharing, the file cannot be renamed.
            UniqueHandle holder = Hold("Source file.data", FILE_SHARE_READ | FILE_SHARE_WRITE);
            // The handle grants no delete sharing, so no rename can succeed; the move must still
            // fail and leave the content as it was.
            EXPECT_FALSE(File_Move(src.c_str(), spelling.c_str(), nullptr));
        }
        EXPECT_EQ(content, Read("Source file.data"));
        EXPECT_TRUE(m_talk.questions.empty());
    }
    // The original directory is restored; a current directory inside m_dir could keep TearDown
    // from deleting it.
    SetCurrentDirectoryA(cwd);
    // Only the source and sub remain, so no attempt left a copy behind.
    EXPECT_EQ((std::vector<std::string>{"Source file.data", "sub"}), filelocktest::List(m_dir));
}

TEST_F(FileCopy, CopiesTrees)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("src\\a\\b").c_str()));
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("src\\empty").c_str()));
    Write("src\\top", "1");
    Write("src\\a\\mid", "22");
    Write("src\\a\\b\\deep", Content());
    // The destination folder must already exist, as the last check of this test shows.
    ASSERT_TRUE(CreateDirectoryA(Path("dst").c_str(), nullptr));

    ASSERT_TRUE(File_CopyTree(Path("src").c_str(), Path("dst").c_str(), false, false));
    EXPECT_EQ("1", Read("dst\\top"));
    EXPECT_EQ("22", Read("dst\\a\\mid"));
    EXPECT_EQ(Content(), Read("dst\\a\\b\\deep"));
    // Empty folders are copied too.
    EXPECT_TRUE(File_IsDirectory(Path("dst\\empty").c_str()));
    EXPECT_TRUE(m_talk.messages.empty());

    // Again without overwriting: the first existing file stops the copy.
    Write("src\\top", "changed");
    EXPECT_FALSE(File_CopyTree(Path("src").c_str(), Path("dst").c_str(), false, false));
    ASSERT_FALSE(m_talk.messages.empty());
    EXPECT_NE(std::string::npos, m_talk.messages.back().find("@&!*@*@(msg.File.CopyTree.copy.failure)Unable to copy '"));
    // The copy stopped at the existing file, so its old content remains.
    EXPECT_EQ("1", Read("dst\\top"));
    m_talk.messages.clear();
    // The third argument lets existing files be replaced; the fourth follows links, as the link
    // test shows.
    ASSERT_TRUE(File_CopyTree(Path("src").c_str(), Path("dst").c_str(), true, true));
    EXPECT_EQ("changed", Read("dst\\top"));

    EXPECT_FALSE(File_CopyTree(Path("src\\top").c_str(), Path("dst").c_str(), true, false));
    ExpectOneMessage("msg.File.CopyTree.source.notDirectory", "'" + Path("src\\top") + "'");
    EXPECT_FALSE(File_CopyTree(Path("src").c_str(), Path("missing").c_str(), true, false));
    ExpectOneMessage("msg.File.CopyTree.dest.notDirectory", "'" + Path("missing") + "'");
}

TEST_F(FileCopy, MovesTrees)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("one\\sub").c_str()));
    Write("one\\sub\\f", "x");
    // The rename moves the whole tree in one step.
    ASSERT_TRUE(File_MoveTree(Path("one").c_str(), Path("two").c_str(), false));
    EXPECT_EQ("x", Read("two\\sub\\f"));
    EXPECT_FALSE(File_Exists(Path("one").c_str()));

    // Below a missing folder the rename cannot work: the folders are made and
    // the tree copied, then the source removed.
    ASSERT_TRUE(File_MoveTree(Path("two").c_str(), Path("far\\away\\three").c_str(), false));
    EXPECT_EQ("x", Read("far\\away\\three\\sub\\f"));
    EXPECT_FALSE(File_Exists(Path("two").c_str()));
    EXPECT_TRUE(m_talk.messages.empty());

    // A copy that fails removes the destination made for it and keeps the source.
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("four").c_str()));
    Write("four\\locked", "y");
    {
        // Share mode 0 lets no other open succeed, so the copy cannot read the file.
        UniqueHandle holder = Hold("four\\locked", 0);
        EXPECT_FALSE(File_MoveTree(Path("four").c_str(), Path("gone\\five").c_str(), false));
    }
    // The destination folder made for the failed copy is removed again.
    EXPECT_FALSE(File_Exists(Path("gone\\five").c_str()));
    EXPECT_EQ("y", Read("four\\locked"));
    ASSERT_FALSE(m_talk.messages.empty());
    EXPECT_EQ(0u, m_talk.messages.back().rfind("@&!*@*@(msg.File.MoveTree.copyFailed)", 0));
    m_talk.messages.clear();

    // A destination that is a file.
    Write("file", "z");
    // No folder can be made below a file, so the move fails with a message.
    EXPECT_FALSE(File_MoveTree(Path("four").c_str(), Path("file\\x").c_str(), false));
    EXPECT_FALSE(m_talk.messages.empty());
    m_talk.messages.clear();
    EXPECT_FALSE(File_MoveTree(Path("file").c_str(), Path("six").c_str(), false));
    ExpectOneMessage("msg.File.MoveTree.source.notDirectory", "'" + Path("file") + "'");
}

// A link inside a tree is copied as a link or not at all, and a move's
// clean-up removes it as a link: what it leads to is neither read nor
// deleted. Windows copies the junction; Wine can make no link, and there
// the copy stops at it and the move keeps its source.
TEST_F(FileCopy, TreeCopiesAndMovesNeverGoThroughLinks)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("outside\\inner").c_str()));
    Write("outside\\precious", "keep me");
    Write("outside\\inner\\deep", "and me");
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("src\\sub").c_str()));
    Write("src\\sub\\file", "x");
    // The link leads outside the tree, to folders that must stay untouched.
    ASSERT_TRUE(filelinktest::MakeDirectoryLink(Path("src\\link"), Path("outside")));
    auto outsideKept = [&] {
        EXPECT_EQ("keep me", Read("outside\\precious"));
        EXPECT_EQ("and me", Read("outside\\inner\\deep"));
    };

    ASSERT_TRUE(CreateDirectoryA(Path("copy").c_str(), nullptr));
    // The copy may succeed or fail depending on whether the platform can make links; both outcomes
    // are checked.
    if (File_CopyTree(Path("src").c_str(), Path("copy").c_str(), false, false)) {
        EXPECT_TRUE(File_IsLink(Path("copy\\link").c_str()));
        // Removed as a link, so that the target folder is not touched.
        filelinktest::RemoveDirectoryLink(Path("copy\\link"));
    } else {
        EXPECT_FALSE(File_Exists(Path("copy\\link").c_str()));
        ASSERT_FALSE(m_talk.messages.empty());
        EXPECT_EQ(0u, m_talk.messages.back().rfind("@&!*@*@(msg.File.CopyTree.copy.failure)", 0));
        m_talk.messages.clear();
    }
    outsideKept();

    // Asked to follow links, the copy takes in what they lead to.
    ASSERT_TRUE(CreateDirectoryA(Path("followed").c_str(), nullptr));
    // Following links, the copy reads through the link.
    ASSERT_TRUE(File_CopyTree(Path("src").c_str(), Path("followed").c_str(), false, true));
    EXPECT_FALSE(File_IsLink(Path("followed\\link").c_str()));
    // The link's target arrives as an ordinary folder holding its files.
    EXPECT_EQ("and me", Read("followed\\link\\inner\\deep"));

    // Below a missing folder no rename can move the tree: it is copied, and the source deleted.
    if (File_MoveTree(Path("src").c_str(), Path("far\\moved").c_str(), false)) {
        EXPECT_FALSE(File_Exists(Path("src").c_str()));
        EXPECT_EQ("x", Read("far\\moved\\sub\\file"));
        EXPECT_TRUE(File_IsLink(Path("far\\moved\\link").c_str()));
        filelinktest::RemoveDirectoryLink(Path("far\\moved\\link"));
    } else {
        EXPECT_FALSE(File_Exists(Path("far\\moved").c_str()));
        EXPECT_EQ("x", Read("src\\sub\\file"));
        EXPECT_TRUE(File_IsLink(Path("src\\link").c_str()));
        // The link is removed here, before TearDown deletes the tree.
        filelinktest::RemoveDirectoryLink(Path("src\\link"));
    }
    outsideKept();
}

TEST_F(FileCopy, SizesThroughDescriptors)
{
    Write("f", Content());
    // Both calls return the size in bytes, and -1 for a missing path or null.
    EXPECT_EQ(static_cast<int64_t>(Content().size()), File_GetSize(Path("f").c_str()));
    EXPECT_EQ(static_cast<int64_t>(Content().size()), File_GetSizeByPath(Path("f").c_str()));
    EXPECT_EQ(-1, File_GetSize(Path("none").c_str()));
    EXPECT_EQ(-1, File_GetSizeByPath(Path("none").c_str()));
    EXPECT_EQ(-1, File_GetSize(nullptr));
    EXPECT_EQ(-1, File_GetSizeByPath(nullptr));
}

TEST_F(FileCopy, MakesTemporaryFiles)
{
    struct Case {
        std::string tag;
        bool inSafeDir;
        std::string prefix;
    };
    const Case kCases[] = {
        {Path("mine"), false, "mine"},
        {"tagged", true, "tagged"},
        {"", true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tag);
        char* made = nullptr;
        // An empty tag is passed as null.
        const int fd = File_MakeTemp(c.tag.empty() ? nullptr : c.tag.c_str(), &made);
        ASSERT_GE(fd, 0);
        _close(fd);
        ASSERT_NE(nullptr, made);
        const std::string path = made;
        std::free(made);
        DeleteFileA(path.c_str());
        const std::string folder = path.substr(0, path.find_last_of('\\'));
        const std::string name = path.substr(path.find_last_of('\\') + 1);
        // A tag that is a full path puts the file in that folder. A bare tag, or none, puts it in
        // a folder whose name contains "dariri-", and no tag means the prefix "dariri".
        if (c.inSafeDir)
            EXPECT_NE(std::string::npos, folder.find("\\dariri-")) << path;
        else
            EXPECT_EQ(m_dir, folder);
        const std::string prefix = c.prefix.empty() ? "dariri" : c.prefix;
        ASSERT_EQ(0u, name.rfind(prefix, 0)) << name;
        // After the prefix, the name continues with a decimal number; stoul stops at the first
        // non-digit, so anything after the number is ignored.
        const unsigned long number = std::stoul(name.substr(prefix.size()));
        EXPECT_EQ(1u, number & 1) << name;  // files have odd numbers
    }
}
