#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace pipetest {

inline DWORD WINAPI RunWork(void* parameter)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

// Runs work on a thread of its own; the handle is signalled when it is done.
inline qzdcom::UniqueHandle RunInThread(std::function<void()> work)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    qzdcom::UniqueHandle thread(CreateThread(nullptr, 0, RunWork, owned.get(), 0, nullptr));
    if (thread.valid())
        static_cast<void>(owned.release());
    return thread;
}

} // namespace pipetest
