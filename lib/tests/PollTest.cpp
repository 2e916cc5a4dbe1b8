/*
 * Tests the poll layer with no implementation started, and its socket pair helper: operations fail
 * without a crash, inet pairs in stream and datagram form carry data, and ksrb pairs fail with a
 * logged reason.
 */
#include "lib/tests/PollTestSupport.h"

TEST_F(PollLoopTest, WithoutAnImplementationOperationsFailQuietly)
{
    int data = 0;
    // No Start is called, so the registration is refused and there is nothing to remove.
    EXPECT_EQ(POLL_ADD_REFUSED, Poll_AddTimer(&Nothing, &data, 0, false, nullptr));
    EXPECT_FALSE(Poll_RemoveTimer(&Nothing, &data, false));
    volatile uint8_t stop = 0;
    Poll_RunTimeout(false, &stop, 0, 0);
}

TEST_F(PollLoopTest, InetSocketPairsAreConnected)
{
    // Stream and datagram pairs are each checked for a three-byte round trip.
    for (bool stream : {true, false}) {
        intptr_t fds[2] = {-1, -1};
        ASSERT_EQ(0, Poll_SocketPair(false, stream, fds)) << stream;
        ASSERT_NE(-1, fds[0]);
        ASSERT_NE(-1, fds[1]);
        ASSERT_EQ(3, send(static_cast<SOCKET>(fds[0]), "abc", 3, 0));
        char buffer[8] = {};
        EXPECT_EQ(3, recv(static_cast<SOCKET>(fds[1]), buffer, sizeof buffer, 0));
        EXPECT_STREQ("abc", buffer);
        closesocket(static_cast<SOCKET>(fds[0]));
        closesocket(static_cast<SOCKET>(fds[1]));
    }
}

TEST_F(PollLoopTest, KsrbSocketPairsFailWithoutTheDevice)
{
    EXPECT_EQ(-1, PollKsrbAddressFamily());
    EXPECT_EQ(-1, PollKsrbContextId());
    // Both ends are set beforehand so the test can show that a failure writes -1 into each.
    intptr_t fds[2] = {5, 6};
    EXPECT_EQ(-1, Poll_SocketPair(true, false, fds));
    EXPECT_EQ(-1, fds[0]);
    EXPECT_EQ(-1, fds[1]);
    EXPECT_TRUE(m_log.Contains("PollSocketPairStartConnecting: Could not create ksrb socket.\n"));
    EXPECT_TRUE(m_log.Contains("Error creating a ksrb socket pair: "));
}
