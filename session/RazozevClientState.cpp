#include "session/RazozevClient.h"

#include "common/ScopeExit.h"

#include <algorithm>
#include <mutex>

namespace qzdcom {

void RazozevClient::AddListener(RazozevClientListener* listener)
{
    std::lock_guard<std::mutex> hold(m_listenerLock);
    m_listeners.push_back(listener);
}

void RazozevClient::RemoveListener(RazozevClientListener* listener)
{
    const DWORD thread = GetCurrentThreadId();
    std::unique_lock<std::mutex> hold(m_listenerLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    m_listenerCallEnded.wait(hold, [&] {
        return std::none_of(m_listenerCalls.begin(), m_listenerCalls.end(),
            [&](const auto& call) { return call.first == listener && call.second != thread; });
    });
}

void RazozevClient::SetState(ClientState state)
{
    // Signed out keeps no session record: Login would answer "already
    // logged in" on it while the state says there is no session.
    if (state == CLIENT_STATE_NO_USER_SESSION)
        ReleaseSession();
    if (state == m_state)
        return;
    const ClientState old = m_state;
    m_state = state;
    if (!m_holdNotifications)
        NotifyStateChange(old, state);
}

void RazozevClient::NotifyStateChange(ClientState oldState, ClientState newState)
{
    m_pendingNotifications.emplace_back(oldState, newState);
}

void RazozevClient::DeliverNotifications()
{
    // One deliverer at a time, taking the changes in the order they were
    // made: two threads that each took their own changes could otherwise
    // tell a listener of a later change before an earlier one.
    CriticalSectionLock delivering(&m_deliveryLock);
    // A listener that changed the state again: the loop below tells of that
    // change once the earlier ones are told.
    const DWORD thread = GetCurrentThreadId();
    if (m_deliveringThread == thread)
        return;
    m_deliveringThread = thread;
    ScopeExit done([this] { m_deliveringThread = 0; });
    for (;;) {
        std::vector<std::pair<ClientState, ClientState>> pending;
        {
            CriticalSectionLock hold(&m_lock);
            pending.swap(m_pendingNotifications);
        }
        if (pending.empty())
            return;
        for (const auto& [oldState, newState] : pending)
            NotifyListeners(oldState, newState, thread);
    }
}

void RazozevClient::NotifyListeners(ClientState oldState, ClientState newState, DWORD thread)
{
    std::vector<RazozevClientListener*> listeners;
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        listeners = m_listeners;
    }
    for (RazozevClientListener* listener : listeners) {
        {
            // One removed since the copy was taken is not called any more.
            std::lock_guard<std::mutex> hold(m_listenerLock);
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
                continue;
            m_listenerCalls.emplace_back(listener, thread);
        }
        const ScopeExit ended([&] {
            std::lock_guard<std::mutex> hold(m_listenerLock);
            m_listenerCalls.erase(std::find(m_listenerCalls.begin(), m_listenerCalls.end(),
                std::make_pair(listener, thread)));
            m_listenerCallEnded.notify_all();
        });
        listener->RazozevStateChanged(this, oldState, newState);
    }
}

ClientState RazozevClient::GetState() const
{
    CriticalSectionLock hold(&m_lock);
    return m_state;
}

std::shared_ptr<URL> RazozevClient::GetServerURL() const
{
    CriticalSectionLock hold(&m_lock);
    return m_serverUrl;
}

bool RazozevClient::IsLegacyServer() const
{
    CriticalSectionLock hold(&m_lock);
    return m_legacy;
}

bool RazozevClient::HasUserSession() const
{
    CriticalSectionLock hold(&m_lock);
    return m_session.valid();
}

} // namespace qzdcom
