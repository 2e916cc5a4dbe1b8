/*
 * Facts about the machine and the process: the never-decreasing monotonic
 * clock, the wall clock, processors, memory, names and process existence,
 * and the machine identifier. Any thread may call any of these; state is
 * created on first use and kept for the life of the process. New strings
 * belong to the caller, who frees them with free.
 */
#ifndef LIB_MISC_HOSTINFO_H
#define LIB_MISC_HOSTINFO_H

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#include "lib/memory/byteBuffer.h"
#include "lib/misc/rateconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Nanoseconds since the clock was first read, never smaller than an earlier
 * answer on any thread and never 0. Ends the program through Panic when the
 * performance counter cannot be used.
 */
uint64_t Hostinfo_MonotonicNanos(void);
uint64_t Hostinfo_MonotonicMicros(void);
bool HostinfoPCInit(void);
bool Hostinfo_PerfCounterFrequency(uint64_t *frequency);
int64_t HostinfoGetInterruptTime(void);
int64_t HostinfoReadInterruptTime(void);
uint64_t HostinfoTickCount64(void);
int64_t HostinfoReadPerfCounter(void);
/*
 * The clock's step that never goes back: a value below *last repeats *last;
 * one more than threshold below it also moves params->add up so that later
 * readings continue from *last. Returns the value handed out.
 */
int64_t HostinfoClampMonotonic(int64_t value, int64_t *last, RateConvParams *params,
                               uint64_t threshold);
bool Hostinfo_WallClockMicros(int64_t *micros);
uint64_t Hostinfo_SystemIdleTime(void);

typedef enum {
   CPUID_VENDOR_UNKNOWN = 0,
   CPUID_VENDOR_INTEL = 2,
   CPUID_VENDOR_AMD = 3,
} CpuidVendor;

typedef struct CpuInfo {
   CpuidVendor vendor;
   uint32_t version;
   uint8_t family;
   uint8_t model;
   uint8_t stepping;
   uint8_t type;
   uint32_t features;
   uint32_t extFeatures;
} CpuInfo;

#pragma pack(push, 1)
typedef struct CpuidAllEntry {
   uint64_t processorMask;
   uint32_t eax;
   uint32_t ebx;
   uint32_t ecx;
   uint32_t edx;
} CpuidAllEntry;

typedef struct CpuidAllRecord {
   uint32_t leaf;
   uint32_t subleaf;
   uint32_t numEntries; /* in: capacity, out: entries filled */
   CpuidAllEntry entries[1];
} CpuidAllRecord;
#pragma pack(pop)

int32_t Hostinfo_CpuCount(void);
bool Hostinfo_IsMultiprocessor(void);
bool Hostinfo_LogicalProcessorCounts(uint32_t *logical, uint32_t *cores, uint32_t *packages);
/* A negative processor gives the highest speeds of all; either out may be NULL. */
bool Hostinfo_GetMhzOfProcessor(int32_t processor, uint32_t *currentMhz, uint32_t *maxMhz);
bool Hostinfo_MaxMhzOfProcessor(int32_t processor, uint32_t *maxMhz);
char *Hostinfo_GetCpuDescription(uint32_t processor);
bool Hostinfo_CpuInfo(CpuInfo *info);
bool Hostinfo_GetAllCpuid(CpuidAllRecord *record);
void HostinfoCpuidLeaf(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
uint32_t HostinfoCacheLeafEax(uint32_t subleaf);
void Hostinfo_CpuidLeavesText(const uint32_t *leaves, size_t count, ByteBuffer *buffer);
char *Hostinfo_CpuidSignature(void);
bool Hostinfo_MemoryInfoPages(uint32_t *minSize, uint32_t *maxSize, uint32_t *currentSize);
char *Hostinfo_HostName(void);
/* Owned by the module; never freed. */
const char *Hostinfo_CachedHostName(void);
char *Hostinfo_CurrentUserName(void);
char *Hostinfo_GetModulePath(uint32_t priv);
char *Hostinfo_ModulePathOf(const void *address);
DWORD Hostinfo_OpenProcessBits(void);
/* 1 it exists, 0 it does not, 2 it cannot be told. */
int Hostinfo_QueryProcessExistence(uint32_t pid);

/* Entry points with no work on Windows. */
void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds);
void Hostinfo_Daemonize(void);
int Hostinfo_Execute(const char *path, char *const *args, bool wait);
bool Hostinfo_NestingSupported(void);
bool Hostinfo_SynchronizedVTSCs(void);
bool Hostinfo_TouchBackDoor(void);
bool Hostinfo_TouchVirtualPC(void);
/* Whether the platform offers mandatory file locks: never on Windows. */
bool Hostinfo_SupportsMandatoryLocks(void);

/* Which Windows runs. */
uint32_t Hostinfo_VersionPart(uint32_t index);
bool Hostinfo_PlatformIsNT(void);
int Hostinfo_OSBitness(void);
bool Hostinfo_IsWow64(void);
uint32_t Hostinfo_ProductType(void);
/* 99999 when the names cannot be computed. */
uint32_t Hostinfo_OSType(void);
uint32_t Hostinfo_OSFamily(void);
/* New copies the caller frees; NULL when the names cannot be computed. */
char *Hostinfo_OSLongName(void);
char *Hostinfo_OSShortName(void);

#define HOSTINFO_OS_UNKNOWN 99999

/* What the OS names are computed from; filled from the system, or by tests. */
typedef struct HostinfoOSFacts {
   bool extended;               /* the extended version query answered */
   OSVERSIONINFOEXA version;
   int bitness;                 /* Hostinfo_OSBitness */
   uint32_t productType;        /* Hostinfo_ProductType */
   const char *productOptions;  /* ProductOptions\ProductType, NULL when unreadable */
   bool hotfixQ246009;
} HostinfoOSFacts;

typedef struct HostinfoOSNames {
   uint32_t type;
   uint32_t family;
   char shortName[128];
   char longName[512];
} HostinfoOSNames;

/* FALSE when the names cannot be told from the facts. */
bool HostinfoComputeOSNamesFrom(const HostinfoOSFacts *facts, HostinfoOSNames *names);

/* The machine identifier: a hash of the host name and the first real Ethernet address. */
void Hostinfo_MachineID(uint32_t *hostNameHash, uint64_t *hostHardwareID);
int ObtainHardwareID(uint64_t *hardwareID);
uint32_t HashDjb2(const char *text);
struct _IP_ADAPTER_INFO;
const struct _IP_ADAPTER_INFO *FindEthernetAdapter(const struct _IP_ADAPTER_INFO *adapters,
                                                   const char *pattern, bool wanted);

#ifdef __cplusplus
}
#endif

#endif
