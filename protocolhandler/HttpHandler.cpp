/*
 * Implements the COM object behind the sign-in redirect scheme. Start passes the URL, or an empty
 * string for null, to LaunchSignInHelper. That method opens a log under local app data when the
 * folder is found, runs StartHelper and closes the log. StartHelper reads the helper's path from
 * the machine-wide product key, quotes it and the URL into a command line, and starts the helper
 * with CreateProcessW without waiting. QueryInterface, AddRef and Release give reference counting
 * with deletion at zero; the other protocol methods return fixed results.
 */
#include "protocolhandler/HttpHandler.h"

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/base/ProductVersion.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/base/ProductIdentity.h"
#include "common/base/UniqueResource.h"
#include "common/Util.h"

#include <vector>

namespace protocolhandler {
namespace {

constexpr wchar_t kHelperValue[] = L"OAuthHelperExePath";

// The query of the redirect holds the authorization code and the state;
// log lines carry the text only up to the first "?" after from.
std::wstring WithoutQuery(const std::wstring& text, size_t from)
{
    // from is the length of the quoted helper path, so a ? inside the path is not taken for the
    // query. A URL ending in cb?code=1 is logged ending in cb, and a URL with no ? is logged
    // whole.
    const size_t question = text.find(L'?', from);
    return question == std::wstring::npos ? text : text.substr(0, question);
}

bool StartHelper(const std::wstring& url)
{
    const char* const tag = "HttpHandler::Start";
    const std::wstring keyPath = qzdcom::product::kProductKeyPath;
    LogDebug(tag, L"Install path key = %ls\n", keyPath.c_str());
    std::wstring helperPath;
    // Without this value nothing is launched and the caller gets false.
    const Status status = qzdcom::Registry(HKEY_LOCAL_MACHINE, keyPath).GetString(kHelperValue, &helperPath);
    if (!status.IsSuccess()) {
        LogError(tag, L"Failed to get value for %ls: %ls\n", kHelperValue, status.ToString().c_str());
        return false;
    }
    LogDebug(tag, L"Value for %ls = %ls\n", kHelperValue, helperPath.c_str());
    // A quote could end the URL's argument early and smuggle in another.
    if (url.find(L'"') != std::wstring::npos) {
        LogError(tag, L"Refusing a redirect URL that holds a double quote\n");
        return false;
    }
    const std::wstring quotedPath = qzdcom::StringUtil::QuoteArgument(helperPath);
    std::wstring commandLine = quotedPath + L" " + qzdcom::StringUtil::QuoteArgument(url);
    const std::wstring logged = WithoutQuery(commandLine, quotedPath.size());
    LogDebug(tag, L"Launching command line: %ls\n", logged.c_str());
    // CreateProcessW may write into its command line, so it gets this writable, terminated copy
    // instead of the string's own buffer.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // Passing helperPath as the application name means the program is not looked up from the first
    // token of the command line.
    if (!CreateProcessW(helperPath.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
            &process)) {
        const std::wstring error = qzdcom::Util::GetLastErrorText();
        LogError(tag, L"Failed to launch command line %ls: %ls\n", logged.c_str(), error.c_str());
        return false;
    }
    // The handles are closed on return; the helper is not waited for.
    qzdcom::UniqueHandle processHandle(process.hProcess);
    qzdcom::UniqueHandle threadHandle(process.hThread);
    return true;
}

} // namespace

HRESULT HttpHandler::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInternetProtocolRoot)
        || IsEqualIID(iid, IID_IInternetProtocol)) {
        *object = static_cast<IInternetProtocol*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG HttpHandler::AddRef()
{
    return m_refs.AddRef();
}

ULONG HttpHandler::Release()
{
    // The count is kept in a local because no member may be read after delete this.
    const ULONG count = m_refs.Release();
    if (count == 0)
        delete this;
    return count;
}

bool HttpHandler::LaunchSignInHelper(const std::wstring& url)
{
    std::wstring folder;
    // Without a folder the call goes on without a log.
    qzdcom::Path::GetFolder(qzdcom::Path::FOLDER_LOCAL_APP_DATA, true, &folder);
    if (!folder.empty())
        Log_CreateAndInit(folder, qzdcom::product::kFullProductName, L"protocolhandler", DOVUZOR_VERSION_WTEXT, DOVUZOR_BUILD_NUMBER, false);
    const bool started = StartHelper(url);
    // The log is closed on every path, so each launch writes one log session of its own.
    Log_Close();
    return started;
}

HRESULT HttpHandler::Start(LPCWSTR url, IInternetProtocolSink*, IInternetBindInfo*, DWORD, HANDLE_PTR)
{
    return GuardValue("HttpHandler::Start", S_OK, [&] {
        // GuardValue's fallback is S_OK and the launch result is dropped, so the browser is always
        // answered S_OK.
        LaunchSignInHelper(url ? url : L"");
        return S_OK;
    });
}

HRESULT HttpHandler::Continue(PROTOCOLDATA*)
{
    return S_OK;
}

HRESULT HttpHandler::Abort(HRESULT, DWORD)
{
    return S_OK;
}

HRESULT HttpHandler::Terminate(DWORD)
{
    return S_OK;
}

// Suspend, Resume and Read report E_NOTIMPL because no data is ever produced; the remaining
// methods succeed without doing anything.
HRESULT HttpHandler::Suspend()
{
    return E_NOTIMPL;
}

HRESULT HttpHandler::Resume()
{
    return E_NOTIMPL;
}

HRESULT HttpHandler::Read(void*, ULONG, ULONG*)
{
    return E_NOTIMPL;
}

HRESULT HttpHandler::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*)
{
    return S_OK;
}

HRESULT HttpHandler::LockRequest(DWORD)
{
    return S_OK;
}

HRESULT HttpHandler::UnlockRequest()
{
    return S_OK;
}

} // namespace protocolhandler
