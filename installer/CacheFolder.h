#pragma once

#include "common/base/UniqueResource.h"

#include <windows.h>

#include <string>

namespace qzdca {

// A package cache folder and the files below it, reached only where no link
// (junction, symbolic link, mount point) lies on the way. The package list
// that names the files is the user's to write, and the migration may run
// with more rights than the user: through a link it would read, write or
// delete elsewhere. Any thread; nothing guards against a change between two
// calls, which is why files are checked again through their open handles.
class CacheFolder {
public:
    explicit CacheFolder(const std::wstring& path);

    // The folder as given, and as a full path without a trailing separator.
    const std::wstring& text() const { return m_text; }
    const std::wstring& path() const { return m_path; }

    // Whether path, with "..", "." and doubled separators resolved, lies
    // strictly below the folder. Text only.
    bool Holds(const std::wstring& path) const;

    // True when no component of path, from the drive or share on and the
    // last one included, is a link; components that do not exist yet are
    // none. Otherwise false, with *link set to the first linked component
    // (or to the whole path when its form cannot be walked).
    static bool IsLinkFree(const std::wstring& path, std::wstring* link);

    // Opens an existing plain file below the folder without following a link
    // at its end, and only when the file the handle reaches lies below the
    // folder as the system resolves both. Invalid, with *why set, otherwise.
    qzdcom::UniqueHandle OpenFile(const std::wstring& path, DWORD access, std::wstring* why) const;
    // Creates path, which must not exist, for writing and deleting; the
    // same checks as OpenFile. The caller owns what it creates.
    qzdcom::UniqueHandle CreateNewFile(const std::wstring& path, std::wstring* why) const;
    // Whether the open file lies below the folder as the system resolves both.
    bool HoldsOpenFile(HANDLE file) const;

private:
    bool IsPlainFileBelow(HANDLE file, std::wstring* why) const;

    std::wstring m_text;
    std::wstring m_path;
};

// Marks an open file (opened with DELETE access) for deletion when its
// last handle closes; false when the system refuses.
bool DeleteOpenFile(HANDLE file);
// Renames an open file (opened with DELETE access) to a full path, never
// over an existing file.
bool RenameOpenFileNoReplace(HANDLE file, const std::wstring& destination);

} // namespace qzdca
