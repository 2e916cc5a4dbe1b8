#pragma once

#include "common/ComModule.h"

#include <windows.h>
#include <urlmon.h>

#include <string>

namespace protocolhandler {

// The handler of the scheme "vorederaru": the browser engine that follows
// the sign-in's redirect creates one and calls Start with the whole URL,
// and Start hands that URL to the sign-in helper program in a new process.
// Nothing is returned to the browser: every method answers at once and the
// sink is never called. Single-threaded apartment; not aggregatable.
class HttpHandler final : public IInternetProtocol {
public:
    HttpHandler() = default;
    HttpHandler(const HttpHandler&) = delete;
    HttpHandler& operator=(const HttpHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo,
        DWORD flags, HANDLE_PTR reserved) override;
    HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA* data) override;
    HRESULT STDMETHODCALLTYPE Abort(HRESULT reason, DWORD options) override;
    HRESULT STDMETHODCALLTYPE Terminate(DWORD options) override;
    HRESULT STDMETHODCALLTYPE Suspend() override;
    HRESULT STDMETHODCALLTYPE Resume() override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE LockRequest(DWORD options) override;
    HRESULT STDMETHODCALLTYPE UnlockRequest() override;

    // Starts the helper for url with its own log; never fails towards the
    // browser. False when no process was started (for the tests' sake).
    static bool LaunchSignInHelper(const std::wstring& url);

private:
    ~HttpHandler() = default;

    qzdcom::ComModuleLock m_moduleLock;
    qzdcom::ComRefCount m_refs;
};

} // namespace protocolhandler
