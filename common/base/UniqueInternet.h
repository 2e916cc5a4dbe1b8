#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>
#include <winhttp.h>

namespace qzdcom {

// A WinHTTP session, connection or request handle. WinINet's handles share the
// HINTERNET type but not the closing call, and its header cannot meet this one
// in a source file, so this holder is for WinHTTP only.
struct WinHttpTraits : NullableTraits<HINTERNET> {
    static void Close(Type value) noexcept { WinHttpCloseHandle(value); }
};

using UniqueInternet = UniqueResource<WinHttpTraits>;

} // namespace qzdcom
