#pragma once

#include "common/Hooks.h"

#include <windows.h>

#include <string>
#include <vector>

namespace qzdcom::testing {

// Takes the place of MessageBoxW for as long as it lives: every box is
// recorded and answered IDOK at once, so no test waits for a click. One at a
// time; the thread that shows the box need not be the test's.
class MessageBoxCatcher {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        UINT style;
    };

    MessageBoxCatcher() : m_hook(hooks::ShowMessageBox(), &Catch) { Boxes().clear(); }
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    const std::vector<Box>& boxes() const { return Boxes(); }

private:
    static std::vector<Box>& Boxes()
    {
        static std::vector<Box> boxes;
        return boxes;
    }
    static int WINAPI Catch(HWND, const wchar_t* text, const wchar_t* caption, UINT style)
    {
        Boxes().push_back({text ? text : L"", caption ? caption : L"", style});
        return IDOK;
    }

    ScopedHook<hooks::ShowMessageBoxFn> m_hook;
};

} // namespace qzdcom::testing
