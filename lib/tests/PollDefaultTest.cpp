/*
 * Tests the default poll implementation on Windows: timer order, periodic against one-shot
 * registrations, event handles with their slot limit and duplicates, sockets watched by separate
 * threads, callbacks that remove themselves, exit flags, busy callback locks and thread clean-up.
 * Most tests call StartLoop so the loop runs on its own thread, register callbacks, then block on
 * a Hits count or a log line. Tests that only call Start drive Poll_RunTimeout on the test thread,
 * one round at a time. The small structs below are the callback data: each static Callback casts
 * the pointer back and records the run.
 */
#include "lib/tests/PollTestSupport.h"

#include <tlhelp32.h>

#include <memory>
#include <thread>

#include "lib/misc/userlock.h"
#include "lib/pollDefault/pollDefaultInt.h"

namespace {

// Collects the tags of OrderedCall runs in firing order, and counts the runs so the test thread
// can wait for all of them.
struct Ordered {
    std::mutex mutex;
    std::vector<int> order;
    Hits hits;
};

// One per timer registration; tag is the number appended to order when this timer's callback runs.
struct OrderedCall {
    Ordered* into;
    int tag;
    static void Callback(void* data)
    {
        auto* call = static_cast<OrderedCall*>(data);
        {
            // The callback runs on the loop thread while the test thread later reads order, so
            // both sides take this mutex.
            std::lock_guard<std::mutex> lock(call->into->mutex);
            call->into->order.push_back(call->tag);
        }
        // Hit comes after the push, so once WaitFor sees the count, the tag is already in order.
        call->into->hits.Hit();
    }
};

// Takes a snapshot of every thread in the system and counts those owned by this process; the
// socket test compares counts before and after the loop.
int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // THREADENTRY32 must carry its own size in dwSize before Thread32First will fill it.
    THREADENTRY32 entry{sizeof entry};
    int count = 0;
    if (Thread32First(snapshot, &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId())
                count++;
        } while (Thread32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return count;
}

// Registers a handle as a device event; periodic decides whether the entry stays after it fires.
int32_t AddHandle(PollerFunction f, void* data, HANDLE handle, bool periodic)
{
    return Poll_AddDevice(f, data, reinterpret_cast<intptr_t>(handle), periodic);
}

int32_t AddSocket(PollerFunction f, void* data, intptr_t socket, int flags)
{
    // Socket registrations always live in class 0 and carry POLL_CB_SOCKET | POLL_CB_RESERVED on
    // top of the caller's flags; RemoveSocket adds the same bits so the two match.
    return Poll_AddCallback(PollClassMask_Single(0), flags | POLL_CB_SOCKET | POLL_CB_RESERVED, f, data,
        POLL_DEVICE, socket, nullptr);
}

bool RemoveSocket(PollerFunction f, void* data, int flags)
{
    // The flags must equal the ones given to AddSocket, or no entry is found and this returns
    // false.
    return Poll_RemoveCallback(PollClassMask_Single(0), flags | POLL_CB_SOCKET | POLL_CB_RESERVED, f, data,
        POLL_DEVICE);
}

// Owns a connected socket pair and closes each end still not -1; a test that closes an end itself
// sets it to -1 so it is not closed twice.
struct SocketPair {
    intptr_t fds[2] = {-1, -1};
    // The false first argument asks for the ordinary inet pair; PollTest shows that true asks for
    // a ksrb pair.
    explicit SocketPair(bool stream = true) { EXPECT_EQ(0, Poll_SocketPair(false, stream, fds)); }
    ~SocketPair()
    {
        for (intptr_t fd : fds) {
            if (fd != -1)
                closesocket(static_cast<SOCKET>(fd));
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// Reads what arrived, so that a periodic read callback does not fire again at once.
struct Reader {
    SOCKET socket;
    Hits hits;
    static void Callback(void* data)
    {
        auto* reader = static_cast<Reader*>(data);
        char buffer[64];
        // The result is ignored: each send in these tests writes one byte, and this 64-byte read
        // takes it, so the socket stops being readable.
        recv(reader->socket, buffer, sizeof buffer, 0);
        reader->hits.Hit();
    }
};

} // namespace

// Timers are added in the order 90000, 10000, 50000; the expected order 1, 2, 3 shows that firing
// follows due time and not insertion order.
TEST_F(PollLoopTest, TimersFireInOrderOfTheirDueTimes)
{
    StartLoop();
    Ordered ordered;
    OrderedCall late{&ordered, 3}, early{&ordered, 1}, middle{&ordered, 2};
    ASSERT_EQ(0, Poll_AddTimer(&OrderedCall::Callback, &late, 90000, false, nullptr));
    ASSERT_EQ(0, Poll_AddTimer(&OrderedCall::Callback, &early, 10000, false, nullptr));
    ASSERT_EQ(0, Poll_AddTimer(&OrderedCall::Callback, &middle, 50000, false, nullptr));
    ASSERT_TRUE(ordered.hits.WaitFor(3));
    // All three callbacks have run, but order is still read under the same mutex its writer uses.
    std::lock_guard<std::mutex> lock(ordered.mutex);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ordered.order);
}

TEST_F(PollLoopTest, PeriodicTimersKeepFiringAndOneShotsFireOnce)
{
    StartLoop();
    Hits periodic;
    Hits once;
    // A periodic timer every 2000 and a one-shot due at once; by the tenth periodic run the
    // one-shot must long since have fired.
    ASSERT_EQ(0, Poll_AddTimer(&Hits::Callback, &periodic, 2000, true, nullptr));
    ASSERT_EQ(0, Poll_AddTimer(&Hits::Callback, &once, 0, false, nullptr));
    ASSERT_TRUE(periodic.WaitFor(10));
    EXPECT_EQ(1, once.count.load());
    // A one-shot is dropped once it runs, so no entry is left to remove.
    EXPECT_FALSE(Poll_RemoveTimer(&Hits::Callback, &once, false)) << "a fired one-shot is gone";

    // The timer was registered as periodic, so a removal that passes false matches nothing.
    EXPECT_FALSE(Poll_RemoveTimer(&Hits::Callback, &periodic, false)) << "removal needs the same flags";
    EXPECT_TRUE(Poll_RemoveTimer(&Hits::Callback, &periodic, true));
    const int stopped = periodic.count.load();
    // 30000 is about fifteen periods of 2000, so an unchanged count shows the removed timer has
    // stopped.
    Settle(30000);
    EXPECT_EQ(stopped, periodic.count.load());
}

TEST_F(PollLoopTest, EqualRegistrationsAreSeparateAndAreRemovedOneAtATime)
{
    Start();
    int data = 0;
    // Only Start is called and no loop runs, so nothing fires; two equal registrations make two
    // separate entries.
    ASSERT_EQ(0, Poll_AddTimer(&Nothing, &data, 3600000000 / 1000, false, nullptr));
    ASSERT_EQ(0, Poll_AddTimer(&Nothing, &data, 3600000000 / 1000, false, nullptr));
    EXPECT_TRUE(Poll_RemoveTimer(&Nothing, &data, false));
    EXPECT_TRUE(Poll_RemoveTimer(&Nothing, &data, false));
    // Each removal takes one entry; the third finds none left.
    EXPECT_FALSE(Poll_RemoveTimer(&Nothing, &data, false));

    // Malformed registrations are refused and leave nothing behind.
    EXPECT_EQ(POLL_ADD_REFUSED, Poll_AddTimer(&Nothing, &data, -5, false, nullptr));
    // A class other than 0 is refused here, and an event type of 0 is refused below.
    EXPECT_EQ(POLL_ADD_REFUSED, Poll_AddCallback(PollClassMask_Single(1), 0x02, &Nothing, &data, POLL_REALTIME, 5, nullptr));
    EXPECT_EQ(POLL_ADD_REFUSED, Poll_AddCallback(PollClassMask_Single(0), 0x02, &Nothing, &data, static_cast<PollEventType>(0), 5, nullptr));
    void* found = nullptr;
    // Nothing with these flags is registered, so the lookup fails and found is not used.
    EXPECT_FALSE(Poll_RemoveCallbackByFunction(PollClassMask_Single(0), 0x02, &Nothing, POLL_REALTIME, &found));

    int other = 0;
    ASSERT_EQ(0, Poll_AddTimer(&Nothing, &other, 1000000, true, nullptr));
    // The lookup removes the periodic timer and hands back its data pointer through found.
    EXPECT_TRUE(Poll_RemoveCallbackByFunction(PollClassMask_Single(0), 0x03, &Nothing, POLL_REALTIME, &found));
    EXPECT_EQ(&other, found);
}

TEST_F(PollLoopTest, HandleCallbacksFireWhenSignalledPeriodicOrOnce)
{
    StartLoop();
    Hits periodic;
    Hits once;
    // Auto-reset events: each SetEvent is used up by a single wake of the loop.
    HANDLE periodicEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE onceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(0, AddHandle(&Hits::Callback, &periodic, periodicEvent, true));
    ASSERT_EQ(0, AddHandle(&Hits::Callback, &once, onceEvent, false));
    // The loop waits on its own copy: closing ours changes nothing.
    for (int i = 1; i <= 3; i++) {
        // The test waits for run i before signalling again, so two signals never merge into one
        // run.
        SetEvent(periodicEvent);
        ASSERT_TRUE(periodic.WaitFor(i));
    }
    SetEvent(onceEvent);
    ASSERT_TRUE(once.WaitFor(1));
    // The one-shot entry left after its first run.
    EXPECT_FALSE(Poll_RemoveDevice(&Hits::Callback, &once, false));
    // Signalling the one-shot's event again must start nothing; the periodic signal gives a fourth
    // run, and Settle gives the loop time to misfire before the count is checked.
    SetEvent(onceEvent);
    SetEvent(periodicEvent);
    ASSERT_TRUE(periodic.WaitFor(4));
    Settle();
    EXPECT_EQ(1, once.count.load());
    EXPECT_TRUE(Poll_RemoveDevice(&Hits::Callback, &periodic, true));
    CloseHandle(periodicEvent);
    CloseHandle(onceEvent);
}

TEST_F(PollLoopTest, HandleLimitsAndDuplicates)
{
    Start();
    std::vector<HANDLE> events;
    for (int i = 0; i < POLL_MAX_HANDLES + 1; i++)
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Each registration uses its own event as data, so every one can be removed on its own later.
    ASSERT_EQ(0, AddHandle(&Nothing, events[0], events[0], true));
    // The same handle with different data is still refused: duplicates are detected by handle, and
    // the refusal is logged.
    EXPECT_EQ(POLL_ADD_REFUSED, AddHandle(&Nothing, nullptr, events[0], true));
    EXPECT_TRUE(m_log.Contains("Attempt to insert duplicate callback for a windows event!\n"));
    for (int i = 1; i < POLL_MAX_HANDLES; i++)
        ASSERT_EQ(0, AddHandle(&Nothing, events[i], events[i], true)) << i;
    // With POLL_MAX_HANDLES slots taken, the extra event is refused as full, not as malformed.
    EXPECT_EQ(POLL_ADD_FULL, AddHandle(&Nothing, events.back(), events.back(), true));
    // The warning line begins with the source file path.
    EXPECT_TRUE(m_log.Contains("lib/pollDefault/pollDefault.c:")) << m_log.All();
    EXPECT_TRUE(m_log.Contains(" reached array limit\n"));
    EXPECT_FALSE(Poll_RemoveDevice(&Nothing, events.back(), true)) << "the refused one is not registered";
    // A handle that cannot be duplicated is refused.
    EXPECT_EQ(POLL_ADD_REFUSED, AddHandle(&Nothing, nullptr, reinterpret_cast<HANDLE>(0x7FF0), true));
    for (int i = 0; i < POLL_MAX_HANDLES; i++)
        EXPECT_TRUE(Poll_RemoveDevice(&Nothing, events[i], true)) << i;
    // Freed slots take new handles again.
    EXPECT_EQ(0, AddHandle(&Nothing, events.back(), events.back(), true));
    // Removing this entry leaves every slot free again before the events are closed.
    EXPECT_TRUE(Poll_RemoveDevice(&Nothing, events.back(), true));
    for (HANDLE e : events)
        CloseHandle(e);
}

namespace {

// Timer removes its own periodic timer on its removeAt-th run; Handle removes its own periodic
// handle entry on its first run.
struct SelfRemover {
    Hits hits;
    int removeAt;
    bool removed = false;
    HANDLE event = nullptr;
    static void Timer(void* data)
    {
        auto* self = static_cast<SelfRemover*>(data);
        // Hit comes before the check, so the count includes the current run; with removeAt 3 the
        // removal happens during the third run.
        self->hits.Hit();
        if (self->hits.count.load() == self->removeAt)
            self->removed = Poll_RemoveTimer(&SelfRemover::Timer, self, true);
    }
    static void Handle(void* data)
    {
        auto* self = static_cast<SelfRemover*>(data);
        // The removal comes before Hit, so removed is already set when the test thread wakes.
        self->removed = Poll_RemoveDevice(&SelfRemover::Handle, self, true);
        self->hits.Hit();
    }
};

} // namespace

TEST_F(PollLoopTest, CallbacksThatRemoveThemselvesDoNotFireAgain)
{
    StartLoop();
    SelfRemover timer;
    timer.removeAt = 3;
    Hits other;
    ASSERT_EQ(0, Poll_AddTimer(&SelfRemover::Timer, &timer, 1000, true, nullptr));
    ASSERT_EQ(0, Poll_AddTimer(&Hits::Callback, &other, 3000, true, nullptr));

    SelfRemover handle;
    // A manual-reset event that is never reset would start a periodic callback on every round
    // unless the removal held.
    handle.event = CreateEventW(nullptr, TRUE, TRUE, nullptr); // stays signalled
    ASSERT_EQ(0, AddHandle(&SelfRemover::Handle, &handle, handle.event, true));

    ASSERT_TRUE(timer.hits.WaitFor(3));
    ASSERT_TRUE(handle.hits.WaitFor(1));
    const int otherAt = other.count.load();
    // Five more runs of the 3000 timer give the self-removed timer and handle time to fire again
    // if their removal had not held.
    ASSERT_TRUE(other.WaitFor(otherAt + 5));
    EXPECT_TRUE(timer.removed);
    EXPECT_EQ(3, timer.hits.count.load());
    EXPECT_TRUE(handle.removed);
    EXPECT_EQ(1, handle.hits.count.load());
    EXPECT_TRUE(Poll_RemoveTimer(&Hits::Callback, &other, true));
    CloseHandle(handle.event);
}

namespace {

struct Stopper {
    volatile uint8_t* exitFlag;
    // Writes the loop's exit flag from inside a callback, on the loop thread.
    static void Callback(void* data) { *static_cast<Stopper*>(data)->exitFlag = 1; }
};

} // namespace

TEST_F(PollLoopTest, ExitFlagSetByACallbackEndsTheLoop)
{
    StartLoop();
    Stopper stopper{&m_exit};
    // The one-shot sets m_exit after 5000, so the loop thread returns on its own and the wait
    // below joins it.
    ASSERT_EQ(0, Poll_AddTimer(&Stopper::Callback, &stopper, 5000, false, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_thread, 10000));
    CloseHandle(m_thread);
    // Clearing m_thread keeps TearDown from trying to stop a loop that has already ended.
    m_thread = nullptr;

    // Asked to stop before starting: no round runs.
    Hits round;
    // A main-loop callback runs once per round, so its count is the number of rounds run on this
    // thread from here on.
    ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x03, &Hits::Callback, &round, POLL_MAIN_LOOP, 0, nullptr));
    volatile uint8_t stop = 1;
    // The stop flag is already set, so Poll_Run returns before any round and logs that it did.
    Poll_Run(true, &stop, 0);
    EXPECT_EQ(0, round.count.load());
    EXPECT_TRUE(m_log.Contains("Poll: Asked to return before even starting!\n"));
    // A clear loop flag runs exactly one round.
    volatile uint8_t go = 0;
    // With the loop argument false and a flag of 0, exactly one round runs, as the count of 1
    // shows.
    Poll_RunTimeout(false, &go, 0, 0);
    EXPECT_EQ(1, round.count.load());
}

TEST_F(PollLoopTest, MessagesPostedToTheLoopThreadAreDroppedWithAWarning)
{
    StartLoop();
    // The thread has a message queue once it has waited; a busy machine may
    // start it so late that the first timer is due before it ever waits.
    bool posted = false;
    // Up to 50 tries, each after a Settle, before giving up on the thread having a message queue.
    for (int i = 0; i < 50 && !posted; i++) {
        Settle();
        // WM_USER is 1024, so WM_USER + 5 appears in the warning as msg 1029, with wp 1 and lp 2.
        posted = PostThreadMessageW(m_threadId, WM_USER + 5, 1, 2) != FALSE;
    }
    ASSERT_TRUE(posted);
    EXPECT_TRUE(m_log.WaitFor("Ignoring windows message posted to non-UI thread. hwnd 0 msg 1029 wp 00000001 lp 00000002\n"))
        << m_log.All();
}

TEST_F(PollLoopTest, AOneShotHandleCallbackWithABusyLockIsRetriedOnce)
{
    // A short round of 5000 lets many rounds pass while the test holds the lock.
    StartLoop(5000);
    MXUserRecLock* lock = MXUser_CreateRecLock("callback lock", 1);
    Hits fired;
    Hits rounds;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The test thread holds the recursive lock, so the loop thread cannot take it when the event
    // fires.
    MXUser_AcquireRecLock(lock);
    ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x06, &Hits::Callback, &fired, POLL_DEVICE,
                     reinterpret_cast<intptr_t>(event), lock));
    ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x03, &Hits::Callback, &rounds, POLL_MAIN_LOOP, 0, nullptr));
    SetEvent(event);
    // Several rounds pass while the lock is held: the callback waits on the pending list.
    ASSERT_TRUE(rounds.WaitFor(rounds.count.load() + 5));
    // No run while the lock is held, even though the event was signalled several rounds ago.
    EXPECT_EQ(0, fired.count.load());
    MXUser_ReleaseRecLock(lock);
    ASSERT_TRUE(fired.WaitFor(1));
    // Three more rounds without a second run show that the one-shot ran once and was dropped.
    ASSERT_TRUE(rounds.WaitFor(rounds.count.load() + 3));
    EXPECT_EQ(1, fired.count.load());
    EXPECT_FALSE(Poll_RemoveCallback(PollClassMask_Single(0), 0x06, &Hits::Callback, &fired, POLL_DEVICE));
    EXPECT_TRUE(Poll_RemoveCallback(PollClassMask_Single(0), 0x03, &Hits::Callback, &rounds, POLL_MAIN_LOOP));
    CloseHandle(event);
    // The loop is stopped before the lock is destroyed, so no entry can still use it.
    StopLoop();
    MXUser_DestroyRecLock(lock);
}

TEST_F(PollLoopTest, MoreEveryRoundCallbacksThanOneRoundHoldsAllFire)
{
    // 75 one-shot main-loop callbacks, all with the same data; all must run, each only once.
    StartLoop(2000);
    Hits hits;
    for (int i = 0; i < 75; i++)
        ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x02, &Hits::Callback, &hits, POLL_MAIN_LOOP, 0, nullptr));
    ASSERT_TRUE(hits.WaitFor(75));
    Settle();
    EXPECT_EQ(75, hits.count.load()) << "one-shots fired again";

    // Periodic ones take turns: none is starved.
    std::vector<std::unique_ptr<Hits>> periodic;
    for (int i = 0; i < 75; i++) {
        periodic.push_back(std::make_unique<Hits>());
        ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x03, &Hits::Callback, periodic.back().get(),
                         POLL_MAIN_LOOP, 0, nullptr));
    }
    for (auto& each : periodic)
        EXPECT_TRUE(each->WaitFor(2));
    for (auto& each : periodic)
        EXPECT_TRUE(Poll_RemoveCallback(PollClassMask_Single(0), 0x03, &Hits::Callback, each.get(), POLL_MAIN_LOOP));
}

TEST_F(PollLoopTest, SocketsFireWhenReadableAndOnceForOneReadWriteEntry)
{
    StartLoop();
    SocketPair pair;
    Reader reader{static_cast<SOCKET>(pair.fds[1])};
    // Reader drains the byte on each run, so the periodic read callback fires once per send.
    ASSERT_EQ(0, AddSocket(&Reader::Callback, &reader, pair.fds[1], POLL_CB_READ | POLL_CB_PERIODIC));
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(1, send(static_cast<SOCKET>(pair.fds[0]), "x", 1, 0));
        ASSERT_TRUE(reader.hits.WaitFor(i));
    }
    EXPECT_TRUE(RemoveSocket(&Reader::Callback, &reader, POLL_CB_READ | POLL_CB_PERIODIC));

    // Readable and writable at once, one entry for both: it fires once.
    Hits both;
    // The byte is sent before registering, so the socket is already readable and, as a stream
    // socket, writable too.
    ASSERT_EQ(1, send(static_cast<SOCKET>(pair.fds[0]), "y", 1, 0));
    ASSERT_EQ(0, AddSocket(&Hits::Callback, &both, pair.fds[1], POLL_CB_READ | POLL_CB_WRITE));
    ASSERT_TRUE(both.WaitFor(1));
    // 50000 of extra time shows that the one-shot entry for read and write did not fire a second
    // time.
    Settle(50000);
    EXPECT_EQ(1, both.count.load());

    // A write callback on a stream socket fires while it can be written.
    Hits writable;
    // Nothing was sent towards fds[0], but a stream socket can be written, so a write callback
    // fires.
    ASSERT_EQ(0, AddSocket(&Hits::Callback, &writable, pair.fds[0], POLL_CB_WRITE));
    ASSERT_TRUE(writable.WaitFor(1));
}

TEST_F(PollLoopTest, SocketsThatCannotBeWatchedAreRefused)
{
    StartLoop();
    SocketPair datagram(false);
    Hits hits;
    // A write watch on a datagram socket is refused, and no entry is left behind.
    EXPECT_EQ(POLL_ADD_REFUSED, AddSocket(&Hits::Callback, &hits, datagram.fds[0], POLL_CB_WRITE));
    EXPECT_FALSE(RemoveSocket(&Hits::Callback, &hits, POLL_CB_WRITE));
    // Not a socket at all: the provider cannot be told.
    EXPECT_EQ(POLL_ADD_REFUSED, AddSocket(&Hits::Callback, &hits, 0x7FF0, POLL_CB_READ));
    EXPECT_TRUE(m_log.Contains("Could not determine socket provider: "));
    EXPECT_FALSE(RemoveSocket(&Hits::Callback, &hits, POLL_CB_READ));
    // A datagram socket can still be read.
    ASSERT_EQ(0, AddSocket(&Hits::Callback, &hits, datagram.fds[1], POLL_CB_READ));
    ASSERT_EQ(1, send(static_cast<SOCKET>(datagram.fds[0]), "d", 1, 0));
    EXPECT_TRUE(hits.WaitFor(1));
}

TEST_F(PollLoopTest, ASocketClosedBehindTheLoopsBackLosesItsCallbacks)
{
    StartLoop();
    // Runs twice: without the quiet flag the lost socket is logged, with it nothing is logged.
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        m_log.Clear();
        SocketPair pair;
        // Made first, so that it cannot take the number of the socket closed below.
        SocketPair other;
        Hits hits;
        const int flags = POLL_CB_READ | POLL_CB_PERIODIC | (quiet ? POLL_CB_QUIET_INVALID : 0);
        ASSERT_EQ(0, AddSocket(&Hits::Callback, &hits, pair.fds[1], flags));
        // The socket is closed while still registered; setting fds[1] to -1 keeps SocketPair from
        // closing it again.
        closesocket(static_cast<SOCKET>(pair.fds[1]));
        const intptr_t closed = pair.fds[1];
        pair.fds[1] = -1;
        // Any change makes the watch thread look at its sockets again.
        Reader otherReader{static_cast<SOCKET>(other.fds[1])};
        ASSERT_EQ(0, AddSocket(&Reader::Callback, &otherReader, other.fds[1], POLL_CB_READ | POLL_CB_PERIODIC));
        // The expected warning names the closed socket's number.
        const std::string line = "POLL invalid fd " + std::to_string(closed) + " ";
        // Wine reports the closed socket only together with some other event.
        ASSERT_EQ(1, send(static_cast<SOCKET>(other.fds[0]), "o", 1, 0));
        EXPECT_TRUE(otherReader.hits.WaitFor(1));
        if (!quiet) {
            EXPECT_TRUE(m_log.WaitFor(line)) << m_log.All();
        }
        // The watch thread has dropped the entry for the closed socket, so this removal finds
        // nothing.
        EXPECT_FALSE(RemoveSocket(&Hits::Callback, &hits, flags)) << "the callback is still registered";
        if (quiet) {
            EXPECT_FALSE(m_log.Contains(line)) << m_log.All();
        }
        EXPECT_TRUE(RemoveSocket(&Reader::Callback, &otherReader, POLL_CB_READ | POLL_CB_PERIODIC));
    }
}

TEST_F(PollLoopTest, TheSelectFormWatchesSocketsPastWhatOnePassHolds)
{
    // The select form is switched on before the loop starts and off only after StopLoop and
    // Shutdown.
    PollDefault_ForceSelect(true);
    StartLoop();
    const int kPairs = 80;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < kPairs; i++) {
        pairs.push_back(std::make_unique<SocketPair>());
        readers.push_back(std::make_unique<Reader>());
        readers.back()->socket = static_cast<SOCKET>(pairs.back()->fds[1]);
        ASSERT_EQ(0, AddSocket(&Reader::Callback, readers.back().get(), pairs.back()->fds[1], POLL_CB_READ | POLL_CB_PERIODIC));
    }
    // Readable sockets picked from the start, middle and end of the 80 must all be served.
    for (int i : {0, 40, 70, 79}) {
        ASSERT_EQ(1, send(static_cast<SOCKET>(pairs[i]->fds[0]), "s", 1, 0));
        EXPECT_TRUE(readers[i]->hits.WaitFor(1)) << i;
    }
    StopLoop();
    Shutdown();
    PollDefault_ForceSelect(false);
}

TEST_F(PollLoopTest, StopJoinsTheLoopAndEverySocketThread)
{
    // Counted before StartLoop, so the expected count afterwards is this number plus the loop and
    // socket threads.
    const int before = ThreadsOfThisProcess();
    StartLoop();
    SocketPair pair;
    Reader reader{static_cast<SOCKET>(pair.fds[1])};
    ASSERT_EQ(0, AddSocket(&Reader::Callback, &reader, pair.fds[1], POLL_CB_READ | POLL_CB_PERIODIC));
    ASSERT_EQ(1, send(static_cast<SOCKET>(pair.fds[0]), "x", 1, 0));
    ASSERT_TRUE(reader.hits.WaitFor(1));
    EXPECT_EQ(before + 2, ThreadsOfThisProcess()) << "the loop thread and one socket thread";
    StopLoop();
    // Shutdown clears m_started, so TearDown does not call Poll_Shutdown again.
    Shutdown();
    EXPECT_EQ(before, ThreadsOfThisProcess());
}

TEST_F(PollLoopTest, AClosedWatchedHandleCostsOnlyItsOwnCallback)
{
    // No loop thread runs; each Poll_RunTimeout below runs one round on this thread.
    Start();
    Hits first;
    Hits second;
    HANDLE firstEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE secondEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(0, AddHandle(&Hits::Callback, &first, firstEvent, true));
    ASSERT_EQ(0, AddHandle(&Hits::Callback, &second, secondEvent, true));
    // The loop's own copy of the first handle goes away behind its back.
    HANDLE copy = PollDefault_SlotHandle(0, 0);
    ASSERT_NE(nullptr, copy);
    CloseHandle(copy);
    // The slot now holds the same value that AddHandle refused above as impossible to duplicate,
    // so the wait fails on it.
    PollDefault_ReplaceSlotHandle(0, 0, reinterpret_cast<HANDLE>(0x7FF0));
    volatile uint8_t go = 0;
    Poll_RunTimeout(false, &go, 0, 1000);
    EXPECT_TRUE(m_log.Contains("is no longer valid")) << m_log.All();
    // The loop dropped the callback of the invalid handle, so there is nothing left to remove.
    EXPECT_FALSE(Poll_RemoveDevice(&Hits::Callback, &first, true));

    SetEvent(secondEvent);
    // The second handle still works: one round with a long timeout wakes on its signal and runs
    // its callback once.
    Poll_RunTimeout(false, &go, 0, 5000000);
    EXPECT_EQ(1, second.count.load());
    EXPECT_TRUE(Poll_RemoveDevice(&Hits::Callback, &second, true));
    CloseHandle(firstEvent);
    CloseHandle(secondEvent);
}

namespace {

// Counts the loop's rounds.
struct RoundCounter {
    std::atomic<int> rounds{0};
    static void Callback(void* data) { static_cast<RoundCounter*>(data)->rounds++; }
};

// Waits until the loop thread is inside its main wait (it has let the state lock go there).
bool WaitUntilTheLoopWaits()
{
    // 1000 tries 5 ms apart, about five seconds in all.
    for (int i = 0; i < 1000; i++) {
        // waiters is read under the state lock, the same lock the loop lets go while it waits.
        PollDefaultLock();
        const uint32_t waiters = pollState->waiters;
        PollDefaultUnlock();
        if (waiters != 0)
            return true;
        Sleep(5);
    }
    return false;
}

struct MutexTaker {
    HANDLE mutex;
    Hits hits;
    static void Callback(void* data)
    {
        auto* self = static_cast<MutexTaker*>(data);
        // The loop's wait took the mutex for this callback; it is the loop thread's to give back.
        ReleaseMutex(self->mutex);
        self->hits.Hit();
    }
};

} // namespace

// A due timer whose lock another thread holds is retried, not spun on:
// the loop waits between tries, and the timer runs once the lock is free.
TEST_F(PollLoopTest, ATimerWithABusyLockIsRetriedWithoutSpinning)
{
    StartLoop();
    MXUserRecLock* lock = MXUser_CreateRecLock("timer lock", 1);
    std::thread holder;
    // Manual-reset events so that neither signal is lost between SetEvent and the other thread's
    // wait.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The holder keeps the lock until release is signalled, or for at most 30000 ms.
    holder = std::thread([&] {
        MXUser_AcquireRecLock(lock);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        MXUser_ReleaseRecLock(lock);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    RoundCounter counter;
    Hits fired;
    ASSERT_EQ(0, Poll_AddCallback(PollClassMask_Single(0), 0x03, &RoundCounter::Callback, &counter, POLL_MAIN_LOOP, 0, nullptr));
    // A one-shot due at once that needs the lock the holder keeps.
    ASSERT_EQ(0, Poll_AddTimer(&Hits::Callback, &fired, 0, false, lock));
    // A spinning loop turns thousands of rounds in this time; a waiting one a few dozen.
    EXPECT_FALSE(fired.WaitFor(1, 1000));
    // At most 300 rounds in the 1000 ms wait above shows the loop is waiting between tries, not
    // spinning.
    EXPECT_LT(counter.rounds.load(), 300);
    SetEvent(release);
    // Joined only after release, so the lock is free before the timer is expected to run.
    holder.join();
    EXPECT_TRUE(fired.WaitFor(1));
    EXPECT_TRUE(Poll_RemoveCallback(PollClassMask_Single(0), 0x03, &RoundCounter::Callback, &counter, POLL_MAIN_LOOP));
    StopLoop();
    MXUser_DestroyRecLock(lock);
    CloseHandle(held);
    CloseHandle(release);
}

// A registered mutex whose owner ended without releasing it is signalled
// (abandoned): its callback runs, and the loop goes on.
TEST_F(PollLoopTest, AnAbandonedMutexFiresItsCallback)
{
    StartLoop();
    MutexTaker taker;
    taker.mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread takes the mutex and ends without releasing it, so the mutex is left abandoned.
    std::thread([&] { WaitForSingleObject(taker.mutex, 10000); }).join();
    // Once: a free mutex would fire a periodic callback round after round.
    ASSERT_EQ(0, AddHandle(&MutexTaker::Callback, &taker, taker.mutex, false));
    ASSERT_TRUE(taker.hits.WaitFor(1));
    Settle();
    EXPECT_EQ(1, taker.hits.count.load());
    // The abandoned result of the wait is handled without logging a bad return value.
    EXPECT_FALSE(m_log.Contains("POLL bad return value")) << m_log.All();
    // The callback released the mutex the loop's wait took, so this thread can take it now.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(taker.mutex, 5000)) << "the loop let it go";
    ReleaseMutex(taker.mutex);
    StopLoop();
    CloseHandle(taker.mutex);
}

// A semaphore's count taken by the wait reaches its callback even when the
// handle array changed while the loop waited; a signal of a handle whose
// callback went meanwhile is handed back to the handle.
TEST_F(PollLoopTest, SignalsTakenWhileTheHandlesChangeAreNotLost)
{
    // A 60-second round keeps the loop inside one long wait while handles are removed under it.
    StartLoop(60000000);
    Hits counted;
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(0, AddHandle(&Nothing, other, other, true));
    ASSERT_EQ(0, AddHandle(&Hits::Callback, &counted, semaphore, true));
    ASSERT_TRUE(WaitUntilTheLoopWaits());
    // A removal does not wake the loop: the array changes under the wait.
    EXPECT_TRUE(Poll_RemoveDevice(&Nothing, other, true));
    // The count the wait takes must still reach the semaphore's callback after the array shifted.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    ASSERT_TRUE(counted.WaitFor(1));
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    ASSERT_TRUE(counted.WaitFor(2));

    // Removed while the loop waits on it: the count stays with the semaphore.
    Settle();
    ASSERT_TRUE(WaitUntilTheLoopWaits());
    // Removed while the loop waits on the semaphore, so a later signal has no callback to reach.
    EXPECT_TRUE(Poll_RemoveDevice(&Hits::Callback, &counted, true));
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    Settle();
    // The semaphore still holds the count released after the removal, so this wait succeeds at
    // once.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 5000));
    // The callback did not run for the count released after its removal.
    EXPECT_EQ(2, counted.count.load());
    StopLoop();
    CloseHandle(semaphore);
    CloseHandle(other);
}
