#include "npplugin/FinderPlugin.h"

// The three entry points a browser looks up by name; the per-instance
// functions reach it through the table NP_GetEntryPoints fills.

extern "C" NPError WINAPI NP_GetEntryPoints(NPPluginFuncs* funcs)
{
    return npplugin::GetEntryPoints(funcs);
}

extern "C" NPError WINAPI NP_Initialize(NPNetscapeFuncs* browserFuncs)
{
    return npplugin::Initialize(browserFuncs);
}

extern "C" NPError WINAPI NP_Shutdown()
{
    return npplugin::Shutdown();
}
