#pragma once

#include "qyxplugin/ModuleInitInfo.h"

#include <windows.h>

#include <string>

namespace pipelib {
class PipeClient;
}

namespace razozevplugin {

enum AuditEventType {
    AUDIT_EVENT_APP_START = 0,
    AUDIT_EVENT_APP_STOP = 1,
};

// "AUDIT_EVENT_APP_START" or "AUDIT_EVENT_APP_STOP"; any other value is a
// programming error and throws std::logic_error("Invalid AuditEventType value").
const char* AuditEventName(int event);

// The older package plug-in's work, in the older request form: asks the tray
// client whether the package's entry process may run and reports the
// package's start and exit. One object per package process (Instance); the
// runtime calls OnModuleInit before OnLastProcessExit2 can run, so the
// recorded values need no lock. Every call blocks its thread for the whole
// exchange and, on a refusal, for as long as the warning box is open.
class RazozevPlugin {
public:
    static RazozevPlugin& Instance();

    RazozevPlugin() = default;
    RazozevPlugin(const RazozevPlugin&) = delete;
    RazozevPlugin& operator=(const RazozevPlugin&) = delete;

    // The plug-in's own module, whose string table holds the box texts.
    void SetModule(HMODULE module) { m_module = module; }

    // 0 lets the process run; otherwise a Windows error code, after a
    // warning box. Clears bit 0 of info->dwFlags in the entry process.
    DWORD OnModuleInit(ModuleInitInfo* info);
    // Sends the stop audit for a process of generation above 0, with the
    // values OnModuleInit recorded; filePath is only logged.
    void OnLastProcessExit2(const wchar_t* filePath);

    // 0 when granted; ERROR_ACCESS_DENIED when the tray client did not answer
    // "success"; ERROR_BAD_FORMAT when the answer is not JSON; otherwise the
    // pipe exchange's Windows error.
    static DWORD DoAuthorizationRequest(pipelib::PipeClient& client, const std::wstring& packageId,
        const std::wstring& modulePath);
    // True only when the tray client answered "success".
    static bool DoPackageAuditEvent(pipelib::PipeClient& client, const std::wstring& packageId,
        const std::wstring& modulePath, int event);

private:
    DWORD InitAndAuthorize(ModuleInitInfo* info);
    DWORD Authorize();
    void ShowRefusal(DWORD result) const;

    HMODULE m_module = nullptr;
    std::wstring m_packageId;
    std::wstring m_entryFileName;
    std::wstring m_modulePath;
    DWORD m_processGeneration = 0;
};

} // namespace razozevplugin
