#pragma once

#include "common/PipeServer.h"
#include "common/base/UniqueResource.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace pipelib {

// Admits the local system account, the user whose process creates the pipe
// and the Administrators group, and nobody else.
class PipeSecurityAttrLocalSystem : public PipeSecurityAttr {
public:
    // systemAccess is what the local system account may do; the user gets
    // read and write, Administrators everything. Null, after logging the
    // failed step, when the access-control list cannot be built.
    static std::unique_ptr<PipeSecurityAttrLocalSystem> Create(DWORD systemAccess);

    PipeSecurityAttrLocalSystem(const PipeSecurityAttrLocalSystem&) = delete;
    PipeSecurityAttrLocalSystem& operator=(const PipeSecurityAttrLocalSystem&) = delete;
    ~PipeSecurityAttrLocalSystem() override;

    SECURITY_ATTRIBUTES* GetSecurityAttributes() override { return &m_attributes; }

private:
    struct SidTraits {
        using Type = PSID;
        static Type Invalid() noexcept { return nullptr; }
        static bool IsValid(Type value) noexcept { return value != nullptr; }
        static void Close(Type value) noexcept { FreeSid(value); }
    };
    using UniqueSid = qzdcom::UniqueResource<SidTraits>;

    PipeSecurityAttrLocalSystem();
    bool Build(DWORD systemAccess);

    UniqueSid m_systemSid;
    UniqueSid m_administratorsSid;
    std::vector<BYTE> m_userSid;
    qzdcom::UniqueLocal m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

} // namespace pipelib
