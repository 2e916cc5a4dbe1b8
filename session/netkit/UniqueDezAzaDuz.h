#pragma once

// Holders of proxy discovery's context and answers, for its C++ callers.

#include "common/base/UniqueResource.h"
#include "session/netkit/DezAzaDuz.h"

namespace qzdcom {

// DezAzaDuz_Cleanup refuses while an asynchronous lookup runs; the holder's
// owner cancels such a lookup before letting go of the context.
struct DezAzaDuzContextTraits : NullableTraits<DezAzaDuzContext*> {
    static void Close(Type value) noexcept { DezAzaDuz_Cleanup(value); }
};

struct DezAzaDuzProxyInfoTraits : NullableTraits<DezAzaDuzProxyInfo*> {
    static void Close(Type value) noexcept { DezAzaDuz_ProxyInfo_Free(value); }
};

using UniqueDezAzaDuzContext = UniqueResource<DezAzaDuzContextTraits>;
using UniqueDezAzaDuzProxyInfo = UniqueResource<DezAzaDuzProxyInfoTraits>;

} // namespace qzdcom
