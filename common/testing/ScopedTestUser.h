#pragma once

#include "common/Hooks.h"
#include "common/StringUtil.h"
#include "common/Util.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace qzdcom::testing {

// Gives this process a user name of its own for as long as it lives, so that
// the per-user pipe name is one no other test or program uses; or, with
// fail, a user name that cannot be read (error 1332). One at a time.
class ScopedTestUser {
public:
    explicit ScopedTestUser(bool fail = false) : m_hook(hooks::UserNameEx(), fail ? &Fail : &Give)
    {
        Name() = L"TESTS\\user-" + CreateGuidString(false);
        Util::GetQyxPipeName(&m_pipeName);
    }
    ScopedTestUser(const ScopedTestUser&) = delete;
    ScopedTestUser& operator=(const ScopedTestUser&) = delete;

    // The tray client's pipe name for this user; empty when failing.
    const std::wstring& pipeName() const { return m_pipeName; }

private:
    static std::wstring& Name()
    {
        static std::wstring name;
        return name;
    }
    static BOOLEAN WINAPI Give(EXTENDED_NAME_FORMAT, wchar_t* name, ULONG* size)
    {
        if (!name || !size || *size <= Name().size()) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        wcscpy(name, Name().c_str());
        *size = static_cast<ULONG>(Name().size());
        return TRUE;
    }
    static BOOLEAN WINAPI Fail(EXTENDED_NAME_FORMAT, wchar_t*, ULONG*)
    {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }

    ScopedHook<hooks::UserNameExFn> m_hook;
    std::wstring m_pipeName;
};

} // namespace qzdcom::testing
