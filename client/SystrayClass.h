#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

namespace qzdclient {

// Takes the tray window's messages that it registered for.
class SystrayMessageHandler {
public:
    // True when handled (the window procedure then returns 0).
    virtual bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~SystrayMessageHandler() = default;
};

// The tray window's class "HVPSYSTRAYWND" and its message routing. One per
// process, made and used on the main thread; the class is unregistered when
// the object ends.
class SystrayClass {
public:
    static constexpr wchar_t kClassName[] = L"HVPSYSTRAYWND";

    // Loads the icons from the program's resources and registers the class;
    // none (after an ERROR line) when either fails or a class object exists.
    static std::shared_ptr<SystrayClass> NewInstance(HINSTANCE instance, int iconId, int smallIconId, int menuId);

    SystrayClass(const SystrayClass&) = delete;
    SystrayClass& operator=(const SystrayClass&) = delete;
    virtual ~SystrayClass();

    // Replaces an earlier handler of the message. Not owned: the handler
    // removes itself (UnregisterMessageHandler) before it ends.
    void RegisterMessageHandler(UINT message, SystrayMessageHandler* handler);
    void UnregisterMessageHandler(SystrayMessageHandler* handler);

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // A registered handler decides; without one, WM_DESTROY, WM_CLOSE and
    // WM_QUIT post the quit message, the rest goes to the default procedure.
    LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE GetInstance() const { return m_instance; }
    const wchar_t* GetClassName() const { return kClassName; }
    HICON GetIcon() const { return m_icon; }
    HICON GetSmallIcon() const { return m_smallIcon; }

private:
    SystrayClass(HINSTANCE instance, HICON icon, HICON smallIcon);

    HINSTANCE m_instance;
    HICON m_icon;
    HICON m_smallIcon;
    std::map<UINT, SystrayMessageHandler*> m_handlers;
};

} // namespace qzdclient
