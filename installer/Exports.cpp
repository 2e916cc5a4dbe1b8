/*
 * Exports the installer's two entry points; each starts the log, then runs its qzdca counterpart
 * inside GuardValue with ERROR_SUCCESS as the fallback value.
 */
#include "common/Guard.h"
#include "installer/CustomActions.h"

extern "C" UINT WINAPI CheckForRunningInstance(qzdca::InstallHandle install)
{
    return GuardValue<UINT>(__func__, ERROR_SUCCESS, [&] {
        qzdca::EnsureLog();
        return qzdca::CheckForRunningInstance(install);
    });
}

extern "C" UINT WINAPI PerformZelquorMigration(qzdca::InstallHandle install)
{
    return GuardValue<UINT>(__func__, ERROR_SUCCESS, [&] {
        qzdca::EnsureLog();
        return qzdca::PerformZelquorMigration(install);
    });
}
