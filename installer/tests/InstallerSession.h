/*
 * Builds a throwaway package file with the installer's database calls and opens an installer
 * session over it, so custom actions can be called with a real session handle. The constructor
 * writes the package first (summary information, then the Property table and its rows, then a
 * commit) and only then opens it. A failure at any step leaves the handle 0, which valid()
 * reports. Set and Get pass straight through to the installer's property calls on that handle.
 */
#pragma once

#include "common/base/ProductVersion.h"

#include <windows.h>
#include <wtypes.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace installertest {

// A real installer session over a minimal package that this object writes
// with the installer's own database calls: a Property table and the summary
// information the installer checks when it opens a package. No user
// interface. The session ends when the object goes. One thread.
class InstallerSession {
public:
    explicit InstallerSession(const std::wstring& packagePath) : m_path(packagePath)
    {
        // The user interface is turned off before the package opens, so opening it shows no
        // dialog; this setting applies to the installer in the whole process, not just to this
        // object.
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        if (!WritePackage())
            return;
        MSIHANDLE install = 0;
        if (MsiOpenPackageW(m_path.c_str(), &install) == ERROR_SUCCESS)
            m_install = install;
    }
    InstallerSession(const InstallerSession&) = delete;
    InstallerSession& operator=(const InstallerSession&) = delete;
    // The handle is closed before the file is deleted, so the session no longer holds the package
    // open when DeleteFileW runs.
    ~InstallerSession()
    {
        if (m_install)
            MsiCloseHandle(m_install);
        DeleteFileW(m_path.c_str());
    }

    bool valid() const { return m_install != 0; }
    MSIHANDLE handle() const { return m_install; }

    bool Set(const std::wstring& name, const std::wstring& value) const
    {
        return MsiSetPropertyW(m_install, name.c_str(), value.c_str()) == ERROR_SUCCESS;
    }
    std::wstring Get(const std::wstring& name) const
    {
        // Get reads in two calls. The first, with room for nothing, asks only for the length, and
        // any result but ERROR_MORE_DATA, a failed call included, gives empty text. The second
        // reads length plus one characters, the extra one for the terminator; on return, capacity
        // holds the number of characters copied, without the terminator.
        DWORD length = 0;
        wchar_t empty[1] = {};
        if (MsiGetPropertyW(m_install, name.c_str(), empty, &length) != ERROR_MORE_DATA)
            return std::wstring();
        std::vector<wchar_t> buffer(length + 1);
        DWORD capacity = length + 1;
        if (MsiGetPropertyW(m_install, name.c_str(), buffer.data(), &capacity) != ERROR_SUCCESS)
            return std::wstring();
        return std::wstring(buffer.data(), capacity);
    }

private:
    static bool Run(MSIHANDLE database, const wchar_t* query)
    {
        MSIHANDLE view = 0;
        if (MsiDatabaseOpenViewW(database, query, &view) != ERROR_SUCCESS)
            return false;
        // The view is closed and freed whether or not the query ran; only the result of the
        // execute is returned.
        const bool done = MsiViewExecute(view, 0) == ERROR_SUCCESS;
        MsiViewClose(view);
        MsiCloseHandle(view);
        return done;
    }

    bool WriteSummary(MSIHANDLE database) const
    {
        MSIHANDLE summary = 0;
        // 16 is how many summary properties may be updated through this handle before it is
        // persisted.
        if (MsiGetSummaryInformationW(database, nullptr, 16, &summary) != ERROR_SUCCESS)
            return false;
        // Template (platform;language), package code, schema and word count.
        bool done = MsiSummaryInfoSetPropertyW(summary, 7, VT_LPSTR, 0, nullptr, L"x64;1033") == ERROR_SUCCESS
            && MsiSummaryInfoSetPropertyW(summary, 9, VT_LPSTR, 0, nullptr,
                   L"{7B3C2D1E-4F5A-4B6C-8D7E-9F0A1B2C3D4E}") == ERROR_SUCCESS
            && MsiSummaryInfoSetPropertyW(summary, 14, VT_I4, 200, nullptr, nullptr) == ERROR_SUCCESS
            && MsiSummaryInfoSetPropertyW(summary, 15, VT_I4, 2, nullptr, nullptr) == ERROR_SUCCESS;
        done = done && MsiSummaryInfoPersist(summary) == ERROR_SUCCESS;
        MsiCloseHandle(summary);
        return done;
    }

    bool WritePackage() const
    {
        // Any file left at the path is removed first; MSIDBOPEN_CREATE then makes a new database
        // there.
        DeleteFileW(m_path.c_str());
        MSIHANDLE database = 0;
        if (MsiOpenDatabaseW(m_path.c_str(), MSIDBOPEN_CREATE, &database) != ERROR_SUCCESS)
            return false;
        // The Value column is CHAR(0), a column of no set length, so long property values fit.
        // ProductVersion is spliced in from DOVUZOR_VERSION_WTEXT when this compiles.
        bool done = WriteSummary(database)
            && Run(database,
                L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` CHAR(0) NOT NULL LOCALIZABLE "
                L"PRIMARY KEY `Property`)")
            && Run(database,
                L"INSERT INTO `Property` (`Property`, `Value`) VALUES "
                L"('ProductCode', '{1D2C3B4A-5E6F-4A7B-8C9D-0E1F2A3B4C5E}')")
            && Run(database, L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductLanguage', '1033')")
            && Run(database,
                L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductVersion', '" DOVUZOR_VERSION_WTEXT L"')")
            && Run(database,
                L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Dovuzor test package')");
        // Nothing written reaches the file until this commit succeeds; the database handle is
        // closed either way.
        done = done && MsiDatabaseCommit(database) == ERROR_SUCCESS;
        MsiCloseHandle(database);
        return done;
    }

    std::wstring m_path;
    MSIHANDLE m_install = 0;
};

} // namespace installertest
