#pragma once

#include "client/tests/fakes/FakeModuleState.h"
#include "common/DesktopItem.h"
#include "common/Module.h"
#include "common/StringUtil.h"
#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace clienttest {

// Holds one fake module DLL loaded for the test, so that its state can be set
// before the host loads it and read after the host let it go.
class FakeModuleHandle {
public:
    explicit FakeModuleHandle(const std::wstring& fileName) : m_module(LoadLibraryW(fileName.c_str()))
    {
        EXPECT_TRUE(m_module.valid()) << "cannot load " << qzdcom::StringUtil::WideToUtf8(fileName);
        auto get = qzdcom::GetExport<FakeModuleStateFn>(m_module.get(), "GetFakeModuleState");
        m_state = get ? get() : nullptr;
        EXPECT_NE(m_state, nullptr);
        if (m_state) {
            m_state->cleanupCount = &m_cleanups;
            m_state->unloadCount = &m_unloads;
        }
    }
    ~FakeModuleHandle()
    {
        // Loaded again by a later test, the DLL must not count into this one.
        if (m_module.valid() && m_state) {
            m_state->cleanupCount = nullptr;
            m_state->unloadCount = nullptr;
        }
    }
    FakeModuleState& operator*() { return *m_state; }
    FakeModuleState* operator->() { return m_state; }
    LONG cleanups() const { return m_cleanups; }
    LONG unloads() const { return m_unloads; }
    // Lets go of the test's own reference, so that the host's is the last
    // and its release unloads the DLL; the state is out of reach from here on.
    void Release()
    {
        m_module.reset();
        m_state = nullptr;
    }

private:
    qzdcom::UniqueModule m_module;
    FakeModuleState* m_state = nullptr;
    volatile LONG m_cleanups = 0;
    volatile LONG m_unloads = 0;
};

inline std::shared_ptr<qzdcom::DesktopItem> MakeItem(const std::wstring& id, const std::wstring& key = L"1",
    qzdcom::ResourceType type = qzdcom::RESOURCE_TYPE_VARIDE)
{
    return std::make_shared<qzdcom::DesktopItem>(id, type, L"App " + id, L"", key, nullptr);
}

} // namespace clienttest
