/*
 * Supplies PluginHandler's neutral answers and the finder handler's start state. A stream is
 * accepted whole and dropped, and an event is reported as not handled. RazozevPluginHandler::Start
 * only records that it ran, and its Shutdown does nothing.
 */
#include "npplugin/PluginHandler.h"

namespace npplugin {

NPError PluginHandler::SetWindow(NPWindow*)
{
    return NPERR_NO_ERROR;
}

NPError PluginHandler::NewStream(NPMIMEType, NPStream*, NPBool, uint16_t*)
{
    return NPERR_NO_ERROR;
}

NPError PluginHandler::DestroyStream(NPStream*, NPReason)
{
    return NPERR_NO_ERROR;
}

void PluginHandler::StreamAsFile(NPStream*, const char*) {}

int32_t PluginHandler::WriteReady(NPStream*)
{
    return kWriteReadyAll;
}

// Reporting the full length as taken lets the browser move on, without the bytes being kept
// anywhere.
int32_t PluginHandler::Write(NPStream*, int32_t, int32_t length, void*)
{
    return length;
}

void PluginHandler::Print(NPPrint*) {}

int16_t PluginHandler::HandleEvent(void*)
{
    return 0;
}

void PluginHandler::URLNotify(const char*, NPReason, void*) {}

// The browser's value stays as it initialised it: the finder has nothing to offer.
NPError PluginHandler::GetValue(NPPVariable, void*)
{
    return NPERR_NO_ERROR;
}

NPError PluginHandler::SetValue(NPNVariable, void*)
{
    return NPERR_NO_ERROR;
}

bool RazozevPluginHandler::Start(void*)
{
    // Nothing else happens on start, so IsStarted just reflects whether Start was called.
    m_started = true;
    return true;
}

void RazozevPluginHandler::Shutdown() {}

bool RazozevPluginHandler::IsStarted()
{
    return m_started;
}

} // namespace npplugin
