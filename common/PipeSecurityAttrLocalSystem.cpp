/*
 * Builds named-pipe security attributes whose access list grants the local system account a rights
 * mask chosen by the caller. The process's own user gets read and write, and Administrators get
 * everything. Create constructs the object and runs Build, which fills the SIDs, the list, the
 * descriptor and the attributes in that order, each step resting on the one before. The object
 * owns every piece, so the pointer GetSecurityAttributes returns is usable only while the object
 * lives.
 */
#include "common/PipeSecurityAttrLocalSystem.h"

#include "common/ObjLeak.h"
#include "common/PipeLog.h"

#include <aclapi.h>

namespace pipelib {

namespace {

// The user SID of this process's token, copied; empty on failure with the
// last error set.
std::vector<BYTE> ProcessUserSid()
{
    qzdcom::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
        return {};
    DWORD size = 0;
    // A first call with no buffer fails but reports the size it needs; a size of 0 means the query
    // itself failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    std::vector<BYTE> copy(length);
    // The SID points into buffer, which is freed on return, so its bytes are copied out.
    if (!CopySid(length, copy.data(), sid))
        return {};
    return copy;
}

EXPLICIT_ACCESSW AllowEntry(PSID sid, DWORD access)
{
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // With TRUSTEE_IS_SID, the name field carries the SID pointer rather than a string.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

} // namespace

PipeSecurityAttrLocalSystem::PipeSecurityAttrLocalSystem()
{
    ObjLeak::Created("pipelib::PipeSecurityAttrLocalSystem");
}

PipeSecurityAttrLocalSystem::~PipeSecurityAttrLocalSystem()
{
    ObjLeak::Deleted("pipelib::PipeSecurityAttrLocalSystem");
}

std::unique_ptr<PipeSecurityAttrLocalSystem> PipeSecurityAttrLocalSystem::Create(DWORD systemAccess)
{
    // The constructor is private, so make_unique cannot reach it. When Build fails, the unique_ptr
    // deletes the object, and ObjLeak counts that deletion.
    std::unique_ptr<PipeSecurityAttrLocalSystem> provider(new PipeSecurityAttrLocalSystem());
    if (!provider->Build(systemAccess))
        return nullptr;
    return provider;
}

bool PipeSecurityAttrLocalSystem::Build(DWORD systemAccess)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    // The Administrators SID is tried only after the system SID succeeds, and either failure is
    // logged once.
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
            m_systemSid.receive())
        || !AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
            0, 0, 0, 0, m_administratorsSid.receive())) {
        PipeLogFormat("PipeSecurityAttrLocalSystem: AllocateAndInitializeSid fail: 0x%08x",
            static_cast<unsigned>(GetLastError()));
        return false;
    }
    m_userSid = ProcessUserSid();
    if (m_userSid.empty()) {
        PipeLogFormat("PipeSecurityAttrLocalSystem: Reading the process user fail: 0x%08x",
            static_cast<unsigned>(GetLastError()));
        return false;
    }

    EXPLICIT_ACCESSW entries[] = {
        AllowEntry(m_systemSid.get(), systemAccess),
        AllowEntry(m_userSid.data(), GENERIC_READ | GENERIC_WRITE),
        AllowEntry(m_administratorsSid.get(), GENERIC_ALL),
    };
    PACL acl = nullptr;
    const DWORD result = SetEntriesInAclW(ARRAYSIZE(entries), entries, nullptr, &acl);
    // m_acl takes ownership before the result is checked, so whatever list came back is released
    // on every path.
    m_acl.reset(acl);
    if (result != ERROR_SUCCESS) {
        PipeLogFormat("PipeSecurityAttrLocalSystem: SetEntriesInAcl fail: 0x%08x", static_cast<unsigned>(result));
        return false;
    }
    if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        PipeLogFormat("PipeSecurityAttrLocalSystem: InitializeSecurityDescriptor fail: 0x%08x",
            static_cast<unsigned>(GetLastError()));
        return false;
    }
    // The descriptor only points at the list, so m_acl must outlive every use of the attributes
    // handed out.
    if (!SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)) {
        PipeLogFormat("PipeSecurityAttrLocalSystem: SetSecurityDescriptorDacl fail: 0x%08x",
            static_cast<unsigned>(GetLastError()));
        return false;
    }
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    // Child processes do not inherit handles created with these attributes.
    m_attributes.bInheritHandle = FALSE;
    return true;
}

} // namespace pipelib
