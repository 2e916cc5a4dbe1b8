#include "common/Status.h"

#include <gtest/gtest.h>

namespace {

// This program runs from a folder that lacks the status-text library.
TEST(StatusWithoutTextLibrary, MessagePartIsEmpty)
{
    EXPECT_EQ(L"SC_ERROR: ", Status::Error().ToString());
    EXPECT_EQ(L"", Status::Error().GetMessageText());
    EXPECT_EQ(L": D", Status::WithDetail(SC_ERROR, L"D").GetMessageText());
    EXPECT_EQ(L"SC_PIPE_IO_ERROR: : D (0x00000005)", Status(SC_PIPE_IO_ERROR, L"D", L"a", L"b", 5).ToString());
}

} // namespace
