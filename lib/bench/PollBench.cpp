// Wake-up latency of the poll loop against a bare WaitForSingleObject thread
// in the same run, and the loop's CPU use while idle. Run by hand under
// Wine; prints figures, asserts nothing.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "lib/misc/hostHooks.h"
#include "lib/misc/poll.h"

namespace {

// Latency is measured by stamps: main takes a counter reading, signals either the poll loop's
// device handle or the bare thread's event, and waits for the callback's Probe::Fire to record
// firedAt and set ack. Timer lateness comes from TimerChain, which re-arms itself from inside the
// loop, set against BareTimer waiting out the same delay. Stats keeps samples in microseconds and
// prints order statistics. The loop thread runs Poll_Run until g_exit is set and main adds a
// zero-delay timer, and the idle figure is that thread's CPU time across a five-second sleep.
// g_frequency must be filled before Micros is first called.
LARGE_INTEGER g_frequency;

int64_t Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Counter ticks become microseconds through the frequency: at 10,000,000 ticks per second, 25
// ticks give 2.5 us.
double Micros(int64_t ticks)
{
    return 1e6 * static_cast<double>(ticks) / static_cast<double>(g_frequency.QuadPart);
}

// Fire writes firedAt before it sets the auto-reset ack, so a waiter released by ack reads a stamp
// already written; each SetEvent releases one wait.
struct Probe {
    HANDLE ack = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    volatile int64_t firedAt = 0;
    static void Fire(void* data)
    {
        auto* probe = static_cast<Probe*>(data);
        probe->firedAt = Now();
        SetEvent(probe->ack);
    }
};

struct Bare {
    // Auto-reset, so each SetEvent from main wakes the thread once; quit is manual-reset and stays
    // signalled once set.
    HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD timeoutMs = INFINITE;
    Probe probe;
    static DWORD WINAPI Thread(void* data)
    {
        auto* bare = static_cast<Bare*>(data);
        for (;;) {
            const DWORD result = WaitForSingleObject(bare->trigger, bare->timeoutMs);
            // Quit is tested after every wake, so main must set quit and then trigger to end the
            // thread; any other wait result fires nothing and the thread waits again.
            if (WaitForSingleObject(bare->quit, 0) == WAIT_OBJECT_0)
                return 0;
            if (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT)
                Probe::Fire(&bare->probe);
        }
    }
};

// Waits out a time-out on request, as a timer would, and reports when.
struct BareTimer {
    HANDLE request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Nothing ever sets this event, so waiting on it with timeoutMs always ends by time-out and
    // acts as the timer.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD timeoutMs = 2;
    volatile int64_t startedAt = 0;
    Probe probe;
    static DWORD WINAPI Thread(void* data)
    {
        auto* timer = static_cast<BareTimer*>(data);
        for (;;) {
            WaitForSingleObject(timer->request, INFINITE);
            if (WaitForSingleObject(timer->quit, 0) == WAIT_OBJECT_0)
                return 0;
            // Stamped after the request wakes the thread, so the cost of that wake-up is not
            // counted as lateness.
            timer->startedAt = Now();
            WaitForSingleObject(timer->never, timer->timeoutMs);
            Probe::Fire(&timer->probe);
        }
    }
};

struct Stats;

// A one-shot timer that measures its own lateness and adds the next one.
struct TimerChain {
    Stats* stats = nullptr;
    // Fire arms another timer while the value before decrement is above zero; starting at 2000, it
    // arms 2000 timers and takes 2000 samples after the first, unmeasured fire.
    int remaining = 0;
    int delayUs = 0;
    // Zero marks the first fire, which has no arming time and adds no sample.
    int64_t armedAt = 0;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static void Fire(void* data);
};

// Passed to Poll_Run as its exit flag.
volatile uint8_t g_exit = 0;

DWORD WINAPI LoopThread(void*)
{
    Poll_Run(true, &g_exit, 0);
    return 0;
}

struct Stats {
    std::vector<double> samples;
    // Needs at least one sample. For n=2000, the indices size/2, size*9/10 and size*99/100 are
    // 1000, 1800 and 1980 in the sorted copy.
    void Print(const char* name) const
    {
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double s : sorted)
            sum += s;
        std::printf("%-34s n=%5zu  mean %8.1f us  median %8.1f us  p90 %8.1f us  p99 %8.1f us\n", name,
            sorted.size(), sum / sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10],
            sorted[sorted.size() * 99 / 100]);
    }
    double Median() const
    {
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double Mean() const
    {
        double sum = 0;
        for (double s : samples)
            sum += s;
        return sum / samples.size();
    }
};

void TimerChain::Fire(void* data)
{
    auto* chain = static_cast<TimerChain*>(data);
    const int64_t now = Now();
    if (chain->armedAt != 0)
        chain->stats->samples.push_back(Micros(now - chain->armedAt) - chain->delayUs);
    if (chain->remaining-- <= 0) {
        SetEvent(chain->done);
        return;
    }
    // Stamped just before the timer is added, so the time Poll_AddTimer takes counts as lateness
    // too.
    chain->armedAt = Now();
    Poll_AddTimer(&TimerChain::Fire, chain, chain->delayUs, false, nullptr);
}

// Installed as both the log and the warning hook, so the loop writes no messages while it is being
// timed.
void NoLog(const char*, va_list) {}

double CpuSeconds(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(thread, &created, &exited, &kernel, &user);
    auto value = [](const FILETIME& t) {
        // FILETIME counts 100 ns units, so 25,000,000 units divided by 1e7 is 2.5 s.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

void Nothing(void*) {}

} // namespace

int main()
{
    QueryPerformanceFrequency(&g_frequency);
    HostHooks hooks{};
    hooks.log = &NoLog;
    hooks.warning = &NoLog;
    HostHooks_Install(&hooks);

    Poll_StartDefault();
    // The loop gets its own thread, so main signals it from outside as any other thread would.
    HANDLE loop = CreateThread(nullptr, 0, &LoopThread, nullptr, 0, nullptr);

    Probe pollProbe;
    HANDLE pollTrigger = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Poll_AddDevice(&Probe::Fire, &pollProbe, reinterpret_cast<intptr_t>(pollTrigger), true);
    Bare bare;
    HANDLE bareThread = CreateThread(nullptr, 0, &Bare::Thread, &bare, 0, nullptr);

    const int kEvents = 4000;
    Stats pollEvent, bareEvent;
    for (int i = 0; i < kEvents; i++) {
        // Interleaved, so both see the same machine load.
        int64_t start = Now();
        // Each path waits for its own ack before the next signal, so only one wake-up is ever in
        // flight.
        SetEvent(pollTrigger);
        WaitForSingleObject(pollProbe.ack, INFINITE);
        pollEvent.samples.push_back(Micros(pollProbe.firedAt - start));
        start = Now();
        SetEvent(bare.trigger);
        WaitForSingleObject(bare.probe.ack, INFINITE);
        bareEvent.samples.push_back(Micros(bare.probe.firedAt - start));
    }
    std::printf("Signalled event -> callback\n");
    pollEvent.Print("  poll loop handle callback");
    bareEvent.Print("  bare WaitForSingleObject thread");
    std::printf("  ratio poll/bare: mean %.2f, median %.2f\n\n", pollEvent.Mean() / bareEvent.Mean(),
        pollEvent.Median() / bareEvent.Median());

    // Timers: lateness past the due time, against a bare wait with a time-out.
    const int kTimers = 2000;
    const int kDelayUs = 2000;
    Stats pollTimer, bareTimerStats;
    BareTimer bareTimer;
    // The bare side waits in whole milliseconds: 2000 us becomes 2.
    bareTimer.timeoutMs = kDelayUs / 1000;
    HANDLE bareTimerThread = CreateThread(nullptr, 0, &BareTimer::Thread, &bareTimer, 0, nullptr);
    // Timers are added on the loop's own thread, as the update library does
    // from its callbacks; the chain re-arms itself until it has enough.
    TimerChain chain;
    chain.stats = &pollTimer;
    chain.remaining = kTimers;
    chain.delayUs = kDelayUs;
    // Static so that the capture-free lambda can reach it; it counts how often the loop runs
    // countRound while the chain goes on.
    static volatile long rounds = 0;
    auto countRound = [](void*) { rounds++; };
    Poll_AddCallback(PollClassMask_Single(0), 0x03, countRound, nullptr, POLL_MAIN_LOOP, 0, nullptr);
    // Only this first zero-delay timer is added from main; every later one is added by Fire on the
    // loop's thread.
    Poll_AddTimer(&TimerChain::Fire, &chain, 0, false, nullptr);
    WaitForSingleObject(chain.done, INFINITE);
    Poll_RemoveCallback(PollClassMask_Single(0), 0x03, countRound, nullptr, POLL_MAIN_LOOP);
    const double roundsPerTimer = static_cast<double>(rounds) / kTimers;
    for (int i = 0; i < kTimers; i++) {
        SetEvent(bareTimer.request);
        WaitForSingleObject(bareTimer.probe.ack, INFINITE);
        bareTimerStats.samples.push_back(Micros(bareTimer.probe.firedAt - bareTimer.startedAt) - kDelayUs);
    }
    std::printf("Timer due time -> callback (lateness past a %d us delay; %.2f loop rounds per timer)\n", kDelayUs,
        roundsPerTimer);
    pollTimer.Print("  poll loop one-shot timer");
    bareTimerStats.Print("  bare WaitForSingleObject time-out");
    std::printf("  ratio poll/bare of due-to-callback lateness: mean %.2f, median %.2f\n\n",
        pollTimer.Mean() / bareTimerStats.Mean(), pollTimer.Median() / bareTimerStats.Median());
    // Quit is set before request, so the woken thread sees quit and returns instead of starting
    // another timed wait.
    SetEvent(bareTimer.quit);
    SetEvent(bareTimer.request);
    WaitForSingleObject(bareTimerThread, INFINITE);
    SetEvent(bare.quit);
    SetEvent(bare.trigger);
    WaitForSingleObject(bareThread, INFINITE);
    Poll_RemoveDevice(&Probe::Fire, &pollProbe, true);

    // Idle: ten one-minute timers and nothing else for a few seconds.
    for (int i = 0; i < 10; i++)
        Poll_AddTimer(&Nothing, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)), 60000000, true, nullptr);
    // Only the loop thread's kernel and user time is read, so main's own sleep and printing do not
    // count.
    const double cpuBefore = CpuSeconds(loop);
    const int64_t idleStart = Now();
    Sleep(5000);
    const double wall = Micros(Now() - idleStart) / 1e6;
    const double cpu = CpuSeconds(loop) - cpuBefore;
    std::printf("Idle with ten one-minute timers: loop thread CPU %.4f s over %.1f s wall (%.3f%%)\n", cpu, wall,
        100.0 * cpu / wall);

    g_exit = 1;
    // Added after g_exit is set, so the loop has a due timer to wake for and can then see the
    // flag.
    Poll_AddTimer(&Nothing, nullptr, 0, false, nullptr);
    WaitForSingleObject(loop, INFINITE);
    Poll_Shutdown();
    return 0;
}
