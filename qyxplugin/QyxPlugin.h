#pragma once

#include "common/ResourceNames.h"
#include "common/Status.h"
#include "qyxplugin/ModuleInitInfo.h"

#include <windows.h>

#include <string>

namespace qzdcom {
class JsonPipeClient;
}

namespace qyxplugin {

// The package plug-in's work: asks the tray client whether the package's
// entry process may run and reports the package's start and exit. One object
// per package process (Instance); the runtime calls OnModuleInit before
// OnLastProcessExit2 can run, so the recorded values need no lock. Every call
// blocks its thread for the whole exchange and, on a refusal, for as long as
// the warning box is open.
class QyxPlugin {
public:
    static QyxPlugin& Instance();

    QyxPlugin() = default;
    QyxPlugin(const QyxPlugin&) = delete;
    QyxPlugin& operator=(const QyxPlugin&) = delete;

    // The plug-in's own module, whose string table holds the refusal text.
    void SetModule(HMODULE module) { m_module = module; }

    // 0 lets the process run; otherwise the failure's status code, after a
    // warning box. Clears bit 0 of info->dwFlags in the entry process.
    DWORD OnModuleInit(ModuleInitInfo* info);
    // Sends the stop audit event for a process of generation above 0, with
    // the values OnModuleInit recorded; filePath is only logged.
    void OnLastProcessExit2(const wchar_t* filePath);

    // Whether two paths name the same file: both made full and long, with
    // any "\\?\" prefix dropped, compared without regard to letter case.
    static bool SamePath(const std::wstring& first, const std::wstring& second);

    // The running program's full path, however long (GetModuleFileNameW,
    // through a slot that tests fill).
    using ModuleFileNameFn = DWORD(WINAPI*)(HMODULE module, wchar_t* buffer, DWORD capacity);
    static ModuleFileNameFn& ModuleFileName();
    static Status ReadProcessPath(std::wstring* path);

    static Status DoAuthorizationRequest(qzdcom::JsonPipeClient& client, const std::wstring& packageId,
        const std::wstring& modulePath);
    static Status DoPackageAuditEvent(qzdcom::JsonPipeClient& client, const std::wstring& packageId,
        const std::wstring& modulePath, qzdcom::AuditEvent event);

private:
    Status InitAndAuthorize(ModuleInitInfo* info);
    Status Authorize();
    void ShowRefusal(const Status& status) const;

    HMODULE m_module = nullptr;
    std::wstring m_packageId;
    std::wstring m_entryFileName;
    std::wstring m_modulePath;
    DWORD m_processGeneration = 0;
};

} // namespace qyxplugin
