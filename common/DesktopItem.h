#pragma once

#include "common/ResourceNames.h"
#include "common/URL.h"

#include <memory>
#include <string>

namespace qzdcom {

// One resource as the tray client and its resource modules see it. Items are
// held in shared pointers that either side of the module interface may keep;
// they do not change after construction (but for copy assignment), so other
// threads may read them freely.
class DesktopItem {
public:
    // launchUrl may be empty.
    DesktopItem(const std::wstring& id, ResourceType resourceType, const std::wstring& name,
        const std::wstring& description, const std::wstring& key, std::shared_ptr<URL> launchUrl);
    // Copies share the launch URL rather than copying it.
    DesktopItem(const DesktopItem& other);
    DesktopItem& operator=(const DesktopItem& other) = default;
    // Virtual so that an item made in one module can be released in another.
    virtual ~DesktopItem();

    std::wstring GetId() const { return m_id; }
    ResourceType GetResourceType() const { return m_resourceType; }
    std::wstring GetName() const { return m_name; }
    std::wstring GetDescription() const { return m_description; }
    // The version marker: an installation whose key differs from the
    // entitled item's is updated.
    std::wstring GetKey() const { return m_key; }
    std::shared_ptr<URL> GetLaunchUrl() const { return m_launchUrl; }

    // The quoted name and the id, for log lines: "Office" 42
    std::wstring GetDisplayText() const;

private:
    std::wstring m_id;
    ResourceType m_resourceType;
    std::wstring m_name;
    std::wstring m_description;
    std::wstring m_key;
    std::shared_ptr<URL> m_launchUrl;
};

} // namespace qzdcom
