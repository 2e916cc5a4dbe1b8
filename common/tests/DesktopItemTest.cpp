/*
 * Tests DesktopItem's display text. It also checks that copying or assigning an item keeps every
 * field and shares the launch URL object.
 */
#include "common/DesktopItem.h"

#include <gtest/gtest.h>

namespace {

using qzdcom::DesktopItem;
using qzdcom::URL;

TEST(DesktopItem, DisplayTextQuotesTheNameBeforeTheId)
{
    const DesktopItem office(L"42", qzdcom::RESOURCE_TYPE_SAAS, L"Office", L"", L"0", nullptr);
    // The name is quoted even when empty, then follows a space and the id.
    EXPECT_EQ(L"\"Office\" 42", office.GetDisplayText());
    const DesktopItem unnamed(L"7", qzdcom::RESOURCE_TYPE_VARIDE, L"", L"", L"0", nullptr);
    EXPECT_EQ(L"\"\" 7", unnamed.GetDisplayText());
}

TEST(DesktopItem, CopiesShareTheLaunchUrl)
{
    const std::shared_ptr<URL> url = URL::NewInstance(L"https://apps.example/launch?app=9");
    ASSERT_TRUE(url);
    const DesktopItem original(L"9", qzdcom::RESOURCE_TYPE_APPV, L"Editor", L"Edits", L"v2", url);

    const DesktopItem copy(original);
    DesktopItem assigned(L"1", qzdcom::RESOURCE_TYPE_SAAS, L"Other", L"", L"0", nullptr);
    assigned = original;
    const DesktopItem* const kCopies[] = {&copy, &assigned};
    for (const DesktopItem* item : kCopies) {
        EXPECT_EQ(L"9", item->GetId());
        EXPECT_EQ(qzdcom::RESOURCE_TYPE_APPV, item->GetResourceType());
        EXPECT_EQ(L"Editor", item->GetName());
        EXPECT_EQ(L"Edits", item->GetDescription());
        EXPECT_EQ(L"v2", item->GetKey());
        EXPECT_EQ(url.get(), item->GetLaunchUrl().get());
    }
    // The four owners are url, original, copy and assigned.
    EXPECT_EQ(4, url.use_count());
}

} // namespace
