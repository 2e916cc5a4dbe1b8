#pragma once

// What the files of RazozevClient share: its lock's operation and the
// conversions and names they all use. Only those files include it.

#include "session/RazozevClient.h"

#include "common/Guard.h"
#include "common/Registry.h"
#include "common/ScopeExit.h"
#include "common/StringUtil.h"
#include "common/base/ProductIdentity.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qzdcom {
namespace sessiondetail {

inline constexpr const wchar_t* kProductKey = product::kProductKeyPath;
// The pending browser sign-in's "state", protected for the user; the sign-in
// helper, another process, checks the redirect against it.
inline const wchar_t kLoginStateValue[] = L"OAuthLoginState";

inline std::string Utf8(const std::wstring& text)
{
    return StringUtil::WideToUtf8(text);
}

inline std::wstring Wide(const char* text)
{
    return text ? StringUtil::Utf8ToWide(text) : std::wstring();
}

inline void ForgetLoginState()
{
    Registry(HKEY_CURRENT_USER, kProductKey).DeleteValue(kLoginStateValue);
}

} // namespace sessiondetail

// Holds the object's lock for one public operation. The thread holding it
// holds it once, however deep its operations nest, so that nothing has to
// be let go level by level: what must not run under the lock (windows) is
// decided under it and done by the outermost operation after it let go,
// as the state changes it collected are told.
class RazozevClient::Operation {
public:
    explicit Operation(RazozevClient* client) : m_client(client)
    {
        // Entering again on the holding thread costs nothing and tells,
        // under the lock, whether this is the outermost operation.
        m_client->m_lock.Enter();
        m_outermost = ++m_client->m_depth == 1;
        if (!m_outermost)
            m_client->m_lock.Leave();
        m_client->m_lockOwner = GetCurrentThreadId();
        // The REST calls of this operation use this object's server, proxy
        // and certificate question, whatever other objects use.
        m_previousSettings = ROZUseSessionSettings(m_client->m_apiSettings.get());
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation()
    {
        ROZUseSessionSettings(m_previousSettings);
        --m_client->m_depth;
        if (!m_outermost)
            return;
        m_client->FreeRetiredSessions();
        std::vector<std::function<void()>> after;
        after.swap(m_client->m_afterOperation);
        m_client->m_lockOwner = 0;
        m_client->m_lock.Leave();
        for (const auto& act : after)
            GuardStatus("qzdcom::RazozevClient::Operation", [&] {
                act();
                return Status::Success();
            });
        after.clear();
        m_client->DeliverNotifications();
    }

    bool Outermost() const { return m_outermost; }

    // Runs fn on this thread once its outermost operation has let go of
    // the lock. Under the lock only.
    static void After(RazozevClient* client, std::function<void()> fn)
    {
        client->m_afterOperation.push_back(std::move(fn));
    }

    // Lets go of the lock while fn runs, for the one wait that cannot be
    // moved after the operation: a question the REST library asks in the
    // middle of a request. Whoever takes the lock meanwhile runs its own
    // decisions, never this thread's.
    template <typename Fn>
    static void Suspended(RazozevClient* client, Fn&& fn)
    {
        const int depth = std::exchange(client->m_depth, 0);
        std::vector<std::function<void()>> mine = std::move(client->m_afterOperation);
        client->m_afterOperation.clear();
        client->m_lockOwner = 0;
        client->m_lock.Leave();
        const ScopeExit relock([&] {
            client->m_lock.Enter();
            client->m_depth = depth;
            client->m_lockOwner = GetCurrentThreadId();
            mine.insert(mine.end(), client->m_afterOperation.begin(), client->m_afterOperation.end());
            client->m_afterOperation = std::move(mine);
        });
        fn();
    }

private:
    RazozevClient* m_client;
    bool m_outermost = false;
    ROZSessionSettings* m_previousSettings = nullptr;
};

} // namespace qzdcom
