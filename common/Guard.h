#pragma once

#include "common/Log.h"
#include "common/Status.h"

#include <exception>
#include <utility>

// Every export, C-API function, COM method, window procedure, thread entry
// and callback handed to a C library runs its body through one of these, so
// that no exception crosses that edge. An exception is logged once and
// becomes a failure.

namespace qzdcom::detail {

inline void LogEscapedException(const char* where, const char* what)
{
    LogError(where, L"Unhandled exception: %S\n", what);
}

} // namespace qzdcom::detail

// Runs fn, which returns a Status; an exception gives SC_ERROR.
template <typename Fn>
Status GuardStatus(const char* where, Fn&& fn) noexcept
{
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        try {
            qzdcom::detail::LogEscapedException(where, e.what());
            return Status::WithDetail(SC_ERROR, L"internal error");
        } catch (...) {
        }
    } catch (...) {
        try {
            qzdcom::detail::LogEscapedException(where, "unknown exception");
            return Status::WithDetail(SC_ERROR, L"internal error");
        } catch (...) {
        }
    }
    return Status(SC_ERROR);
}

// For exports that pass a Status out: fn returns nothing and fills status
// itself; an exception puts SC_ERROR there instead.
template <typename Fn>
void GuardExport(Status* status, Fn&& fn) noexcept
{
    const Status failure = GuardStatus("GuardExport", [&] {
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
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        try {
            qzdcom::detail::LogEscapedException(where, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            qzdcom::detail::LogEscapedException(where, "unknown exception");
        } catch (...) {
        }
    }
    return onFailure;
}
