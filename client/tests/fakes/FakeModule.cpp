// A resource module for the host's tests. Compile definitions leave out
// exports: FAKE_NO_OPTIONAL (VerifyResource, LaunchResource,
// AuthorizeResource) and FAKE_NO_FIND (FindResourceFromIdOrData).
#include "client/tests/fakes/FakeModuleState.h"

#include <algorithm>

using qzdcom::DesktopItem;
using qzdcom::ResourceDataMap;
using qzdcom::module::DesktopItemList;
using qzdcom::module::DesktopItemPtr;

namespace {

// Each loaded copy of the DLL has one state, made on first use; every export below reads and
// writes this object, so a test holding the pointer from GetFakeModuleState sees what the host's
// calls changed.
FakeModuleState& State()
{
    static FakeModuleState state;
    return state;
}

// A null item is looked up as the empty id, and an id missing from the map means SC_SUCCESS: with
// installResults {"a": failure}, only item "a" fails.
StatusCode ResultFor(const std::map<std::wstring, StatusCode>& results, const DesktopItemPtr& item)
{
    const auto found = results.find(item ? item->GetId() : L"");
    return found == results.end() ? SC_SUCCESS : found->second;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    // Only a process detach counts, and only when a test has set unloadCount.
    if (reason == DLL_PROCESS_DETACH && State().unloadCount)
        InterlockedIncrement(State().unloadCount);
    return TRUE;
}

__declspec(dllexport) FakeModuleState* GetFakeModuleState()
{
    return &State();
}

__declspec(dllexport) void ModuleInit(Status& result)
{
    // The call is recorded before initCode is read, so a test must set initCode before the host
    // calls ModuleInit.
    State().Record(L"init");
    result = Status(State().initCode);
}

__declspec(dllexport) void ModuleCleanup()
{
    State().Record(L"cleanup");
    if (State().cleanupCount)
        InterlockedIncrement(State().cleanupCount);
}

__declspec(dllexport) void GetModuleDisplayName(std::wstring& name)
{
    name = State().displayName;
}

__declspec(dllexport) bool AcceptsResource(int resourceType)
{
    const auto& kinds = State().acceptedKinds;
    // acceptedKinds starts as {0}, so only resource type 0 is accepted until a test changes it.
    return std::find(kinds.begin(), kinds.end(), resourceType) != kinds.end();
}

__declspec(dllexport) void GetInstalledResources(DesktopItemList& items, Status& result)
{
    State().Record(L"list");
    // The wait comes before the lock is taken, so other exports still run while the list is held;
    // holdMs, 30000 by default, ends the wait if listRelease is never set.
    if (State().listHeld) {
        SetEvent(State().listHeld);
        WaitForSingleObject(State().listRelease, State().holdMs);
    }
    std::lock_guard<std::mutex> hold(State().lock);
    items = State().installed;
    result = Status(State().listCode);
}

__declspec(dllexport) void InstallResource(DesktopItemPtr item, int installMode, bool, Status& result)
{
    State().Record(L"install:" + item->GetId());
    std::lock_guard<std::mutex> hold(State().lock);
    // lastInstallMode is kept even when the install then fails.
    State().lastInstallMode = installMode;
    result = Status(ResultFor(State().installResults, item));
    if (!result.IsSuccess())
        return;
    auto& installed = State().installed;
    // By default an install replaces every item of the same id, so installing "a" twice leaves one
    // "a" at the end; with installsAppend the list keeps both.
    if (!State().installsAppend) {
        const std::wstring id = item->GetId();
        installed.erase(std::remove_if(installed.begin(), installed.end(),
                            [&](const DesktopItemPtr& held) { return held->GetId() == id; }),
            installed.end());
    }
    installed.push_back(item);
}

__declspec(dllexport) void UninstallResource(DesktopItemPtr item, bool, Status& result)
{
    State().Record(L"uninstall:" + item->GetId());
    std::lock_guard<std::mutex> hold(State().lock);
    result = Status(ResultFor(State().uninstallResults, item));
    if (!result.IsSuccess())
        return;
    auto& installed = State().installed;
    // Uninstalling an id that is not installed still succeeds and leaves the list unchanged.
    installed.erase(std::remove_if(installed.begin(), installed.end(),
                        [&](const DesktopItemPtr& held) { return held->GetId() == item->GetId(); }),
        installed.end());
}

#ifndef FAKE_NO_FIND
__declspec(dllexport) void FindResourceFromIdOrData(const std::wstring& resourceId, const ResourceDataMap& data,
    DesktopItemPtr& item, Status& result)
{
    State().Record(L"find:" + resourceId);
    std::lock_guard<std::mutex> hold(State().lock);
    // lastData is kept even when findCode fails.
    State().lastData = data;
    result = Status(State().findCode);
    if (!result.IsSuccess())
        return;
    // Without an "id" entry no item can match, so a successful findCode still ends in
    // SC_RESOURCE_NOT_INSTALLED; with it, the first installed item of that id is returned.
    const auto id = data.find(L"id");
    for (const DesktopItemPtr& held : State().installed) {
        if (id != data.end() && held->GetId() == id->second) {
            item = held;
            return;
        }
    }
    result = Status(SC_RESOURCE_NOT_INSTALLED);
}
#endif

#ifndef FAKE_NO_OPTIONAL
__declspec(dllexport) void VerifyResource(DesktopItemPtr item, Status& result)
{
    State().Record(L"verify:" + item->GetId());
    std::lock_guard<std::mutex> hold(State().lock);
    // Verify answers from verifyResults alone, whether or not the item is installed.
    result = Status(ResultFor(State().verifyResults, item));
}

__declspec(dllexport) void LaunchResource(DesktopItemPtr item, const ResourceDataMap& data,
    std::shared_ptr<qzdcom::RazozevClient>, Status& result)
{
    State().Record(L"launch:" + item->GetId());
    std::lock_guard<std::mutex> hold(State().lock);
    State().lastData = data;
    result = Status(State().launchCode);
}

__declspec(dllexport) void AuthorizeResource(DesktopItemPtr item, const ResourceDataMap& data, Status& result)
{
    State().Record(L"authorize:" + item->GetId());
    std::lock_guard<std::mutex> hold(State().lock);
    State().lastData = data;
    result = Status(State().authorizeCode);
}
#endif

} // extern "C"
