/*
 * Condition variables tied to one MXRecLock. When kernel32 exports all four condition-variable
 * functions and the fallback is not forced, each object wraps a native CONDITION_VARIABLE.
 * Otherwise it uses a private critical section, a manual-reset event and two counts. Waiting hands
 * over the owning lock's whole recursive depth and takes it back after waking. A reference count
 * makes destroying a condVar that a thread is waiting on fatal.
 */
#include "lib/misc/ulInt.h"

#include <stdlib.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"

typedef VOID (WINAPI *InitCondVarFn)(PCONDITION_VARIABLE);
typedef BOOL (WINAPI *SleepCondVarFn)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD);
typedef VOID (WINAPI *WakeCondVarFn)(PCONDITION_VARIABLE);

struct MXUserCondVar {
   uint32_t signature;
   MXUserHeader *header;
   MXRecLock *ownerLock;
   volatile uint32_t referenceCount;
   bool useKernel;
   CONDITION_VARIABLE condObject;
   struct {
      CRITICAL_SECTION condVarLock;
      HANDLE signalEvent;
      /* numForRelease counts waiters let through by a signal or broadcast that have not yet left.
         Signals keep it at most numWaiters. */
      uint32_t numWaiters;
      uint32_t numForRelease;
   } fallback;
};

static struct {
   volatile LONG lookedUp;
   InitCondVarFn init;
   SleepCondVarFn sleep;
   WakeCondVarFn wakeAll;
   WakeCondVarFn wakeOne;
} kernelCondVar;

static volatile LONG forceFallback;

/* The flag is read only in MXUser_CreateCondVar, so it affects only condVars created afterwards. */
void
MXUser_ForceCondVarFallback(bool force)
{
   InterlockedExchange(&forceFallback, force ? 1 : 0);
}

static bool
mxuser_kernel_condvars(void)
{
   if (!kernelCondVar.lookedUp) {
      HMODULE kernel = GetModuleHandleW(L"kernel32.dll");

      if (kernel != NULL) {
         kernelCondVar.init =
            (InitCondVarFn)(void *)GetProcAddress(kernel, "InitializeConditionVariable");
         kernelCondVar.sleep =
            (SleepCondVarFn)(void *)GetProcAddress(kernel, "SleepConditionVariableCS");
         kernelCondVar.wakeAll =
            (WakeCondVarFn)(void *)GetProcAddress(kernel, "WakeAllConditionVariable");
         kernelCondVar.wakeOne =
            (WakeCondVarFn)(void *)GetProcAddress(kernel, "WakeConditionVariable");
      }
      /* lookedUp is set after the pointers are stored, so threads racing through the first call
         all store the same lookups. */
      InterlockedExchange(&kernelCondVar.lookedUp, 1);
   }
   /* If any one function is missing, every condVar uses the fallback. */
   return kernelCondVar.init != NULL && kernelCondVar.sleep != NULL &&
          kernelCondVar.wakeAll != NULL && kernelCondVar.wakeOne != NULL;
}

MXUserCondVar *
MXUser_CreateCondVar(MXUserHeader *header, MXRecLock *lock)
{
   MXUserCondVar *condVar = Mem_CallocOrPanic(1, sizeof *condVar);

   if (mxuser_kernel_condvars() && !forceFallback) {
      condVar->useKernel = true;
      kernelCondVar.init(&condVar->condObject);
   } else {
      if (!InitializeCriticalSectionAndSpinCount(&condVar->fallback.condVarLock, 0x80000400)) {
         free(condVar);
         return NULL;
      }
      /* Manual reset, initially unsignaled: once set, the event stays set until the last released
         waiter resets it. That lets one SetEvent release several waiters. */
      condVar->fallback.signalEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
      if (condVar->fallback.signalEvent == NULL) {
         DeleteCriticalSection(&condVar->fallback.condVarLock);
         free(condVar);
         return NULL;
      }
   }
   condVar->signature = MXUserGetSignature(MXUSER_TYPE_CONDVAR);
   condVar->header = header;
   condVar->ownerLock = lock;
   return condVar;
}

static void
MXUserWaitInternal(MXRecLock *lock, MXUserCondVar *condVar, uint32_t msecWait)
{
   /* The critical section was entered once however deep the recursion goes. With count 3,
      DecCount(3) clears the owner, and IncCount(3) after waking makes this thread owner at depth 3
      again. */
   uint32_t count = MXRecLockCount(lock);
   DWORD error = 0;

   if (condVar->useKernel) {
      /* The kernel leaves the critical section once; hand over every acquisition. */
      MXRecLockDecCount(lock, count);
      kernelCondVar.sleep(&condVar->condObject, &lock->cs,
                          msecWait == MXUSER_WAIT_INFINITE ? INFINITE : msecWait);
      MXRecLockIncCount(lock, count);
      return;
   }

   EnterCriticalSection(&condVar->fallback.condVarLock);
   /* The waiter is registered before the user lock is released, so a thread that takes the lock
      and signals afterwards counts it. */
   condVar->fallback.numWaiters++;
   LeaveCriticalSection(&condVar->fallback.condVarLock);

   MXRecLockDecCount(lock, count);
   LeaveCriticalSection(&lock->cs);

   for (;;) {
      DWORD result = WaitForSingleObject(condVar->fallback.signalEvent,
                                         msecWait == MXUSER_WAIT_INFINITE ? INFINITE : msecWait);
      bool done = false;

      EnterCriticalSection(&condVar->fallback.condVarLock);
      /* A timeout ends a timed wait quietly. On an infinite wait it is recorded as an error and
         panics once the lock is retaken. */
      if (result == WAIT_TIMEOUT) {
         condVar->fallback.numWaiters--;
         if (msecWait == MXUSER_WAIT_INFINITE) {
            error = ERROR_CALL_NOT_IMPLEMENTED;
         }
         done = true;
      } else if (result != WAIT_OBJECT_0) {
         condVar->fallback.numWaiters--;
         error = result == WAIT_ABANDONED ? WAIT_ABANDONED : GetLastError();
         done = true;
      } else if (condVar->fallback.numForRelease > 0) {
         condVar->fallback.numWaiters--;
         if (--condVar->fallback.numForRelease == 0) {
            ResetEvent(condVar->fallback.signalEvent);
         }
         done = true;
      }
      LeaveCriticalSection(&condVar->fallback.condVarLock);
      if (done) {
         break;
      }
   }

   EnterCriticalSection(&lock->cs);
   MXRecLockIncCount(lock, count);
   if (error != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s)\n", "MXUserWaitInternal", (int)error,
            (void *)condVar, condVar->header->name);
   }
}

void
MXUserWaitCondVar(MXUserHeader *header, MXRecLock *lock, MXUserCondVar *condVar,
                  uint32_t msecWait)
{
   /* A condVar works only with the lock it was created for. */
   if (condVar->ownerLock != lock) {
      Panic("%s: invalid use of lock %s with condVar (0x%p; %s)\n", "MXUserWaitCondVar",
            header->name, (void *)condVar, condVar->header->name);
   }
   /* This counts threads inside the wait, so destroy can refuse an active condVar. */
   Atomic_Inc32(&condVar->referenceCount);
   MXUserWaitInternal(lock, condVar, msecWait);
   Atomic_Dec32(&condVar->referenceCount);
}

void
MXUser_SignalCondVar(MXUserCondVar *condVar)
{
   if (condVar->useKernel) {
      kernelCondVar.wakeOne(&condVar->condObject);
      return;
   }
   EnterCriticalSection(&condVar->fallback.condVarLock);
   /* With no unreleased waiter, a signal does nothing and is not kept for later waiters. */
   if (condVar->fallback.numForRelease < condVar->fallback.numWaiters) {
      SetEvent(condVar->fallback.signalEvent);
      condVar->fallback.numForRelease++;
   }
   LeaveCriticalSection(&condVar->fallback.condVarLock);
}

void
MXUser_BroadcastCondVar(MXUserCondVar *condVar)
{
   if (condVar->useKernel) {
      kernelCondVar.wakeAll(&condVar->condObject);
      return;
   }
   EnterCriticalSection(&condVar->fallback.condVarLock);
   if (condVar->fallback.numForRelease < condVar->fallback.numWaiters) {
      SetEvent(condVar->fallback.signalEvent);
      /* Every current waiter is released. With 3 waiters and 1 already released, numForRelease
         becomes 3, and the third to leave resets the event. */
      condVar->fallback.numForRelease = condVar->fallback.numWaiters;
   }
   LeaveCriticalSection(&condVar->fallback.condVarLock);
}

void
MXUser_DestroyCondVar(MXUserCondVar *condVar)
{
   if (condVar == NULL) {
      return;
   }
   if (Atomic_Read32(&condVar->referenceCount) != 0) {
      Panic("%s: Attempted destroy on active condVar (0x%p; %s)\n", "MXUser_DestroyCondVar",
            (void *)condVar, condVar->header->name);
   }
   condVar->signature = 0;
   /* Only the fallback owns a critical section and an event; native condition variables need no
      cleanup. */
   if (!condVar->useKernel) {
      DeleteCriticalSection(&condVar->fallback.condVarLock);
      CloseHandle(condVar->fallback.signalEvent);
   }
   free(condVar);
}
