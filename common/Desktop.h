#pragma once

#include "common/Status.h"

#include <windows.h>

#include <string>

namespace qzdcom {

// What the tray client and its resource modules do to the user's desktop.
class Desktop {
public:
    // Writes a shell link to shortcutPath (icon index 0). The calling thread
    // must have COM initialised. On failure logs one error line and returns
    // SC_ERROR with the failing call's HRESULT as its Windows error; the
    // file is then not written.
    static Status CreateShortcut(const std::wstring& targetPath, const std::wstring& arguments,
        const std::wstring& description, const std::wstring& shortcutPath, const std::wstring& iconLocation);

    // Tells the shell that file associations changed, so that Explorer
    // picks up the icons and verbs of what was just installed or removed.
    static void RefreshShellAssociations();

    // Brings window, or without force the first visible, enabled top-level
    // window up its chain of parents and owners, to the front. Reports
    // nothing: when Windows refuses, the window stays where it is.
    static void BringWindowToForeground(HWND window, bool force);
};

} // namespace qzdcom
