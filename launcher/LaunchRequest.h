#pragma once

#include "common/URL.h"

#include <json/value.h>

namespace qzdlauncher {

// ParseLaunchURL: the "launch" request for a parsed razozev URI. The host is
// the resource reference, passed on exactly as written; query names are
// lower-cased ("type" and "razozev_signature" are taken out, the rest become
// data members). The signature is carried, not checked: the tray client
// decides what to do with it. Logs what it finds; never fails.
Json::Value ParseLaunchURL(const qzdcom::URL& url);

} // namespace qzdlauncher
