#pragma once

#include "api/Library.h"
#include "api/razozev-api-records.h"
#include "common/base/CriticalSection.h"
#include "common/base/UniqueResource.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>

// Picks the Accept line of a request from its URL and kind; NULL means
// "Accept: application/json". The text is static.
typedef const char* (*AcceptChooser)(const char* url, uint32_t kind);

namespace razozev {

struct CurlTraits {
    using Type = CURL*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { curl_easy_cleanup(value); }
};
using CurlHandle = qzdcom::UniqueResource<CurlTraits>;

struct PublicKeyTraits {
    using Type = EVP_PKEY*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { EVP_PKEY_free(value); }
};
using PublicKey = qzdcom::UniqueResource<PublicKeyTraits>;

}

// The library-private part of a session: created by the sign-in calls,
// released by ROZUserSession_clear. Every member owns what it holds, so
// dropping the transport releases everything exactly once.
struct SessionTransport {
    SessionTransport();
    ~SessionTransport();
    SessionTransport(const SessionTransport&) = delete;
    SessionTransport& operator=(const SessionTransport&) = delete;

    // The transfer handle with its connections, Negotiate state and cookies.
    razozev::CurlHandle handle;
    razozev::PublicKey signingKey;
    // Serialises the requests of the session. Recursive, as a Windows mutex
    // is: the log callback runs while a request holds it and may still ask
    // for the session's last error. A critical section, since the C++
    // runtime's mutex never returns the memory its first lock takes, which
    // every new session would leave behind.
    CriticalSection lock;
    // Empty when there is none.
    std::string lastError;
    HLVX509CertStore certStore;
    ROZBool validateSignatures = 0;
    AcceptChooser acceptChooser = nullptr;
    // The URL, proxy and certificate callback of the caller that made the
    // session; NULL: the process-wide ones.
    std::shared_ptr<razozev::SessionOverrides> overrides;
};
