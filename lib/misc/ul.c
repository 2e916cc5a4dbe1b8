/*
 * Shared machinery for every MXUser lock: a signature base chosen once per process, serial
 * numbers, default names, a fatal path that dumps the lock before panicking, the panic flag, and a
 * circular doubly-linked list of live locks. The list's own recursive lock is created on first
 * use. Creators list a lock only once it is fully set up, and destroyers unlist it.
 */
#include "lib/misc/ulInt.h"

#include <stdarg.h>
#include <stdlib.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/random.h"
#include "lib/string/str.h"

static volatile uint32_t signatureBase;
static volatile uint32_t serialCounter;
static MXRecLock *listLock;
static MXUserHeader *listHead;
static volatile uint32_t panicFlag;

uint32_t
MXUserGetSignature(uint32_t type)
{
   uint32_t base = Atomic_Read32(&signatureBase);

   /* Zero means "not chosen yet". Up to 26 crypto attempts come first, then the tick count, then
      1, so the stored base is never zero. */
   if (base == 0) {
      uint32_t fresh = 0;
      int attempt;

      for (attempt = 0; attempt < 26 && fresh == 0; attempt++) {
         if (!Random_Crypto(sizeof fresh, &fresh)) {
            fresh = 0;
         }
      }
      if (fresh == 0) {
         fresh = GetTickCount();
         if (fresh == 0) {
            fresh = 1;
         }
      }
      /* Only the first racing thread's value is installed, and re-reading gives every caller that
         same base. */
      Atomic_CompareExchange32(&signatureBase, 0, fresh);
      base = Atomic_Read32(&signatureBase);
   }
   /* The type fills the top four bits and the base the low 28; type 4 with base 0x9ABCDEF1 gives
      0x4ABCDEF1. */
   return (type << 28) | (base & 0x0FFFFFFF);
}

char *
MXUserDefaultName(const char *prefix, void *address)
{
   char *name = Str_SafeAllocFormat(NULL, "%s%p", prefix, address);

   return name;
}

uint32_t
MXUserAllocSerialNumber(void)
{
   return Atomic_FetchAndAdd32(&serialCounter, 1);
}

static MXRecLock *
mxuser_list_lock(void)
{
   MXRecLock *lock = Atomic_ReadPtr((void *const *)&listLock);

   if (lock == NULL) {
      MXRecLock *fresh = Mem_CallocOrPanic(1, sizeof *fresh);

      if (!MXRecLockInit(fresh)) {
         NOT_IMPLEMENTED();
      }
      /* Racing callers each build a lock; a non-NULL result means another thread installed its
         lock first, so this copy is torn down. */
      lock = Atomic_CompareExchangePtr((void **)&listLock, NULL, fresh);
      if (lock != NULL) {
         MXRecLockDestroy(fresh);
         free(fresh);
      } else {
         lock = fresh;
      }
   }
   return lock;
}

void
MXUserAddToList(MXUserHeader *header)
{
   MXRecLock *lock = mxuser_list_lock();

   MXRecLockAcquire(lock, NULL);
   if (listHead == NULL) {
      header->next = header;
      header->prev = header;
      listHead = header;
   } else {
      /* The tail is the head's predecessor on the circle. */
      header->next = listHead;
      header->prev = listHead->prev;
      listHead->prev->next = header;
      listHead->prev = header;
   }
   MXRecLockRelease(lock);
}

void
MXUserRemoveFromList(MXUserHeader *header)
{
   MXRecLock *lock = mxuser_list_lock();

   MXRecLockAcquire(lock, NULL);
   /* A NULL next marks a header that is not on the list, so removing it twice, or removing one
      never added, changes nothing. */
   if (header->next != NULL) {
      if (header->next == header) {
         listHead = NULL;
      } else {
         header->prev->next = header->next;
         header->next->prev = header->prev;
         if (listHead == header) {
            listHead = header->next;
         }
      }
      header->next = NULL;
      header->prev = NULL;
   }
   MXRecLockRelease(lock);
}

uint32_t
MXUserListLength(void)
{
   MXRecLock *lock = mxuser_list_lock();
   uint32_t count = 0;

   MXRecLockAcquire(lock, NULL);
   if (listHead != NULL) {
      MXUserHeader *header = listHead;

      do {
         count++;
         header = header->next;
      } while (header != listHead);
   }
   MXRecLockRelease(lock);
   return count;
}

bool
MXUserTryWalkList(void (*visit)(MXUserHeader *header, void *data), void *data)
{
   MXRecLock *lock = mxuser_list_lock();

   /* Try-acquire lets callers skip the walk instead of blocking; because the list lock is
      recursive, a thread that already holds it still succeeds. */
   if (!MXRecLockTryAcquire(lock)) {
      return false;
   }
   if (listHead != NULL) {
      MXUserHeader *header = listHead;

      do {
         visit(header, data);
         header = header->next;
      } while (header != listHead);
   }
   MXRecLockRelease(lock);
   return true;
}

void
MXUserFailWithDump(MXUserHeader *header, const char *fmt, ...)
{
   char message[1024];
   va_list args;

   if (header->dumpFunc != NULL) {
      header->dumpFunc(header);
   }
   va_start(args, fmt);
   /* The text is cut to fit 1024 bytes. Passing it through "%s" keeps its percent signs from being
      read as formats again. */
   Str_BoundedFormatV(message, sizeof message, fmt, args);
   va_end(args);
   Panic("%s", message);
}

uint32_t
MXUserStatsMode(void)
{
   return 0;
}

void
MXUser_NotePanic(void)
{
   __atomic_store_n(&panicFlag, 1, __ATOMIC_SEQ_CST);
}

bool
MXUser_IsInPanic(void)
{
   return Atomic_Read32(&panicFlag) != 0;
}
