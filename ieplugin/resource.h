#pragma once

// Resource ids of zov-desktop-ieplugin, shared by its code and ieplugin.rc.
#define IDS_PROJNAME 100
// The type library, which COM finds as the DLL's first TYPELIB resource.
#define IDR_RAZOZEVFINDER_TYPELIB 1
