/*
 * Answers the module's find, launch and authorize requests from a request's data map. A request
 * names its package either by "guid" or by "encpath", a hex-encoded UTF-8 text
 * "displayName/fileName" that ParseEncodedPath decodes and LaunchPathOf requires to split into
 * exactly two parts. Packages are always read from the INI database records rather than taken from
 * the host's item. Launch resolves the named file's active path and runs it; Authorize checks that
 * a given path is an executable whose file name belongs to the package.
 */
#include "common/Log.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Util.h"
#include "modvaride/VarideModule.h"

#include <stdexcept>

namespace hlvmodvaride {

using qzdcom::StringUtil;

namespace {

constexpr wchar_t kInvalidEncPath[] = L"Launch request has invalid \"encpath\" parameter\n";

// Points into the map itself, so the result stays valid only while data is unchanged; null when
// the member is absent.
const std::wstring* Member(const qzdcom::ResourceDataMap& data, const wchar_t* name)
{
    const auto found = data.find(name);
    return found == data.end() ? nullptr : &found->second;
}

// The package's display name and the file's name that a launch request's
// "encpath" names.
Status LaunchPathOf(const qzdcom::ResourceDataMap& data, const char* tag, std::vector<std::wstring>* parts)
{
    const std::wstring* encoded = Member(data, L"encpath");
    if (!encoded)
        return Status(SC_RESOURCE_LOOKUP_DATA_INVALID);
    // "Tools/run.exe" gives two parts and passes; "run.exe" or "a/b/c" gives one or three and is
    // refused, with the parts vector left as Split filled it.
    if (!VarideModule::ParseEncodedPath(*encoded, parts) || parts->size() != 2) {
        LogError(tag, kInvalidEncPath);
        return Status(SC_RESOURCE_LOOKUP_DATA_INVALID);
    }
    return Status::Success();
}

} // namespace

bool VarideModule::ParseEncodedPath(const std::wstring& text, std::vector<std::wstring>* parts)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::ParseEncodedPath";
    LogTrace(kTag, L"Decoding package file path \"%ls\"\n", text.c_str());
    std::string bytes;
    try {
        // Text that fails to hex-decode surfaces as std::runtime_error and becomes a false result,
        // leaving parts untouched.
        bytes = qzdcom::Util::BytesToString(qzdcom::Util::HexDecode(text));
    } catch (const std::runtime_error&) {
        return false;
    }
    LogTrace(kTag, L"Decoded into %S\n", bytes.c_str());
    *parts = StringUtil::Split(StringUtil::Utf8ToWide(bytes), L'/');
    return true;
}

Status VarideModule::FindPackageFromData(const qzdcom::ResourceDataMap& data, std::shared_ptr<VaridePackage>* package)
{
    // A "guid" member wins: when present, "encpath" is never examined, even if malformed.
    if (const std::wstring* guid = Member(data, L"guid")) {
        *package = FindPackageInIniFile(L"Guid", *guid);
        return *package ? Status::Success() : Status(SC_RESOURCE_NOT_INSTALLED);
    }
    std::vector<std::wstring> parts;
    const Status parsed = LaunchPathOf(data, "hlvmodvaride::VarideModule::FindPackageFromData", &parts);
    if (!parsed.IsSuccess())
        return parsed;
    *package = FindPackageInIniFile(L"DisplayName", parts[0]);
    return *package ? Status::Success() : Status(SC_RESOURCE_NOT_INSTALLED);
}

Status VarideModule::Launch(const std::shared_ptr<qzdcom::DesktopItem>& item, const qzdcom::ResourceDataMap& data)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Launch";
    // The item's record is read again rather than taken from the item: the
    // host may hold an item from before an uninstall or a reinstall.
    const auto database = m_database.Current();
    // One snapshot serves both this record and ActiveFilePath below, so both see the same database
    // contents even if a writer changes the file meanwhile.
    const std::shared_ptr<VaridePackage> package = ReadIndexedPackage(*database, item->GetId());
    if (!package)
        return Status(SC_RESOURCE_NOT_INSTALLED);
    std::vector<std::wstring> parts;
    const Status parsed = LaunchPathOf(data, kTag, &parts);
    if (!parsed.IsSuccess())
        return parsed;
    const std::wstring& fileName = parts[1];
    LogTrace(kTag, L"Found package %ls and file \"%ls\"\n", package->GetDisplayText().c_str(), fileName.c_str());
    const std::shared_ptr<VarideFile> file = package->FindFile(fileName);
    if (!file) {
        LogError(kTag, L"Launch failed: No file \"%ls\" in package \"%ls\"\n", fileName.c_str(),
            package->GetDisplayText().c_str());
        return Status(SC_RESOURCE_NOT_INSTALLED);
    }
    bool local = false;
    const std::wstring path = ActiveFilePath(*database, *package, *file, &local);
    // An empty path means no place to run the file from, reported the same as an uninstalled
    // package.
    if (path.empty()) {
        LogError(kTag, L"Launch failed: No active path for \"%ls\" in package \"%ls\"\n", fileName.c_str(),
            package->GetDisplayText().c_str());
        return Status(SC_RESOURCE_NOT_INSTALLED);
    }
    LogInfo(kTag, L"File to launch is \"%ls\"\n", path.c_str());
    return qzdcom::Util::Run(path, L"", false, 0, true);
}

Status VarideModule::Authorize(const std::shared_ptr<qzdcom::DesktopItem>& item, const qzdcom::ResourceDataMap& data)
{
    constexpr char kTag[] = "hlvmodvaride::VarideModule::Authorize";
    // Reads through ReadPackageFromIniFile, which takes its own current snapshot of the database.
    const std::shared_ptr<VaridePackage> package = ReadPackageFromIniFile(item->GetId());
    if (!package)
        return Status(SC_RESOURCE_NOT_INSTALLED);
    // Every client of the request sends the path; without one there is
    // nothing to decide on, as with the other lookups' missing members.
    const std::wstring* path = Member(data, L"path");
    if (!path)
        return Status(SC_RESOURCE_LOOKUP_DATA_INVALID);
    LogInfo(kTag, L"Checking authorization for guid \"%ls\", path \"%ls\"\n", package->GetGuid().c_str(),
        path->c_str());
    if (!m_executables.IsExecutable(*path)) {
        LogError(kTag, L"\"%ls\" is not an executable", path->c_str());
        return Status::WithArgument(SC_PATH_IS_NOT_EXECUTABLE, *path);
    }
    // Only the path's file name is matched, letter case ignored, so the folder part of the path is
    // never compared with the package's files.
    if (!package->FindFile(qzdcom::Path::GetFileName(*path))) {
        LogError(kTag, L"File %ls is not installed\n", path->c_str());
        return Status(SC_RESOURCE_FILE_NOT_INSTALLED);
    }
    return Status::Success();
}

} // namespace hlvmodvaride
