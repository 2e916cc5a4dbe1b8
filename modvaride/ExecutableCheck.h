#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace hlvmodvaride {

// Whether a path names a program, as Path::IsExecutable answers it, kept
// for a file while it stays the same one with the same contents: an
// authorisation asks about the same few programs again and again, and the
// full check (the system reads the image's headers) costs more under Wine
// than the rest of the request. Any thread.
class ExecutableCheck {
public:
    // `settledMs` other than kSettledMs is for tests of what is kept.
    explicit ExecutableCheck(ULONGLONG settledMs = kSettledMs) : m_settledMs(settledMs) {}

    // A verdict is kept only for a file last written or changed kSettledMs
    // or more before the check began, and serves while the file's size,
    // last-write and change times are those it was made with: a file put in
    // its place (a rename sets the change time), or written since, is
    // checked again.
    bool IsExecutable(const std::wstring& path);

    static constexpr ULONGLONG kSettledMs = 2000;
    static constexpr size_t kMaxKept = 256;

private:
    struct Identity {
        ULONGLONG size = 0;
        ULONGLONG modified = 0;
        ULONGLONG changed = 0;
        bool operator==(const Identity& other) const
        {
            return size == other.size && modified == other.modified && changed == other.changed;
        }
    };
    struct Verdict {
        Identity identity;
        bool executable = false;
    };
    static bool ReadIdentity(const std::wstring& path, Identity* identity);

    const ULONGLONG m_settledMs;
    std::mutex m_lock;
    std::unordered_map<std::wstring, Verdict> m_kept;
};

} // namespace hlvmodvaride
