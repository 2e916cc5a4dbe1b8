/*
 * Registers the tray window's class and routes its window messages to handler objects. NewInstance
 * loads the two icons, refuses a second class object, registers the class with WindowProc as its
 * procedure and only then records the new object in a function-local static pointer, which the
 * destructor clears after unregistering the class. WindowProc is a static callback: it finds the
 * object through that pointer and forwards to HandleWindowMessage, which looks the message up in
 * the map filled by RegisterMessageHandler. Until a handler registers for a message, that message
 * takes the default route.
 */
#include "client/SystrayClass.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/ObjLeak.h"
#include "common/Util.h"

namespace qzdclient {

namespace {

constexpr char kObjectName[] = "SystrayClass";

// The one class object, for the window procedure; main thread only.
SystrayClass*& CurrentClass()
{
    // Not owning: the shared_ptr handed out by NewInstance owns the object, and this pointer only
    // lets the static window procedure reach it.
    static SystrayClass* current = nullptr;
    return current;
}

} // namespace

std::shared_ptr<SystrayClass> SystrayClass::NewInstance(HINSTANCE instance, int iconId, int smallIconId, int menuId)
{
    constexpr char kTag[] = "qzdclient::SystrayClass::NewInstance";
    // Icons from resources are shared: they are never destroyed.
    const HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(iconId));
    // Sized to the system's small-icon metrics; LR_SHARED leaves the handle to the system, so it
    // is never freed here.
    const HICON smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(smallIconId), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!icon || !smallIcon) {
        LogError(kTag, L"Failed to load window class icon(s): %ls\n", qzdcom::Util::FormatLastError().c_str());
        return nullptr;
    }
    // Checked after the icons load, so either failure logs its own reason; the error code is only
    // formatted for the log, no registration is tried.
    if (CurrentClass()) {
        LogError(kTag, L"Failed to create window class: %ls\n", qzdcom::Util::FormatErrorCode(ERROR_CLASS_ALREADY_EXISTS).c_str());
        return nullptr;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &SystrayClass::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one stands for that colour's brush in a window class.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEW(menuId);
    windowClass.lpszClassName = kClassName;
    windowClass.hIconSm = smallIcon;
    if (!RegisterClassExW(&windowClass)) {
        LogError(kTag, L"Failed to create window class: %ls\n", qzdcom::Util::FormatLastError().c_str());
        return nullptr;
    }
    std::shared_ptr<SystrayClass> created(new SystrayClass(instance, icon, smallIcon));
    // Set only after registration succeeded, so a failed NewInstance leaves no current object
    // behind.
    CurrentClass() = created.get();
    return created;
}

SystrayClass::SystrayClass(HINSTANCE instance, HICON icon, HICON smallIcon)
    : m_instance(instance), m_icon(icon), m_smallIcon(smallIcon)
{
    ObjLeak::Created(kObjectName);
}

SystrayClass::~SystrayClass()
{
    UnregisterClassW(kClassName, m_instance);
    // Clears the pointer only when it still names this object.
    if (CurrentClass() == this)
        CurrentClass() = nullptr;
    ObjLeak::Deleted(kObjectName);
}

void SystrayClass::RegisterMessageHandler(UINT message, SystrayMessageHandler* handler)
{
    // operator[] keeps one handler per message: a later registration of the same message replaces
    // the earlier one.
    m_handlers[message] = handler;
}

void SystrayClass::UnregisterMessageHandler(SystrayMessageHandler* handler)
{
    // erase returns the next entry, which keeps the loop valid while it removes every message this
    // handler was registered for.
    for (auto entry = m_handlers.begin(); entry != m_handlers.end();) {
        if (entry->second == handler)
            entry = m_handlers.erase(entry);
        else
            ++entry;
    }
}

LRESULT CALLBACK SystrayClass::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardValue<LRESULT>("qzdclient::SystrayClass::WindowProc", 0, [&]() -> LRESULT {
        SystrayClass* current = CurrentClass();
        // Messages arriving when no class object exists go straight to the default procedure.
        if (!current)
            return DefWindowProcW(window, message, wParam, lParam);
        return current->HandleWindowMessage(window, message, wParam, lParam);
    });
}

LRESULT SystrayClass::HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto entry = m_handlers.find(message);
    if (entry != m_handlers.end()) {
        // A handler that returns false still lets the default procedure process the message.
        if (entry->second->HandleMessage(window, message, wParam, lParam))
            return 0;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Reached only when no handler took these messages; the window's own handler registers for
    // none of them, so destroying the window posts the quit message here.
    if (message == WM_DESTROY || message == WM_CLOSE || message == WM_QUIT) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace qzdclient
