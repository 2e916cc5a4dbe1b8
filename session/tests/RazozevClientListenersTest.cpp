/*
 * Tests how the session's listener list handles removal: a listener removed twice, a listener
 * removed while another thread is inside its call, and a listener that removes itself from within
 * its own call. BlockingListener signals on entry, then waits on a manual-reset release event.
 * This lets a test keep the notifying thread inside the call for as long as it needs.
 */
#include "session/tests/SessionFixture.h"

#include "common/base/UniqueResource.h"

#include <gtest/gtest.h>

#include <thread>

using session::testing::RecordingListener;
using session::testing::SessionTest;

namespace {

// Limits every wait, so a removal that never returns fails the test instead of hanging it.
constexpr DWORD kWaitMs = 20000;

// Holds the thread that calls it until released; it may take itself off
// the session's list from inside the call.
class BlockingListener : public qzdcom::RazozevClientListener {
public:
    void RazozevStateChanged(qzdcom::RazozevClient* client, qzdcom::ClientState, qzdcom::ClientState) override
    {
        ++calls;
        // Removes itself before it blocks, while the session is still calling it.
        if (removeItself)
            client->RemoveListener(this);
        SetEvent(entered.get());
        WaitForSingleObject(release.get(), kWaitMs);
    }

    int calls = 0;
    bool removeItself = false;
    // Manual-reset events stay set once signalled, so after release every later call goes straight
    // through.
    qzdcom::UniqueHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    qzdcom::UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

TEST_F(SessionTest, ARemovedListenerHearsNothingMoreAndTheOthersStillDo)
{
    auto client = NewClient();
    RecordingListener removed;
    client->AddListener(&removed);
    client->RemoveListener(&removed);
    // Removing a listener that is no longer on the list is allowed and changes nothing.
    client->RemoveListener(&removed);
    ASSERT_TRUE(client->Initialize(true, false));
    EXPECT_TRUE(removed.changes().empty());
    EXPECT_FALSE(m_listener.changes().empty());
}

// Removing a listener that another thread is calling waits for that call to
// end, so that the listener may be destroyed right after.
TEST_F(SessionTest, RemovingAListenerWaitsForItsCallOnAnotherThread)
{
    auto client = NewClient();
    BlockingListener blocking;
    client->AddListener(&blocking);
    std::thread changer([&] { client->Initialize(true, false); });
    ASSERT_EQ(WaitForSingleObject(blocking.entered.get(), kWaitMs), WAIT_OBJECT_0);

    qzdcom::UniqueHandle removed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread remover([&] {
        client->RemoveListener(&blocking);
        SetEvent(removed.get());
    });
    // The remover still being inside RemoveListener after 300 ms, while the call is held, is taken
    // as proof that it waits.
    EXPECT_EQ(WaitForSingleObject(removed.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "returned while the call was still running";
    SetEvent(blocking.release.get());
    EXPECT_EQ(WaitForSingleObject(removed.get(), kWaitMs), WAIT_OBJECT_0);
    remover.join();
    changer.join();
    const int calls = blocking.calls;
    // Any state change after the removal must not reach the removed listener.
    client->DisconnectFromServer(false);
    EXPECT_EQ(blocking.calls, calls);
}

TEST_F(SessionTest, AListenerMayRemoveItselfFromItsOwnCall)
{
    auto client = NewClient();
    BlockingListener self;
    self.removeItself = true;
    // Released ahead of time so the listener's call does not block.
    SetEvent(self.release.get());
    client->AddListener(&self);
    ASSERT_TRUE(client->Initialize(true, false));
    EXPECT_EQ(self.calls, 1);
    client->DisconnectFromServer(false);
    EXPECT_EQ(self.calls, 1);
}

} // namespace
