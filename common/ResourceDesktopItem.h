#pragma once

#include "api/razozev-api-records.h"
#include "common/DesktopItem.h"

namespace qzdcom {

// A resource item made from the server's resource record. It points to the
// record without owning it: the record lives in the result container of the
// entitlement check, which is released once the installer has used the
// items, so GetResourceDetails may be called only while that container lives.
class ResourceDesktopItem : public DesktopItem {
public:
    // Texts are converted from UTF-8, an absent one giving an empty text; a
    // launch URL that does not parse gives an empty one. The key is the
    // package's application version for a Varide package, the App-V version
    // id for an App-V package and "0" for every other kind.
    explicit ResourceDesktopItem(const ROZResourceDetails& details);
    ResourceDesktopItem(const ResourceDesktopItem& other);
    ResourceDesktopItem& operator=(const ResourceDesktopItem& other) = default;
    ~ResourceDesktopItem() override;

    const ROZResourceDetails* GetResourceDetails() const { return m_details; }

private:
    const ROZResourceDetails* m_details;
};

} // namespace qzdcom
