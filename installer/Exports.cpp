#include "common/Guard.h"
#include "installer/CustomActions.h"

extern "C" UINT WINAPI CheckForRunningInstance(qzdca::InstallHandle install)
{
    return GuardValue<UINT>("CheckForRunningInstance", ERROR_SUCCESS, [&] {
        qzdca::EnsureLog();
        return qzdca::CheckForRunningInstance(install);
    });
}

extern "C" UINT WINAPI PerformZelquorMigration(qzdca::InstallHandle install)
{
    return GuardValue<UINT>("PerformZelquorMigration", ERROR_SUCCESS, [&] {
        qzdca::EnsureLog();
        return qzdca::PerformZelquorMigration(install);
    });
}
