/*
 * Reference-counted recursive locks. A lock is either native, over an MXRecLock and on the
 * process-wide list, or bound to an outside lock driven by four functions registered once. Each
 * operation holds a temporary reference while it works. MXUser_DestroyRecLock drops one reference
 * and frees the lock only at zero, so a lock shared through MXUser_IncRefRecLock needs one destroy
 * per reference.
 */
#include "lib/misc/ulInt.h"

#include <stdlib.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"

struct MXUserRecLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
   void *acquireStats;
   void *heldStats;
   volatile uint32_t refCount;
   void *vmmLock;
};

/* MXUser_SetExternalLockFuncs fills this once, and MXUser_BindExternalRecLock needs all four
   functions set. */
static struct {
   void *context1;
   void *context2;
   void (*acquire)(void *);
   void (*release)(void *);
   bool (*tryAcquire)(void *);
   bool (*isHeld)(void *);
} externalFuncs;

static void
MXUserDumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   Warning("%s: Recursive lock @ %p\n", "MXUserDumpRecLock", (void *)lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %u\n", header->serialNumber);
   Warning("\treference count %u\n", lock->refCount);
   /* A bound lock has no native state to print, so the outside lock's address is shown instead. */
   if (lock->vmmLock != NULL) {
      Warning("\tvmmLock %p\n", lock->vmmLock);
   } else {
      Warning("\tcount %d\n", (int)lock->recursiveLock.count);
      Warning("\taddress of owner data %p\n", (void *)(uintptr_t)lock->recursiveLock.owner);
   }
}

static MXUserRecLock *
MXUserCreateRecLock(const char *name, uint32_t rank, bool silent, void *caller)
{
   MXUserRecLock *lock = Mem_CallocOrPanic(1, sizeof *lock);
   uint32_t statsMode;

   lock->header.name = name != NULL ? Mem_StrdupOrPanic(name) : MXUserDefaultName("R-", caller);
   if (!MXRecLockInit(&lock->recursiveLock)) {
      free(lock->header.name);
      free(lock);
      return NULL;
   }
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = MXUserDumpRecLock;
   /* This is the creator's reference; the matching MXUser_DestroyRecLock frees the lock. */
   lock->refCount = 1;
   /* The silent variant never enables statistics. */
   statsMode = silent ? 0 : MXUserStatsMode();
   if (statsMode > 2) {
      Panic("%s: unknown stats mode: %d!\n", "MXUserCreateRecLock", (int)statsMode);
   }
   if (statsMode != 0) {
      MXUser_ControlRecLock(lock, 2, statsMode == 2);
   }
   MXUserAddToList(&lock->header);
   return lock;
}

MXUserRecLock *
MXUser_CreateRecLock(const char *name, uint32_t rank)
{
   return MXUserCreateRecLock(name, rank, false, __builtin_return_address(0));
}

MXUserRecLock *
MXUser_CreateRecLockSilent(const char *name, uint32_t rank)
{
   return MXUserCreateRecLock(name, rank, true, __builtin_return_address(0));
}

static void
MXUserCondDestroyRecLock(MXUserRecLock *lock)
{
   /* Bound locks never initialized the native lock or joined the list, so for them only the name
      and memory are freed. */
   if (lock->vmmLock == NULL) {
      if (MXRecLockCount(&lock->recursiveLock) > 0) {
         MXUserFailWithDump(&lock->header, "%s: Destroy of an acquired recursive lock\n",
                            "MXUserCondDestroyRecLock");
      }
      MXRecLockDestroy(&lock->recursiveLock);
      MXUserRemoveFromList(&lock->header);
   }
   lock->header.signature = 0;
   free(lock->header.name);
   free(lock);
}

void
MXUser_DestroyRecLock(MXUserRecLock *lock)
{
   if (lock == NULL) {
      return;
   }
   /* For example, after creation (1) and MXUser_IncRefRecLock (2), the first destroy leaves 1 and
      the second frees the lock. */
   if (__atomic_sub_fetch(&lock->refCount, 1, __ATOMIC_SEQ_CST) == 0) {
      MXUserCondDestroyRecLock(lock);
   }
}

static void
mxuser_hold(MXUserRecLock *lock)
{
   Atomic_Inc32(&lock->refCount);
}

static void
mxuser_unhold(MXUserRecLock *lock, const char *operation)
{
   /* The temporary reference should never be the last. Reaching zero here panics rather than
      freeing the lock under the caller. */
   if (__atomic_sub_fetch(&lock->refCount, 1, __ATOMIC_SEQ_CST) == 0) {
      Panic("%s: Zero reference count upon exit\n", operation);
   }
}

void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   mxuser_hold(lock);
   if (lock->vmmLock != NULL) {
      externalFuncs.acquire(lock->vmmLock);
   } else {
      MXRecLockAcquire(&lock->recursiveLock, NULL);
   }
   mxuser_unhold(lock, "MXUser_AcquireRecLock");
}

void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   mxuser_hold(lock);
   if (lock->vmmLock != NULL) {
      externalFuncs.release(lock->vmmLock);
   } else {
      MXRecLockRelease(&lock->recursiveLock);
   }
   /* The temporary reference is dropped through MXUser_DestroyRecLock rather than mxuser_unhold.
      So if every other reference went away during the release, the lock is freed here instead of
      causing a panic. */
   MXUser_DestroyRecLock(lock);
}

bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   bool acquired;

   mxuser_hold(lock);
   if (lock->vmmLock != NULL) {
      acquired = externalFuncs.tryAcquire(lock->vmmLock);
   } else {
      acquired = MXRecLockTryAcquire(&lock->recursiveLock);
   }
   mxuser_unhold(lock, "MXUser_TryAcquireRecLock");
   return acquired;
}

bool
MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock)
{
   bool held;

   mxuser_hold(lock);
   if (lock->vmmLock != NULL) {
      held = externalFuncs.isHeld(lock->vmmLock);
   } else {
      /* Holding means a nonzero count with this thread as owner. */
      held = MXRecLockCount(&lock->recursiveLock) > 0 && MXRecLockIsOwner(&lock->recursiveLock);
   }
   mxuser_unhold(lock, "MXUser_IsCurThreadHoldingRecLock");
   return held;
}

MXUserRecLock *
MXUser_CreateRecLockOnce(MXUserRecLock **slot, const char *name, uint32_t rank)
{
   MXUserRecLock *lock = Atomic_ReadPtr((void *const *)slot);

   if (lock == NULL) {
      MXUserRecLock *fresh = MXUserCreateRecLock(name, rank, false, __builtin_return_address(0));

      /* Losing the race destroys the new lock, whose only reference drops from 1 to 0, and returns
         the one already stored. */
      lock = Atomic_CompareExchangePtr((void **)slot, NULL, fresh);
      if (lock != NULL) {
         MXUser_DestroyRecLock(fresh);
      } else {
         lock = fresh;
      }
   }
   return lock;
}

bool
MXUser_ControlRecLock(MXUserRecLock *lock, uint32_t command, ...)
{
   /* Every command is refused. */
   return false;
}

MXUserCondVar *
MXUser_CreateCondVarRecLock(MXUserRecLock *lock)
{
   MXUserCondVar *condVar;

   mxuser_hold(lock);
   /* The condVar is tied to the native recursive lock, the same lock that later waits pass to
      MXUserWaitCondVar. */
   condVar = MXUser_CreateCondVar(&lock->header, &lock->recursiveLock);
   mxuser_unhold(lock, "MXUser_CreateCondVarRecLock");
   return condVar;
}

void
MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar)
{
   mxuser_hold(lock);
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, MXUSER_WAIT_INFINITE);
   mxuser_unhold(lock, "MXUser_WaitCondVarRecLock");
}

void
MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar, uint32_t msecWait)
{
   mxuser_hold(lock);
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, msecWait);
   mxuser_unhold(lock, "MXUser_TimedWaitCondVarRecLock");
}

void
MXUser_DumpRecLock(MXUserRecLock *lock)
{
   mxuser_hold(lock);
   MXUserDumpRecLock(&lock->header);
   mxuser_unhold(lock, "MXUser_DumpRecLock");
}

void *
MXUser_GetRecLockExternal(const MXUserRecLock *lock)
{
   /* This is NULL for a native lock. */
   return lock->vmmLock;
}

uint32_t
MXUser_GetRecLockRank(const MXUserRecLock *lock)
{
   return lock->header.rank;
}

const char *
MXUser_GetRecLockName(const MXUserRecLock *lock)
{
   return lock->header.name;
}

void
MXUser_IncRefRecLock(MXUserRecLock *lock)
{
   Atomic_Inc32(&lock->refCount);
}

MXUserRecLock *
MXUser_BindExternalRecLock(void *externalLock, uint32_t rank)
{
   MXUserRecLock *lock;

   /* Binding needs all four outside functions; without them, NULL is returned. */
   if (externalFuncs.acquire == NULL || externalFuncs.release == NULL ||
       externalFuncs.tryAcquire == NULL || externalFuncs.isHeld == NULL) {
      return NULL;
   }
   lock = Mem_CallocOrPanic(1, sizeof *lock);
   /* The lock is named "MX_" followed by the outside lock's address. No native lock is initialized
      and the lock is not listed. */
   lock->header.name = MXUserDefaultName("MX_", externalLock);
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->refCount = 1;
   lock->vmmLock = externalLock;
   return lock;
}

void
MXUser_SetExternalLockFuncs(void *context1, void *context2, void (*acquire)(void *),
                            void (*release)(void *), bool (*tryAcquire)(void *),
                            bool (*isHeld)(void *))
{
   /* The first registration that sets any function wins, and later calls are ignored. A
      registration with all functions NULL leaves the slot open. */
   if (externalFuncs.acquire != NULL || externalFuncs.release != NULL ||
       externalFuncs.tryAcquire != NULL || externalFuncs.isHeld != NULL) {
      return;
   }
   externalFuncs.context1 = context1;
   externalFuncs.context2 = context2;
   externalFuncs.acquire = acquire;
   externalFuncs.release = release;
   externalFuncs.tryAcquire = tryAcquire;
   externalFuncs.isHeld = isHeld;
}
