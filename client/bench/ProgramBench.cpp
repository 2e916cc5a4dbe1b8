#include "client/bench/BenchSupport.h"

namespace clientbench {

void RunProgram(qzdcom::testing::ReferenceServer&, const std::wstring& programPath)
{
    std::printf("(b, c) the tray program %s: not measured yet\n", qzdcom::StringUtil::WideToUtf8(programPath).c_str());
}

} // namespace clientbench
