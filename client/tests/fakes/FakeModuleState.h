#pragma once

#include "common/ResourceModuleApi.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// What a fake resource module does and what it was asked. Each fake DLL has
// one, reached through its GetFakeModuleState export; a test loads the DLL
// itself first, so it can set the state before the host calls ModuleInit.
// Missing item ids in the result maps mean success.
struct FakeModuleState {
    std::mutex lock;
    StatusCode initCode = SC_SUCCESS;
    std::wstring displayName = L"Fake Module";
    std::vector<int32_t> acceptedKinds{0};
    // What GetInstalledResources reports; installs add and uninstalls remove.
    qzdcom::module::DesktopItemList installed;
    // Installs only append, without looking for an item of the same id: for
    // lists of many thousand items whose installs are all new.
    bool installsAppend = false;
    std::map<std::wstring, StatusCode> installResults;
    std::map<std::wstring, StatusCode> uninstallResults;
    std::map<std::wstring, StatusCode> verifyResults;
    StatusCode listCode = SC_SUCCESS;
    // Find answers findCode, with the installed item whose id is the data's
    // "id" entry when that code is success.
    StatusCode findCode = SC_SUCCESS;
    StatusCode launchCode = SC_SUCCESS;
    StatusCode authorizeCode = SC_SUCCESS;
    // Every call, as "verb:id", in order.
    std::vector<std::wstring> calls;
    qzdcom::ResourceDataMap lastData;
    int lastInstallMode = -1;
    // Counted where the test can still read it after the DLL is gone.
    volatile LONG* cleanupCount = nullptr;
    // Counted as the DLL leaves the process, so a test can see the unload.
    volatile LONG* unloadCount = nullptr;
    // When listHeld is set, GetInstalledResources signals it and waits for
    // listRelease (at most holdMs): a check held inside the installer's pass,
    // holding no lock of the host's, unlike a thread stopped in a log call.
    HANDLE listHeld = nullptr;
    HANDLE listRelease = nullptr;
    DWORD holdMs = 30000;

    void Record(const std::wstring& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};

using FakeModuleStateFn = FakeModuleState* (*)();
