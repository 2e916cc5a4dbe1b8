#pragma once

#include "common/Status.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qzdcom::testing {

// The status's message text, as a balloon or a box shows it, names each of
// `names` and has no insert left empty: no blank doubled, none before a
// colon, none at either end, and no insert such as "%1" left as it is.
inline ::testing::AssertionResult NamesWithoutBlanks(const Status& status, std::initializer_list<std::wstring> names)
{
    const std::wstring text = status.GetMessageText();
    const auto failure = [&](const std::string& why) {
        return ::testing::AssertionFailure() << why << " in \"" << StringUtil::WideToUtf8(text) << "\"";
    };
    for (const std::wstring& name : names) {
        if (name.empty() || text.find(name) == std::wstring::npos)
            return failure("\"" + StringUtil::WideToUtf8(name) + "\" not named");
    }
    if (text.empty() || text.front() == L' ' || text.back() == L' ')
        return failure("an empty insert at an end");
    if (text.find(L"  ") != std::wstring::npos || text.find(L" :") != std::wstring::npos)
        return failure("an empty insert");
    // A name may hold a percent sign of its own ("%20" in an address).
    std::wstring rest = text;
    for (const std::wstring& name : names) {
        for (size_t at = rest.find(name); at != std::wstring::npos; at = rest.find(name, at))
            rest.erase(at, name.size());
    }
    for (size_t at = rest.find(L'%'); at != std::wstring::npos; at = rest.find(L'%', at + 1)) {
        if (at + 1 < rest.size() && rest[at + 1] >= L'0' && rest[at + 1] <= L'9')
            return failure("an insert not filled");
    }
    return ::testing::AssertionSuccess();
}

} // namespace qzdcom::testing
