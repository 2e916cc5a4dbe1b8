#pragma once

#include "common/base/UniqueResource.h"
#include "session/netkit/DezAzaDuz.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>

namespace hlvmodvaride {

// Holders for the handle kinds only the package module uses, on the common
// holder: WinHTTP handles, C runtime streams and the proxy lookup's context.

struct InternetTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { WinHttpCloseHandle(value); }
};

// Where the result of the final close matters (a download is complete only
// once flushed), close it by hand with AbstractModule::CloseWritten(release()).
struct StreamTraits {
    using Type = FILE*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { std::fclose(value); }
};

struct ProxyContextTraits {
    using Type = DezAzaDuzContext*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static void Close(Type value) noexcept { DezAzaDuz_Cleanup(value); }
};

using UniqueInternet = qzdcom::UniqueResource<InternetTraits>;
using UniqueStream = qzdcom::UniqueResource<StreamTraits>;
using UniqueProxyContext = qzdcom::UniqueResource<ProxyContextTraits>;

} // namespace hlvmodvaride
