#pragma once

#include "npplugin/NpapiAbi.h"

namespace npplugin {

// The arguments of NPP_New as the browser gave them: the pointers
// themselves, valid for as long as the browser keeps the instance.
struct CreationRecord {
    NPP instance = nullptr;
    NPMIMEType mimeType = nullptr;
    uint16_t mode = 0;
    int16_t argc = 0;
    char** argn = nullptr;
    char** argv = nullptr;
    NPSavedData* saved = nullptr;
};

// One handler per plug-in instance: the browser's per-instance calls land
// here. The defaults are neutral answers; a concrete handler overrides what
// it needs. Called on the browser's plug-in thread only. Not deleted
// through this type: the owner deletes the concrete handler.
class PluginHandler {
public:
    virtual bool Start(void* argument) = 0;
    virtual void Shutdown() = 0;
    virtual bool IsStarted() = 0;
    virtual NPError SetWindow(NPWindow* window);
    virtual NPError NewStream(NPMIMEType mimeType, NPStream* stream, NPBool seekable, uint16_t* streamType);
    virtual NPError DestroyStream(NPStream* stream, NPReason reason);
    virtual void StreamAsFile(NPStream* stream, const char* fileName);
    virtual int32_t WriteReady(NPStream* stream);
    virtual int32_t Write(NPStream* stream, int32_t offset, int32_t length, void* buffer);
    virtual void Print(NPPrint* print);
    virtual int16_t HandleEvent(void* event);
    virtual void URLNotify(const char* url, NPReason reason, void* notifyData);
    virtual NPError GetValue(NPPVariable variable, void* value);
    virtual NPError SetValue(NPNVariable variable, void* value);

protected:
    PluginHandler() = default;
    ~PluginHandler() = default;
};

// "Take everything": the answer to a stream's WriteReady.
inline constexpr int32_t kWriteReadyAll = 0x0FFFFFFF;

// The finder's handler: it only has to exist. Owns its creation record.
class RazozevPluginHandler : public PluginHandler {
public:
    explicit RazozevPluginHandler(const CreationRecord& record) noexcept : m_record(record) {}
    bool Start(void* argument) override;
    void Shutdown() override;
    bool IsStarted() override;
    virtual ~RazozevPluginHandler() = default;

    const CreationRecord& Record() const noexcept { return m_record; }

private:
    CreationRecord m_record;
    bool m_started = false;
};

} // namespace npplugin
