/*
 * Turns the browser's calls into calls on a per-instance handler. GetEntryPoints fills the
 * plug-in's table with this file's functions, and Initialize checks the browser's table and copies
 * it into one static copy. NewInstance stores a new RazozevPluginHandler in the instance's pdata.
 * Each per-instance function then finds that handler through pdata and forwards to it, answering
 * on its own when the instance or handler is missing. DestroyInstance shuts the handler down,
 * deletes it and clears pdata.
 */
#include "npplugin/FinderPlugin.h"

#include "npplugin/PluginHandler.h"

#include <cstring>
#include <new>

namespace npplugin {
namespace {

// Written only by a successful Initialize; until then it is all zero, since it has static storage.
NPNetscapeFuncs g_browserFuncs;

// Does not check instance for null: every caller checks it first.
PluginHandler* HandlerOf(NPP instance) noexcept
{
    return static_cast<PluginHandler*>(instance->pdata);
}

// What a table must be able to hold for GetEntryPoints to fill it: the
// browser says how big its table is, and nothing is written past that.
constexpr size_t kFilledFuncsSize = offsetof(NPPluginFuncs, setvalue) + sizeof(NPP_SetValueProc);

} // namespace

NPError GetEntryPoints(NPPluginFuncs* funcs) noexcept
{
    // kFilledFuncsSize is 112, the offset of setvalue, plus 8, which makes 120 bytes. A table
    // whose size is 112 is refused before any write, so it stays untouched.
    if (!funcs || funcs->size < kFilledFuncsSize)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Major 0 shifted left by 8, combined with minor 27, gives 27. javaClass is never written.
    funcs->version = (kNpVersionMajor << 8) | kNpVersionMinor;
    funcs->newp = &NewInstance;
    funcs->destroy = &DestroyInstance;
    funcs->setwindow = &SetWindow;
    funcs->newstream = &NewStream;
    funcs->destroystream = &DestroyStream;
    funcs->asfile = &StreamAsFile;
    funcs->writeready = &WriteReady;
    funcs->write = &Write;
    funcs->print = &Print;
    funcs->event = &HandleEvent;
    funcs->urlnotify = &URLNotify;
    funcs->getvalue = &GetValue;
    funcs->setvalue = &SetValue;
    return NPERR_NO_ERROR;
}

NPError Initialize(const NPNetscapeFuncs* browserFuncs) noexcept
{
    if (!browserFuncs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Version is checked before size, so a table of major 1 (0x0100) is refused as incompatible
    // even when its size would also fail. Minors are not compared: 27 and 9 both pass.
    if ((browserFuncs->version >> 8) > kNpVersionMajor)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // 448 bytes is this revision's layout; a longer table from a later browser passes.
    if (browserFuncs->size < kMinBrowserFuncsSize)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Copies exactly sizeof(NPNetscapeFuncs) bytes, which the size check guarantees the browser's
    // table holds. Entries past that are not kept.
    std::memcpy(&g_browserFuncs, browserFuncs, sizeof(g_browserFuncs));
    return NPERR_NO_ERROR;
}

NPError Shutdown() noexcept
{
    // Nothing to release: the copied browser table stays as it was.
    return NPERR_NO_ERROR;
}

const NPNetscapeFuncs& BrowserFuncs() noexcept
{
    return g_browserFuncs;
}

NPError NewInstance(NPMIMEType mimeType, NPP instance, uint16_t mode, int16_t argc, char** argn, char** argv,
    NPSavedData* saved) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    const CreationRecord record{instance, mimeType, mode, argc, argn, argv, saved};
    // The nothrow new turns an allocation failure into a null pointer, so no exception leaves this
    // noexcept function. The record keeps the browser's pointers, not what they point to.
    auto* handler = new (std::nothrow) RazozevPluginHandler(record);
    if (!handler)
        return NPERR_OUT_OF_MEMORY_ERROR;
    // Stored as PluginHandler* so that HandlerOf's cast back gives the same address.
    // DestroyInstance then casts down to the concrete type to delete it.
    instance->pdata = static_cast<PluginHandler*>(handler);
    return NPERR_NO_ERROR;
}

NPError DestroyInstance(NPP instance, NPSavedData**) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    PluginHandler* handler = HandlerOf(instance);
    // With no handler there is nothing to free, and this counts as success, so a repeated destroy
    // returns no error.
    if (!handler)
        return NPERR_NO_ERROR;
    // The handler is shut down while it still exists, before its memory goes.
    handler->Shutdown();
    // NewInstance made every handler that pdata holds.
    delete static_cast<RazozevPluginHandler*>(handler);
    // A browser that calls again for this instance finds no handler instead of a freed one.
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow* window) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    // A null window is answered with the generic error and never reaches the handler.
    if (!HandlerOf(instance) || !window)
        return NPERR_GENERIC_ERROR;
    return HandlerOf(instance)->SetWindow(window);
}

NPError NewStream(NPP instance, NPMIMEType mimeType, NPStream* stream, NPBool seekable, uint16_t* streamType) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!HandlerOf(instance))
        return NPERR_GENERIC_ERROR;
    return HandlerOf(instance)->NewStream(mimeType, stream, seekable, streamType);
}

NPError DestroyStream(NPP instance, NPStream* stream, NPReason reason) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!HandlerOf(instance))
        return NPERR_GENERIC_ERROR;
    return HandlerOf(instance)->DestroyStream(stream, reason);
}

void StreamAsFile(NPP instance, NPStream* stream, const char* fileName) noexcept
{
    if (instance && HandlerOf(instance))
        HandlerOf(instance)->StreamAsFile(stream, fileName);
}

int32_t WriteReady(NPP instance, NPStream* stream) noexcept
{
    // Without a handler, stream data is still accepted and dropped: WriteReady offers
    // kWriteReadyAll and Write reports every byte taken.
    if (!instance || !HandlerOf(instance))
        return kWriteReadyAll;
    return HandlerOf(instance)->WriteReady(stream);
}

int32_t Write(NPP instance, NPStream* stream, int32_t offset, int32_t length, void* buffer) noexcept
{
    if (!instance || !HandlerOf(instance))
        return length;
    return HandlerOf(instance)->Write(stream, offset, length, buffer);
}

void Print(NPP instance, NPPrint* print) noexcept
{
    if (instance && HandlerOf(instance))
        HandlerOf(instance)->Print(print);
}

int16_t HandleEvent(NPP instance, void* event) noexcept
{
    // 0 tells the browser the event was not handled.
    if (!instance || !HandlerOf(instance))
        return 0;
    return HandlerOf(instance)->HandleEvent(event);
}

void URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData) noexcept
{
    if (instance && HandlerOf(instance))
        HandlerOf(instance)->URLNotify(url, reason, notifyData);
}

NPError GetValue(NPP instance, NPPVariable variable, void* value) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!HandlerOf(instance))
        return NPERR_GENERIC_ERROR;
    return HandlerOf(instance)->GetValue(variable, value);
}

NPError SetValue(NPP instance, NPNVariable variable, void* value) noexcept
{
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!HandlerOf(instance))
        return NPERR_GENERIC_ERROR;
    return HandlerOf(instance)->SetValue(variable, value);
}

} // namespace npplugin
