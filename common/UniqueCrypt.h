/*
 * Adapts four CryptoAPI handle kinds to UniqueResource: each traits struct names the handle type,
 * its empty value, the test for that value and the call that releases the handle, so each alias
 * below holds one handle of its kind.
 */
#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>
#include <wincrypt.h>

namespace qzdcom {

// Holders for CryptoAPI contexts, keys, hashes and certificates.
struct CryptProviderTraits {
    using Type = HCRYPTPROV;
    static Type Invalid() noexcept { return 0; }
    static bool IsValid(Type value) noexcept { return value != 0; }
    // CryptReleaseContext takes a flags argument that must be zero.
    static void Close(Type value) noexcept { CryptReleaseContext(value, 0); }
};

struct CryptKeyTraits {
    using Type = HCRYPTKEY;
    static Type Invalid() noexcept { return 0; }
    static bool IsValid(Type value) noexcept { return value != 0; }
    static void Close(Type value) noexcept { CryptDestroyKey(value); }
};

struct CryptHashTraits {
    using Type = HCRYPTHASH;
    static Type Invalid() noexcept { return 0; }
    static bool IsValid(Type value) noexcept { return value != 0; }
    static void Close(Type value) noexcept { CryptDestroyHash(value); }
};

struct CertContextTraits {
    using Type = PCCERT_CONTEXT;
    // A certificate context is a pointer, so null rather than 0 marks the empty holder.
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { CertFreeCertificateContext(value); }
};

using UniqueCryptProvider = UniqueResource<CryptProviderTraits>;
using UniqueCryptKey = UniqueResource<CryptKeyTraits>;
using UniqueCryptHash = UniqueResource<CryptHashTraits>;
using UniqueCertContext = UniqueResource<CertContextTraits>;

} // namespace qzdcom
