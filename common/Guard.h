#pragma once

#include "common/base/GuardCore.h"
#include "common/Log.h"
#include "common/Status.h"

#include <utility>

// The common library's forms of the guard in common/GuardCore.h: the
// exception goes to the log, and a Status carries the failure. Pass __func__
// as `where` (for GuardExport it is the first argument as well).

namespace qzdcom::detail {

struct LogEscapedException {
    void operator()(const char* where, const char* what) const
    {
        LogError(where, L"Unhandled exception: %S\n", what);
    }
};

} // namespace qzdcom::detail

// Runs fn, which returns a Status; an exception gives SC_ERROR.
template <typename Fn>
Status GuardStatus(const char* where, Fn&& fn) noexcept
{
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        qzdcom::detail::LogEscapedException report;
        qzdguard::detail::ReportEscaped(where, report);
    }
    try {
        return Status::WithDetail(SC_ERROR, L"internal error");
    } catch (...) {
    }
    return Status(SC_ERROR);
}

// For exports that pass a Status out: fn returns nothing and fills status
// itself; an exception puts SC_ERROR there instead.
template <typename Fn>
void GuardExport(const char* where, Status* status, Fn&& fn) noexcept
{
    const Status failure = GuardStatus(where, [&] {
        std::forward<Fn>(fn)();
        return Status::Success();
    });
    if (!failure.IsSuccess() && status) {
        try {
            *status = failure;
        } catch (...) {
        }
    }
}

// Runs fn and returns its value; an exception gives onFailure.
template <typename T, typename Fn>
T GuardValue(const char* where, T onFailure, Fn&& fn) noexcept
{
    return GuardValueWith(where, std::move(onFailure), qzdcom::detail::LogEscapedException(), std::forward<Fn>(fn));
}
