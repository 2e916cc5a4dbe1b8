#pragma once

#include "common/base/UniqueInternet.h"
#include "common/base/UniqueResource.h"
#include "session/netkit/UniqueDezAzaDuz.h"

namespace hlvmodvaride {

// The package module's names for the common holders it uses most. Where the
// result of a stream's final close matters (a download is complete only once
// flushed), close it by hand with AbstractModule::CloseWritten(release()).
using UniqueInternet = qzdcom::UniqueInternet;
using UniqueStream = qzdcom::UniqueFile;
using UniqueProxyContext = qzdcom::UniqueDezAzaDuzContext;

} // namespace hlvmodvaride
