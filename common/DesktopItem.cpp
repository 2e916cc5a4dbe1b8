/*
 * Builds, copies and destroys resource items, and reports each of these steps to ObjLeak under one
 * class name so that its counts balance. Also gives an item's log text.
 */
#include "common/DesktopItem.h"

#include "common/ObjLeak.h"
#include "common/StringUtil.h"

#include <utility>

namespace qzdcom {

namespace {

constexpr char kClassName[] = "DesktopItem";

} // namespace

DesktopItem::DesktopItem(const std::wstring& id, ResourceType resourceType, const std::wstring& name,
    const std::wstring& description, const std::wstring& key, std::shared_ptr<URL> launchUrl)
    : m_id(id),
      m_resourceType(resourceType),
      m_name(name),
      m_description(description),
      m_key(key),
      m_launchUrl(std::move(launchUrl))
{
    ObjLeak::Created(kClassName);
}

DesktopItem::DesktopItem(const DesktopItem& other)
    : m_id(other.m_id),
      m_resourceType(other.m_resourceType),
      m_name(other.m_name),
      m_description(other.m_description),
      m_key(other.m_key),
      m_launchUrl(other.m_launchUrl)
{
    // The copy reports a creation as well, since its destructor reports a deletion.
    ObjLeak::Created(kClassName);
}

DesktopItem::~DesktopItem()
{
    ObjLeak::Deleted(kClassName);
}

std::wstring DesktopItem::GetDisplayText() const
{
    return StringUtil::Quote(m_name) + L" " + m_id;
}

} // namespace qzdcom
