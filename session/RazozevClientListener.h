#pragma once

#include <cstdint>

namespace qzdcom {

class RazozevClient;

enum ClientState : int32_t {
    CLIENT_STATE_NOT_INITIALIZED = 0,
    CLIENT_STATE_NO_SERVER = 1,
    CLIENT_STATE_NO_USER_SESSION = 2,
    CLIENT_STATE_OAUTH2_IN_PROGRESS = 3,
    CLIENT_STATE_USER_SESSION_READY = 4,
    CLIENT_STATE_NOT_AUTHORIZED = 5,
    CLIENT_STATE_SERVER_UNREACHABLE = 6,
};

// The state's name ("CLIENT_STATE_NO_SERVER"); "" for a number outside 0 to 6.
const wchar_t* ClientStateName(int32_t state);

// Told about every change of a session's state, on the thread that made the
// change and after the session has released its own lock, so a listener may
// call back into the session. Listeners are never deleted through this interface.
class RazozevClientListener {
public:
    virtual void RazozevStateChanged(RazozevClient* client, ClientState oldState, ClientState newState) = 0;

protected:
    RazozevClientListener() = default;
    ~RazozevClientListener() = default;
};

} // namespace qzdcom
