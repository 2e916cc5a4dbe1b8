/*
 * Supplies Windows host information: a monotonic nanosecond clock built on the performance
 * counter, an interrupt-time source with a tick-count fallback, CPU counts, speeds, CPUID data,
 * memory, host and user names, module paths and process existence. The clock functions share one
 * lazily created critical section and the hostinfoTimer state; HostinfoPCInit must succeed once
 * before counter readings can be converted, and Hostinfo_MonotonicNanos calls it on demand.
 * Optional system routines are looked up at run time with GetProcAddress, and several answers are
 * cached in statics published with interlocked writes. The functions at the end return fixed
 * values on this platform.
 */
#include <winsock2.h>

#include "lib/misc/hostinfo.h"

#include <cpuid.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timeb.h>
#include <tlhelp32.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

/* Created on first use by HostinfoGetCriticalSectionPtr and never freed; it guards the conversion
   parameters and the last returned clock value. */
static CRITICAL_SECTION *hostinfoLock;

/* Shared performance-counter state. failed and initialized are both sticky once set. params
   converts counter ticks to nanoseconds, and last holds the largest value returned so far. */
static struct {
   volatile LONG initialized;
   volatile LONG failed;
   uint64_t frequency;
   RateConvParams params;
   int64_t last;
} hostinfoTimer = { 0, 0, 0, { 0, 0, 0 }, 1 };

/* Chosen once by the calibration in HostinfoGetInterruptTime; concurrent first callers may each
   calibrate, and the last write stands. */
static volatile LONG interruptTimeMode; /* 0 undecided, 1 interrupt time, 2 tick count */
/* Zero until a positive processor count has been cached. */
static volatile LONG cpuCount;
/* Published once by compare-exchange in Hostinfo_CachedHostName and kept for the life of the
   process. */
static char *cachedHostName;

static CRITICAL_SECTION *
HostinfoGetCriticalSectionPtr(void)
{
   /* Fast path: once the pointer is published, every caller shares the same lock. */
   CRITICAL_SECTION *lock = Atomic_ReadPtr((void *const *)&hostinfoLock);

   if (lock != NULL) {
      return lock;
   }
   lock = Mem_AllocOrPanic(sizeof *lock);
   /* If initialization fails, nothing is published, so the next caller tries again. */
   if (!InitializeCriticalSectionAndSpinCount(lock, 0x80000400)) {
      Warning("%s: InitializeCriticalSectionAndSpinCount failure!\n",
              "HostinfoGetCriticalSectionPtr");
      free(lock);
      return NULL;
   }
   /* Several threads may each build a lock. Only the first compare-exchange publishes its lock;
      each loser tears down its own copy and uses the winner's. */
   if (Atomic_CompareExchangePtr((void **)&hostinfoLock, NULL, lock) != NULL) {
      DeleteCriticalSection(lock);
      free(lock);
   }
   /* Re-read so that both the winner and the losers return the published pointer. */
   lock = Atomic_ReadPtr((void *const *)&hostinfoLock);
   if (lock == NULL) {
      NOT_IMPLEMENTED();
   }
   return lock;
}

int64_t
HostinfoReadPerfCounter(void)
{
   LARGE_INTEGER counter;

   if (!QueryPerformanceCounter(&counter)) {
      NOT_IMPLEMENTED();
   }
   return counter.QuadPart;
}

bool
HostinfoPCInit(void)
{
   LARGE_INTEGER frequency;
   LARGE_INTEGER counter;
   CRITICAL_SECTION *lock;
   RateConvParams params;

   /* A failure is sticky, so a bad counter is probed only once. */
   if (hostinfoTimer.failed) {
      return false;
   }
   if (hostinfoTimer.initialized) {
      return true;
   }
   if (!QueryPerformanceFrequency(&frequency)) {
      Warning("%s: Unable to get Windows performance counter frequency: %d\n", "HostinfoPCInit",
              (int)GetLastError());
      goto failed;
   }
   /* The counter is sampled before the lock is taken and becomes the base reading for the
      conversion parameters. */
   if (!QueryPerformanceCounter(&counter)) {
      Warning("%s: Unable to get Windows performance counter: %d\n", "HostinfoPCInit",
              (int)GetLastError());
      goto failed;
   }
   lock = HostinfoGetCriticalSectionPtr();
   EnterCriticalSection(lock);
   /* Checked again under the lock, so a second caller that raced past the unlocked test does not
      replace parameters that readers may already use. */
   if (hostinfoTimer.initialized) {
      /* Another thread got here first; its base stands. */
      LeaveCriticalSection(lock);
      return true;
   }
   /* Derives parameters that scale ticks at the counter frequency to 1,000,000,000 per second. The
      sampled counter and 0 are passed as the paired base values. */
   if (!RateConv_ComputeParams((uint64_t)frequency.QuadPart, (uint64_t)counter.QuadPart,
                               1000000000, 0, &params)) {
      LeaveCriticalSection(lock);
      Warning("%s: Bad Windows performance counter frequency: %I64d\n", "HostinfoPCInit",
              (int64_t)frequency.QuadPart);
      goto failed;
   }
   hostinfoTimer.params = params;
   hostinfoTimer.frequency = (uint64_t)frequency.QuadPart;
   LeaveCriticalSection(lock);
   RateConv_LogParams("HOSTINFO", (uint64_t)frequency.QuadPart, (uint64_t)counter.QuadPart,
                      1000000000, 0, &params);
   /* Set only after params and frequency are stored, so a reader that sees initialized == 1 finds
      both filled in. */
   InterlockedExchange(&hostinfoTimer.initialized, 1);
   return true;

failed:
   InterlockedExchange(&hostinfoTimer.failed, 1);
   return false;
}

bool
Hostinfo_PerfCounterFrequency(uint64_t *frequency)
{
   if (!HostinfoPCInit()) {
      return false;
   }
   *frequency = hostinfoTimer.frequency;
   return true;
}

int64_t
HostinfoClampMonotonic(int64_t value, int64_t *last, RateConvParams *params, uint64_t threshold)
{
   /* Any reading below the last returned value is raised to that value, so results never go
      backwards. A drop larger than threshold is also added to params->add, which moves all later
      conversions forward by the same gap. Example: last 1000, value 400, threshold 100: 400 < 900,
      so add grows by 600 and 1000 is returned. */
   if (value < *last) {
      if ((uint64_t)value < (uint64_t)*last - threshold) {
         params->add += *last - value;
      }
      value = *last;
   }
   *last = value;
   return value;
}

uint64_t
Hostinfo_MonotonicNanos(void)
{
   CRITICAL_SECTION *lock;
   int64_t value;

   /* The unlocked test skips the init call on the common path. If init has failed, this clock has
      no fallback. */
   if (!hostinfoTimer.initialized && !HostinfoPCInit()) {
      NOT_IMPLEMENTED();
   }
   lock = HostinfoGetCriticalSectionPtr();
   /* Conversion and clamping happen under one lock, so the clamp and its update to params->add and
      last cannot interleave between threads. */
   EnterCriticalSection(lock);
   value = (int64_t)RateConv_Unsigned(&hostinfoTimer.params,
                                      (uint64_t)HostinfoReadPerfCounter());
   value = HostinfoClampMonotonic(value, &hostinfoTimer.last, &hostinfoTimer.params,
                                  hostinfoTimer.frequency);
   LeaveCriticalSection(lock);
   return (uint64_t)value;
}

uint64_t
Hostinfo_MonotonicMicros(void)
{
   /* Integer division truncates: 1,999 ns becomes 1 µs. */
   return Hostinfo_MonotonicNanos() / 1000;
}

int64_t
HostinfoReadInterruptTime(void)
{
   /* KUSER_SHARED_DATA.InterruptTime: read high, low, high again until stable. */
   volatile const LONG *time = (volatile const LONG *)(ULONG_PTR)0x7FFE0008;
   LONG high;
   ULONG low;

   /* The value is 64 bits wide and cannot be read atomically here. Reading the high word, then the
      low word, then the second high copy, and retrying until the two high words match avoids a
      torn value when the low word wraps between reads. */
   do {
      high = time[1];
      low = (ULONG)time[0];
   } while (high != time[2]);
   /* The low word goes through ULONG, so it is not sign-extended into the high half. */
   return ((int64_t)high << 32) | low;
}

uint64_t
HostinfoTickCount64(void)
{
   static ULONGLONG (WINAPI *tickCount64)(void);
   static volatile LONG lookedUp;

   /* The lookup is cached. lookedUp is set only after the pointer is stored, so a race just
      repeats the lookup. */
   if (!lookedUp) {
      HMODULE kernel = GetModuleHandleW(L"kernel32.dll");

      tickCount64 = kernel == NULL ? NULL
                    : (ULONGLONG (WINAPI *)(void))(void *)GetProcAddress(kernel, "GetTickCount64");
      InterlockedExchange(&lookedUp, 1);
   }
   /* Returns 0 when GetTickCount64 is not available. */
   return tickCount64 == NULL ? 0 : tickCount64();
}

int64_t
HostinfoGetInterruptTime(void)
{
   /* Calibration runs once. Both sources are sampled, the thread sleeps 20 ms, both are sampled
      again, and both deltas are compared in microseconds: interrupt time is in 100 ns units
      (divided by 10) and the monotonic clock is in ns (divided by 1000). */
   if (interruptTimeMode == 0) {
      int64_t it1 = HostinfoReadInterruptTime();
      int64_t st1 = (int64_t)Hostinfo_MonotonicNanos();
      int64_t it2;
      int64_t st2;
      int64_t difference;

      Sleep(20);
      it2 = HostinfoReadInterruptTime() / 10;
      st2 = (int64_t)Hostinfo_MonotonicNanos() / 1000;
      it1 /= 10;
      st1 /= 1000;
      /* Example: interrupt time advances 20,100 µs and the monotonic clock 20,050 µs, so
         difference is 50, which is within ±30,000, and interrupt time is chosen. */
      difference = (it2 - it1) - (st2 - st1);
      /* An interrupt time that did not move during the sleep cannot be used, so the tick count is
         chosen. */
      if (it2 == it1) {
         Warning("HostinfoGetInterruptTime() doesn't advance: it1 %I64d, it2 %I64d\n", it1, it2);
         InterlockedExchange(&interruptTimeMode, 2);
      } else if (difference <= 30000 && difference >= -30000) {
         InterlockedExchange(&interruptTimeMode, 1);
      } else {
         Warning("HostinfoGetInterruptTime() advances too fast: it1 %I64d, it2 %I64d, "
                 "st1 %I64d, st2 %I64d\n", it1, it2, st1, st2);
         InterlockedExchange(&interruptTimeMode, 2);
      }
   }
   if (interruptTimeMode == 1) {
      return HostinfoReadInterruptTime() / 10;
   }
   /* The tick count is in milliseconds; multiplying by 1000 gives microseconds, like mode 1, but
      with millisecond resolution. */
   return (int64_t)HostinfoTickCount64() * 1000;
}

bool
Hostinfo_WallClockMicros(int64_t *micros)
{
   struct __timeb64 now;

   _ftime64(&now);
   *micros = (int64_t)now.time * 1000000 + (int64_t)now.millitm * 1000;
   return true;
}

uint64_t
Hostinfo_SystemIdleTime(void)
{
   static BOOL (WINAPI *getSystemTimes)(FILETIME *, FILETIME *, FILETIME *);
   static volatile LONG lookedUp;
   FILETIME idle;
   FILETIME kernel;
   FILETIME user;

   /* GetSystemTimes is looked up once, in the same way as GetTickCount64. */
   if (!lookedUp) {
      HMODULE module = GetModuleHandleW(L"kernel32.dll");

      getSystemTimes = module == NULL ? NULL
         : (BOOL (WINAPI *)(FILETIME *, FILETIME *, FILETIME *))(void *)
              GetProcAddress(module, "GetSystemTimes");
      InterlockedExchange(&lookedUp, 1);
   }
   /* 0 doubles as the answer when the routine is missing or the call fails. */
   if (getSystemTimes == NULL) {
      return 0;
   }
   if (!getSystemTimes(&idle, &kernel, &user)) {
      Warning("%s: failed to get system times: %d.\n", "Hostinfo_SystemIdleTime",
              (int)GetLastError());
      return 0;
   }
   /* FILETIME counts 100 ns units across two 32-bit halves; dividing by 10 gives microseconds. */
   return (((uint64_t)idle.dwHighDateTime << 32) | idle.dwLowDateTime) / 10;
}

int32_t
Hostinfo_CpuCount(void)
{
   /* A non-positive count is not cached, so a later call asks the system again. */
   if (cpuCount <= 0) {
      SYSTEM_INFO info;

      GetSystemInfo(&info);
      if ((LONG)info.dwNumberOfProcessors <= 0) {
         return -1;
      }
      InterlockedExchange(&cpuCount, (LONG)info.dwNumberOfProcessors);
   }
   return cpuCount;
}

bool
Hostinfo_IsMultiprocessor(void)
{
   int32_t count = Hostinfo_CpuCount();

   /* An unknown count (-1) is treated as multiprocessor. */
   return count > 1 || count <= 0;
}

bool
Hostinfo_LogicalProcessorCounts(uint32_t *logical, uint32_t *cores, uint32_t *packages)
{
   typedef BOOL (WINAPI *InfoFn)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION *, DWORD *);
   HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
   InfoFn info = kernel == NULL ? NULL
                 : (InfoFn)(void *)GetProcAddress(kernel, "GetLogicalProcessorInformation");
   SYSTEM_LOGICAL_PROCESSOR_INFORMATION *records;
   DWORD size = 0;
   uint32_t coreCount = 0;
   uint32_t packageCount = 0;
   DWORD i;

   if (info == NULL) {
      Log("HOSTINFO: Host does not support querying logical processor information\n");
      return false;
   }
   /* The first call passes no buffer; it must fail with ERROR_INSUFFICIENT_BUFFER and set size to
      the byte count needed. Any other result ends the query. */
   if (info(NULL, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      Log("HOSTINFO: Unable to query host logical processor information buffer size\n");
      return false;
   }
   records = Mem_AllocOrPanic(size);
   if (!info(records, &size)) {
      Log("HOSTINFO: Unable to query host logical processor information\n");
      free(records);
      return false;
   }
   /* size is in bytes after the second call, so dividing by the record size gives the record
      count. Records describing caches or NUMA nodes are skipped. */
   for (i = 0; i < size / sizeof *records; i++) {
      if (records[i].Relationship == RelationProcessorCore) {
         coreCount++;
      } else if (records[i].Relationship == RelationProcessorPackage) {
         packageCount++;
      }
   }
   free(records);
   *logical = (uint32_t)Hostinfo_CpuCount();
   *cores = coreCount == 0 ? 1 : coreCount;
   *packages = packageCount == 0 ? 1 : packageCount;
   Log("HOSTINFO: This machine has %u physical CPUS, %u total cores, and %u logical CPUs.\n",
       *packages, *cores, *logical);
   return true;
}

bool
Hostinfo_GetMhzOfProcessor(int32_t processor, uint32_t *currentMhz, uint32_t *maxMhz)
{
   typedef LONG (WINAPI *PowerInfoFn)(int, void *, ULONG, void *, ULONG);
   /* The result buffer holds up to 64 records of six 32-bit words. As this loop reads them, word 0
      is the processor number, word 1 the maximum MHz and word 2 the current MHz. */
   enum { MAX_RECORDS = 64, WORDS = 6 };
   const size_t recordsSize = sizeof(uint32_t) * MAX_RECORDS * WORDS;
   HMODULE powrprof = Win32U_LoadLibrary("powrprof.dll");
   PowerInfoFn powerInfo;
   LONG status;
   uint32_t bestCurrent = 0;
   uint32_t bestMax = 0;
   bool found = false;
   int i;

   if (powrprof == NULL) {
      Warning("%s: Failed to load powrprof.dll\n", "Hostinfo_GetMhzOfProcessor");
      return false;
   }
   powerInfo = (PowerInfoFn)(void *)GetProcAddress(powrprof, "CallNtPowerInformation");
   if (powerInfo == NULL) {
      FreeLibrary(powrprof);
      Warning("%s: Failed to load power status function\n", "Hostinfo_GetMhzOfProcessor");
      return false;
   }
   {
      uint32_t (*local)[WORDS] = Mem_AllocOrPanic(recordsSize);

      /* Filling with 0xFF makes the first word of every record left unwritten equal to 0xFFFFFFFF,
         which the scan below treats as the end of the list. */
      memset(local, 0xFF, recordsSize);
      status = powerInfo(11 /* ProcessorInformation */, NULL, 0, local, (ULONG)recordsSize);
      /* The library is released right after the call because the results are already in the local
         buffer. */
      FreeLibrary(powrprof);
      if (status != 0) {
         free(local);
         Warning("%s: Failed to query processor speed: %d\n", "Hostinfo_GetMhzOfProcessor",
                 (int)status);
         return false;
      }
      for (i = 0; i < MAX_RECORDS && local[i][0] != 0xFFFFFFFF; i++) {
         /* For a non-negative processor, the first record with that number is used. For a negative
            one, the highest current and maximum values over all records are taken, even when they
            come from different processors. */
         if (processor >= 0) {
            if (local[i][0] == (uint32_t)processor) {
               bestMax = local[i][1];
               bestCurrent = local[i][2];
               found = true;
               break;
            }
         } else {
            if (local[i][2] > bestCurrent) {
               bestCurrent = local[i][2];
            }
            if (local[i][1] > bestMax) {
               bestMax = local[i][1];
            }
            found = true;
         }
      }
      free(local);
   }
   if (!found) {
      return false;
   }
   /* Either output pointer may be NULL when the caller does not need that value. */
   if (currentMhz != NULL) {
      *currentMhz = bestCurrent;
   }
   if (maxMhz != NULL) {
      *maxMhz = bestMax;
   }
   return true;
}

bool
Hostinfo_MaxMhzOfProcessor(int32_t processor, uint32_t *maxMhz)
{
   return Hostinfo_GetMhzOfProcessor(processor, NULL, maxMhz);
}

char *
Hostinfo_GetCpuDescription(uint32_t processor)
{
   wchar_t keyPath[80];
   HKEY key;
   LONG result;
   char value[256];
   DWORD size = sizeof value;
   DWORD type;
   char *start;
   char *end;

   /* _snwprintf does not terminate on truncation, hence the explicit terminator at index 79. */
   _snwprintf(keyPath, 80, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", processor);
   keyPath[79] = L'\0';
   result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
   if (result != ERROR_SUCCESS) {
      Warning("%s: Failed to RegOpenKeyEx(),  %s\n", "Hostinfo_GetCpuDescription",
              ErrorText_FromCode((uint32_t)result));
      return NULL;
   }
   result = RegQueryValueExA(key, "ProcessorNameString", NULL, &type, (BYTE *)value, &size);
   RegCloseKey(key);
   /* size is the number of bytes stored. A zero size or one larger than the buffer is rejected
      before being used as an index. */
   if (result != ERROR_SUCCESS || size < 1 || size > sizeof value) {
      Warning("%s: Failed to RegQueryValueEx(), %s\n", "Hostinfo_GetCpuDescription",
              ErrorText_FromCode((uint32_t)result));
      return NULL;
   }
   /* Overwrites the last stored byte, which is normally the string's own terminator, so the value
      is terminated even when it was stored without one. */
   value[size - 1] = '\0';
   /* Leading and trailing whitespace is trimmed: "  X 2.0GHz " becomes "X 2.0GHz". The caller owns
      and frees the copy. */
   for (start = value; *start != '\0' && isspace((unsigned char)*start); start++) {
   }
   for (end = start + strlen(start); end > start && isspace((unsigned char)end[-1]); end--) {
   }
   *end = '\0';
   return Mem_StrdupOrPanic(start);
}

void
HostinfoCpuidLeaf(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
   /* Runs CPUID for leaf and subleaf and stores EAX, EBX, ECX and EDX in regs[0..3]. */
   __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

uint32_t
HostinfoCacheLeafEax(uint32_t subleaf)
{
   uint32_t regs[4];

   /* Leaf 4 enumerates one cache per subleaf; only EAX is returned. */
   HostinfoCpuidLeaf(4, subleaf, regs);
   return regs[0];
}

bool
Hostinfo_CpuInfo(CpuInfo *info)
{
   uint32_t regs[4];
   char vendor[13];

   HostinfoCpuidLeaf(0, 0, regs);
   /* Leaf 0 returns the highest standard leaf in EAX; 0 means leaf 1 cannot be queried. */
   if (regs[0] == 0) {
      Warning("HOSTINFO: No CPUID information available.\n");
      return false;
   }
   /* The vendor string is stored in EBX, EDX, ECX order, four characters each. */
   memcpy(vendor, &regs[1], 4);
   memcpy(vendor + 4, &regs[3], 4);
   memcpy(vendor + 8, &regs[2], 4);
   vendor[12] = '\0';
   info->vendor = strcmp(vendor, "GenuineIntel") == 0   ? CPUID_VENDOR_INTEL
                  : strcmp(vendor, "AuthenticAMD") == 0 ? CPUID_VENDOR_AMD
                                                        : CPUID_VENDOR_UNKNOWN;
   HostinfoCpuidLeaf(1, 0, regs);
   info->version = regs[0];
   /* Only the base fields of the version word are decoded; the extended family and model bits are
      not combined in. Example: 0x623 gives family 6, model 2, stepping 3, type 0. */
   info->family = (uint8_t)((regs[0] >> 8) & 0xF);
   info->model = (uint8_t)((regs[0] >> 4) & 0xF);
   info->stepping = (uint8_t)(regs[0] & 0xF);
   info->type = (uint8_t)((regs[0] >> 12) & 0x3);
   info->features = regs[3];
   info->extFeatures = regs[2];
   return true;
}

bool
Hostinfo_GetAllCpuid(CpuidAllRecord *record)
{
   HANDLE thread = GetCurrentThread();
   DWORD_PTR processMask;
   DWORD_PTR systemMask;
   DWORD_PTR oldAffinity = 0;
   /* Passing MAXIMUM_PROCESSORS reads the current ideal processor without changing it, so it can
      be restored afterwards. */
   DWORD idealProcessor = SetThreadIdealProcessor(thread, MAXIMUM_PROCESSORS);
   bool pinned = false;
   bool ok = true;
   uint32_t count = 0;
   int bit;

   if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
      Warning("%s: GetProcessAffinityMask failed: %s\n", "Hostinfo_GetAllCpuid",
              ErrorText_LastError());
      return false;
   }
   /* Walks every processor the process may run on. The thread is pinned to each processor in turn,
      so CPUID reports that processor's values. */
   for (bit = 0; bit < (int)(8 * sizeof processMask); bit++) {
      DWORD_PTR one = (DWORD_PTR)1 << bit;
      DWORD_PTR previous;
      uint32_t regs[4];

      if ((processMask & one) == 0) {
         continue;
      }
      previous = SetThreadAffinityMask(thread, one);
      if (previous == 0) {
         Warning("%s: Could not set processor affinity to %p: %s\n", "Hostinfo_GetAllCpuid",
                 (void *)one, ErrorText_LastError());
         ok = false;
         break;
      }
      /* The mask returned by the first successful pin is the thread's original affinity; later
         calls return only the previous single-bit mask. */
      if (!pinned) {
         oldAffinity = previous;
         pinned = true;
      }
      /* On input numEntries is the capacity of entries; on success it is overwritten with the
         number filled. On failure it keeps the capacity, and the entries written so far remain. */
      if (count >= record->numEntries) {
         Warning("Output array is too small.\n");
         ok = false;
         break;
      }
      HostinfoCpuidLeaf(record->leaf, record->subleaf, regs);
      record->entries[count].processorMask = one;
      record->entries[count].eax = regs[0];
      record->entries[count].ebx = regs[1];
      record->entries[count].ecx = regs[2];
      record->entries[count].edx = regs[3];
      count++;
   }
   if (ok) {
      record->numEntries = count;
   }
   /* Affinity and ideal processor are put back only when the thread was actually pinned. */
   if (pinned) {
      if (SetThreadAffinityMask(thread, oldAffinity) == 0) {
         Warning("%s: Could not restore thread affinity to %p\n", "Hostinfo_GetAllCpuid",
                 (void *)oldAffinity);
      }
      if (idealProcessor != (DWORD)-1) {
         SetThreadIdealProcessor(thread, idealProcessor);
      }
   }
   return ok;
}

static void
hostinfo_append_leaf(ByteBuffer *buffer, uint32_t leaf)
{
   uint32_t regs[4];
   char text[48];
   int length;

   HostinfoCpuidLeaf(leaf, 0, regs);
   /* Each leaf becomes "LLLLLLLL:AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD-": 42 characters, which fit the
      48-byte buffer with the terminator. */
   length = Str_BoundedFormat(text, sizeof text, "%08X:%08X%08X%08X%08X-", leaf, regs[0],
                              regs[1], regs[2], regs[3]);
   ByteBuffer_AppendOrPanic(buffer, text, (uint64_t)length, __FILE__, __LINE__);
}

void
Hostinfo_CpuidLeavesText(const uint32_t *leaves, size_t count, ByteBuffer *buffer)
{
   uint32_t regs[4];
   size_t i;

   if (count == 0) {
      return;
   }
   /* leaves[0] is the base leaf of a range. Its EAX reports the highest leaf in that range, and
      appending stops at the first listed leaf above it, so the list is expected in ascending
      order. */
   HostinfoCpuidLeaf(leaves[0], 0, regs);
   /* A maximum below the base means the range is not supported, so nothing is appended. */
   if (regs[0] < leaves[0]) {
      Warning("HOSTINFO: No CPUID information available. Based = %08X.\n", leaves[0]);
      return;
   }
   for (i = 0; i < count && leaves[i] <= regs[0]; i++) {
      hostinfo_append_leaf(buffer, leaves[i]);
   }
}

char *
Hostinfo_CpuidSignature(void)
{
   static const uint32_t standard[] = { 0, 1, 0xA };
   static const uint32_t extended[] = { 0x80000000, 0x80000001, 0x80000008 };
   ByteBuffer buffer;
   uint32_t regs[4];
   char *text;
   uint64_t size;

   ByteBuffer_Init(&buffer);
   Hostinfo_CpuidLeavesText(standard, 3, &buffer);
   /* The extended range is added only when leaf 0x80000000 reports a maximum at or above its own
      number. */
   HostinfoCpuidLeaf(0x80000000, 0, regs);
   if (regs[0] >= 0x80000000) {
      Hostinfo_CpuidLeavesText(extended, 3, &buffer);
   } else {
      Warning("HOSTINFO: No CPUID information available. Based = %08X.\n", 0x80000000u);
   }
   ByteBuffer_Trim(&buffer);
   size = ByteBuffer_GetSize(&buffer);
   /* With nothing appended, an empty heap string is returned, so the caller always has something
      to free. */
   if (size == 0) {
      ByteBuffer_Destroy(&buffer);
      return Mem_StrdupOrPanic("");
   }
   text = ByteBuffer_Detach(&buffer);
   /* The last byte is the trailing '-' of the final entry; replacing it with NUL ends the string
      without that separator. */
   text[size - 1] = '\0';
   return text;
}

bool
Hostinfo_MemoryInfoPages(uint32_t *minSize, uint32_t *maxSize, uint32_t *currentSize)
{
   MEMORYSTATUSEX status;

   if (GetModuleHandleW(L"kernel32.dll") == NULL) {
      NOT_IMPLEMENTED();
   }
   status.dwLength = sizeof status;
   /* Byte counts are shifted right by 12 into 4096-byte pages. Example: 8,589,934,592 bytes gives
      2,097,152 pages. The older GlobalMemoryStatus is used when the extended call fails. */
   if (GlobalMemoryStatusEx(&status)) {
      *maxSize = (uint32_t)(status.ullTotalPhys >> 12);
      *currentSize = (uint32_t)(status.ullAvailPhys >> 12);
   } else {
      MEMORYSTATUS old;

      old.dwLength = sizeof old;
      GlobalMemoryStatus(&old);
      *maxSize = (uint32_t)(old.dwTotalPhys >> 12);
      *currentSize = (uint32_t)(old.dwAvailPhys >> 12);
   }
   *minSize = 0;
   return true;
}

char *
Hostinfo_HostName(void)
{
   typedef int (WINAPI *GetHostNameFn)(char *, int);
   typedef struct hostent *(WINAPI *GetHostByNameFn)(const char *);
   /* A fully qualified DNS name from the system is preferred; the winsock lookup runs only when
      this fails. */
   char *name = Win32U_GetComputerNameEx(ComputerNamePhysicalDnsFullyQualified);
   char buffer[1024];
   HMODULE winsock;
   GetHostNameFn getHostName;
   GetHostByNameFn getHostByName;

   if (name != NULL) {
      return name;
   }
   Warning("%s GetComputerNameEx failed: %d\n", "Hostinfo_HostName", (int)GetLastError());
   winsock = Win32U_LoadLibrary("ws2_32");
   if (winsock == NULL) {
      Warning("%s Failed to load ws2_32, will try wsock32.\n", "Hostinfo_HostName");
      winsock = Win32U_LoadLibrary("wsock32");
      if (winsock == NULL) {
         Warning("%s Failed to wsock32.\n", "Hostinfo_HostName");
         return NULL;
      }
   }
   getHostName = (GetHostNameFn)(void *)GetProcAddress(winsock, "gethostname");
   if (getHostName == NULL) {
      Warning("%s Failed to find gethostname.\n", "Hostinfo_HostName");
      FreeLibrary(winsock);
      return NULL;
   }
   if (getHostName(buffer, sizeof buffer) == -1) {
      Warning("%s gethostname failed.\n", "Hostinfo_HostName");
      FreeLibrary(winsock);
      return NULL;
   }
   /* Forces termination in case gethostname filled the whole buffer. */
   buffer[sizeof buffer - 1] = '\0';
   getHostByName = (GetHostByNameFn)(void *)GetProcAddress(winsock, "gethostbyname");
   if (getHostByName == NULL) {
      Warning("%s Failed to find gethostbyname.\n", "Hostinfo_HostName");
   } else {
      struct hostent *entry = getHostByName(buffer);

      /* The canonical name from gethostbyname replaces the short name only when it fits; otherwise
         the gethostname result is kept. */
      if (entry != NULL && entry->h_name != NULL && strlen(entry->h_name) < sizeof buffer) {
         strcpy(buffer, entry->h_name);
      } else {
         Warning("%s gethostbyname failed.\n", "Hostinfo_HostName");
      }
   }
   FreeLibrary(winsock);
   /* The name is converted into a newly allocated string in the default encoding before the
      library is released. */
   return Unicode_Alloc(buffer, STRING_ENCODING_DEFAULT);
}

const char *
Hostinfo_CachedHostName(void)
{
   char *name = Atomic_ReadPtr((void *const *)&cachedHostName);

   if (name == NULL) {
      char *fresh = Hostinfo_HostName();

      /* A failed lookup is not cached, so later calls try again. */
      if (fresh == NULL) {
         return NULL;
      }
      /* When two threads race, only the first copy is published; the loser frees its own and
         returns the published one. The returned pointer belongs to the cache and must not be
         freed. */
      name = Atomic_CompareExchangePtr((void **)&cachedHostName, NULL, fresh);
      if (name != NULL) {
         free(fresh);
      } else {
         name = fresh;
      }
   }
   return name;
}

char *
Hostinfo_CurrentUserName(void)
{
   wchar_t name[257];
   /* 257 wide characters is the buffer size in elements, as GetUserNameW expects. */
   DWORD size = 257;

   if (!GetUserNameW(name, &size)) {
      return NULL;
   }
   return Unicode_AllocWithLength(name, -1, STRING_ENCODING_UTF16_LE);
}

char *
Hostinfo_GetModulePath(uint32_t priv)
{
   /* Values 0 and 1 both return the path of the process executable; anything larger returns NULL. */
   if (priv > 1) {
      return NULL;
   }
   return Win32U_GetModuleFileName(NULL);
}

char *
Hostinfo_ModulePathOf(const void *address)
{
   HMODULE module;

   /* FROM_ADDRESS makes the second argument an address inside the module. UNCHANGED_REFCOUNT
      leaves the module's reference count alone, so no FreeLibrary is needed. */
   if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (const wchar_t *)address, &module)) {
      return NULL;
   }
   return Win32U_GetModuleFileName(module);
}

DWORD
Hostinfo_OpenProcessBits(void)
{
   static volatile LONG bits;

   /* Computed once. Before major version 6 the limited query right does not exist, so the full
      query right is used. If both version calls fail, major stays 5 and the full right is chosen. */
   if (bits == 0) {
      OSVERSIONINFOEXW version;
      DWORD major = 5;

      memset(&version, 0, sizeof version);
      version.dwOSVersionInfoSize = sizeof version;
      if (GetVersionExW((OSVERSIONINFOW *)&version)) {
         major = version.dwMajorVersion;
      } else {
         /* Retries with the smaller structure size that older systems accept. */
         version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
         if (GetVersionExW((OSVERSIONINFOW *)&version)) {
            major = version.dwMajorVersion;
         }
      }
      InterlockedExchange(&bits, major < 6 ? PROCESS_QUERY_INFORMATION
                                           : PROCESS_QUERY_LIMITED_INFORMATION);
      Log("%s: OpenProcess access bits are %x.\n", "Hostinfo_OpenProcessBits", (unsigned)bits);
   }
   return (DWORD)bits;
}

/* Returns 1 when the process exists, 0 when it was not found, and 2 when existence could not be
   determined. */
int
Hostinfo_QueryProcessExistence(uint32_t pid)
{
   /* OpenProcess can fail for a process that exists, for example when access is denied, so a
      failure falls through to a full process snapshot. */
   HANDLE process = OpenProcess(Hostinfo_OpenProcessBits(), FALSE, pid);
   HANDLE snapshot;
   PROCESSENTRY32W entry;
   int answer = 0;

   if (process != NULL) {
      CloseHandle(process);
      return 1;
   }
   snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
   if (snapshot == INVALID_HANDLE_VALUE) {
      Warning("%s: CreateToolhelp32Snapshot failed: %d\n", "Hostinfo_QueryProcessExistence",
              (int)GetLastError());
      return 2;
   }
   entry.dwSize = sizeof entry;
   if (!Process32FirstW(snapshot, &entry)) {
      Warning("%s: at least one process assertion failure: %d\n",
              "Hostinfo_QueryProcessExistence", (int)GetLastError());
      CloseHandle(snapshot);
      return 2;
   }
   do {
      if (entry.th32ProcessID == pid) {
         answer = 1;
         break;
      }
   } while (Process32NextW(snapshot, &entry));
   /* The scan normally ends with ERROR_NO_MORE_FILES; any other error is only logged, and the
      answer stays 0. */
   if (answer == 0 && GetLastError() != ERROR_NO_MORE_FILES) {
      Warning("%s: Process32Next failure: %d\n", "Hostinfo_QueryProcessExistence",
              (int)GetLastError());
   }
   CloseHandle(snapshot);
   return answer;
}

/* On this platform these calls do nothing or return a fixed answer: 0 from Hostinfo_Execute and
   false from each query. */
void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds) {}
void Hostinfo_Daemonize(void) {}
int Hostinfo_Execute(const char *path, char *const *args, bool wait) { return 0; }
bool Hostinfo_NestingSupported(void) { return false; }
bool Hostinfo_SynchronizedVTSCs(void) { return false; }
bool Hostinfo_TouchBackDoor(void) { return false; }
bool Hostinfo_TouchVirtualPC(void) { return false; }
bool Hostinfo_SupportsMandatoryLocks(void) { return false; }
