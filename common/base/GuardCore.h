#pragma once

#include <exception>
#include <utility>

// The one exception guard of every edge: an export, a C-API function, a COM
// method, a window procedure, a thread entry, a callback handed to a C
// library. Header-only and without a log of its own, so that the binaries
// that keep their own log (the REST library, the plug-ins, the update
// library) guard exactly as the common library does; `report(where, what)`
// writes the one line. Callers pass __func__ as `where`, so the line names the
// export itself and no name is typed twice.

namespace qzdguard::detail {

// Hands the exception being handled to report; never throws.
template <typename Report>
void ReportEscaped(const char* where, Report& report) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            report(where, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            report(where, "unknown exception");
        } catch (...) {
        }
    }
}

} // namespace qzdguard::detail

// Runs fn and returns its value; an exception is reported and gives onFailure.
template <typename T, typename Report, typename Fn>
T GuardValueWith(const char* where, T onFailure, Report&& report, Fn&& fn) noexcept
{
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        qzdguard::detail::ReportEscaped(where, report);
    }
    return onFailure;
}

// For edges that return nothing: true when fn ran to its end, false when it
// threw (and the exception was reported).
template <typename Report, typename Fn>
bool GuardCallWith(const char* where, Report&& report, Fn&& fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        qzdguard::detail::ReportEscaped(where, report);
    }
    return false;
}
