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
/* Tests only: the number of locks on the process-wide list. */
uint32_t MXUserListLength(void);

#ifdef __cplusplus
}
#endif

#endif
