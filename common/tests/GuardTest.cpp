#include "common/Guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Guard, TurnsExceptionsIntoFailures)
{
    EXPECT_EQ(SC_ERROR, GuardStatus("test", []() -> Status { throw std::runtime_error("boom"); }).code);
    EXPECT_EQ(SC_ERROR, GuardStatus("test", []() -> Status { throw 42; }).code);
    EXPECT_EQ(SC_RESOURCE_IN_USE, GuardStatus("test", [] { return Status(SC_RESOURCE_IN_USE); }).code);

    Status out = Status::Success();
    GuardExport(&out, [] { throw std::bad_alloc(); });
    EXPECT_EQ(SC_ERROR, out.code);
    out = Status(SC_PIPE_IO_ERROR);
    GuardExport(&out, [] {});
    EXPECT_EQ(SC_PIPE_IO_ERROR, out.code);
    GuardExport(nullptr, [] { throw std::runtime_error("no status to fill"); });

    EXPECT_EQ(-1, GuardValue("test", -1, []() -> int { throw std::logic_error("x"); }));
    EXPECT_EQ(7, GuardValue("test", -1, [] { return 7; }));
}

} // namespace
