#pragma once

#include "installer/MsiProperty.h"

#include <windows.h>

namespace qzdca {

// The custom actions' work, on the installer's thread. Both return
// ERROR_SUCCESS whatever happens: the installation never fails because of
// them, and their problems are only logged.
UINT CheckForRunningInstance(InstallHandle install);
UINT PerformZelquorMigration(InstallHandle install);

// Starts the log once (any thread; later calls do nothing) and ends it at unload.
void EnsureLog();
void CloseLog();

} // namespace qzdca
