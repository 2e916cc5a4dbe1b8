#pragma once

#include "api/razozev-api.h"
#include "common/base/UniqueResource.h"

namespace qzdcom {

// A user session record made on the heap by its caller (new, then
// ROZUserSession_init); closing clears what the library put in it and
// deletes the record.
struct RazozevSessionTraits : NullableTraits<ROZUserSession*> {
    static void Close(Type value) noexcept
    {
        ROZUserSession_clear(value);
        delete value;
    }
};

// A text or buffer the REST library allocated (ROZFree).
struct RazozevStringTraits : NullableTraits<char*> {
    static void Close(Type value) noexcept { ROZFree(value); }
};

struct RazozevSettingsTraits : NullableTraits<ROZSessionSettings*> {
    static void Close(Type value) noexcept { ROZSessionSettings_free(value); }
};

using UniqueRazozevSession = UniqueResource<RazozevSessionTraits>;
using UniqueRazozevString = UniqueResource<RazozevStringTraits>;
using UniqueRazozevSettings = UniqueResource<RazozevSettingsTraits>;

// A new, initialised session record, owned by the holder.
inline UniqueRazozevSession NewRazozevSession()
{
    auto* session = new ROZUserSession;
    ROZUserSession_init(session);
    return UniqueRazozevSession(session);
}

} // namespace qzdcom
