#pragma once

#include "npplugin/NpapiAbi.h"

// The plug-in's entry points as plain functions, so the tests can call them
// in process as well as through the DLL. A browser calls them on its plug-in
// thread; none of them locks or throws.
namespace npplugin {

NPError GetEntryPoints(NPPluginFuncs* funcs) noexcept;
NPError Initialize(const NPNetscapeFuncs* browserFuncs) noexcept;
NPError Shutdown() noexcept;

// The browser table copy that Initialize keeps; the finder calls none of it.
const NPNetscapeFuncs& BrowserFuncs() noexcept;

NPError NewInstance(NPMIMEType mimeType, NPP instance, uint16_t mode, int16_t argc, char** argn, char** argv,
    NPSavedData* saved) noexcept;
NPError DestroyInstance(NPP instance, NPSavedData** save) noexcept;
NPError SetWindow(NPP instance, NPWindow* window) noexcept;
NPError NewStream(NPP instance, NPMIMEType mimeType, NPStream* stream, NPBool seekable, uint16_t* streamType) noexcept;
NPError DestroyStream(NPP instance, NPStream* stream, NPReason reason) noexcept;
void StreamAsFile(NPP instance, NPStream* stream, const char* fileName) noexcept;
int32_t WriteReady(NPP instance, NPStream* stream) noexcept;
int32_t Write(NPP instance, NPStream* stream, int32_t offset, int32_t length, void* buffer) noexcept;
void Print(NPP instance, NPPrint* print) noexcept;
int16_t HandleEvent(NPP instance, void* event) noexcept;
void URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData) noexcept;
NPError GetValue(NPP instance, NPPVariable variable, void* value) noexcept;
NPError SetValue(NPP instance, NPNVariable variable, void* value) noexcept;

} // namespace npplugin
