/*
 * Static desktop operations: writing a shell link through COM, telling the shell that associations
 * changed, and moving a window to the front. The foreground switch makes its platform calls
 * through the hooks slots, so tests can choose the Windows version and watch the calls. The other
 * two operations call Windows directly.
 */
#include "common/Desktop.h"

#include "common/ComPtr.h"
#include "common/Hooks.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/ScopeExit.h"
#include "common/Util.h"

#include <shlobj.h>
#include <shobjidl.h>

namespace qzdcom {

namespace {

constexpr char kShortcutTag[] = "qzdcom::Desktop::CreateShortcut";
// CanTakeForeground requires, of these three bits, only WS_VISIBLE to be set: a visible, enabled
// window that is not a child.
constexpr DWORD kForegroundStyles = WS_CHILD | WS_VISIBLE | WS_DISABLED;

// The HRESULT's bits pass unchanged into the Status as its Windows error, and their formatted text
// goes into the log line.
Status ShortcutFailure(const wchar_t* format, HRESULT result)
{
    const DWORD code = static_cast<DWORD>(result);
    LogError(kShortcutTag, format, Util::FormatErrorCode(code).c_str());
    return Status(SC_ERROR, code);
}

bool CanTakeForeground(HWND window)
{
    WINDOWINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetWindowInfo(window, &info))
        return false;
    // The desktop window itself is never a candidate.
    return (info.dwStyle & kForegroundStyles) == WS_VISIBLE && window != GetDesktopWindow();
}

HWND FindForegroundCandidate(HWND window)
{
    // GetParent gives a child's parent and a top-level window's owner, so the walk climbs both
    // chains; it gives null when no window qualifies.
    for (HWND candidate = window; candidate; candidate = GetParent(candidate)) {
        if (CanTakeForeground(candidate))
            return candidate;
    }
    return nullptr;
}

// Passes each call on to the next hook.
LRESULT CALLBACK PassJournalRecordOn(int code, WPARAM wParam, LPARAM lParam)
{
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

Status Desktop::CreateShortcut(const std::wstring& targetPath, const std::wstring& arguments,
    const std::wstring& description, const std::wstring& shortcutPath, const std::wstring& iconLocation)
{
    ComPtr<IShellLinkW> link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.receive()));
    if (FAILED(result))
        return ShortcutFailure(L"CoCreateInstance(CLSID_ShellLink) failed: %ls\n", result);
    // The setters' results are not checked; only creation, the interface query and the save can
    // fail the call.
    link->SetPath(targetPath.c_str());
    link->SetArguments(arguments.c_str());
    link->SetDescription(description.c_str());
    link->SetIconLocation(iconLocation.c_str(), 0);

    ComPtr<IPersistFile> file;
    result = link->QueryInterface(IID_PPV_ARGS(file.receive()));
    if (FAILED(result))
        return ShortcutFailure(L"QueryInterface(IID_IPersistFile) failed: %ls\n", result);
    // TRUE makes the saved path the link's current file.
    result = file->Save(shortcutPath.c_str(), TRUE);
    if (FAILED(result))
        return ShortcutFailure(L"Save() failed: %ls\n", result);
    return Status::Success();
}

void Desktop::RefreshShellAssociations()
{
    // With null items, the event covers associations in general rather than one file.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

void Desktop::BringWindowToForeground(HWND window, bool force)
{
    // With force the window is used as it is, even a hidden one or a child; without it, a null
    // candidate ends the call.
    const HWND target = force ? window : FindForegroundCandidate(window);
    if (!target)
        return;
    // The version is read through the hook, so a test can choose either path.
    if (hooks::WindowsMajorVersion()() >= 6) {
        // Windows hands the foreground to the process that had the last
        // input; a mouse move of nothing makes that us without the user
        // noticing.
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = MOUSEEVENTF_MOVE;
        // The count sent is not checked; the switch is tried regardless.
        hooks::InjectInput()(1, &input, sizeof(input));
        hooks::SetForeground()(target);
        return;
    }
    // Before Vista a process holding a journal hook may take the foreground.
    // The hook records nothing and lives only around the one switch.
    const HHOOK journal = hooks::InstallWindowsHook()(WH_JOURNALRECORD, PassJournalRecordOn, CurrentModule(), 0);
    // The hook is removed on every way out. A failed install leaves a null handle, and the switch
    // is still tried.
    ScopeExit unhook([journal] {
        if (journal)
            hooks::RemoveWindowsHook()(journal);
    });
    hooks::SetForeground()(target);
}

} // namespace qzdcom
