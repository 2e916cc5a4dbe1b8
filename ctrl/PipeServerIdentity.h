#pragma once

#include <windows.h>

#include <vector>

namespace pipelib {

// Which accounts a pipe client accepts as the process serving its pipe. The
// tray client's pipe name is predictable, so another user could create it
// first and answer every request; the client therefore looks at who serves
// the pipe before it sends anything.
enum class ServerAccounts {
    // The client's own user only (the tray client).
    User,
    // The client's own user, the local system account or an administrator
    // (a service such as the App-V helper).
    UserOrService,
};

// Decides whether a server whose token user is serverUser (and which holds
// the enabled Administrators group when serverIsAdministrator) is acceptable
// to a client running as clientUser. Pure; any thread.
bool IsAcceptedServer(PSID clientUser, PSID serverUser, bool serverIsAdministrator, ServerAccounts accounts);

// Checks the process at the other end of an open client pipe handle. Returns
// 0 when it is acceptable, else a Windows error: ERROR_MUTUAL_AUTH_FAILED when
// it runs as an account the client does not accept or cannot be identified,
// with *reason (when given) set to why, a static text; untouched on success.
// The process the system names is the one that made the pipe, which may have
// handed it on and ended; so for the user's own server the pipe object's
// owner, which no other user can set, must be the client's user too, and a
// service's pipe that stands in for an unreadable account must be served
// from session 0. Logs the refusal through the pipe library's log. Any thread.
DWORD CheckPipeServer(HANDLE pipe, ServerAccounts accounts, const char** reason = nullptr);

namespace identityhooks {

// The pipe object's owner (empty when the object has none); false when it
// cannot be read.
using PipeOwnerFn = bool (*)(HANDLE pipe, std::vector<BYTE>* ownerSid);
PipeOwnerFn& PipeOwner();
// GetNamedPipeServerSessionId.
using ServerSessionIdFn = BOOL(WINAPI*)(HANDLE pipe, ULONG* sessionId);
ServerSessionIdFn& ServerSessionId();
// Opens the serving process for the account lookup (OpenProcess): under Wine
// every process is the user's own, so a service's can only be shown here.
using OpenServerProcessFn = HANDLE (*)(ULONG processId);
OpenServerProcessFn& OpenServerProcess();

} // namespace identityhooks

} // namespace pipelib
