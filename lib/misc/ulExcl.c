/*
 * Exclusive locks, each a common header followed by an MXRecLock, so a header pointer can be cast
 * back to its lock. Creation names, signs, numbers and lists the lock. Acquire, release and the
 * condVar calls go to the native recursive lock, so a thread that already owns the lock nests
 * another acquisition instead of blocking. Destroying a held lock dumps it and panics.
 */
#include "lib/misc/ulInt.h"

#include <stdlib.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"

struct MXUserExclLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
   void *acquireStats;
   void *heldStats;
};

/* This is installed as dumpFunc, so MXUserFailWithDump prints these fields before panicking. */
static void
MXUserDumpExclLock(MXUserHeader *header)
{
   MXUserExclLock *lock = (MXUserExclLock *)header;

   Warning("%s: Exclusive lock @ %p\n", "MXUserDumpExclLock", (void *)lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %u\n", header->serialNumber);
   Warning("\tcount %d\n", (int)lock->recursiveLock.count);
   Warning("\taddress of owner data %p\n", (void *)(uintptr_t)lock->recursiveLock.owner);
}

static MXUserExclLock *
mxuser_create_excl(const char *name, uint32_t rank, void *caller)
{
   MXUserExclLock *lock = Mem_CallocOrPanic(1, sizeof *lock);
   uint32_t statsMode;

   /* Without a name, the lock is called "X-" followed by the creating call's return address. */
   lock->header.name = name != NULL ? Mem_StrdupOrPanic(name) : MXUserDefaultName("X-", caller);
   /* On failure the name copy is freed too, and NULL comes back before anything is listed. */
   if (!MXRecLockInit(&lock->recursiveLock)) {
      free(lock->header.name);
      free(lock);
      return NULL;
   }
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_EXCL);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = MXUserDumpExclLock;
   statsMode = MXUserStatsMode();
   if (statsMode > 2) {
      Panic("%s: unknown stats mode: %d!\n", "MXUser_CreateExclLock", (int)statsMode);
   }
   if (statsMode != 0) {
      MXUser_ControlExclLock(lock, 2, statsMode == 2);
   }
   /* The lock is listed last, so list walkers see only fully set-up locks. */
   MXUserAddToList(&lock->header);
   return lock;
}

MXUserExclLock *
MXUser_CreateExclLock(const char *name, uint32_t rank)
{
   return mxuser_create_excl(name, rank, __builtin_return_address(0));
}

void
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   if (lock == NULL) {
      return;
   }
   /* A count above zero means some thread holds the lock; this path does not return. */
   if (MXRecLockCount(&lock->recursiveLock) > 0) {
      MXUserFailWithDump(&lock->header, "%s: Destroy of an acquired exclusive lock\n",
                         "MXUser_DestroyExclLock");
   }
   lock->header.signature = 0;
   MXRecLockDestroy(&lock->recursiveLock);
   MXUserRemoveFromList(&lock->header);
   free(lock->header.name);
   free(lock);
}

void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   MXRecLockAcquire(&lock->recursiveLock, NULL);
}

void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   MXRecLockRelease(&lock->recursiveLock);
}

bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   return MXRecLockTryAcquire(&lock->recursiveLock);
}

bool
MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock)
{
   /* The count is tested first because the owner field is MXUSER_OWNER_NONE whenever the count is
      zero. */
   return MXRecLockCount(&lock->recursiveLock) > 0 && MXRecLockIsOwner(&lock->recursiveLock);
}

MXUserExclLock *
MXUser_CreateExclLockOnce(MXUserExclLock **slot, const char *name, uint32_t rank)
{
   MXUserExclLock *lock = Atomic_ReadPtr((void *const *)slot);

   if (lock == NULL) {
      MXUserExclLock *fresh = mxuser_create_excl(name, rank, __builtin_return_address(0));

      /* If another thread filled the slot first, this lock is destroyed and the stored one is
         returned, so every caller gets the same lock. */
      lock = Atomic_CompareExchangePtr((void **)slot, NULL, fresh);
      if (lock != NULL) {
         MXUser_DestroyExclLock(fresh);
      } else {
         lock = fresh;
      }
   }
   return lock;
}

bool
MXUser_ControlExclLock(MXUserExclLock *lock, uint32_t command, ...)
{
   /* Every command is refused. */
   return false;
}

MXUserCondVar *
MXUser_CreateCondVarExclLock(MXUserExclLock *lock)
{
   return MXUser_CreateCondVar(&lock->header, &lock->recursiveLock);
}

void
MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, MXUSER_WAIT_INFINITE);
}

void
MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar, uint32_t msecWait)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, msecWait);
}

const char *
MXUser_GetExclLockName(const MXUserExclLock *lock)
{
   return lock->header.name;
}
