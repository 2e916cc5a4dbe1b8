#pragma once

#include "common/Path.h"
#include "common/testing/TempDir.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qzdcom::testing {

// The log files a component writes into the product's log folder from now
// on, for programs and libraries that start their own log: what was there
// when the object was made is left out.
class NewLogFiles {
public:
    explicit NewLogFiles(std::wstring component) : m_component(std::move(component)) { m_before = List(); }

    // The texts of the files that appeared since, oldest name first.
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const std::wstring& name : List()) {
            if (std::find(m_before.begin(), m_before.end(), name) == m_before.end())
                texts.push_back(ReadUtf16File(Path::Join(Folder(), name)));
        }
        return texts;
    }
    // All of them as one text.
    std::wstring Text() const
    {
        std::wstring all;
        for (const std::wstring& text : Texts())
            all += text;
        return all;
    }

    static std::wstring Folder()
    {
        std::wstring folder;
        Path::GetFolder(Path::FOLDER_LOCAL_APP_DATA, true, &folder);
        return folder;
    }

private:
    std::vector<std::wstring> List() const
    {
        std::vector<std::wstring> names;
        Path::ListDirectory(Folder(), m_component + L"-*.log", true, &names);
        return names;
    }

    std::wstring m_component;
    std::vector<std::wstring> m_before;
};

} // namespace qzdcom::testing
