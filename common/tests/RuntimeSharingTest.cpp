/*
 * Loads a probe library and calls its exports to check that standard-library objects, shared
 * pointers and exceptions cross between module and program. The fixture loads the library once per
 * test, and each test resolves the exports it needs before calling them. Strings, maps and shared
 * pointers made on one side are grown, freed or released on the other. That works only when both
 * sides share one heap and runtime.
 */
#include "common/Module.h"
#include "common/base/UniqueResource.h"
#include "common/tests/fakes/CommonProbe.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The tray client and its resource modules hand each other standard-library
// and common-library objects; these only work with one shared C++ runtime.
class RuntimeSharing : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_module.valid()); }

    // Resolves an export by name. A missing export records a non-fatal failure naming it and
    // returns null, so callers must check the result before calling it.
    template <typename Fn>
    Fn Get(const char* name) const
    {
        auto fn = qzdcom::GetExport<Fn>(m_module.get(), name);
        EXPECT_NE(nullptr, fn) << name;
        return fn;
    }

    qzdcom::UniqueModule m_module{LoadLibraryW(L"commonprobe.dll")};
};

TEST_F(RuntimeSharing, ObjectsMadeInTheModuleLiveAndDieInTheProgram)
{
    const auto fill = Get<FillObjectsFn>("FillObjects");
    ASSERT_NE(nullptr, fill);
    Status status = Status::Success();
    std::map<std::wstring, std::wstring> data{{L"kept", L"from program"}};
    ProbeItems items;
    fill(&status, &data, &items);

    EXPECT_EQ(SC_FILE_COPY_ERROR_X, status.code);
    // Lengths of 300 and 500 force heap storage rather than a string's inline buffer, so the
    // program later grows and frees memory the module allocated.
    EXPECT_EQ(std::wstring(300, L'd'), status.detail);
    EXPECT_EQ(L"from-module", status.argument1);
    EXPECT_EQ(5u, status.osError);
    EXPECT_EQ(3u, data.size());
    EXPECT_EQ(std::wstring(500, L'p'), data[L"path"]);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(L"item2", items[2]->name);
    // Growing and freeing the module's allocations here.
    status.detail += std::wstring(1000, L'x');
    data.erase(L"path");
    items[0]->data[L"index"].append(2000, L'i');
    items.clear();
}

TEST_F(RuntimeSharing, SharedPointersHandedToTheModuleAreItsToRelease)
{
    const auto keep = Get<KeepItemsFn>("KeepItems");
    const auto release = Get<ReleaseKeptItemsFn>("ReleaseKeptItems");
    ASSERT_TRUE(keep && release);
    auto item = std::make_shared<ProbeItem>();
    item->name = L"shared";
    std::weak_ptr<ProbeItem> watch = item;
    std::wstring summary;
    // The vector is passed by value. After item.reset(), only the module's kept copies hold the
    // first item, which the weak_ptr observes.
    keep(ProbeItems{item, std::make_shared<ProbeItem>(ProbeItem{L"second", {}})}, &summary);
    item.reset();
    EXPECT_EQ(L"shared;second;", summary);
    EXPECT_FALSE(watch.expired());
    // The module reports releasing the two items it kept, which were the last owners of the first
    // item.
    EXPECT_EQ(2, release());
    EXPECT_TRUE(watch.expired());
}

TEST_F(RuntimeSharing, ExceptionsThrownInTheModuleAreCaughtInTheProgram)
{
    const auto throwFromModule = Get<ThrowFromModuleFn>("ThrowFromModule");
    ASSERT_NE(nullptr, throwFromModule);
    try {
        throwFromModule("thrown in the module");
        FAIL() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("thrown in the module", e.what());
    }
}

} // namespace
