#pragma once

#include <utility>

namespace qzdcom {

// Runs a one-off cleanup when the scope ends, unless dismissed.
template <typename Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) : m_fn(std::move(fn)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        if (m_active)
            m_fn();
    }
    void Dismiss() noexcept { m_active = false; }

private:
    Fn m_fn;
    bool m_active = true;
};

} // namespace qzdcom
