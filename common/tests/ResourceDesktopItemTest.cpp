/*
 * Builds desktop items from resource records shaped like the REST library's and checks what they
 * take from them: which field becomes the key for each resource type, how UTF-8 texts and launch
 * URLs convert, that an item keeps pointing at its record, and that object counts balance. Record
 * owns the texts the record points to, so each record outlives only its own test case.
 */
#include "common/ResourceDesktopItem.h"

#include "common/testing/ObjLeakReader.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

namespace {

using qzdcom::DesktopItem;
using qzdcom::ResourceDesktopItem;
using qzdcom::testing::ObjLeakCounts;
using qzdcom::testing::ObjLeakReader;

// A resource record as the REST library hands it out, its texts owned here.
class Record {
public:
    // Fields not named here stay zeroed by the member initialiser.
    Record(ROZResourceType type, const char* id, const char* name, const char* launchUrl)
    {
        details.type = type;
        details.id = Keep(id);
        details.name = Keep(name);
        details.launchUrl = Keep(launchUrl);
    }
    // Copying is deleted because details points into this object's own m_texts.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Null stays null, so a test can leave a field missing; a std::list is used because its
    // elements never move, keeping earlier pointers valid.
    char* Keep(const char* text)
    {
        if (!text)
            return nullptr;
        m_texts.emplace_back(text);
        return m_texts.back().data();
    }

    ROZResourceDetails details = {};

private:
    std::list<std::string> m_texts;
};

TEST(ResourceDesktopItem, KeyFollowsTheKindOfResource)
{
    struct Case {
        ROZResourceType type;
        const char* appVersion;
        const char* versionId;
        const wchar_t* key;
    };
    // VARIDE keys on appVersion and APPV on versionId, giving an empty key when missing; the other
    // types key on "0".
    const Case kCases[] = {
        {ROZ_RESOURCE_VARIDE, "12", nullptr, L"12"},
        {ROZ_RESOURCE_VARIDE, nullptr, nullptr, L""},
        {ROZ_RESOURCE_APPV, nullptr, "5f3c-0a", L"5f3c-0a"},
        {ROZ_RESOURCE_APPV, nullptr, nullptr, L""},
        {ROZ_RESOURCE_SAAS, nullptr, nullptr, L"0"},
        {ROZ_RESOURCE_RUDERO, nullptr, nullptr, L"0"},
        {ROZ_RESOURCE_XENAPP, nullptr, nullptr, L"0"},
        {ROZ_RESOURCE_VURAZARE, nullptr, nullptr, L"0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " key " << c.key);
        Record record(c.type, "r1", "App", nullptr);
        // Each type sets only its own member of the details.
        if (c.type == ROZ_RESOURCE_VARIDE)
            record.details.details.varide.appVersion = record.Keep(c.appVersion);
        if (c.type == ROZ_RESOURCE_APPV)
            record.details.details.appV.versionId = record.Keep(c.versionId);
        const ResourceDesktopItem item(record.details);
        EXPECT_EQ(c.key, item.GetKey());
        EXPECT_EQ(c.type, static_cast<int32_t>(item.GetResourceType()));
    }
}

TEST(ResourceDesktopItem, TakesTheRecordsTextsAndKeepsPointingAtIt)
{
    // A UTF-8 name and a URL whose query value is percent-escaped.
    Record record(ROZ_RESOURCE_SAAS, "8d2f", "B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC", "https://apps.example/run?app=8d2f&who=a%20b");
    record.details.description = record.Keep("Spreadsheets");
    const ResourceDesktopItem item(record.details);

    EXPECT_EQ(L"8d2f", item.GetId());
    EXPECT_EQ(L"B\u00FCro \u65E5\u672C", item.GetName());
    EXPECT_EQ(L"Spreadsheets", item.GetDescription());
    ASSERT_TRUE(item.GetLaunchUrl());
    EXPECT_EQ(L"apps.example", item.GetLaunchUrl()->GetHost());
    // "%20" comes back as a space.
    EXPECT_EQ(L"a b", item.GetLaunchUrl()->GetQueryParameter(L"who"));
    // The item keeps the address of the caller's record, and a copy of the item keeps the same
    // address.
    EXPECT_EQ(&record.details, item.GetResourceDetails());
    EXPECT_EQ(&record.details, ResourceDesktopItem(item).GetResourceDetails());
}

TEST(ResourceDesktopItem, MissingOrUnusableTextsGiveEmptyFields)
{
    // None of these yields a launch URL: missing, empty, not a URL, no host, port 0.
    const char* kLaunchUrls[] = {nullptr, "", "not a url", "https://", "https://host:0/"};
    for (const char* launchUrl : kLaunchUrls) {
        SCOPED_TRACE(launchUrl ? launchUrl : "(null)");
        Record record(ROZ_RESOURCE_VARIDE, nullptr, nullptr, launchUrl);
        const ResourceDesktopItem item(record.details);
        EXPECT_EQ(L"", item.GetId());
        EXPECT_EQ(L"", item.GetName());
        EXPECT_EQ(L"", item.GetDescription());
        EXPECT_FALSE(item.GetLaunchUrl());
    }
}

TEST(ResourceDesktopItem, EveryItemIsCountedUnderItsClassNames)
{
    const ObjLeakCounts itemsBefore = ObjLeakReader::Read(L"DesktopItem");
    const ObjLeakCounts resourcesBefore = ObjLeakReader::Read(L"ResourceDesktopItem");
    {
        Record record(ROZ_RESOURCE_SAAS, "1", "One", nullptr);
        // Released through the base class, as a module releases the host's items.
        std::unique_ptr<DesktopItem> fromServer(new ResourceDesktopItem(record.details));
        // The copy is made through the base pointer, cast back.
        const ResourceDesktopItem copied(static_cast<const ResourceDesktopItem&>(*fromServer));
        const DesktopItem plain(L"2", qzdcom::RESOURCE_TYPE_VARIDE, L"Two", L"", L"1", nullptr);
        const DesktopItem plainCopy(plain);

        const ObjLeakCounts items = ObjLeakReader::Read(L"DesktopItem");
        const ObjLeakCounts resources = ObjLeakReader::Read(L"ResourceDesktopItem");
        // Four DesktopItems, since both resource items count under the base name too, and two of
        // them under ResourceDesktopItem.
        EXPECT_EQ(itemsBefore.created + 4, items.created);
        EXPECT_EQ(itemsBefore.deleted, items.deleted);
        EXPECT_EQ(resourcesBefore.created + 2, resources.created);
        EXPECT_EQ(resourcesBefore.deleted, resources.deleted);
    }
    // All six counts balance once the scope ends, including the item deleted through the base
    // pointer.
    EXPECT_EQ(itemsBefore.deleted + 4, ObjLeakReader::Read(L"DesktopItem").deleted);
    EXPECT_EQ(resourcesBefore.deleted + 2, ObjLeakReader::Read(L"ResourceDesktopItem").deleted);
}

} // namespace
