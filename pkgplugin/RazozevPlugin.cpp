/*
 * Asks the per-user tray client over a named pipe whether the package's entry process may run, and
 * sends start and stop audit events. OnModuleInit records the package id, entry file name,
 * executable path and process generation. It then authorizes only a generation-0 process whose
 * executable is the entry point; every other process passes without asking. Each request is a JSON
 * object with command, guid and path members, exchanged through a PipeClient built for that call.
 * A reply counts only when its "status" text is "success", and a refusal or error ends in a
 * warning box. OnLastProcessExit2 reuses the recorded values to send the stop event.
 */
#include "pkgplugin/RazozevPlugin.h"

#include "ctrl/PipeClient.h"
#include "pkgplugin/I18N.h"
#include "pkgplugin/Log.h"
#include "pkgplugin/Path.h"
#include "pkgplugin/StringUtil.h"
#include "pkgplugin/Util.h"
#include "pkgplugin/resource.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace razozevplugin {

namespace {

using hlvqyxcom::LogDebug;
using hlvqyxcom::LogError;
using hlvqyxcom::LogInfo;
using hlvqyxcom::LogWarning;
using hlvqyxcom::StringUtil;

// Only logged, at the start of OnModuleInit and OnLastProcessExit2, so each log can be matched to
// a build.
constexpr long kBuild = 1389137;
// Both values go to each PipeClient this file constructs.
constexpr int kMaxOpens = 20;
constexpr int kOpenDelayMs = 500;
// Upper bound on the buffer size ReadProcessPath tries.
constexpr DWORD kLongestPath = 32768;

// The log's %ls must not receive a null pointer, so absent fields print as "(null)".
const wchar_t* Text(const wchar_t* text)
{
    return text ? text : L"(null)";
}

// The executable's full path; paths beyond MAX_PATH are read whole, since a
// cut path would never match the entry point and so skip the authorisation.
DWORD ReadProcessPath(std::wstring* path)
{
    // Capacities tried are 261, 522, 1044, 2088, 4176, 8352 and 16704; the next doubling, 33408,
    // exceeds kLongestPath and ends the loop.
    for (DWORD capacity = MAX_PATH + 1; capacity <= kLongestPath; capacity *= 2) {
        std::vector<wchar_t> buffer(capacity);
        // Clearing the error first lets a zero return that sets no error be told apart, and it
        // then becomes ERROR_GEN_FAILURE.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        if (length == 0)
            return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
        // GetModuleFileNameW returns the full capacity when it had to cut the path, so only a
        // shorter length proves the path is whole.
        if (length < capacity) {
            path->assign(buffer.data(), length);
            return ERROR_SUCCESS;
        }
    }
    // Reached only when the path was still cut at the largest capacity tried.
    return ERROR_INSUFFICIENT_BUFFER;
}

// StyledWriter produces indented, multi-line text, which is also what the debug log shows.
std::string Serialize(const Json::Value& request)
{
    Json::StyledWriter writer;
    return writer.write(request);
}

// Returns false for text that is not JSON; the reader's error text is not collected.
bool Parse(const std::string& text, Json::Value* value)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), value, nullptr);
    } catch (const std::exception&) {
        // Nesting beyond the reader's limit: as unreadable as broken text.
        return false;
    }
}

// A member that is absent or not a text reads as an empty text.
std::string TextMember(const Json::Value& reply, const char* name)
{
    // A reply that parsed to an array or scalar has no members, so it gives empty text instead of
    // failing in the member lookup.
    if (!reply.isObject())
        return std::string();
    const Json::Value& member = reply[name];
    return member.isString() ? member.asString() : std::string();
}

// Both commands carry the package id as "guid" and the executable path as "path", converted to
// UTF-8; text that cannot be converted is sent as an empty string.
Json::Value Request(const char* command, const std::wstring& packageId, const std::wstring& modulePath)
{
    Json::Value request(Json::objectValue);
    request["command"] = command;
    request["guid"] = StringUtil::WideToUtf8(packageId);
    request["path"] = StringUtil::WideToUtf8(modulePath);
    return request;
}

// The exchange both requests share. 0 with *reply parsed, ERROR_BAD_FORMAT
// for a reply that is not JSON, or the pipe's Windows error.
DWORD Exchange(const char* tag, pipelib::PipeClient& client, const Json::Value& request, Json::Value* reply)
{
    // The same serialized text is both logged and sent, so the log shows exactly what the server
    // got.
    const std::string text = Serialize(request);
    LogDebug(tag, "Sending pipe message to server:\n%s\n", text.c_str());
    std::string answer;
    // A nonzero return from SendAndReceive is a Windows error and is handed back unchanged.
    if (const DWORD error = client.SendAndReceive(text, &answer)) {
        LogError(tag, "Pipe send failed, error %ls\n", hlvqyxcom::Util::FormatErrorCode(error).c_str());
        return error;
    }
    if (!Parse(answer, reply)) {
        LogError(tag, "Invalid pipe response (badly formatted JSON)\n");
        return ERROR_BAD_FORMAT;
    }
    // Logs status and message even when they are absent, as empty texts; callers judge the status
    // themselves.
    LogDebug(tag, "Response status=%s, message=%s\n", TextMember(*reply, "status").c_str(),
        TextMember(*reply, "message").c_str());
    return ERROR_SUCCESS;
}

} // namespace

// Throws before any request is built, so DoPackageAuditEvent never sends an audit with an unknown
// event name.
const char* AuditEventName(int event)
{
    switch (event) {
    case AUDIT_EVENT_APP_START:
        return "AUDIT_EVENT_APP_START";
    case AUDIT_EVENT_APP_STOP:
        return "AUDIT_EVENT_APP_STOP";
    default:
        throw std::logic_error("Invalid AuditEventType value");
    }
}

// A function-local static, so the single object is built on first use and thread-safe construction
// is guaranteed by the language.
RazozevPlugin& RazozevPlugin::Instance()
{
    static RazozevPlugin plugin;
    return plugin;
}

// Every nonzero result, whatever step produced it, shows the refusal box before it is returned to
// the runtime.
DWORD RazozevPlugin::OnModuleInit(ModuleInitInfo* info)
{
    const DWORD result = InitAndAuthorize(info);
    if (result != ERROR_SUCCESS)
        ShowRefusal(result);
    return result;
}

DWORD RazozevPlugin::InitAndAuthorize(ModuleInitInfo* info)
{
    constexpr char kTag[] = "OnModuleInit";
    LogInfo(kTag, "OnModuleInit, build %ld:\n", kBuild);
    // Without info nothing is recorded, so the box for this case names an empty entry file.
    if (!info) {
        LogError(kTag, "No arguments to parse\n");
        return ERROR_BAD_ARGUMENTS;
    }
    LogDebug(kTag, "   cbSize = %ld\n", static_cast<long>(info->cbSize));
    LogDebug(kTag, "   dwFlags = %ld\n", static_cast<long>(info->dwFlags));
    LogDebug(kTag, "   AppID = %ls\n", Text(info->AppID));
    LogDebug(kTag, "   wszPrimaryDataContainerPath = %ls\n", Text(info->wszPrimaryDataContainerPath));
    LogInfo(kTag, "   wszEntryPointExePath = %ls\n", Text(info->wszEntryPointExePath));
    LogDebug(kTag, "   wszProcessImagePath = %ls\n", Text(info->wszProcessImagePath));
    LogDebug(kTag, "   dwProcessGeneration = %ld\n", static_cast<long>(info->dwProcessGeneration));
    // All four strings are checked after logging, so the log still shows which ones were null.
    if (!info->AppID || !info->wszEntryPointExePath || !info->wszPrimaryDataContainerPath
        || !info->wszProcessImagePath) {
        LogError(kTag, "Invalid argument(s)\n");
        return ERROR_BAD_ARGUMENTS;
    }

    const std::wstring entryPath = info->wszEntryPointExePath;
    const size_t slash = entryPath.find_last_of(L'\\');
    // Recorded before the full-path check so that ShowRefusal can still name the file. For
    // "C:\Apps\tool.exe" the name is "tool.exe"; a bare "tool.exe" has no backslash, is kept whole
    // and is rejected just below.
    m_packageId = info->AppID;
    m_entryFileName = slash == std::wstring::npos ? entryPath : entryPath.substr(slash + 1);
    // Cleared so that a failed path read leaves no value from an earlier call for
    // OnLastProcessExit2 to send.
    m_modulePath.clear();
    m_processGeneration = info->dwProcessGeneration;
    if (slash == std::wstring::npos) {
        LogError(kTag, "Exe path \"%ls\" is not a full path\n", entryPath.c_str());
        return ERROR_BAD_ARGUMENTS;
    }

    if (const DWORD error = ReadProcessPath(&m_modulePath)) {
        LogError(kTag, "GetModuleFileName failed, error %ld (%ls)\n", static_cast<long>(error),
            hlvqyxcom::Util::GetErrorText(error).c_str());
        return error;
    }
    // Only generation 0 asks for authorization; later generations succeed without any pipe
    // traffic, but the recorded generation lets OnLastProcessExit2 send their stop event.
    if (m_processGeneration != 0) {
        LogInfo(kTag, "Process generation = %d - skipped\n", static_cast<int>(m_processGeneration));
        return ERROR_SUCCESS;
    }
    // A case, short-name or prefix difference must not pass the entry process off as a helper.
    if (!hlvqyxcom::Path::SameFile(m_modulePath, entryPath)) {
        LogInfo(kTag, "Helper process - skipped\n");
        return ERROR_SUCCESS;
    }
    // Cleared before Authorize runs, so the bit stays cleared even when authorization then fails.
    info->dwFlags &= ~kModuleInitFlagBit0;
    return Authorize();
}

DWORD RazozevPlugin::Authorize()
{
    constexpr char kTag[] = "OnModuleInit";
    std::wstring pipeName;
    if (!hlvqyxcom::Util::GetQyxPipeName(&pipeName).IsSuccess()) {
        LogError(kTag, "Unable to construct pipe name for user\n");
        return ERROR_OPEN_FAILED;
    }
    // One client serves both the authorization and the start audit, which are sent in that order.
    pipelib::PipeClient client(pipeName, kMaxOpens, kOpenDelayMs);
    LogInfo(kTag, "Requesting authorization to launch \"%ls\"\n", m_modulePath.c_str());
    const DWORD result = DoAuthorizationRequest(client, m_packageId, m_modulePath);
    if (result != ERROR_SUCCESS) {
        LogError(kTag, "Authorization request for \"%ls\" failed, error %ls\n", m_modulePath.c_str(),
            hlvqyxcom::Util::GetErrorText(result).c_str());
        return result;
    }
    LogInfo(kTag, "Requesting START audit event log for \"%ls\"\n", m_modulePath.c_str());
    // A failed start audit is only a warning: once authorization is granted, the process runs
    // regardless.
    if (!DoPackageAuditEvent(client, m_packageId, m_modulePath, AUDIT_EVENT_APP_START))
        LogWarning(kTag, "START audit event log failed for \"%ls\"\n", m_modulePath.c_str());
    return ERROR_SUCCESS;
}

void RazozevPlugin::ShowRefusal(DWORD result) const
{
    // ERROR_ACCESS_DENIED means the tray client refused; any other code means it could not be
    // asked or answered badly, and gets the other text.
    const UINT textId = result == ERROR_ACCESS_DENIED ? IDS_NOT_AUTHORIZED : IDS_UNABLE_TO_AUTHORIZE;
    const std::wstring caption = hlvqyxcom::I18N::LoadModuleString(m_module, IDS_BOX_CAPTION);
    const std::wstring text = hlvqyxcom::I18N::FormatModuleString(m_module, textId, m_entryFileName.c_str());
    // A box with no owner window is modal, so this thread waits here until the user closes it.
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONWARNING);
}

void RazozevPlugin::OnLastProcessExit2(const wchar_t* filePath)
{
    constexpr char kTag[] = "OnLastProcessExit2";
    LogInfo(kTag, "OnLastProcessExit2, build %ld:\n", kBuild);
    LogInfo(kTag, "   filePath = %ls\n", Text(filePath));
    if (!filePath) {
        LogError(kTag, "Unable to identify the ExeName.");
        return;
    }
    // Generation 0 was the process that requested authorization; this path only sends the stop
    // event for later generations.
    if (m_processGeneration == 0) {
        LogInfo(kTag, "OnLastProcessExit2 called from process Generation 0. Ignoring.");
        return;
    }
    std::wstring pipeName;
    if (!hlvqyxcom::Util::GetQyxPipeName(&pipeName).IsSuccess()) {
        LogError(kTag, "Unable to construct pipe name for user\n");
        return;
    }
    pipelib::PipeClient client(pipeName, kMaxOpens, kOpenDelayMs);
    // Sends the path recorded by OnModuleInit; filePath itself is never used in the request.
    LogInfo(kTag, "Requesting STOP audit event log for \"%ls\"\n", m_modulePath.c_str());
    if (!DoPackageAuditEvent(client, m_packageId, m_modulePath, AUDIT_EVENT_APP_STOP))
        LogWarning(kTag, "STOP audit event log failed for \"%ls\"\n", m_modulePath.c_str());
}

DWORD RazozevPlugin::DoAuthorizationRequest(pipelib::PipeClient& client, const std::wstring& packageId,
    const std::wstring& modulePath)
{
    constexpr char kTag[] = "DoAuthorizationRequest";
    Json::Value reply;
    if (const DWORD error = Exchange(kTag, client, Request("authorize", packageId, modulePath), &reply))
        return error;
    // Only the exact text "success" grants. A reply of {"status":"denied"}, or one without a
    // status, becomes ERROR_ACCESS_DENIED.
    if (TextMember(reply, "status") == "success") {
        LogInfo(kTag, "Authorization granted\n");
        return ERROR_SUCCESS;
    }
    LogError(kTag, "Authorization denied: %s\n", TextMember(reply, "message").c_str());
    return ERROR_ACCESS_DENIED;
}

bool RazozevPlugin::DoPackageAuditEvent(pipelib::PipeClient& client, const std::wstring& packageId,
    const std::wstring& modulePath, int event)
{
    constexpr char kTag[] = "DoPackageAuditEvent";
    Json::Value request = Request("audit", packageId, modulePath);
    // The event name is the only member an audit adds to the shared request form.
    request["event"] = AuditEventName(event);
    Json::Value reply;
    // The exchange's error code is dropped here; its failure is already in the log and the caller
    // only learns false.
    if (Exchange(kTag, client, request, &reply) != ERROR_SUCCESS)
        return false;
    if (TextMember(reply, "status") == "success") {
        LogInfo(kTag, "Audit event logged\n");
        return true;
    }
    LogError(kTag, "Audit failed: %s\n", TextMember(reply, "message").c_str());
    return false;
}

} // namespace razozevplugin
