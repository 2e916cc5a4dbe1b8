/*
 * Builds a desktop item from a server resource record by converting its UTF-8 id, name,
 * description and launch URL to wide text and picking a per-type key, then keeps a pointer to the
 * record for later lookup. Every construction, copy and destruction reports to the leak counter
 * under one class name, so each copy is counted as its own object.
 */
#include "common/ResourceDesktopItem.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"

namespace qzdcom {

namespace {

constexpr char kClassName[] = "ResourceDesktopItem";

std::wstring KeyOf(const ROZResourceDetails& details)
{
    switch (details.type) {
    case ROZ_RESOURCE_VARIDE:
        return StringUtil::Utf8ToWide(details.details.varide.appVersion);
    case ROZ_RESOURCE_APPV:
        return StringUtil::Utf8ToWide(details.details.appV.versionId);
    default:
        return L"0";
    }
}

} // namespace

ResourceDesktopItem::ResourceDesktopItem(const ROZResourceDetails& details)
    : DesktopItem(StringUtil::Utf8ToWide(details.id), static_cast<ResourceType>(details.type),
          StringUtil::Utf8ToWide(details.name), StringUtil::Utf8ToWide(details.description), KeyOf(details),
          URL::NewInstance(StringUtil::Utf8ToWide(details.launchUrl))),
      m_details(&details)
{
    ObjLeak::Created(kClassName);
}

// The copy shares the record pointer with the original, so both depend on the same record staying
// alive.
ResourceDesktopItem::ResourceDesktopItem(const ResourceDesktopItem& other)
    : DesktopItem(other), m_details(other.m_details)
{
    ObjLeak::Created(kClassName);
}

ResourceDesktopItem::~ResourceDesktopItem()
{
    ObjLeak::Deleted(kClassName);
}

} // namespace qzdcom
