#pragma once

// The browser plug-in ABI as this plug-in speaks it: the types and tables a
// browser hands to a plug-in DLL and the entry points it looks up. Written
// for the 64-bit plug-in; the layouts are checked below because a browser
// reads and writes these tables by offset.

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {

using NPError = int16_t;
using NPReason = int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;

enum : NPError {
    NPERR_NO_ERROR = 0,
    NPERR_GENERIC_ERROR = 1,
    NPERR_INVALID_INSTANCE_ERROR = 2,
    NPERR_INVALID_FUNCTABLE_ERROR = 3,
    NPERR_MODULE_LOAD_FAILED_ERROR = 4,
    NPERR_OUT_OF_MEMORY_ERROR = 5,
    NPERR_INVALID_PLUGIN_ERROR = 6,
    NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
    NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
};

// The ABI revision this plug-in is written against: major 0, minor 27.
inline constexpr uint16_t kNpVersionMajor = 0;
inline constexpr uint16_t kNpVersionMinor = 27;

// One plug-in instance as the browser sees it; pdata is the plug-in's.
struct NPP_t {
    void* pdata;
    void* ndata;
};
using NPP = NPP_t*;

struct NPSavedData {
    int32_t len;
    void* buf;
};

struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    uint32_t end;
    uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};

struct NPRect {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
};

struct NPWindow {
    void* window;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    NPRect clipRect;
    int32_t type;
};

struct NPPrint;
using NPPVariable = int;
using NPNVariable = int;

using NPP_NewProc = NPError (*)(NPMIMEType, NPP, uint16_t, int16_t, char**, char**, NPSavedData*);
using NPP_DestroyProc = NPError (*)(NPP, NPSavedData**);
using NPP_SetWindowProc = NPError (*)(NPP, NPWindow*);
using NPP_NewStreamProc = NPError (*)(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*);
using NPP_DestroyStreamProc = NPError (*)(NPP, NPStream*, NPReason);
using NPP_StreamAsFileProc = void (*)(NPP, NPStream*, const char*);
using NPP_WriteReadyProc = int32_t (*)(NPP, NPStream*);
using NPP_WriteProc = int32_t (*)(NPP, NPStream*, int32_t, int32_t, void*);
using NPP_PrintProc = void (*)(NPP, NPPrint*);
using NPP_HandleEventProc = int16_t (*)(NPP, void*);
using NPP_URLNotifyProc = void (*)(NPP, const char*, NPReason, void*);
using NPP_GetValueProc = NPError (*)(NPP, NPPVariable, void*);
using NPP_SetValueProc = NPError (*)(NPP, NPNVariable, void*);

// The plug-in's table, filled by NP_GetEntryPoints. Browsers of later
// revisions append entries after setvalue; this plug-in fills none of them.
struct NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewProc newp;
    NPP_DestroyProc destroy;
    NPP_SetWindowProc setwindow;
    NPP_NewStreamProc newstream;
    NPP_DestroyStreamProc destroystream;
    NPP_StreamAsFileProc asfile;
    NPP_WriteReadyProc writeready;
    NPP_WriteProc write;
    NPP_PrintProc print;
    NPP_HandleEventProc event;
    NPP_URLNotifyProc urlnotify;
    void* javaClass;
    NPP_GetValueProc getvalue;
    NPP_SetValueProc setvalue;
};

// The browser's table. The plug-in keeps a copy of its first entries and
// calls none of them, so they are untyped here; the slots that a browser of
// this revision fills after forceredraw are counted, not named.
using NPN_Proc = void (*)();
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    NPN_Proc geturl;
    NPN_Proc posturl;
    NPN_Proc requestread;
    NPN_Proc newstream;
    NPN_Proc write;
    NPN_Proc destroystream;
    NPN_Proc status;
    NPN_Proc uagent;
    NPN_Proc memalloc;
    NPN_Proc memfree;
    NPN_Proc memflush;
    NPN_Proc reloadplugins;
    NPN_Proc getJavaEnv;
    NPN_Proc getJavaPeer;
    NPN_Proc geturlnotify;
    NPN_Proc posturlnotify;
    NPN_Proc getvalue;
    NPN_Proc setvalue;
    NPN_Proc invalidaterect;
    NPN_Proc invalidateregion;
    NPN_Proc forceredraw;
    NPN_Proc later[34];
};

} // extern "C"

// The offsets browsers rely on. Only the 64-bit layout is built.
static_assert(sizeof(void*) == 8, "the finder plug-in is a 64-bit deliverable");
static_assert(offsetof(NPPluginFuncs, newp) == 8);
static_assert(offsetof(NPPluginFuncs, urlnotify) == 8 + 10 * 8);
static_assert(offsetof(NPPluginFuncs, javaClass) == 8 + 11 * 8);
static_assert(offsetof(NPPluginFuncs, setvalue) == 8 + 13 * 8);
static_assert(sizeof(NPPluginFuncs) == 8 + 14 * 8);
static_assert(offsetof(NPNetscapeFuncs, geturl) == 8);
static_assert(offsetof(NPNetscapeFuncs, geturlnotify) == 8 + 14 * 8);
static_assert(offsetof(NPNetscapeFuncs, forceredraw) == 8 + 20 * 8);
// A browser's table of this revision is at least this big.
inline constexpr size_t kMinBrowserFuncsSize = 448;
static_assert(sizeof(NPNetscapeFuncs) == kMinBrowserFuncsSize);
static_assert(sizeof(NPP_t) == 16);
