/*
 * Checks that the guard helpers turn any exception from a body into a failure result: SC_ERROR for
 * a status, a given fallback for a value, and false for a call. A body that returns normally
 * passes its result through untouched. The log tests capture output to check that the name passed
 * in is reported. The With forms report through a callback that the test counts.
 */
#include "common/Guard.h"
#include "common/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(Guard, TurnsExceptionsIntoFailures)
{
    // Both a std exception and a thrown int become SC_ERROR, while a returned non-success status
    // such as SC_RESOURCE_IN_USE passes through unchanged.
    EXPECT_EQ(SC_ERROR, GuardStatus("test", []() -> Status { throw std::runtime_error("boom"); }).code);
    EXPECT_EQ(SC_ERROR, GuardStatus("test", []() -> Status { throw 42; }).code);
    EXPECT_EQ(SC_RESOURCE_IN_USE, GuardStatus("test", [] { return Status(SC_RESOURCE_IN_USE); }).code);

    Status out = Status::Success();
    GuardExport("test", &out, [] { throw std::bad_alloc(); });
    EXPECT_EQ(SC_ERROR, out.code);
    // GuardExport writes the status only on a throw, so this SC_PIPE_IO_ERROR must survive the
    // empty body that follows.
    out = Status(SC_PIPE_IO_ERROR);
    GuardExport("test", &out, [] {});
    EXPECT_EQ(SC_PIPE_IO_ERROR, out.code);
    // With a null status pointer, a throwing body must still not let the exception escape.
    GuardExport("test", nullptr, [] { throw std::runtime_error("no status to fill"); });

    EXPECT_EQ(-1, GuardValue("test", -1, []() -> int { throw std::logic_error("x"); }));
    EXPECT_EQ(7, GuardValue("test", -1, [] { return 7; }));
}

// Stand-ins for exports: each guards its body under its own name.
void SampleStatusExport(Status* status)
{
    // __func__ makes the reported edge name SampleStatusExport, which the log test searches for.
    GuardExport(__func__, status, [] { throw std::runtime_error("status export failed"); });
}

int SampleValueExport()
{
    return GuardValue(__func__, -1, []() -> int { throw std::runtime_error("value export failed"); });
}

TEST(Guard, LogsTheEdgeItGuardsByName)
{
    qzdcom::testing::LogCapture log;
    Status status = Status::Success();
    SampleStatusExport(&status);
    EXPECT_EQ(SC_ERROR, status.code);
    EXPECT_EQ(-1, SampleValueExport());
    const std::wstring text = log.text();
    EXPECT_NE(std::wstring::npos, text.find(L"SampleStatusExport")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"status export failed")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"SampleValueExport")) << text;
    // The log carries the edge name given by the caller, never the helper's own name.
    EXPECT_EQ(std::wstring::npos, text.find(L"GuardExport")) << text;
}

// The header-only form that binaries with a log of their own use: the
// report gets the edge's name and the exception's text, exactly once, and a
// report that throws does not escape either.
TEST(Guard, ReportsThroughTheCallersLog)
{
    struct Case {
        const char* name;
        bool throwStd;
        bool throwAny;
        bool reportThrows;
        const char* reported;
    };
    const Case kCases[] = {
        {"returns", false, false, false, ""},
        {"std exception", true, false, false, "edge: broken"},
        {"other exception", false, true, false, "edge: unknown exception"},
        {"report throws", true, false, true, "edge: broken"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string reported;
        int reports = 0;
        const auto report = [&](const char* where, const char* what) {
            ++reports;
            reported = std::string(where) + ": " + what;
            if (c.reportThrows)
                throw std::runtime_error("the log failed too");
        };
        const auto body = [&] {
            if (c.throwStd)
                throw std::runtime_error("broken");
            if (c.throwAny)
                throw 5;
            return 3;
        };
        const bool threw = c.throwStd || c.throwAny;
        // On a throw, GuardValueWith gives the fallback -1 and reports exactly once as "edge:
        // what". A non-std throw reports "unknown exception", and a report that throws still
        // yields -1.
        EXPECT_EQ(threw ? -1 : 3, GuardValueWith("edge", -1, report, body));
        EXPECT_EQ(c.reported, reported);
        EXPECT_EQ(threw ? 1 : 0, reports);
        reported.clear();
        reports = 0;
        // GuardCallWith returns true only when the body finished, so it is false in both throwing
        // cases.
        EXPECT_EQ(!threw, GuardCallWith("edge", report, body));
        EXPECT_EQ(c.reported, reported);
        EXPECT_EQ(threw ? 1 : 0, reports);
    }
}

} // namespace
