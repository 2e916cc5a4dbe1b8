/*
 * Inside of the MXUser locks: the native recursive lock under every lock,
 * the common header and the process-wide list.
 */
#ifndef LIB_MISC_ULINT_H
#define LIB_MISC_ULINT_H

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#include "lib/misc/hostinfo.h"
#include "lib/misc/userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MXUSER_TYPE_EXCL 4
#define MXUSER_TYPE_REC 2
#define MXUSER_TYPE_CONDVAR 6
#define MXUSER_OWNER_NONE ((DWORD)-1)

struct MXRecLock {
   CRITICAL_SECTION cs;
   volatile uint32_t count;
   volatile DWORD owner;
};

struct MXUserHeader {
   uint32_t signature;
   char *name;
   uint32_t rank;
   uint32_t serialNumber;
   void (*dumpFunc)(MXUserHeader *header);
   void (*statsFunc)(MXUserHeader *header);
   MXUserHeader *prev;
   MXUserHeader *next;
};

static inline bool
MXRecLockInit(MXRecLock *lock)
{
   if (!InitializeCriticalSectionAndSpinCount(&lock->cs, 0x80000400)) {
      return false;
   }
   lock->count = 0;
   lock->owner = MXUSER_OWNER_NONE;
   return true;
}

static inline void
MXRecLockDestroy(MXRecLock *lock)
{
   DeleteCriticalSection(&lock->cs);
}

static inline bool
MXRecLockIsOwner(const MXRecLock *lock)
{
   return lock->owner == GetCurrentThreadId();
}

static inline uint32_t
MXRecLockCount(const MXRecLock *lock)
{
   return lock->count;
}

static inline void
MXRecLockIncCount(MXRecLock *lock, uint32_t n)
{
   if (lock->count == 0) {
      lock->owner = GetCurrentThreadId();
   }
   lock->count += n;
}

static inline void
MXRecLockDecCount(MXRecLock *lock, uint32_t n)
{
   lock->count -= n;
   if (lock->count == 0) {
      lock->owner = MXUSER_OWNER_NONE;
   }
}

/* *waitNs, when given, gets the time spent waiting (0 when none was needed). */
static inline void
MXRecLockAcquire(MXRecLock *lock, uint64_t *waitNs)
{
   if (lock->count > 0 && MXRecLockIsOwner(lock)) {
      lock->count++;
      if (waitNs != NULL) {
         *waitNs = 0;
      }
      return;
   }
   if (TryEnterCriticalSection(&lock->cs)) {
      if (waitNs != NULL) {
         *waitNs = 0;
      }
   } else if (waitNs != NULL) {
      uint64_t start = Hostinfo_MonotonicNanos();

      EnterCriticalSection(&lock->cs);
      *waitNs = Hostinfo_MonotonicNanos() - start;
   } else {
      EnterCriticalSection(&lock->cs);
   }
   MXRecLockIncCount(lock, 1);
}

static inline bool
MXRecLockTryAcquire(MXRecLock *lock)
{
   if (lock->count > 0 && MXRecLockIsOwner(lock)) {
      lock->count++;
      return true;
   }
   if (!TryEnterCriticalSection(&lock->cs)) {
      return false;
   }
   MXRecLockIncCount(lock, 1);
   return true;
}

static inline void
MXRecLockRelease(MXRecLock *lock)
{
   MXRecLockDecCount(lock, 1);
   if (lock->count == 0) {
      LeaveCriticalSection(&lock->cs);
   }
}

uint32_t MXUserGetSignature(uint32_t type);
char *MXUserDefaultName(const char *prefix, void *address);
void MXUserAddToList(MXUserHeader *header);
void MXUserRemoveFromList(MXUserHeader *header);
uint32_t MXUserAllocSerialNumber(void);
/* Dumps the lock, then ends the program through Panic with the message. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void MXUserFailWithDump(MXUserHeader *header, const char *fmt, ...);
void MXUserWaitCondVar(MXUserHeader *header, MXRecLock *lock, MXUserCondVar *condVar,
                       uint32_t msecWait);
/* The process's statistics mode; always 0 in this build. */
uint32_t MXUserStatsMode(void);
/* Visits every lock on the list, unless the list's lock is busy (FALSE then). */
bool MXUserTryWalkList(void (*visit)(MXUserHeader *header, void *data), void *data);

/* Statistics records of a lock; none exist while the statistics mode is 0. */
typedef struct MXUserBasicStats {
   char *typeName;
   uint64_t numSamples;
   uint64_t minTime;
   uint64_t maxTime;
   uint64_t timeSum;
   double timeSquaredSum;
} MXUserBasicStats;

#define MXUSER_HISTO_OWNERS 10

typedef struct MXUserHistoOwner {
   void *owner;
   uint64_t value;
} MXUserHistoOwner;

typedef struct MXUserHisto {
   char *typeName;
   uint64_t *binData;
   uint64_t totalSamples;
   uint64_t minValue;
   uint64_t maxValue;
   uint32_t numBins;
   MXUserHistoOwner ownerArray[MXUSER_HISTO_OWNERS];
} MXUserHisto;

typedef struct MXUserAcquisitionStats {
   uint64_t numAttempts;
   uint64_t numSuccesses;
   uint64_t numSuccessesContended;
   uint64_t successContentionTime;
   uint64_t totalContentionTime;
   MXUserBasicStats basicStats;
   MXUserHisto *histo;
} MXUserAcquisitionStats;

typedef struct MXUserHeldStats {
   MXUserBasicStats basicStats;
   MXUserHisto *histo;
} MXUserHeldStats;

void MXUserBasicStatsSetUp(MXUserBasicStats *stats, const char *typeName);
void MXUserBasicStatsSample(MXUserBasicStats *stats, uint64_t value);
void MXUserBasicStatsTearDown(MXUserBasicStats *stats);
/* The standard deviation of the samples, rounded (0 for fewer than two). */
uint64_t MXUserBasicStatsDeviation(const MXUserBasicStats *stats);
void MXUserDumpBasicStats(const MXUserBasicStats *stats, const MXUserHeader *header);

/* A histogram of 100 bins per decade from minValue up. */
MXUserHisto *MXUserHistoSetUp(const char *typeName, uint64_t minValue, uint32_t decades);
void MXUserHistoTearDown(MXUserHisto *histo);
void MXUserHistoSample(MXUserHisto *histo, uint64_t value, void *owner);
uint32_t MXUserHistoBin(const MXUserHisto *histo, uint64_t value);
void MXUserHistoDump(const MXUserHisto *histo, const MXUserHeader *header);
/* Creates the histogram in *slot unless one is there; one survives a race. */
void MXUserForceHisto(MXUserHisto **slot, const char *typeName, uint64_t minValue,
                      uint32_t decades);

void MXUserAcquisitionStatsSetUp(MXUserAcquisitionStats *stats);
void MXUserAcquisitionSample(MXUserAcquisitionStats *stats, bool wasAcquired,
                             bool wasContended, uint64_t elapsedTime);
void MXUserAcquisitionStatsTearDown(MXUserAcquisitionStats *stats);
void MXUserDumpAcquisitionStats(const MXUserAcquisitionStats *stats, const MXUserHeader *header);
double MXUserContentionRatio(const MXUserAcquisitionStats *stats);
/* The hot state by the contention threshold and hot mode; *doLog when it is to be logged. */
bool MXUserHotState(const MXUserAcquisitionStats *stats, double *contentionRatio, bool *doLog);

void MXUserHeldStatsSetUp(MXUserHeldStats *stats);
void MXUserHeldStatsTearDown(MXUserHeldStats *stats);

/* The statistics action shared by both lock kinds; either record may be NULL. */
void MXUserStatsAction(MXUserHeader *header, MXUserAcquisitionStats *acquireStats,
                       MXUserHeldStats *heldStats);
double MXUserSqrt(double value);
/* Tests only: the number of locks on the process-wide list. */
uint32_t MXUserListLength(void);

#ifdef __cplusplus
}
#endif

#endif
