#pragma once

// The type library, which COM finds as the DLL's first TYPELIB resource.
#define IDR_PROTOCOLHANDLER_TYPELIB 1
