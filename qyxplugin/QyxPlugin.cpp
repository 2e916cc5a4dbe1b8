/*
 * Decides, as a package process starts, whether the entry process may run. OnModuleInit checks and
 * records the runtime's block, then compares the running program's path with the entry point. Only
 * for generation 0 with a matching path does it clear flag bit 0, send an authorize request over
 * the JSON pipe, and then send a start audit event. A failure shows a warning box built from the
 * module's string table and returns the status code. OnLastProcessExit2 reuses the recorded
 * package ID, path and generation to send a stop audit event from later generations, so
 * OnModuleInit must run first.
 */
#include "qyxplugin/QyxPlugin.h"

#include "common/Hooks.h"
#include "common/I18N.h"
#include "common/Log.h"
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "common/base/ProductIdentity.h"
#include "common/base/ProductVersion.h"
#include "ctrl/JsonPipeClient.h"
#include "qyxplugin/resource.h"

#include <json/value.h>

#include <vector>

namespace qyxplugin {

namespace {

using qzdcom::StringUtil;

// The format that SendForStatus gets for a failed exchange, shared by both requests.
constexpr wchar_t kExchangeFailure[] = L"Failed to send or receive message: %ls\n";

// Null fields are logged as "(null)" instead of a null pointer reaching %ls.
const wchar_t* Text(const wchar_t* text)
{
    return text ? text : L"(null)";
}

DWORD WINAPI OwnModuleFileName(HMODULE module, wchar_t* buffer, DWORD capacity)
{
    return GetModuleFileNameW(module, buffer, capacity);
}

} // namespace

// A function-local static slot, returned by reference so that a test can replace the function. It
// is set to OwnModuleFileName on the first call.
QyxPlugin::ModuleFileNameFn& QyxPlugin::ModuleFileName()
{
    static ModuleFileNameFn slot = &OwnModuleFileName;
    return slot;
}

// Paths beyond MAX_PATH are read whole, up to the longest the system has,
// since a cut path would never match the entry point and so skip the
// authorisation.
Status QyxPlugin::ReadProcessPath(std::wstring* path)
{
    // A nonzero error from ReadModulePath becomes SC_ERROR carrying that code.
    const DWORD error = qzdcom::ReadModulePath(nullptr, path, ModuleFileName());
    return error == ERROR_SUCCESS ? Status(SC_SUCCESS) : Status(SC_ERROR, error);
}

namespace {

// The UNC form is tested first because it also begins with \\?\. For example,
// \\?\UNC\srv\share\a.exe gives \\srv\share\a.exe, and \\?\C:\a.exe gives C:\a.exe.
std::wstring WithoutLongPrefix(const std::wstring& path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::wstring NormalisedPath(const std::wstring& path)
{
    std::wstring result = WithoutLongPrefix(path);
    // Called with size 0, the function returns the length needed including the terminator. The
    // second call returns the length without it, so length < needed means the path fit. Any other
    // outcome keeps the path as it was.
    DWORD needed = GetFullPathNameW(result.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
        std::vector<wchar_t> full(needed);
        const DWORD length = GetFullPathNameW(result.c_str(), needed, full.data(), nullptr);
        if (length > 0 && length < needed)
            result.assign(full.data(), length);
    }
    // Short (8.3) components become long ones; a path that does not exist stays as it is.
    needed = GetLongPathNameW(result.c_str(), nullptr, 0);
    if (needed > 0) {
        std::vector<wchar_t> longer(needed);
        const DWORD length = GetLongPathNameW(result.c_str(), longer.data(), needed);
        if (length > 0 && length < needed)
            result.assign(longer.data(), length);
    }
    // The final result is stripped once more, so no long prefix reaches the comparison whatever
    // the calls returned.
    return WithoutLongPrefix(result);
}

Json::Value RequestData(const std::wstring& packageId, const std::wstring& modulePath)
{
    Json::Value data(Json::objectValue);
    data["guid"] = StringUtil::WideToUtf8(packageId);
    data["path"] = StringUtil::WideToUtf8(modulePath);
    return data;
}

} // namespace

QyxPlugin& QyxPlugin::Instance()
{
    // A function-local static, built on the first call; C++ guarantees that this initialisation
    // runs once even with concurrent callers.
    static QyxPlugin plugin;
    return plugin;
}

bool QyxPlugin::SamePath(const std::wstring& first, const std::wstring& second)
{
    const std::wstring a = NormalisedPath(first);
    const std::wstring b = NormalisedPath(second);
    // Both lengths are passed explicitly, and TRUE ignores letter case. For example,
    // C:\PROGRA~1\App\app.exe and \\?\c:\program files\app\app.exe compare equal once both are
    // normalised, as long as the file exists.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

DWORD QyxPlugin::OnModuleInit(ModuleInitInfo* info)
{
    const Status status = InitAndAuthorize(info);
    if (status.IsSuccess())
        return 0;
    // The warning box is shown only on failure, before the non-zero code is returned.
    ShowRefusal(status);
    return static_cast<DWORD>(status.code);
}

Status QyxPlugin::InitAndAuthorize(ModuleInitInfo* info)
{
    constexpr char kTag[] = "OnModuleInit";
    if (!info) {
        LogError(kTag, L"No arguments to parse\n");
        return Status(SC_LAUNCH_REQUEST_INVALID);
    }
    LogDebug(kTag, L"   cbSize = %ld\n", static_cast<long>(info->cbSize));
    LogDebug(kTag, L"   dwFlags = %ld\n", static_cast<long>(info->dwFlags));
    LogDebug(kTag, L"   AppID = %ls\n", Text(info->AppID));
    LogDebug(kTag, L"   wszPrimaryDataContainerPath = %ls\n", Text(info->wszPrimaryDataContainerPath));
    LogInfo(kTag, L"   wszEntryPointExePath = %ls\n", Text(info->wszEntryPointExePath));
    LogDebug(kTag, L"   wszProcessImagePath = %ls\n", Text(info->wszProcessImagePath));
    LogDebug(kTag, L"   dwProcessGeneration = %ld\n", static_cast<long>(info->dwProcessGeneration));
    // A null in any of the four pointers rejects the block, and dwFlags is left untouched.
    if (!info->AppID || !info->wszEntryPointExePath || !info->wszPrimaryDataContainerPath
        || !info->wszProcessImagePath) {
        LogError(kTag, L"Invalid argument(s)\n");
        return Status(SC_LAUNCH_REQUEST_INVALID);
    }

    const std::wstring entryPath = info->wszEntryPointExePath;
    const size_t slash = entryPath.find_last_of(L'\\');
    // These values are recorded before the full-path check, so ShowRefusal can name the file even
    // when the path is rejected; m_entryFileName is then the whole string. m_modulePath is cleared
    // so no path from an earlier call is left behind.
    m_packageId = info->AppID;
    m_entryFileName = slash == std::wstring::npos ? entryPath : entryPath.substr(slash + 1);
    m_modulePath.clear();
    m_processGeneration = info->dwProcessGeneration;
    // "app.exe", with no backslash, is refused here.
    if (slash == std::wstring::npos) {
        LogError(kTag, L"Exe path \"%ls\" is not a full path\n", entryPath.c_str());
        return Status(SC_LAUNCH_REQUEST_INVALID);
    }

    const Status pathStatus = QyxPlugin::ReadProcessPath(&m_modulePath);
    if (!pathStatus.IsSuccess()) {
        LogError(kTag, L"GetModuleFileName failed: %ls\n", pathStatus.ToString().c_str());
        return pathStatus;
    }
    // Later generations are let through without a request. Their path and generation are still
    // recorded, since OnLastProcessExit2 needs them.
    if (m_processGeneration != 0) {
        LogInfo(kTag, L"Process generation = %d - skipped\n", static_cast<int>(m_processGeneration));
        return Status(SC_SUCCESS);
    }
    // A case, short-name or prefix difference must not pass the entry process off as a helper.
    if (!SamePath(m_modulePath, entryPath)) {
        LogInfo(kTag, L"Helper process - skipped\n");
        return Status(SC_SUCCESS);
    }
    // The bit is cleared only just before authorising, and it stays cleared even if authorisation
    // then fails.
    info->dwFlags &= ~kModuleInitFlagBit0;
    return Authorize();
}

Status QyxPlugin::Authorize()
{
    constexpr char kTag[] = "OnModuleInit";
    std::wstring pipeName;
    const Status nameStatus = qzdcom::Util::GetQyxPipeName(&pipeName);
    if (!nameStatus.IsSuccess()) {
        LogError(kTag, L"Unable to construct pipe name for user: %ls\n", nameStatus.ToString().c_str());
        return nameStatus;
    }
    qzdcom::JsonPipeClient client(pipeName);
    LogInfo(kTag, L"Requesting authorization to launch \"%ls\"\n", m_modulePath.c_str());
    // A failed authorisation is returned and leads to the warning box. A failed audit below is
    // only logged, and the process still runs.
    const Status status = DoAuthorizationRequest(client, m_packageId, m_modulePath);
    if (!status.IsSuccess()) {
        LogError(kTag, L"Authorization request for \"%ls\" failed: %ls\n", m_modulePath.c_str(),
            status.ToString().c_str());
        return status;
    }
    LogInfo(kTag, L"Requesting START audit event log for \"%ls\"\n", m_modulePath.c_str());
    const Status audit = DoPackageAuditEvent(client, m_packageId, m_modulePath, qzdcom::AUDIT_EVENT_LAUNCHED);
    if (!audit.IsSuccess())
        LogWarning(kTag, L"START audit event log failed for \"%ls\": %ls\n", m_modulePath.c_str(),
            audit.ToString().c_str());
    return Status(SC_SUCCESS);
}

void QyxPlugin::ShowRefusal(const Status& status) const
{
    const std::wstring message = status.GetMessageText();
    // The refusal text comes from the plug-in's own string table through m_module, so SetModule
    // must have run first; Start does that.
    const std::wstring text =
        qzdcom::I18N::FormatModuleString(m_module, IDS_AUTHORIZATION_REFUSED, m_entryFileName.c_str(), message.c_str());
    // This goes through the hooks slot, and it blocks until the user closes the box.
    qzdcom::hooks::ShowMessageBox()(nullptr, text.c_str(), qzdcom::product::kFullProductName, MB_ICONWARNING);
}

void QyxPlugin::OnLastProcessExit2(const wchar_t* filePath)
{
    constexpr char kTag[] = "OnLastProcessExit2";
    LogInfo(kTag, L"OnLastProcessExit2, build %ld:\n", static_cast<long>(DOVUZOR_BUILD_NUMBER));
    LogInfo(kTag, L"   filePath = %ls\n", Text(filePath));
    if (!filePath) {
        LogError(kTag, L"Unable to identify the ExeName.");
        return;
    }
    // m_processGeneration also stays 0 when OnModuleInit refused before recording it, so such a
    // process sends no stop event.
    if (m_processGeneration == 0) {
        LogInfo(kTag, L"OnLastProcessExit2 called from process Generation 0. Ignoring.");
        return;
    }
    std::wstring pipeName;
    const Status nameStatus = qzdcom::Util::GetQyxPipeName(&pipeName);
    if (!nameStatus.IsSuccess()) {
        LogError(kTag, L"Unable to construct pipe name for user: %ls\n", nameStatus.ToString().c_str());
        return;
    }
    qzdcom::JsonPipeClient client(pipeName);
    LogInfo(kTag, L"Requesting STOP audit event log for \"%ls\"\n", m_modulePath.c_str());
    const Status audit = DoPackageAuditEvent(client, m_packageId, m_modulePath, qzdcom::AUDIT_EVENT_CLOSED);
    if (!audit.IsSuccess())
        LogWarning(kTag, L"STOP audit event log failed for \"%ls\": %ls\n", m_modulePath.c_str(),
            audit.ToString().c_str());
}

Status QyxPlugin::DoAuthorizationRequest(qzdcom::JsonPipeClient& client, const std::wstring& packageId,
    const std::wstring& modulePath)
{
    constexpr char kTag[] = "DoAuthorizationRequest";
    Json::Value request(Json::objectValue);
    request["command"] = "authorize";
    request["format"] = 1;
    request["resourceType"] = "ROZ_VarideResource";
    request["data"] = RequestData(packageId, modulePath);
    bool answered = false;
    const Status status = client.SendForStatus(request, kTag, kExchangeFailure, &answered);
    // A failed exchange returns its status without the granted or denied line; the failure was
    // already reported through kExchangeFailure.
    if (!answered)
        return status;
    if (status.IsSuccess())
        LogInfo(kTag, L"Authorization granted\n");
    else
        LogError(kTag, L"Authorization denied: %ls\n", status.ToString().c_str());
    return status;
}

Status QyxPlugin::DoPackageAuditEvent(qzdcom::JsonPipeClient& client, const std::wstring& packageId,
    const std::wstring& modulePath, qzdcom::AuditEvent event)
{
    constexpr char kTag[] = "DoPackageAuditEvent";
    Json::Value request(Json::objectValue);
    request["command"] = "audit";
    request["format"] = 1;
    request["resourceType"] = "ROZ_VarideResource";
    // The event name is converted to UTF-8 like the rest of the request, in the same JSON shape as
    // the authorize request plus this field.
    request["event"] = StringUtil::WideToUtf8(qzdcom::AuditEventToString(event));
    request["data"] = RequestData(packageId, modulePath);
    bool answered = false;
    const Status status = client.SendForStatus(request, kTag, kExchangeFailure, &answered);
    if (!answered)
        return status;
    if (status.IsSuccess())
        LogInfo(kTag, L"Audit request succeeded\n");
    else
        LogError(kTag, L"Audit request failed: %ls\n", status.ToString().c_str());
    return status;
}

} // namespace qyxplugin
