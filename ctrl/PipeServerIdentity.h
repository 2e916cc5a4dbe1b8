#pragma once

#include <windows.h>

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
// it runs as an account the client does not accept or cannot be identified.
// Logs the refusal through the pipe library's log. Any thread.
DWORD CheckPipeServer(HANDLE pipe, ServerAccounts accounts);

} // namespace pipelib
