#include "common/testing/ChildProcess.h"
#include "common/testing/ChildProgram.h"

#include "common/Module.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {

using qzdcom::StringUtil;

// A child that could not be started is reported with the call that failed,
// what it was given and the system's code, so that a test's failure in CI
// says why rather than only that the start failed.
TEST(ChildProgram, AFailedStartNamesTheCallTheProgramAndTheCode)
{
    const std::wstring missing = qzdcom::ModuleFolder(nullptr) + L"\\no-such-program.exe";
    struct Case {
        const char* label;
        std::function<std::string()> start;  // the failure text
        std::wstring expected;
    };
    const Case kCases[] = {
        {"ChildProgram::Start",
            [&] {
                qzdcom::testing::ChildProgram child;
                EXPECT_FALSE(child.Start(missing, L"--any"));
                return child.Error();
            },
            L"CreateProcessW(" + missing + L") failed: 2"},
        {"RunChild",
            [&] {
                const qzdcom::testing::ChildResult result = qzdcom::testing::RunChild(L"\"" + missing + L"\" --any");
                EXPECT_FALSE(result.started);
                return result.error;
            },
            L"CreateProcessW(\"" + missing + L"\" --any) failed: 2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StringUtil::WideToUtf8(c.expected), c.start());
    }
}

} // namespace
