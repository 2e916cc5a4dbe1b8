#pragma once

#include "common/Config.h"

namespace qzdclient {

// The Windows libraries the program needs: the common controls and the
// process's COM security. The caller holds COM for the main thread (ComInit)
// around this call and the client's life. False only when the common
// controls cannot be initialised. Main thread, once.
bool InitGlobalLibraries();

// On the user's first start ("ClientStartTime" absent) copies the machine's
// "ServerUrl", normalised, to the user's; then records the start time.
// Failed reads and writes are not reported.
void RecordClientStart(const qzdcom::Config& config);

} // namespace qzdclient
