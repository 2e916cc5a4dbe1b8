#pragma once

#include "api/razozev-api-records.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <windows.h>

// Picks the Accept line of a request from its URL and kind; NULL means
// "Accept: application/json". The text is static.
typedef const char* (*AcceptChooser)(const char* url, uint32_t kind);

// The library-private part of a session: created by the sign-in calls,
// released by ROZUserSession_clear.
struct SessionTransport {
    CURL* handle;
    EVP_PKEY* signingKey;
    HANDLE lock;
    char* lastError;
    HLVX509CertStore certStore;
    ROZBool validateSignatures;
    AcceptChooser acceptChooser;
};
