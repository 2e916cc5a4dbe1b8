/*
 * Runs a Windows poll loop that calls registered callbacks of three kinds: timers kept sorted by
 * due time, device entries that watch a kernel handle or a socket, and main-loop entries run on
 * every round. All shared state sits in pollState and is guarded by one exclusive lock, which the
 * add, remove, loop and slot functions take and which is dropped around each user callback and
 * around the blocking wait, so queues can change whenever it is let go. Entries are reference
 * counted and recycled through a free list. Firings that could not run wait on a pending list.
 * Duplicated handles are closed only once no thread is waiting. PollDefault_SetOptions must come
 * before PollDefaultInit for its runner to take effect.
 */
#include "lib/pollDefault/pollDefaultInt.h"

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/vthreadBase.h"
#include "lib/misc/win32u.h"

/* Stored in holder whenever the lock is free. */
#define POLL_HOLDER_NONE ((uint32_t)-1)
/* Extra microseconds that rounding a wait up to whole milliseconds may add before poll_main_wait
   switches to the waitable timer. */
#define POLL_ROUNDING_SLACK_US 200

/* Allocated by PollDefaultInit and freed and cleared by PollDefaultExit; the queue, slot and list
   code below touches it only while holding pollState->lock. */
PollState *pollState;

/* With these defaults no runner is set, so callbacks are called directly. */
static PollDefaultOptions pollOptions = { 0, (uint32_t)-1, NULL, NULL };

static int32_t poll_add(const PollClassMask *mask, int flags, PollerFunction f,
                        void *clientData, PollEventType type, intptr_t info,
                        MXUserRecLock *lock, PollEntry **added);

void
PollDefault_SetOptions(const PollDefaultOptions *options)
{
   /* Copied without taking the lock. Init reads runner and runnerData once, while uiThreadId is
      read on every message wake-up, so a later call changes only the latter. */
   pollOptions = *options;
}

void
PollDefaultLock(void)
{
   MXUser_AcquireExclLock(pollState->lock);
   /* Set after acquiring and cleared in PollDefaultUnlock before releasing, so holder names a
      thread only while that thread owns the lock. */
   pollState->holder = VThread_CurrentId();
}

void
PollDefaultUnlock(void)
{
   pollState->holder = POLL_HOLDER_NONE;
   MXUser_ReleaseExclLock(pollState->lock);
}

static int64_t
poll_now(void)
{
   /* Microseconds; every due time, period and wait length in this file uses this unit. */
   return (int64_t)(Hostinfo_MonotonicNanos() / 1000);
}

static PollEntry *
poll_entry_get(void)
{
   PollEntry *entry = pollState->freeEntries;

   if (entry != NULL) {
      pollState->freeEntries = entry->next;
      /* Zeroed so that no field of an earlier use, such as dead, onQueue, dupHandle, walk or
         busyCount, carries over into the new entry. */
      memset(entry, 0, sizeof *entry);
   } else {
      entry = Mem_CallocOrPanic(1, sizeof *entry);
   }
   /* This first reference is the one the queue the caller puts the entry on will own. */
   entry->refCount = 1;
   return entry;
}

void
PollDefaultEntryRef(PollEntry *entry)
{
   /* Plain integer update, so callers must hold the state lock. */
   entry->refCount++;
}

void
PollDefaultEntryUnref(PollEntry *entry)
{
   if (entry->refCount == 0) {
      NOT_REACHED();
   }
   /* At zero the entry is pushed on the free list, not freed; only PollDefaultReset releases its
      memory, and the next poll_entry_get may hand it out again. */
   if (--entry->refCount == 0) {
      entry->next = pollState->freeEntries;
      pollState->freeEntries = entry;
   }
}

PollFiring *
PollDefaultFiringGet(PollEntry *entry)
{
   /* Firing nodes are recycled the same way; the reference taken below keeps the entry valid while
      the node sits on the pending list, even after the entry has left its queue. */
   PollFiring *node = pollState->freeFirings;

   if (node != NULL) {
      pollState->freeFirings = node->next;
   } else {
      node = Mem_AllocOrPanic(sizeof *node);
   }
   node->entry = entry;
   node->next = NULL;
   PollDefaultEntryRef(entry);
   return node;
}

void
PollDefaultFiringPut(PollFiring *node)
{
   PollDefaultEntryUnref(node->entry);
   node->entry = NULL;
   node->next = pollState->freeFirings;
   pollState->freeFirings = node;
}

static void
poll_defer_close(HANDLE handle)
{
   /* Capacity grows 16, 32, 64 and so on. The handles stay open until poll_main_wait finds no
      waiters, because another thread's wait array may still hold the value. */
   if (pollState->deferredCount == pollState->deferredCapacity) {
      uint32_t capacity = pollState->deferredCapacity == 0 ? 16 : 2 * pollState->deferredCapacity;

      pollState->deferredClose = Mem_ReallocOrPanic(pollState->deferredClose,
                                                    capacity * sizeof(HANDLE));
      pollState->deferredCapacity = capacity;
   }
   pollState->deferredClose[pollState->deferredCount++] = handle;
}

static void
poll_close_deferred(void)
{
   uint32_t i;

   for (i = 0; i < pollState->deferredCount; i++) {
      CloseHandle(pollState->deferredClose[i]);
   }
   pollState->deferredCount = 0;
}

static void
poll_wake(void)
{
   /* Signals only when some thread is inside the wait; wakeSet keeps the manual-reset event from
      being set again and again, and the last waiter to return resets it. */
   if (pollState->waiters != 0 && !pollState->wakeSet) {
      SetEvent(pollState->wakeEvent);
      pollState->wakeSet = true;
   }
}

static void
poll_timer_insert(PollEntry *entry)
{
   PollEntry **link = &pollState->queue[POLL_REALTIME];

   /* Ascending by due; the strict comparison puts a new timer after existing ones with the same
      due, so equal dues fire in insertion order. The realtime queue is used whatever entry->type
      says. */
   while (*link != NULL && (*link)->due < entry->due) {
      link = &(*link)->next;
   }
   entry->next = *link;
   *link = entry;
}

static void
poll_unlink(PollEntry *entry)
{
   PollEntry **link = &pollState->queue[entry->type];

   /* Linear search of the entry's own queue; when the entry is not on it, only next and onQueue
      are cleared. */
   while (*link != NULL && *link != entry) {
      link = &(*link)->next;
   }
   if (*link == entry) {
      *link = entry->next;
   }
   entry->next = NULL;
   entry->onQueue = false;
}

static void
poll_class_remove_slot(uint32_t pollClass, uint32_t slot)
{
   PollClassHandles *handles = &pollState->classes[pollClass];
   PollEntry *entry = handles->slots[slot].entry;

   /* Shifts the later slots down to keep the array dense: with count 4, removing slot 1 moves
      slots 2 and 3 to 1 and 2 and zeroes slot 3. */
   memmove(&handles->slots[slot], &handles->slots[slot + 1],
           (handles->count - slot - 1) * sizeof handles->slots[0]);
   memset(&handles->slots[handles->count - 1], 0, sizeof handles->slots[0]);
   handles->count--;
   pollState->handlesChanged = true;
   /* Drops the reference this slot held; handlesChanged marks wait arrays copied earlier as out of
      date. */
   PollDefaultEntryUnref(entry);
}

static void
poll_handle_unregister(PollEntry *entry, uint32_t upToClass)
{
   uint32_t pollClass;

   /* upToClass limits the undo, so a registration that failed at class k removes only what classes
      below k added. */
   for (pollClass = 0; pollClass < upToClass; pollClass++) {
      PollClassHandles *handles = &pollState->classes[pollClass];
      uint32_t slot;

      if (!PollClassMask_Test(&entry->classSet, pollClass)) {
         continue;
      }
      for (slot = 0; slot < handles->count; slot++) {
         if (handles->slots[slot].entry == entry) {
            poll_class_remove_slot(pollClass, slot);
            /* At most one slot per class can hold the entry, since registration refuses
               duplicates. */
            break;
         }
      }
   }
}

void
PollDefaultDequeue(PollEntry *entry)
{
   poll_unlink(entry);
   /* Unlinking is followed by undoing the device registration: sockets class by class through the
      socket side, handles by deferring the close of the duplicate and removing its slot in every
      class. */
   if (entry->type == POLL_DEVICE) {
      if (entry->flags & POLL_CB_SOCKET) {
         uint32_t pollClass;

         for (pollClass = 0; pollClass < POLL_NUM_CLASSES; pollClass++) {
            if (PollClassMask_Test(&entry->classSet, pollClass)) {
               PollSocketDrop(entry, pollClass);
            }
         }
      } else {
         if (entry->dupHandle != NULL) {
            poll_defer_close(entry->dupHandle);
         }
         poll_handle_unregister(entry, POLL_NUM_CLASSES);
         entry->dupHandle = NULL;
      }
   }
   /* Drops the queue's reference; slot references go in poll_class_remove_slot. */
   PollDefaultEntryUnref(entry);
}

static int32_t
poll_handle_register(PollEntry *entry)
{
   HANDLE process = GetCurrentProcess();
   uint32_t pollClass;

   /* The wait uses a duplicate owned here, shared by the entry's slots in all its classes; on
      failure dupHandle is reset so callers do not close an undefined value. */
   if (!DuplicateHandle(process, (HANDLE)entry->info, process, &entry->dupHandle, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      entry->dupHandle = NULL;
      return POLL_ADD_REFUSED;
   }
   for (pollClass = 0; pollClass < POLL_NUM_CLASSES; pollClass++) {
      PollClassHandles *handles = &pollState->classes[pollClass];
      PollSlot *slot;
      uint32_t i;
      int32_t failure = POLL_ADD_OK;

      if (!PollClassMask_Test(&entry->classSet, pollClass)) {
         continue;
      }
      /* A full class gives POLL_ADD_FULL and an original handle already registered in the class
         gives POLL_ADD_REFUSED; either way classes already filled are undone and poll_add closes
         the duplicate. */
      if (handles->count >= POLL_MAX_HANDLES) {
         Warning("%s:%d reached array limit\n", HostHooks_SourceFile(__FILE__), __LINE__);
         failure = POLL_ADD_FULL;
      }
      for (i = 0; failure == POLL_ADD_OK && i < handles->count; i++) {
         if (handles->slots[i].registered == (HANDLE)entry->info) {
            Warning("Attempt to insert duplicate callback for a windows event!\n");
            failure = POLL_ADD_REFUSED;
         }
      }
      if (failure != POLL_ADD_OK) {
         poll_handle_unregister(entry, pollClass);
         return failure;
      }
      /* Each slot takes its own reference to the entry, so an entry in two classes holds two slot
         references besides the queue's. */
      slot = &handles->slots[handles->count++];
      slot->entry = entry;
      slot->dupHandle = entry->dupHandle;
      slot->registered = (HANDLE)entry->info;
      slot->useCount++;
      PollDefaultEntryRef(entry);
   }
   return POLL_ADD_OK;
}

static void
poll_socket_unregister(PollEntry *entry, uint32_t upToClass)
{
   uint32_t pollClass;

   for (pollClass = 0; pollClass < upToClass; pollClass++) {
      if (PollClassMask_Test(&entry->classSet, pollClass)) {
         PollSocketDrop(entry, pollClass);
      }
   }
}

static int32_t
poll_socket_register_all(PollEntry *entry)
{
   uint32_t pollClass;

   for (pollClass = 0; pollClass < POLL_NUM_CLASSES; pollClass++) {
      int32_t result;

      if (!PollClassMask_Test(&entry->classSet, pollClass)) {
         continue;
      }
      /* All or nothing: a refusal in one class drops the registrations made in lower classes
         before returning. */
      result = PollSocketRegister(entry, pollClass);
      if (result != POLL_ADD_OK) {
         /* A socket nobody watches would never fire: register nothing and say so. */
         poll_socket_unregister(entry, pollClass);
         return result;
      }
   }
   return POLL_ADD_OK;
}

static int32_t
poll_add(const PollClassMask *mask, int flags, PollerFunction f, void *clientData,
         PollEventType type, intptr_t info, MXUserRecLock *lock, PollEntry **added)
{
   PollClassMask zero = PollClassMask_Single(0);
   PollEntry *entry;

   if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
      return POLL_ADD_REFUSED;
   }
   /* Timers are accepted only with the single class-0 mask and a non-negative delay. */
   if (type == POLL_REALTIME && (!PollClassMask_Equal(mask, &zero) || info < 0)) {
      return POLL_ADD_REFUSED;
   }
   entry = poll_entry_get();
   entry->f = f;
   entry->clientData = clientData;
   entry->classSet = *mask;
   entry->flags = flags;
   entry->lock = lock;
   entry->type = type;

   switch (type) {
   case POLL_REALTIME:
      /* info keeps the period only for periodic timers. For example, now 5,000,000 with info
         20,000 gives due 5,020,000. */
      entry->info = (flags & POLL_CB_PERIODIC) ? info : 0;
      entry->due = info + poll_now();
      poll_timer_insert(entry);
      entry->onQueue = true;
      /* Only a new earliest timer can make a running wait too long, so only then is a waiter
         woken. */
      if (pollState->queue[POLL_REALTIME] == entry) {
         poll_wake();
      }
      break;
   case POLL_DEVICE: {
      int32_t result;

      entry->info = info;
      if (flags & POLL_CB_SOCKET) {
         result = poll_socket_register_all(entry);
      } else {
         result = poll_handle_register(entry);
      }
      /* The duplicate is closed at once since no wait has seen it yet, and the entry goes back to
         the free list; *added is left untouched. */
      if (result != POLL_ADD_OK) {
         if (entry->dupHandle != NULL) {
            CloseHandle(entry->dupHandle);
            entry->dupHandle = NULL;
         }
         PollDefaultEntryUnref(entry);
         return result;
      }
      /* Only kernel handles occupy slots, so only they mark the slot arrays changed. */
      if (!(flags & POLL_CB_SOCKET)) {
         pollState->handlesChanged = true;
      }
      entry->next = pollState->queue[POLL_DEVICE];
      pollState->queue[POLL_DEVICE] = entry;
      entry->onQueue = true;
      poll_wake();
      break;
   }
   default:
      /* Main-loop entries carry no info; pushing at the head makes the newest run first in
         poll_fire_main_loop. */
      entry->info = -1;
      entry->next = pollState->queue[POLL_MAIN_LOOP];
      pollState->queue[POLL_MAIN_LOOP] = entry;
      entry->onQueue = true;
      break;
   }
   if (added != NULL) {
      *added = entry;
   }
   return POLL_ADD_OK;
}

static int32_t
PollDefaultCallbackAdd(const PollClassMask *mask, int flags, PollerFunction f, void *clientData,
                       PollEventType type, intptr_t info, MXUserRecLock *lock)
{
   int32_t result;

   PollDefaultLock();
   result = poll_add(mask, flags, f, clientData, type, info, lock, NULL);
   PollDefaultUnlock();
   return result;
}

static bool
poll_remove(const PollClassMask *mask, int flags, PollerFunction f, void *clientData,
            PollEventType type, bool anyData, void **removedData)
{
   PollEntry *entry;

   if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
      return false;
   }
   PollDefaultLock();
   /* Device and main-loop queues push at the head, so there the most recently added match is found
      first. */
   for (entry = pollState->queue[type]; entry != NULL; entry = entry->next) {
      if (entry->f == f && (anyData || entry->clientData == clientData) &&
          PollClassMask_Equal(&entry->classSet, mask) && entry->flags == flags) {
         break;
      }
   }
   if (entry != NULL) {
      if (removedData != NULL) {
         *removedData = entry->clientData;
      }
      /* Set before dequeueing so that a firing of this entry running on another thread sees dead
         once its callback returns and neither reruns nor requeues it. */
      entry->dead = true;
      PollDefaultDequeue(entry);
   }
   PollDefaultUnlock();
   return entry != NULL;
}

static bool
PollDefaultCallbackRemove(const PollClassMask *mask, int flags, PollerFunction f,
                          void *clientData, PollEventType type)
{
   return poll_remove(mask, flags, f, clientData, type, false, NULL);
}

static bool
PollDefaultCallbackRemoveOne(const PollClassMask *mask, int flags, PollerFunction f,
                             PollEventType type, void **clientData)
{
   return poll_remove(mask, flags, f, NULL, type, true, clientData);
}

/* Runs the callback without the state lock; false when it did not run. */
static bool
poll_run_entry(PollEntry *entry)
{
   /* Copied while the lock is held, since the entry's fields may change once it is dropped. */
   PollerFunction f = entry->f;
   void *clientData = entry->clientData;
   MXUserRecLock *lock = entry->lock;

   if (entry->dead) {
      return false;
   }
   /* Only tried, since the state lock is still held here. busyCount counts consecutive refusals
      for the timer backoff and timer walk. */
   if (lock != NULL && !MXUser_TryAcquireRecLock(lock)) {
      entry->busyCount++;
      return false;
   }
   /* Dropped so the callback can add or remove callbacks; after it is retaken the queues may look
      different. */
   PollDefaultUnlock();
   if (pollState->runner != NULL) {
      pollState->runner(f, clientData, pollState->runnerData);
   } else {
      f(clientData);
   }
   if (lock != NULL) {
      MXUser_ReleaseRecLock(lock);
   }
   PollDefaultLock();
   entry->busyCount = 0;
   return true;
}

static void
poll_push_pending(PollEntry *entry)
{
   PollFiring *node = PollDefaultFiringGet(entry);

   node->next = pollState->pending;
   pollState->pending = node;
}

void
PollDefaultFireEntry(PollEntry *entry, PollEventType type)
{
   /* The first reference keeps the entry alive across the callback; for one-shots a second one
      stands in for the queue's reference, which the dequeue drops. */
   bool periodic = (entry->flags & POLL_CB_PERIODIC) != 0;
   bool ran;

   /* An entry already taken off its queue, by another firing or a removal, is not run again. */
   if (!entry->onQueue) {
      return;
   }
   PollDefaultEntryRef(entry);
   /* One-shots leave the queue before running, so no other thread fires them while the lock is
      dropped. */
   if (!periodic) {
      PollDefaultEntryRef(entry);
      PollDefaultDequeue(entry);
   }
   ran = poll_run_entry(entry);
   if (!periodic) {
      /* A one-shot that ran is finished. A main-loop one refused by its lock returns to the head
         with a new queue reference. A device one already lost its registration in the dequeue, so
         a fresh entry with the same parameters and busyCount replaces it, and for a kernel handle
         a pending firing is kept because the wait consumed the signal. */
      if (ran) {
         entry->dead = true;
      } else if (type == POLL_MAIN_LOOP && !entry->dead) {
         entry->next = pollState->queue[POLL_MAIN_LOOP];
         pollState->queue[POLL_MAIN_LOOP] = entry;
         entry->onQueue = true;
         PollDefaultEntryRef(entry);
      } else if (type == POLL_DEVICE && !entry->dead) {
         PollEntry *fresh = NULL;

         if (poll_add(&entry->classSet, entry->flags, entry->f, entry->clientData, POLL_DEVICE,
                      entry->info, entry->lock, &fresh) == POLL_ADD_OK) {
            fresh->busyCount = entry->busyCount;
            if (!(fresh->flags & POLL_CB_SOCKET)) {
               poll_push_pending(fresh);
            }
         }
         entry->dead = true;
      }
      PollDefaultEntryUnref(entry);
   } else if (!ran && type == POLL_DEVICE && !entry->dead && !(entry->flags & POLL_CB_SOCKET)) {
      poll_push_pending(entry);
   }
   PollDefaultEntryUnref(entry);
}

static void
poll_fire_main_loop(uint32_t pollClass)
{
   /* Snapshot entries hold a reference, so an entry removed by an earlier callback in this round
      stays valid; PollDefaultFireEntry then skips it because it is off the queue. */
   PollEntry *snapshot[POLL_MAX_MAIN_LOOP];
   uint32_t matching = 0;
   uint32_t count = 0;
   uint32_t skip;
   uint32_t seen = 0;
   uint32_t i;
   PollEntry *entry;

   for (entry = pollState->queue[POLL_MAIN_LOOP]; entry != NULL; entry = entry->next) {
      if (PollClassMask_Test(&entry->classSet, pollClass)) {
         matching++;
      }
   }
   /*
    * More than one round holds take turns: each round starts where the last
    * one stopped, so no periodic callback is starved.
    */
   skip = matching > POLL_MAX_MAIN_LOOP ? pollState->mainLoopStart % matching : 0;
   for (entry = pollState->queue[POLL_MAIN_LOOP]; entry != NULL && count < POLL_MAX_MAIN_LOOP;
        entry = entry->next) {
      if (PollClassMask_Test(&entry->classSet, pollClass) && seen++ >= skip) {
         PollDefaultEntryRef(entry);
         snapshot[count++] = entry;
      }
   }
   for (entry = pollState->queue[POLL_MAIN_LOOP]; entry != NULL && count < POLL_MAX_MAIN_LOOP &&
                                                  skip > 0;
        entry = entry->next, skip--) {
      if (PollClassMask_Test(&entry->classSet, pollClass)) {
         PollDefaultEntryRef(entry);
         snapshot[count++] = entry;
      } else {
         skip++;
      }
   }
   /* When every match fits, the start is reset so each round begins at the head. */
   pollState->mainLoopStart = matching > POLL_MAX_MAIN_LOOP ? pollState->mainLoopStart + count : 0;
   for (i = 0; i < count; i++) {
      PollDefaultFireEntry(snapshot[i], POLL_MAIN_LOOP);
   }
   for (i = 0; i < count; i++) {
      PollDefaultEntryUnref(snapshot[i]);
   }
}

static bool
poll_fire_timer(PollEntry *entry, int64_t now)
{
   bool ran;

   /* Unlinked first, so the callback cannot find the timer half-moved. */
   poll_unlink(entry);
   if (entry->flags & POLL_CB_PERIODIC) {
      int64_t due = entry->due;

      /* Rescheduled from now rather than from the old due, so missed periods are not made up:
         period 10,000 run at now 1,003,000 is next due 1,013,000. The extra reference is dropped
         at the end. */
      entry->due = now + entry->info;
      poll_timer_insert(entry);
      entry->onQueue = true;
      PollDefaultEntryRef(entry);
      ran = poll_run_entry(entry);
      /* A refusal restores the old due, keeping the timer at the front for the busy backoff. */
      if (!ran && entry->onQueue) {
         poll_unlink(entry);
         entry->due = due;
         poll_timer_insert(entry);
         entry->onQueue = true;
      }
   } else {
      ran = poll_run_entry(entry);
      /* Back on the queue, which keeps the original reference, so nothing is dropped here. */
      if (!ran && !entry->dead) {
         entry->onQueue = true;
         poll_timer_insert(entry);
         return false;
      }
      entry->dead = true;
   }
   /* For a one-shot that ran or was removed this drops the queue's reference; for a periodic one,
      the reference taken above. */
   PollDefaultEntryUnref(entry);
   return ran;
}

static void
poll_fire_timers(uint32_t pollClass, int64_t now)
{
   /* Each timer fires at most once per walk, so a short periodic delay cannot spin here. */
   uint64_t walk = ++pollState->walk;
   PollEntry *entry;

restart:
   for (entry = pollState->queue[POLL_REALTIME]; entry != NULL; entry = entry->next) {
      int64_t overdue;

      /* The list is sorted, so the first timer due more than 2 ms from now ends the walk; periodic
         timers inside that window fire early, while one-shots wait until they are due. */
      if (entry->due > now + 2000) {
         return;
      }
      if (!PollClassMask_Test(&entry->classSet, pollClass) || entry->walk == walk) {
         continue;
      }
      if (entry->due > now && !(entry->flags & POLL_CB_PERIODIC)) {
         continue;
      }
      entry->walk = walk;
      if (poll_fire_timer(entry, now)) {
         /* The callback ran unlocked and the queue may have changed; the walk stamp keeps timers
            already fired from firing again. */
         goto restart;
      }
      overdue = now - entry->due;
      if (overdue <= 50000 || entry->busyCount <= 10 || overdue <= 1000000) {
         return;
      }
   }
}

static void
poll_fire_pending(uint32_t pollClass)
{
   PollFiring *list = pollState->pending;
   PollFiring **keep = &pollState->pending;

   /* Detached so firings pushed while these run start a fresh list; nodes of other classes are
      appended at its tail. */
   pollState->pending = NULL;
   while (list != NULL) {
      PollFiring *node = list;

      list = node->next;
      if (PollClassMask_Test(&node->entry->classSet, pollClass)) {
         PollDefaultFireEntry(node->entry, POLL_DEVICE);
         PollDefaultFiringPut(node);
      } else {
         node->next = NULL;
         while (*keep != NULL) {
            keep = &(*keep)->next;
         }
         *keep = node;
      }
   }
}

static bool
poll_handle_valid(HANDLE handle)
{
   DWORD flags;

   /* Succeeds only for a handle open in this process. */
   return GetHandleInformation(handle, &flags) != 0;
}

/*
 * A wait that failed because a watched handle was closed behind our back
 * costs only that handle's callbacks; true when one was removed.
 */
static bool
poll_remove_invalid_handles(uint32_t pollClass)
{
   PollClassHandles *handles = &pollState->classes[pollClass];
   bool removed = false;
   uint32_t slot = 0;

   /* The slot index does not advance after a removal, because the next slot has moved into it. */
   while (slot < handles->count) {
      PollEntry *entry = handles->slots[slot].entry;

      if (poll_handle_valid(handles->slots[slot].dupHandle)) {
         slot++;
         continue;
      }
      Warning("POLL removing callback %p(%p): handle %I64d is no longer valid\n",
              (void *)entry->f, entry->clientData, (int64_t)entry->info);
      /* Closing it again would hit whatever now holds the number. */
      entry->dupHandle = NULL;
      entry->dead = true;
      /* A queued entry is dequeued, which removes its slots in every class; one already off its
         queue, such as one being fired, loses just this slot. */
      if (entry->onQueue) {
         PollDefaultDequeue(entry);
      } else {
         poll_class_remove_slot(pollClass, slot);
      }
      removed = true;
   }
   return removed;
}

static void
poll_log_bad_wait(DWORD result, DWORD error, uint32_t pollClass, DWORD waitMs, HANDLE *handles,
                  DWORD count)
{
   PollEntry *entry;
   DWORD i;

   Log("POLL bad return value %d from WaitForMultiple, error %d (%s)\n", (int)result, (int)error,
       ErrorText_FromCode(error));
   Log("POLL timeout %d totalEvents %d\n", (int)waitMs, (int)count);
   Log("POLL waited on events:\n");
   for (i = 0; i < count; i++) {
      Log("POLL   handle %d\n", (int)(intptr_t)handles[i]);
   }
   Log("POLL class %d\n", (int)pollClass);
   for (entry = pollState->queue[POLL_DEVICE]; entry != NULL; entry = entry->next) {
      bool good;

      if (!PollClassMask_Test(&entry->classSet, pollClass)) {
         continue;
      }
      if (entry->flags & POLL_CB_SOCKET) {
         int type;
         int length = sizeof type;

         /* A socket counts as good when its type can still be queried. */
         good = getsockopt((SOCKET)entry->info, SOL_SOCKET, SO_TYPE, (char *)&type, &length) == 0;
      } else {
         good = poll_handle_valid(entry->dupHandle);
      }
      Log("POLL func %p(%p) flags %#x count %d onQueue %d handle %I64d %s\n", (void *)entry->f,
          entry->clientData, (unsigned)entry->flags, (int)entry->refCount, (int)entry->onQueue,
          (int64_t)entry->info, good ? "good" : "bad");
   }
}

static void
poll_handle_message(void)
{
   MSG message;

   PollDefaultUnlock();
   /* The UI thread only looks, leaving the message queued for its own pump; other threads remove
      and discard it with a warning. */
   if (VThread_CurrentId() == pollOptions.uiThreadId) {
      PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE);
   } else if (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
      Warning("Ignoring windows message posted to non-UI thread. hwnd %d msg %d wp %08x lp %08x\n",
              (int)(intptr_t)message.hwnd, (int)message.message, (unsigned)message.wParam,
              (unsigned)message.lParam);
   }
   PollDefaultLock();
}

/*
 * The wait took the signal of a handle whose callback was removed meanwhile.
 * Waiting consumes what a mutex, a semaphore or an auto-reset event held,
 * so it is handed back for whoever waits on the handle next; other kinds
 * refuse every call here.
 */
static void
poll_give_back(HANDLE handle)
{
   /* Tried in this order, stopping at the first call that succeeds. */
   if (ReleaseMutex(handle) || ReleaseSemaphore(handle, 1, NULL)) {
      return;
   }
   SetEvent(handle);
}

/*
 * Fires the callback the signalled handle belongs to. The wait's array is
 * a copy of the slots taken before the wait; the slots may have moved
 * since, but a duplicated handle stays open (deferred close) until no
 * thread waits, so its value still names the same registration.
 */
static void
poll_fire_handle(uint32_t pollClass, HANDLE handle)
{
   PollClassHandles *handles = &pollState->classes[pollClass];
   uint32_t slot;

   /* Found by the duplicate's value; no match means the callback was removed while the thread
      waited, so the signal is handed back. */
   for (slot = 0; slot < handles->count; slot++) {
      if (handles->slots[slot].dupHandle == handle) {
         PollDefaultFireEntry(handles->slots[slot].entry, POLL_DEVICE);
         return;
      }
   }
   poll_give_back(handle);
}

static void
poll_main_wait(int64_t timeoutUs, uint32_t pollClass)
{
   PollClassHandles *handles = &pollState->classes[pollClass];
   HANDLE waitHandles[POLL_SLOTS + 1];
   PollSocketThread *socketThreads[POLL_SOCKET_THREADS];
   DWORD count = 0;
   DWORD numHandles;
   DWORD numThreads = 0;
   DWORD waitMs;
   DWORD timerSlot = (DWORD)-1;
   DWORD result;
   DWORD error;
   uint32_t i;

   /* Nothing to watch and no time to wait: returns without even firing pending work. */
   if (handles->count == 0 && !PollSocketClassWatches(pollClass) && timeoutUs == 0) {
      return;
   }
   poll_fire_pending(pollClass);

   numHandles = handles->count;
   if (numHandles > 0) {
      /* The wait reports the lowest signalled index, so starting each wait at the next slot keeps
         one busy handle from hiding the rest; with 3 handles and rotation 1 the order is slots 1,
         2, 0. After a reset rotation is -1, so the first wait starts at slot 0. */
      handles->rotation++;
      if (handles->rotation >= (int32_t)numHandles) {
         handles->rotation = 0;
      }
      for (i = 0; i < numHandles; i++) {
         waitHandles[count++] = handles->slots[(handles->rotation + i) % numHandles].dupHandle;
      }
   }
   for (i = 0; i < POLL_SOCKET_THREADS; i++) {
      PollSocketThread *thread = PollSocketThreadOf(pollClass, i);

      if (thread != NULL && handles->slots[POLL_SLOTS - 1 - i].dupHandle != NULL) {
         socketThreads[numThreads++] = thread;
         waitHandles[count++] = handles->slots[POLL_SLOTS - 1 - i].dupHandle;
      }
   }
   /* Rounded up, so 1500 µs becomes 2 ms: 500 µs late, which exceeds the slack and uses the timer;
      1900 µs is only 100 µs late and waits 2 ms. */
   waitMs = (DWORD)((uint64_t)(timeoutUs + 999) / 1000);
   if (timeoutUs > 0 && (int64_t)waitMs * 1000 - timeoutUs > POLL_ROUNDING_SLACK_US &&
       pollState->waitTimer != NULL) {
      /*
       * Rounded up to whole milliseconds the time-out would make the timer
       * late; the waitable timer keeps its due time. It costs a server call,
       * so a time-out that is close to whole milliseconds is used as it is.
       */
      LARGE_INTEGER due;

      /* Negative means relative, in 100 ns units: 1500 µs becomes -15000. */
      due.QuadPart = -timeoutUs * 10;
      if (SetWaitableTimer(pollState->waitTimer, &due, 0, NULL, NULL, FALSE)) {
         waitHandles[count++] = pollState->waitTimer;
         timerSlot = count - 1;
         /* The timer now bounds the wait. */
         waitMs = INFINITE;
      }
   }
   /* The wake event is always last, at index count - 1, which the result checks rely on. */
   waitHandles[count++] = pollState->wakeEvent;

   pollState->handlesChanged = false;
   /* Counts threads inside the wait; poll_wake and the deferred close both depend on it. */
   pollState->waiters++;
   PollDefaultUnlock();
   result = MsgWaitForMultipleObjectsEx(count, waitHandles, waitMs, QS_ALLINPUT,
                                        MWMO_ALERTABLE);
   /* Read before the lock is retaken, since locking may change the last error. */
   error = GetLastError();
   PollDefaultLock();
   pollState->waiters--;
   if (pollState->wakeSet && pollState->waiters == 0) {
      ResetEvent(pollState->wakeEvent);
      pollState->wakeSet = false;
   }

   if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
      /* A registered mutex whose owner ended: the wait took it all the same. */
      result = WAIT_OBJECT_0 + (result - WAIT_ABANDONED_0);
   }
   if (result == WAIT_OBJECT_0 + count - 1 ||
       (timerSlot != (DWORD)-1 && result == WAIT_OBJECT_0 + timerSlot)) {
      /* Woken by an add, a removal or the time-out: the next round sees to it. */
   } else if (result < WAIT_OBJECT_0 + numHandles) {
      /* Indexes below numHandles map back through the rotated copy, not through the slots
         directly. */
      poll_fire_handle(pollClass, waitHandles[result - WAIT_OBJECT_0]);
   } else if (result < WAIT_OBJECT_0 + numHandles + numThreads) {
      PollSocketRunFired(socketThreads[result - WAIT_OBJECT_0 - numHandles]);
   } else if (result == WAIT_OBJECT_0 + count) {
      poll_handle_message();
   } else if (result == WAIT_TIMEOUT || result == WAIT_IO_COMPLETION) {
      /* Nothing to do. */
   } else if (result == WAIT_FAILED && poll_remove_invalid_handles(pollClass)) {
      /* Only the callbacks of the closed handles are gone; the loop goes on. */
   } else {
      poll_log_bad_wait(result, error, pollClass, waitMs, waitHandles, count);
      NOT_IMPLEMENTED();
   }
   /* Only now can no wait array still hold a deferred handle. */
   if (pollState->waiters == 0) {
      poll_close_deferred();
   }
}

/*
 * How long a due timer whose lock another thread holds waits before it is
 * tried again: nothing wakes the loop when the lock comes free, and trying
 * at once would spin. 1 ms after the first refusal, doubling up to 32 ms.
 */
static int64_t
poll_busy_backoff(const PollEntry *entry)
{
   /* Callers pass only busyCount of at least 1: 1 gives 1 ms, 3 gives 4 ms, 6 and above 32 ms. */
   uint32_t shift = entry->busyCount > 6 ? 5 : entry->busyCount - 1;

   return (int64_t)1000 << shift;
}

static void
PollDefaultLoopTimeout(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass,
                       int64_t timeoutUs)
{
   if (exitFlag != NULL && *exitFlag == 1) {
      Warning("Poll: Asked to return before even starting!\n");
      return;
   }
   /* Each class has its own slot array, so an unserved class is refused before locking. */
   if (pollClass >= POLL_NUM_CLASSES) {
      Warning("Poll: class %u is not served\n", pollClass);
      return;
   }
   PollDefaultLock();
   for (;;) {
      int64_t now;
      int64_t waitUs;
      PollEntry *entry;

      /* Each round runs main-loop callbacks, then due timers, then one wait. */
      poll_fire_main_loop(pollClass);
      if (exitFlag != NULL && *exitFlag == 1) {
         break;
      }
      PollDefaultUnlock();
      /* The clock is read with the lock dropped. */
      now = poll_now();
      PollDefaultLock();
      poll_fire_timers(pollClass, now);
      if (exitFlag != NULL && *exitFlag == 1) {
         break;
      }
      /* A caller timeout of 0 makes each round a single pass that does not block. */
      waitUs = timeoutUs;
      if (timeoutUs != 0) {
         now = poll_now();
         /* For example, with timeout 100,000: a first timer due now with busyCount 2 yields waitUs
            2,000; a next one due in 500 with busyCount 0 yields 500 and stops the scan. */
         for (entry = pollState->queue[POLL_REALTIME]; entry != NULL; entry = entry->next) {
            int64_t untilDue;

            if (!PollClassMask_Test(&entry->classSet, pollClass)) {
               continue;
            }
            untilDue = entry->due > now ? entry->due - now : 0;
            /* Sorted, so every later timer is due at least as late. */
            if (untilDue >= waitUs) {
               break;
            }
            if (entry->busyCount == 0) {
               waitUs = untilDue;
               break;
            }
            /* Its lock is busy: a later timer may still be the first to run. */
            if (poll_busy_backoff(entry) > untilDue) {
               untilDue = poll_busy_backoff(entry);
            }
            if (untilDue < waitUs) {
               waitUs = untilDue;
            }
         }
      }
      poll_main_wait(waitUs, pollClass);
      /* Without loop only one round runs. */
      if ((exitFlag != NULL && *exitFlag == 1) || !loop) {
         break;
      }
   }
   PollDefaultUnlock();
}

static void
poll_free_queue(PollEntry *entry)
{
   while (entry != NULL) {
      PollEntry *next = entry->next;

      if (entry->dupHandle != NULL) {
         CloseHandle(entry->dupHandle);
      }
      free(entry);
      entry = next;
   }
}

static void
poll_free_firings(PollFiring *node)
{
   while (node != NULL) {
      PollFiring *next = node->next;

      free(node);
      node = next;
   }
}

static void
PollDefaultReset(void)
{
   uint32_t type;
   uint32_t pollClass;

   PollDefaultLock();
   /* Socket threads go first: they hold references to queued entries. */
   PollSocketSideReset();
   /* Entries are freed outright and their duplicates closed at once; since this also runs inside
      Init, queues may be empty. */
   for (type = 1; type < 4; type++) {
      poll_free_queue(pollState->queue[type]);
      pollState->queue[type] = NULL;
   }
   poll_free_queue(pollState->freeEntries);
   pollState->freeEntries = NULL;
   for (pollClass = 0; pollClass < POLL_NUM_CLASSES; pollClass++) {
      PollClassHandles *handles = &pollState->classes[pollClass];

      handles->count = 0;
      /* -1 so that the increment before the first wait lands on slot 0. */
      handles->rotation = -1;
      memset(handles->slots, 0, sizeof handles->slots);
   }
   poll_free_firings(pollState->pending);
   pollState->pending = NULL;
   poll_free_firings(pollState->freeFirings);
   pollState->freeFirings = NULL;
   poll_close_deferred();
   PollDefaultUnlock();
}

static void
PollDefaultInit(void)
{
   WSADATA wsaData;

   pollState = Mem_CallocOrPanic(1, sizeof *pollState);
   /* Created before anything below takes the lock; Reset, called at the end, needs it. */
   pollState->lock = MXUser_CreateExclLock("pollDefaultLock", 0xf0007050);
   if (pollState->lock == NULL) {
      NOT_IMPLEMENTED();
   }
   pollState->holder = POLL_HOLDER_NONE;
   /* Socket pairs and socket threads need Winsock; whoever starts the loop starts it. */
   pollState->winsockStarted = WSAStartup(MAKEWORD(2, 2), &wsaData) == 0;
   pollState->wakeEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
   if (pollState->wakeEvent == NULL) {
      NOT_IMPLEMENTED();
   }
   /* Without it the waits fall back to millisecond time-outs. */
   pollState->waitTimer = CreateWaitableTimerW(NULL, TRUE, NULL);
   PollSocketSideInit();
   pollState->runner = pollOptions.runner;
   pollState->runnerData = pollOptions.runnerData;
   /* Memory is already zeroed; this sets the per-class fields that must not be zero, such as
      rotation. */
   PollDefaultReset();
}

static void
PollDefaultExit(void)
{
   CloseHandle(pollState->wakeEvent);
   if (pollState->waitTimer != NULL) {
      CloseHandle(pollState->waitTimer);
   }
   /* Reset still takes the lock, so the lock is destroyed only afterwards. */
   PollDefaultReset();
   MXUser_DestroyExclLock(pollState->lock);
   free(pollState->sockets);
   free(pollState->deferredClose);
   if (pollState->winsockStarted) {
      WSACleanup();
   }
   free(pollState);
   pollState = NULL;
}

const PollImpl *
PollDefault_Impl(void)
{
   /* One static table shared by every caller. */
   static const PollImpl impl = {
      PollDefaultInit,         PollDefaultExit,           PollDefaultLoopTimeout,
      PollDefaultCallbackAdd,  PollDefaultCallbackRemove, PollDefaultCallbackRemoveOne,
   };
   return &impl;
}

HANDLE
PollDefault_SlotHandle(uint32_t pollClass, uint32_t slot)
{
   HANDLE handle = NULL;

   PollDefaultLock();
   /* Out-of-range class or slot gives NULL. */
   if (pollClass < POLL_NUM_CLASSES && slot < pollState->classes[pollClass].count) {
      handle = pollState->classes[pollClass].slots[slot].dupHandle;
   }
   PollDefaultUnlock();
   return handle;
}

void
PollDefault_ReplaceSlotHandle(uint32_t pollClass, uint32_t slot, HANDLE handle)
{
   PollDefaultLock();
   if (pollClass < POLL_NUM_CLASSES && slot < pollState->classes[pollClass].count) {
      PollSlot *entrySlot = &pollState->classes[pollClass].slots[slot];

      /* Both copies change, so a later dequeue defers closing the new value; the previous value is
         not closed here. */
      entrySlot->dupHandle = handle;
      entrySlot->entry->dupHandle = handle;
   }
   PollDefaultUnlock();
}
