/*
 * Tests the message formatting and message list code. MsgFmt_GetArgs turns a printf-style format
 * plus variable arguments into an array of typed MsgFmt_Arg records, either on the heap or inside
 * a caller's arena. MsgFmt_Asprintf and MsgFmt_Snprintf then print from that array, so a message
 * can be stored and formatted later. MsgList builds on this: each appended message keeps its id
 * and collected arguments, and the list can be copied, printed or logged. The helpers Collect and
 * Format wrap the variadic collection so tests can pass arguments directly.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostHookCatcher.h"
#include "lib/misc/errorText.h"
#include "lib/misc/msgList.h"
#include "lib/misc/msgfmt.h"

namespace {

std::string Take(char* text)
{
    std::string s = text != nullptr ? text : "<none>";
    std::free(text);
    return s;
}

struct Collected {
    bool ok = false;
    MsgFmt_Arg* args = nullptr;
    int count = 0;
    std::string error;
};

// Collects through the heap variant. On failure args stays null, and the error text is copied out
// and freed.
Collected Collect(const char* fmt, ...)
{
    Collected c;
    char* error = nullptr;
    va_list va;
    va_start(va, fmt);
    c.ok = MsgFmt_GetArgsHeap(fmt, va, &c.args, &c.count, &error);
    va_end(va);
    c.error = error != nullptr ? error : "";
    std::free(error);
    return c;
}

// Collect, then format from the array.
std::string Format(const char* fmt, ...)
{
    MsgFmt_Arg* args = nullptr;
    int count = 0;
    char* error = nullptr;
    va_list va;
    va_start(va, fmt);
    // Collection must succeed before formatting; on failure the error text is folded into the
    // result so the failing EXPECT shows it.
    const bool ok = MsgFmt_GetArgsHeap(fmt, va, &args, &count, &error);
    va_end(va);
    if (!ok) {
        std::string e = error;
        std::free(error);
        return "<collect: " + e + ">";
    }
    std::string text = Take(MsgFmt_Asprintf(nullptr, fmt, args, count));
    MsgFmt_FreeArgs(args, count);
    return text;
}

}  // namespace

TEST(MsgFmt, StripsIds)
{
    // An id in parentheses after the marker is dropped, even an empty one. Without the closing
    // parenthesis the string is returned whole.
    EXPECT_STREQ("Hello", Msg_StripId("@&!*@*@(a.b)Hello"));
    EXPECT_STREQ("x", Msg_StripId("@&!*@*@()x"));
    EXPECT_STREQ("@&!*@*@(open", Msg_StripId("@&!*@*@(open"));
    EXPECT_STREQ("plain", Msg_StripId("plain"));
}

TEST(MsgFmt, CollectsTypes)
{
    // %p becomes a 64-bit pointer record in this 64-bit build. %c becomes INT32 because a char is
    // promoted when passed, and %ld gives INT32 because long is 32 bits on Windows.
    Collected c = Collect("%lld %ld %s %S %p %f %c", 1LL << 40, 7L, "str", L"wide", &c, 2.5, 'z');
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(7, c.count);
    const int32_t types[] = {MSGFMT_ARG_INT64, MSGFMT_ARG_INT32, MSGFMT_ARG_STRING8,
                             MSGFMT_ARG_STRING16, MSGFMT_ARG_PTR64, MSGFMT_ARG_FLOAT64,
                             MSGFMT_ARG_INT32};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(types[i], c.args[i].type) << i;
        EXPECT_EQ(nullptr, c.args[i].p.localString) << i;
    }
    EXPECT_EQ(1LL << 40, c.args[0].v.signed64);
    EXPECT_EQ(7, c.args[1].v.signed32);
    EXPECT_STREQ("str", c.args[2].v.string8);
    EXPECT_EQ(2.5, c.args[5].v.float64);
    // Each record is 32 bytes, and the arena sizes below are compared in these units.
    EXPECT_EQ(32u, sizeof(MsgFmt_Arg));
    MsgFmt_FreeArgs(c.args, c.count);

    // A precision limits the copy.
    c = Collect("%.3s", "abcdef");
    ASSERT_TRUE(c.ok);
    EXPECT_STREQ("abc", c.args[0].v.string8);
    MsgFmt_FreeArgs(c.args, c.count);

    // A system error text becomes type 9 with its code.
    const char* text = ErrorText_FromCode(5);
    c = Collect("%s", text);
    ASSERT_TRUE(c.ok);
    // The collector recognises the text that ErrorText_FromCode returns and stores a kind and a
    // code instead of a plain string.
    EXPECT_EQ(MSGFMT_ARG_ERRNO, c.args[0].type);
    EXPECT_EQ(2, c.args[0].errorKind);
    EXPECT_EQ(5, c.args[0].errorCode);
    MsgFmt_FreeArgs(c.args, c.count);
}

TEST(MsgFmt, RefusesBadFormats)
{
    // These formats are all refused: mixing positional and plain specifiers, skipping a position,
    // using one position with two types, and %Lf or %n. The messages name the position and the
    // type text.
    const struct { const char* fmt; const char* error; } cases[] = {
        {"%1$s %d", "MsgFmt_GetArgs: error in format string"},
        {"%2$d", "MsgFmt_GetArgs: gap in arguments at position 1"},
        {"%1$d %1$s", "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 1, new type 6, pos \"1\", type \"s\""},
        {"%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\""},
        {"%n", "MsgFmtGetArg1: %n not supported, pos \"1\", type \"n\""},
        {"%y", "MsgFmt_GetArgs: error in format string"},
        {"end %", "MsgFmt_GetArgs: error in format string"},
    };
    for (const auto& c : cases) {
        Collected got = Collect(c.fmt, 1, 2);
        EXPECT_FALSE(got.ok) << c.fmt;
        EXPECT_EQ(c.error, got.error) << c.fmt;
        EXPECT_EQ(nullptr, got.args);
    }
    // Only validating: no array wanted.
    char* error = reinterpret_cast<char*>(1);
    va_list none{};
    EXPECT_TRUE(MsgFmt_GetArgs("plain %%", none, nullptr, nullptr, &error, nullptr, nullptr));
    EXPECT_EQ(nullptr, error);
}

TEST(MsgFmt, FormatsFromArrays)
{
    // Width, precision and padding follow printf: %4u puts two spaces before 42, and %9.2f gives "
    // 1234.50".
    EXPECT_EQ("7 -3 ff   42|x|  1234.50", Format("%d %i %x %4u|%c|%9.2f", 7, -3, 255, 42u, 'x', 1234.5));
    // Positions reorder the arguments, so argument 2 is printed before argument 1.
    EXPECT_EQ("b a", Format("%2$s %1$s", "a", "b"));
    EXPECT_EQ("1099511627776 7", Format("%lld %ld", 1LL << 40, 7L));
    // String arguments lose their id marker too.
    EXPECT_EQ("Hello", Format("%s", "@&!*@*@(x.y)Hello"));
    EXPECT_EQ("(null)", Format("%s", static_cast<const char*>(nullptr)));
    // A wide string prints as UTF-8, so the euro sign becomes three bytes.
    EXPECT_EQ("wide\xE2\x82\xAC", Format("%S", L"wide\u20ac"));
    EXPECT_EQ("100%", Format("%d%%", 100));
    EXPECT_EQ("00042", Format("%05d", 42));

    // A mismatch between format and record type fails.
    MsgFmt_Arg arg{};
    arg.type = MSGFMT_ARG_INT32;
    arg.v.signed32 = 5;
    // Each directive must match its record's type and have a record to use. %s and %lld against an
    // INT32 record, or a second directive when there is only one record, give null.
    EXPECT_EQ("<none>", Take(MsgFmt_Asprintf(nullptr, "%s", &arg, 1)));
    EXPECT_EQ("<none>", Take(MsgFmt_Asprintf(nullptr, "%lld", &arg, 1)));
    EXPECT_EQ("<none>", Take(MsgFmt_Asprintf(nullptr, "%d %d", &arg, 1)));  // beyond the count
    // %ld matches the INT32 record because long is 32 bits on Windows.
    EXPECT_EQ("5", Take(MsgFmt_Asprintf(nullptr, "%ld", &arg, 1)));
    char small[4];
    // On failure Snprintf returns -1 and leaves an empty string.
    EXPECT_EQ(-1, MsgFmt_Snprintf(small, sizeof small, "%s", &arg, 1));
    EXPECT_STREQ("", small);

    // A replacement text is printed instead of the string.
    MsgFmt_Arg s{};
    s.type = MSGFMT_ARG_STRING8;
    s.v.string8 = const_cast<char*>("original");
    // A non-null localString is printed in place of v.string8.
    s.p.localString = const_cast<char*>("replaced");
    EXPECT_EQ("replaced", Take(MsgFmt_Asprintf(nullptr, "%s", &s, 1)));
    // On success Snprintf returns the full length, 8, even though only 3 characters and the NUL
    // fit.
    EXPECT_EQ(8, MsgFmt_Snprintf(small, sizeof small, "%s", &s, 1));
    EXPECT_STREQ("rep", small);
}

TEST(MsgFmt, ArraysMoveAsOneBlock)
{
    alignas(8) char arena[512];
    size_t size = sizeof arena;
    MsgFmt_Arg* args = nullptr;
    int count = 0;
    char* error = nullptr;
    auto get = [&](const char* fmt, ...) {
        va_list va;
        va_start(va, fmt);
        // With an arena, the records go at its start and the copied strings after them, and size
        // changes from capacity to bytes used.
        const bool ok = MsgFmt_GetArgs(fmt, va, &args, &count, &error, arena, &size);
        va_end(va);
        return ok;
    };
    ASSERT_TRUE(get("%s %d %s", "first", 3, static_cast<const char*>(nullptr)));
    ASSERT_EQ(3, count);
    EXPECT_EQ(static_cast<void*>(arena), static_cast<void*>(args));
    EXPECT_GT(size, 3 * sizeof(MsgFmt_Arg));
    EXPECT_LT(size, sizeof arena);

    // Pointers become offsets from the block start, so the bytes can be copied elsewhere. They are
    // then turned back into pointers against the new base, with the end pointer bounding each
    // string.
    MsgFmt_ArgsToOffsets(args, count);
    std::vector<char> moved(arena, arena + size);
    auto* movedArgs = reinterpret_cast<MsgFmt_Arg*>(moved.data());
    ASSERT_EQ(0, MsgFmt_OffsetsToArgs(movedArgs, count, moved.data() + moved.size()));
    EXPECT_STREQ("first", movedArgs[0].v.string8);
    // A null string stays null across the round trip and prints as (null).
    EXPECT_EQ(nullptr, movedArgs[2].v.string8);
    EXPECT_EQ("first 3 (null)", Take(MsgFmt_Asprintf(nullptr, "%s %d %s", movedArgs, count)));

    // An offset into the records, or one without a NUL before the end, is refused.
    MsgFmt_ArgsToOffsets(movedArgs, count);
    // Offset 8 falls inside the first 32-byte record, not in the string area after the three
    // records.
    movedArgs[0].v.unsigned64 = 8;
    EXPECT_EQ(-1, MsgFmt_OffsetsToArgs(movedArgs, count, moved.data() + moved.size()));
    MsgFmt_ArgsToOffsets(movedArgs, count);
    movedArgs[0].v.unsigned64 = moved.size() - 1;
    // The last byte is no longer NUL, so the string would run past the end of the block.
    moved.back() = 'x';
    EXPECT_EQ(-1, MsgFmt_OffsetsToArgs(movedArgs, count, moved.data() + moved.size()));

    // An arena too small fails with "out of memory".
    alignas(8) char tiny[40];
    size = sizeof tiny;
    va_list none{};
    EXPECT_FALSE(MsgFmt_GetArgs("%s %s", none, &args, &count, &error, tiny, &size));
}

TEST(MsgFmt, ResetArgsRewindsTheArena)
{
    alignas(8) char arena[256];
    size_t size = sizeof arena;
    MsgFmt_Arg* args = nullptr;
    int count = 0;
    char* error = nullptr;
    auto get = [&](const char* fmt, ...) {
        va_list va;
        va_start(va, fmt);
        const bool ok = MsgFmt_GetArgs(fmt, va, &args, &count, &error, arena, &size);
        va_end(va);
        return ok;
    };
    std::memset(arena, 'x', sizeof arena);
    ASSERT_TRUE(get("%s %d", "first", 3));
    // used is the byte count that the collection left in size.
    const size_t used = size;
    ASSERT_GT(used, 2 * sizeof(MsgFmt_Arg));

    // Nothing of the collection is left: the old array's records are gaps,
    // and what lies past the used bytes is not the reset's to touch.
    MsgFmt_ResetArgs(arena, &size);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(std::string(used, '\0'), std::string(arena, used));
    EXPECT_EQ('x', arena[used]);
    EXPECT_EQ(MSGFMT_ARG_INVALID, args[0].type);
    EXPECT_EQ(nullptr, MsgFmt_Asprintf(nullptr, "%s %d", args, count));

    // The next collection starts at the buffer's start again.
    size = sizeof arena;
    ASSERT_TRUE(get("%d %s", 4, "second"));
    EXPECT_EQ(static_cast<void*>(arena), static_cast<void*>(args));
    EXPECT_EQ("4 second", Take(MsgFmt_Asprintf(nullptr, "%d %s", args, count)));

    // A failed collection left its error text in the arena and the size as
    // given: the reset clears that too.
    size = sizeof arena;
    // The error text lives in the arena, so a reset that zeroes the arena also empties the string
    // that error points to.
    ASSERT_FALSE(get("%2$d"));
    ASSERT_NE(nullptr, error);
    EXPECT_STREQ("MsgFmt_GetArgs: gap in arguments at position 1", error);
    MsgFmt_ResetArgs(arena, &size);
    EXPECT_EQ(0u, size);
    EXPECT_STREQ("", error);

    // Null arguments do nothing.
    size = 5;
    // A null arena or a null size returns without changing anything.
    MsgFmt_ResetArgs(nullptr, &size);
    EXPECT_EQ(5u, size);
    MsgFmt_ResetArgs(arena, nullptr);
}

TEST(MsgFmt, ParsesSpecsAndWindowsForms)
{
    int position, flags, width, precision;
    char size, conversion;
    const struct { const char* type; char size; char conv; int width; int precision; } specs[] = {
        {"hhd", 'H', 'd', -1, -1}, {"I64u", 'L', 'u', -1, -1}, {"I32x", 0, 'x', -1, -1},
        {"Id", 'z', 'd', -1, -1}, {"qd", 'L', 'd', -1, -1}, {"-08.3ls", 'l', 's', 8, 3},
        {"'+ #12d", 0, 'd', 12, -1},
    };
    for (const auto& s : specs) {
        ASSERT_EQ(0, MsgFmt_ParseSpec("3", 1, s.type, static_cast<unsigned>(std::strlen(s.type)),
                                      &position, &flags, &width, &precision, &size, &conversion))
            << s.type;
        EXPECT_EQ(3, position);
        EXPECT_EQ(s.size, size) << s.type;
        EXPECT_EQ(s.conv, conversion) << s.type;
        EXPECT_EQ(s.width, width) << s.type;
        EXPECT_EQ(s.precision, precision) << s.type;
    }
    // Position 0, a width too large for an int, and any text after the conversion each give -2.
    EXPECT_EQ(-2, MsgFmt_ParseSpec("0", 1, "d", 1, &position, &flags, &width, &precision, &size, &conversion));
    EXPECT_EQ(-2, MsgFmt_ParseSpec("1", 1, "99999999999d", 12, &position, &flags, &width, &precision, &size, &conversion));
    EXPECT_EQ(-2, MsgFmt_ParseSpec("1", 1, "dd", 2, &position, &flags, &width, &precision, &size, &conversion));

    std::string trace;
    auto lit = [](void* data, const char* text, int length) {
        *static_cast<std::string*>(data) += std::string(text, length);
        return 0;
    };
    auto directive = [](void* data, const char* pos, unsigned posLength, const char* type,
                   unsigned typeLength) {
        *static_cast<std::string*>(data) +=
            "[" + std::string(pos, posLength) + ":" + std::string(type, typeLength) + "]";
        return 0;
    };
    // In the Win32 form, %1 without a type defaults to s and %2!d! gives an explicit type. %% and
    // %. print their second character.
    ASSERT_EQ(0, MsgFmt_ParseWin32(lit, directive, &trace, "a %1 b %2!d! %% %. c"));
    EXPECT_EQ("a [1:s] b [2:d] % . c", trace);
    // An unclosed !type! or a trailing % is refused with -2, while %0 panics as not implemented.
    EXPECT_EQ(-2, MsgFmt_ParseWin32(lit, directive, &trace, "x %1!d"));
    EXPECT_EQ(-2, MsgFmt_ParseWin32(lit, directive, &trace, "x %"));
    EXPECT_EQ(0u, PanicText([&] { MsgFmt_ParseWin32(lit, directive, &trace, "%0"); })
                      .rfind("NOT_IMPLEMENTED lib/misc/msgfmt.c", 0));
    auto stop = [](void*, const char*, int) { return -7; };
    // A nonzero return from a callback stops parsing and is returned unchanged.
    EXPECT_EQ(-7, MsgFmt_Parse(stop, directive, &trace, "text"));
}

TEST(MsgList, BuildsAndPrintsLists)
{
    HostHookCatcher catcher;
    MsgList* list = nullptr;
    // Each append goes to the head of the list, so printing shows the newest message first.
    // Printing also adds any missing trailing newline, giving "B two\nA 1\n".
    MsgList_Append(&list, "@&!*@*@(first.id)A %d", 1);
    MsgList_Append(&list, "@&!*@*@(second.id)B %s\n", "two");
    // GetFirstAppendedId returns the oldest entry's id, while list->id is the newest.
    EXPECT_STREQ("first.id", MsgList_GetFirstAppendedId(list));
    EXPECT_STREQ("second.id", list->id);
    EXPECT_EQ("B two\nA 1\n", Take(MsgList_ToString(list)));

    MsgList* copy = MsgList_Copy(list);
    // The copy is independent and still prints after the original is freed.
    MsgList_Free(list);
    EXPECT_EQ("B two\nA 1\n", Take(MsgList_ToString(copy)));
    // Logging prefixes each message with its id in brackets, in the same newest-first order.
    MsgList_Log(copy);
    ASSERT_EQ(2u, HostHookCatcher::Logs().size());
    EXPECT_EQ("[second.id] B two\n", HostHookCatcher::Logs()[0]);
    EXPECT_EQ("[first.id] A 1\n", HostHookCatcher::Logs()[1]);
    MsgList_Free(copy);

    // A system error text is stored under msg.systemerror and prints as itself.
    const char* denied = ErrorText_FromCode(5);
    MsgList* errors = nullptr;
    MsgList_AppendStr(&errors, denied);
    ASSERT_NE(nullptr, errors);
    EXPECT_STREQ("msg.systemerror", errors->id);
    const std::string text = Take(MsgList_ToString(errors));
    EXPECT_EQ(0u, text.rfind(denied, 0));
    MsgList_Free(errors);

    // CreateStr takes its text as a plain string, so "100% done" is kept as is rather than parsed
    // as a format.
    MsgList* made = MsgList_CreateStr("@&!*@*@(x)100% done");
    EXPECT_STREQ("x", made->id);
    EXPECT_STREQ("100% done", made->format);
    MsgList_Free(made);
    // Null lists are accepted and give null or do nothing.
    EXPECT_EQ(nullptr, MsgList_GetFirstAppendedId(nullptr));
    EXPECT_EQ(nullptr, MsgList_Copy(nullptr));
    MsgList_Free(nullptr);

    // Arguments that cannot be collected end the program.
    const std::string panic = PanicText([] {
        MsgList* l = nullptr;
        // Using position 1 with both an int and a string type fails collection, which panics
        // inside msgList.c.
        MsgList_Append(&l, "@&!*@*@(bad)%1$d %1$s", 1);
    });
    EXPECT_EQ(0u, panic.rfind("PANIC lib/misc/msgList.c:", 0)) << panic;
}
