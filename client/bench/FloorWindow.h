#pragma once

#include <windows.h>

#include <shellapi.h>

// What the floor programs of client_bench share with the tray client: a
// hidden window and a notification icon, made as the tray client makes
// them. Removed again when the object goes; the main thread only.
class FloorWindow {
public:
    FloorWindow(HINSTANCE instance, const wchar_t* className, const wchar_t* tip)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, instance,
            nullptr);
        m_icon.cbSize = sizeof(m_icon);
        m_icon.hWnd = m_window;
        m_icon.uID = 1;
        m_icon.uFlags = NIF_ICON | NIF_TIP;
        m_icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        lstrcpynW(m_icon.szTip, tip, ARRAYSIZE(m_icon.szTip));
        Shell_NotifyIconW(NIM_ADD, &m_icon);
    }
    FloorWindow(const FloorWindow&) = delete;
    FloorWindow& operator=(const FloorWindow&) = delete;
    ~FloorWindow()
    {
        Shell_NotifyIconW(NIM_DELETE, &m_icon);
        DestroyWindow(m_window);
    }

private:
    HWND m_window = nullptr;
    NOTIFYICONDATAW m_icon = {};
};
