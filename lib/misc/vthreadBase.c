/*
 * Gives each thread a small numeric id and a name, kept in a lazily allocated thread-local slot. A
 * hash table maps each id to the host thread that owns it. An id whose owner has exited or been
 * released is reused before the counter hands out a new one. Hooks can replace how ids are
 * assigned and how per-thread data is freed. Attach and Release keep a count of live threads.
 */
#include "lib/misc/vthreadBase.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"

/* The key is allocated on first use; TLS_OUT_OF_INDEXES means none has been allocated yet. */
static volatile uint32_t tlsKey = TLS_OUT_OF_INDEXES;
static HashTable *idTable;
/* Next unused id; every id below it has an entry in the id table. */
static volatile uint32_t idCount;
static volatile uint32_t liveCount;
/* Nonzero while some thread is building a name through VThread_CurrentName. */
static volatile uint32_t nameGuard;
static volatile uint32_t multipleWritten;
static void (*assignIdHook)(void) = VThreadBase_AssignId;
static void (*freeBaseHook)(VThreadBaseData *) = VThreadBase_FreeBase;

uint32_t
VThreadBase_GetKey(void)
{
   uint32_t key = Atomic_Read32(&tlsKey);

   if (key == TLS_OUT_OF_INDEXES) {
      DWORD fresh = TlsAlloc();

      if (fresh == TLS_OUT_OF_INDEXES) {
         NOT_IMPLEMENTED();
      }
      /* Two threads may allocate at once. The loser of the compare-exchange frees its own index
         and uses the winner's. */
      key = Atomic_CompareExchange32(&tlsKey, TLS_OUT_OF_INDEXES, fresh);
      if (key != TLS_OUT_OF_INDEXES) {
         TlsFree(fresh);
      } else {
         key = fresh;
      }
   }
   return key;
}

HashTable *
VThreadBase_IdTable(void)
{
   return HashTable_CreateOnce(&idTable, 128, HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
}

uint32_t
VThreadBase_HostThreadId(void)
{
   return GetCurrentThreadId();
}

bool
VThreadBase_IsHostThreadAlive(uint32_t hostThreadId)
{
   HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, hostThreadId);
   DWORD exitCode;
   bool alive;

   if (thread == NULL) {
      return false;
   }
   /* A thread that cannot be opened counts as dead, so its id can be reused. */
   alive = GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
   CloseHandle(thread);
   return alive;
}

VThreadBaseData *
VThreadBase_GetBase(void)
{
   return TlsGetValue(VThreadBase_GetKey());
}

VThreadBaseData *
VThreadBase_GetBaseOrInit(void)
{
   VThreadBaseData *base = VThreadBase_GetBase();

   if (base == NULL) {
      /* The assign hook is expected to attach a base, so TLS is read again. It may still be NULL
         if the hook did not attach one. */
      assignIdHook();
      base = VThreadBase_GetBase();
   }
   return base;
}

bool
VThreadBase_Attach(VThreadBaseData *base)
{
   VThreadBaseData *old = VThreadBase_GetBase();

   /* An existing base is never overwritten; the call logs and returns false. */
   if (old != NULL) {
      Log("VThreadBase reinitialization, old: %d %s, new: %d %s.\n", (int)old->id, old->name,
          (int)base->id, base->name);
      return false;
   }
   if (!TlsSetValue(VThreadBase_GetKey(), base)) {
      NOT_IMPLEMENTED();
   }
   Atomic_Inc32(&liveCount);
   return true;
}

void
VThreadBase_AssignId(void)
{
   uintptr_t self = GetCurrentThreadId();
   HashTable *table = VThreadBase_IdTable();
   uint32_t count = Atomic_Read32(&idCount);
   VThreadBaseData *base;
   VThreadID id = VTHREAD_INVALID_ID;
   uint32_t candidate;

   for (candidate = 0; candidate < count; candidate++) {
      void *owner;

      if (!HashTable_Find(table, (const void *)(uintptr_t)candidate, &owner)) {
         continue;
      }
      /* A freed entry (NULL owner) or a dead owner's entry is claimed through ReplaceIfEqual, so
         two threads cannot take the same id. */
      if ((owner == NULL || !VThreadBase_IsHostThreadAlive((uint32_t)(uintptr_t)owner)) &&
          HashTable_ReplaceIfEqual(table, (const void *)(uintptr_t)candidate, owner,
                                   (void *)self)) {
         id = candidate;
         break;
      }
   }
   if (id == VTHREAD_INVALID_ID) {
      id = Atomic_FetchAndAdd32(&idCount, 1);
      if (id >= VTHREAD_INVALID_ID) {
         NOT_IMPLEMENTED();
      }
      if (!HashTable_Add(table, (const void *)(uintptr_t)id, (void *)self)) {
         NOT_IMPLEMENTED();
      }
   }
   base = Mem_CallocOrPanic(1, sizeof *base);
   base->id = id;
   Str_BoundedFormat(base->name, sizeof base->name, "vthread-%u", id);
   VThreadBase_Attach(base);
   /* Logged once per process, when a second live thread appears. */
   if (Atomic_Read32(&liveCount) >= 2 &&
       Atomic_CompareExchange32(&multipleWritten, 0, 1) == 0) {
      Log("VThreadBase detected multiple threads.\n");
   }
}

void
VThreadBase_FreeBase(VThreadBaseData *base)
{
   /* A NULL owner marks the id free for reuse by AssignId. */
   HashTable_ReplaceOrAdd(VThreadBase_IdTable(), (const void *)(uintptr_t)base->id, NULL);
   free(base);
}

void
VThreadBase_Release(VThreadBaseData *base)
{
   if (base == NULL) {
      return;
   }
   /* Without a free hook the base is not freed; only the live count drops. */
   if (freeBaseHook != NULL) {
      VThreadBaseData copy = *base;

      /* The hook may ask who it runs for; let it see the identity it frees. */
      if (!TlsSetValue(VThreadBase_GetKey(), &copy)) {
         NOT_IMPLEMENTED();
      }
      freeBaseHook(base);
      if (!TlsSetValue(VThreadBase_GetKey(), NULL)) {
         NOT_IMPLEMENTED();
      }
   }
   Atomic_Dec32(&liveCount);
}

void
VThreadBase_Detach(void)
{
   VThreadBaseData *base = VThreadBase_GetBase();

   if (!TlsSetValue(VThreadBase_GetKey(), NULL)) {
      NOT_IMPLEMENTED();
   }
   VThreadBase_Release(base);
}

void
VThreadBase_SetIdHooks(void (*assignId)(void), void (*freeBase)(VThreadBaseData *))
{
   assignIdHook = assignId;
   freeBaseHook = freeBase;
}

VThreadID
VThread_CurrentId(void)
{
   VThreadBaseData *base = VThreadBase_GetBaseOrInit();

   return base != NULL ? base->id : VTHREAD_INVALID_ID;
}

const char *
VThread_CurrentName(void)
{
   static __thread char hostName[48];
   VThreadBaseData *base = VThreadBase_GetBase();

   if (base != NULL) {
      return base->name;
   }
   /* Only one caller across the process runs the initialisation from here at a time. Others,
      including a nested call from inside it, fall back to the host-based name. */
   if (Atomic_FetchAndAdd32(&nameGuard, 1) == 0) {
      base = VThreadBase_GetBaseOrInit();
      Atomic_Dec32(&nameGuard);
      if (base != NULL) {
         return base->name;
      }
   } else {
      Atomic_Dec32(&nameGuard);
   }
   /* A per-thread buffer, so each thread's fallback name stays valid for that thread. */
   Str_BoundedFormat(hostName, sizeof hostName, "host-%I64u", (uint64_t)GetCurrentThreadId());
   return hostName;
}

void
VThreadBase_SetName(const char *name)
{
   VThreadBaseData *base = VThreadBase_GetBaseOrInit();
   size_t length = strlen(name);

   /* Longer names are cut to fit the name array, leaving room for the terminator. */
   if (length > sizeof base->name - 1) {
      length = sizeof base->name - 1;
   }
   memcpy(base->name, name, length);
   base->name[length] = '\0';
}
