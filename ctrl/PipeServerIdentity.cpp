#include "ctrl/PipeServerIdentity.h"

#include "common/Hooks.h"
#include "common/PipeLog.h"
#include "common/base/CriticalSection.h"
#include "common/base/UniqueResource.h"

#include <memory>
#include <vector>

namespace pipelib {

namespace {

using qzdcom::UniqueHandle;

struct ServerAccountFacts {
    std::vector<BYTE> userSid;
    bool administrator = false;
};

// One call for the usual size, a second only when the answer is larger.
std::unique_ptr<BYTE[]> ReadTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    DWORD size = 512;
    auto buffer = std::make_unique<BYTE[]>(size);
    if (GetTokenInformation(token, kind, buffer.get(), size, &size))
        return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return nullptr;
    buffer = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(token, kind, buffer.get(), size, &size))
        return nullptr;
    return buffer;
}

// The SID's bytes, held by value.
std::vector<BYTE> SidBytes(PSID sid)
{
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

bool ReadTokenUser(HANDLE token, std::vector<BYTE>* sid)
{
    const auto user = ReadTokenInformation(token, TokenUser);
    if (!user)
        return false;
    *sid = SidBytes(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
    return true;
}

bool HoldsEnabledAdministrators(HANDLE token)
{
    const auto groups = ReadTokenInformation(token, TokenGroups);
    if (!groups)
        return false;
    const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.get());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& group = list->Groups[i];
        if ((group.Attributes & SE_GROUP_ENABLED) && !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)
            && IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid))
            return true;
    }
    return false;
}

// The client is checked as the process's user, which never changes, so it
// is read once. (It connects anonymously; a thread's impersonation plays no
// part in whom it talks to.)
bool ReadClientUser(std::vector<BYTE>* sid)
{
    static const std::vector<BYTE> processUser = [] {
        std::vector<BYTE> user;
        UniqueHandle token;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
            ReadTokenUser(token.get(), &user);
        return user;
    }();
    if (processUser.empty())
        return false;
    *sid = processUser;
    return true;
}

// The owner this process's new objects get, read once like the user: a
// program seldom changes it, and any value it can take is one that only
// its own user or an administrator can give an object.
bool ReadClientDefaultOwner(std::vector<BYTE>* sid)
{
    static const std::vector<BYTE> processOwner = [] {
        std::vector<BYTE> owner;
        UniqueHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
            return owner;
        if (const auto read = ReadTokenInformation(token.get(), TokenOwner))
            owner = SidBytes(reinterpret_cast<TOKEN_OWNER*>(read.get())->Owner);
        return owner;
    }();
    if (processOwner.empty())
        return false;
    *sid = processOwner;
    return true;
}

DWORD ReadServerFacts(HANDLE process, ServerAccounts accounts, ServerAccountFacts* facts)
{
    UniqueHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.receive()))
        return GetLastError();
    if (!ReadTokenUser(token.get(), &facts->userSid))
        return GetLastError();
    // Only a service may be an administrator other than the client's own user.
    facts->administrator = accounts == ServerAccounts::UserOrService && HoldsEnabledAdministrators(token.get());
    return 0;
}

// The last server accepted, with its process held open: while a handle to a
// process is open its id cannot pass to another process, so a later
// exchange whose server has that id is with the same, already checked
// process. Spares clients that talk several times to one server the lookup
// of its account.
class AcceptedServer {
public:
    static AcceptedServer& Instance()
    {
        static AcceptedServer instance;
        return instance;
    }

    bool Holds(ULONG processId, ServerAccounts accounts)
    {
        CriticalSectionLock lock(&m_lock);
        return m_process.valid() && m_processId == processId
            && (m_acceptedFor == ServerAccounts::User || accounts == ServerAccounts::UserOrService);
    }

    void Remember(ULONG processId, ServerAccounts accounts, UniqueHandle process)
    {
        CriticalSectionLock lock(&m_lock);
        m_processId = processId;
        m_acceptedFor = accounts;
        m_process = std::move(process);
    }

private:
    CriticalSection m_lock;
    ULONG m_processId = 0;
    ServerAccounts m_acceptedFor = ServerAccounts::User;
    UniqueHandle m_process;
};

// GetSecurityInfo asks the kernel twice (size, then data) and allocates;
// one call into a buffer of the usual size is one trip less per exchange.
bool ReadPipeOwner(HANDLE pipe, std::vector<BYTE>* ownerSid)
{
    alignas(SECURITY_DESCRIPTOR) BYTE fixed[256];
    std::unique_ptr<BYTE[]> larger;
    auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(fixed);
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(pipe, OWNER_SECURITY_INFORMATION, descriptor, sizeof(fixed), &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return false;
        larger = std::make_unique<BYTE[]>(needed);
        descriptor = larger.get();
        if (!GetKernelObjectSecurity(pipe, OWNER_SECURITY_INFORMATION, descriptor, needed, &needed))
            return false;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return false;
    ownerSid->clear();
    if (owner && !IsValidSid(owner))
        return false;
    if (owner)
        *ownerSid = SidBytes(owner);
    return true;
}

HANDLE OpenForQuery(ULONG processId)
{
    return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
}

// A user's program may not open a service's token; the pipe's owner, which
// only the system and administrators can set to themselves, stands in, and
// a service serves from session 0, where no user's program runs.
bool ServedByService(HANDLE pipe)
{
    std::vector<BYTE> owner;
    if (!identityhooks::PipeOwner()(pipe, &owner) || owner.empty())
        return false;
    if (!IsWellKnownSid(owner.data(), WinLocalSystemSid) && !IsWellKnownSid(owner.data(), WinBuiltinAdministratorsSid))
        return false;
    ULONG session = 0;
    return identityhooks::ServerSessionId()(pipe, &session) && session == 0;
}

// The pipe object's owner is set by whoever made it and cannot be set by
// another user: the client's own user, or the owner the client's own objects
// get (an elevated user's objects belong to the Administrators group). Wine
// gives a pipe made without a security descriptor no owner at all (Windows
// always gives one); there the process check alone decides.
bool OwnedByClientUser(HANDLE pipe, const std::vector<BYTE>& clientUser)
{
    std::vector<BYTE> owner;
    if (!identityhooks::PipeOwner()(pipe, &owner))
        return false;
    if (owner.empty())
        return true;
    if (EqualSid(owner.data(), const_cast<BYTE*>(clientUser.data())))
        return true;
    std::vector<BYTE> defaultOwner;
    return ReadClientDefaultOwner(&defaultOwner) && EqualSid(owner.data(), defaultOwner.data());
}

bool HasEnded(HANDLE process)
{
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

DWORD Refuse(const char* why, ULONG processId, const char** reason)
{
    PipeLogFormat("PipeClient: Refusing the pipe's server (process %lu): %s", static_cast<unsigned long>(processId),
        why);
    if (reason)
        *reason = why;
    return ERROR_MUTUAL_AUTH_FAILED;
}

} // namespace

bool IsAcceptedServer(PSID clientUser, PSID serverUser, bool serverIsAdministrator, ServerAccounts accounts)
{
    if (!serverUser || !IsValidSid(serverUser))
        return false;
    if (clientUser && IsValidSid(clientUser) && EqualSid(clientUser, serverUser))
        return true;
    if (accounts != ServerAccounts::UserOrService)
        return false;
    return serverIsAdministrator || IsWellKnownSid(serverUser, WinLocalSystemSid);
}

namespace identityhooks {

PipeOwnerFn& PipeOwner()
{
    static PipeOwnerFn slot = &ReadPipeOwner;
    return slot;
}

ServerSessionIdFn& ServerSessionId()
{
    static ServerSessionIdFn slot = GetNamedPipeServerSessionId;
    return slot;
}

OpenServerProcessFn& OpenServerProcess()
{
    static OpenServerProcessFn slot = &OpenForQuery;
    return slot;
}

} // namespace identityhooks

DWORD CheckPipeServer(HANDLE pipe, ServerAccounts accounts, const char** reason)
{
    ULONG processId = 0;
    if (!qzdcom::hooks::PipeServerProcessId()(pipe, &processId))
        return Refuse("its process cannot be identified", 0, reason);
    std::vector<BYTE> clientUser;
    if (!ReadClientUser(&clientUser))
        return Refuse("this program's own user cannot be read", processId, reason);
    // Whoever serves the pipe now, its maker's process may have handed it
    // on: the owner tells whose pipe it is, whatever process the id names.
    if (accounts == ServerAccounts::User && !OwnedByClientUser(pipe, clientUser))
        return Refuse("the pipe belongs to another user", processId, reason);
    if (AcceptedServer::Instance().Holds(processId, accounts))
        return 0;

    UniqueHandle process(identityhooks::OpenServerProcess()(processId));
    const DWORD openError = process.valid() ? 0 : GetLastError();
    if ((process.valid() && HasEnded(process.get())) || openError == ERROR_INVALID_PARAMETER)
        return Refuse("the pipe's server could not be identified", processId, reason);
    ServerAccountFacts server;
    const DWORD error = process.valid() ? ReadServerFacts(process.get(), accounts, &server) : openError;
    if (error == ERROR_ACCESS_DENIED && accounts == ServerAccounts::UserOrService && ServedByService(pipe))
        return 0;
    if (error != 0)
        return Refuse("its account cannot be read", processId, reason);
    if (!IsAcceptedServer(clientUser.data(), server.userSid.data(), server.administrator, accounts))
        return Refuse("it runs as another user", processId, reason);
    AcceptedServer::Instance().Remember(processId, accounts, std::move(process));
    return 0;
}

} // namespace pipelib
