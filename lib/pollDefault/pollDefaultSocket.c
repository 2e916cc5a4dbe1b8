/*
 * Runs per-class socket watch threads that wait on registered sockets with WSAPoll or select and
 * pass readiness back through the poll state. PollSocketRegister finds or creates the thread for a
 * class and socket kind, adds or reuses a record holding a referenced read entry and write entry,
 * and wakes the thread with a rebuild byte on a nonblocking socket pair. Each thread holds the
 * state lock except while waiting; after a pass it appends ready entries to its fired list and
 * sets the event kept in slot POLL_SLOTS - 1 - index of its class. PollSocketRunFired then fires
 * those entries, frees the nodes and signals a rebuild, and PollSocketSideReset stops every thread
 * with an exit byte.
 */
#include "lib/pollDefault/pollDefaultInt.h"

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"

/* Signal bytes sent to a watch thread; poll_drain ends the thread only for EXIT, so any other byte
   just wakes it and the next pass rebuilds the watch set. */
#define POLL_SIGNAL_REBUILD 1
#define POLL_SIGNAL_EXIT 2
/* Consecutive failed passes or signal reads tolerated; a successful pass or signal read resets the
   count. */
#define POLL_MAX_FAILURES 100
/* One place in each fd_set is kept for the signal socket, so a select pass watches at most this
   many records. */
#define POLL_SELECT_ROOM (FD_SETSIZE - 1)
/* How long one select pass lasts when not every socket fits into one pass. */
#define POLL_SELECT_ROTATE_MS 20

/* Read only when a thread starts, so forcing select affects threads created afterwards, not
   running ones. */
static volatile LONG forceSelect;

void
PollDefault_ForceSelect(bool force)
{
   InterlockedExchange(&forceSelect, force ? 1 : 0);
}

static PollSocketSide *
poll_side(void)
{
   return pollState->sockets;
}

PollSocketThread *
PollSocketThreadOf(uint32_t pollClass, uint32_t index)
{
   /* Out-of-range class or index gives NULL instead of indexing past the thread table. */
   return pollClass < POLL_NUM_CLASSES && index < POLL_SOCKET_THREADS
             ? poll_side()->threads[pollClass][index]
             : NULL;
}

bool
PollSocketClassWatches(uint32_t pollClass)
{
   uint32_t i;

   for (i = 0; i < POLL_SOCKET_THREADS; i++) {
      PollSocketThread *thread = PollSocketThreadOf(pollClass, i);

      if (thread != NULL && thread->socketCount > 0) {
         return true;
      }
   }
   return false;
}

void
PollSocketSideInit(void)
{
   HMODULE winsock;

   /* The zeroed allocation leaves wsaPoll NULL, every thread count zero and every thread pointer
      NULL until the steps below. */
   pollState->sockets = Mem_CallocOrPanic(1, sizeof *pollState->sockets);
   winsock = Win32U_LoadLibrary("ws2_32.dll");
   if (winsock != NULL) {
      /* ws2_32 stays loaded: the program links it anyway. */
      pollState->sockets->wsaPoll = (WSAPollFn)(void *)GetProcAddress(winsock, "WSAPoll");
   }
   /* This only reports what was found; poll_start_thread may still set wsaPoll to NULL when the
      self-test fails. */
   if (pollState->sockets->wsaPoll != NULL) {
      Log("POLL Using the WSAPoll API Implementation for PollDefault\n");
   } else {
      Log("POLL Using the select API Implementation for PollDefault\n");
   }
}

static void
poll_signal(PollSocketThread *thread, char value)
{
   /* A full pipe means the thread has bytes to read already; that wakes it too. */
   if (send(thread->sendEnd, &value, 1, 0) != 1 && WSAGetLastError() != WSAEWOULDBLOCK) {
      Panic("POLL could not signal the socket thread, error %d\n", WSAGetLastError());
   }
}

/* Checks on a fresh pair that WSAPoll reports nothing when idle, reports the receiving end
   readable once a byte is sent, and reports nothing again after that byte is read; any failed step
   makes the test fail. */
static bool
poll_wsapoll_selftest(WSAPollFn wsaPoll)
{
   intptr_t pair[2];
   WSAPOLLFD fds[2];
   char byte = 0;
   bool ok;

   if (Poll_SocketPair(false, true, pair) != 0) {
      Warning("socketpair failed\n");
      return false;
   }
   memset(fds, 0, sizeof fds);
   fds[0].fd = (SOCKET)pair[0];
   fds[0].events = POLLRDNORM;
   fds[1].fd = (SOCKET)pair[1];
   fds[1].events = POLLRDNORM;
   ok = wsaPoll(fds, 2, 1) == 0;
   ok = ok && send((SOCKET)pair[0], "t", 1, 0) == 1;
   ok = ok && wsaPoll(fds, 2, 1000) > 0 && (fds[1].revents & POLLRDNORM);
   ok = ok && recv((SOCKET)pair[1], &byte, 1, 0) == 1 && byte == 't';
   /* The last call must see no events, so results left over from the readable check are cleared
      first. */
   fds[0].revents = 0;
   fds[1].revents = 0;
   ok = ok && wsaPoll(fds, 2, 1) == 0;
   closesocket((SOCKET)pair[0]);
   closesocket((SOCKET)pair[1]);
   return ok;
}

/* Reads every pending signal byte; true when the thread must end. */
static bool
poll_drain(PollSocketThread *thread)
{
   char byte;
   int result;
   bool first = true;

   /* The receive end is nonblocking, so the loop reads every queued byte and stops at the first
      failed recv, normally WSAEWOULDBLOCK; an EXIT byte returns at once and leaves any later bytes
      unread. */
   for (;;) {
      result = recv(thread->receiveEnd, &byte, 1, 0);
      if (result != 1) {
         break;
      }
      first = false;
      thread->failures = 0;
      if (byte == POLL_SIGNAL_EXIT) {
         return true;
      }
   }
   /* Reaching this point without reading even one byte means the wake had no signal behind it; the
      recv error is logged and counted, and more than POLL_MAX_FAILURES in a row ends at
      NOT_IMPLEMENTED. */
   if (first) {
      int error = WSAGetLastError();

      Warning("POLL Failed to read from the signal socket %d, return %d, error %d/%s\n",
              (int)thread->receiveEnd, result, error, ErrorText_FromCode((uint32_t)error));
      if (++thread->failures > POLL_MAX_FAILURES) {
         NOT_IMPLEMENTED();
      }
   }
   return false;
}

static void
poll_fire_socket(PollSocketThread *thread, PollEntry *entry)
{
   /* Nodes are appended at the tail so PollSocketRunFired fires entries in the order they were
      detected. */
   PollFiring *node = PollDefaultFiringGet(entry);
   PollFiring **tail = &thread->fired;

   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = node;
}

static void
poll_invalid_socket(PollSocketRecord *record, int error, int events, int revents, bool hasEvents)
{
   PollEntry *read = record->readEntry;
   PollEntry *write = record->writeEntry;
   PollEntry *entry;
   PollEntry *doomed[2];
   int count = 0;
   int i;

   /* Logging is skipped when either entry of the record asks for quiet invalid handling. */
   if (!((read != NULL && (read->flags & POLL_CB_QUIET_INVALID)) ||
         (write != NULL && (write->flags & POLL_CB_QUIET_INVALID)))) {
      if (hasEvents) {
         Log("POLL invalid fd %d events %#x revents %#x reader cbFn %p writer cbFn %p\n",
             (int)record->socket, events, revents, read ? (void *)read->f : NULL,
             write ? (void *)write->f : NULL);
      } else {
         Log("POLL invalid fd %d socket error %#x reader cbFn %p writer cbFn %p\n",
             (int)record->socket, error, read ? (void *)read->f : NULL,
             write ? (void *)write->f : NULL);
      }
   }
   /* Only entries still on the device queue are removed; they are collected first because
      dequeuing changes that queue. When one entry is both reader and writer it is on the queue
      once and counted once. */
   for (entry = pollState->queue[POLL_DEVICE]; entry != NULL && count < 2; entry = entry->next) {
      if (entry == read || entry == write) {
         doomed[count++] = entry;
      }
   }
   /* Dequeuing may free the record; it is not touched after this. */
   for (i = 0; i < count; i++) {
      /* Marked dead before dequeuing so the entry is known to be finished even where references
         keep it alive. */
      doomed[i]->dead = true;
      PollDefaultDequeue(doomed[i]);
   }
}

static bool
poll_socket_type_ok(SOCKET socket, int *error)
{
   int type;
   int length = sizeof type;

   /* SO_TYPE is only a probe: any socket that still answers getsockopt counts as valid, and the
      failure code goes back to the caller. */
   if (getsockopt(socket, SOL_SOCKET, SO_TYPE, (char *)&type, &length) == 0) {
      return true;
   }
   *error = WSAGetLastError();
   Log("POLL Could not get socket type of %d: %d/%s\n", (int)socket, *error,
       ErrorText_FromCode((uint32_t)*error));
   return false;
}

/* Handles every record whose socket went bad; true when one was found. */
static bool
poll_find_invalid(PollSocketThread *thread)
{
   PollSocketRecord *record = thread->records;
   bool found = false;

   while (record != NULL) {
      PollSocketRecord *next = record->next;
      int error = 0;

      /* poll_invalid_socket can release records, so the saved next pointer may be stale; the walk
         restarts from the head after each bad socket. */
      if (!poll_socket_type_ok(record->socket, &error)) {
         poll_invalid_socket(record, error, 0, 0, false);
         found = true;
         /* The list may have changed under us; start over. */
         next = thread->records;
      }
      record = next;
   }
   return found;
}

static void
poll_log_watched(PollSocketThread *thread, WSAPOLLFD *fds, uint32_t count)
{
   uint32_t i;

   Log("POLL  totalSockets %d\n", (int)count);
   Log("POLL waited on events:\n");
   for (i = 0; i < count; i++) {
      if (fds != NULL) {
         Log("POLL   socket FD  %d events %d revents %d\n", (int)fds[i].fd, fds[i].events,
             fds[i].revents);
      }
   }
}

/* One WSAPoll pass; true when the thread must end. */
static bool
poll_pass_wsapoll(PollSocketThread *thread, WSAPollFn wsaPoll)
{
   /* Index 0 of both arrays is the signal socket, so a thread with N sockets needs N + 1 entries. */
   uint32_t capacity = thread->socketCount + 1;
   WSAPOLLFD *fds = Mem_CallocOrPanic(capacity, sizeof *fds);
   PollSocketRecord **records = Mem_CallocOrPanic(capacity, sizeof *records);
   PollSocketRecord *record;
   uint32_t count = 1;
   int result;
   int error;
   uint32_t i;
   bool end = false;

   fds[0].fd = thread->receiveEnd;
   fds[0].events = POLLRDNORM;
   /* While earlier firings wait for PollSocketRunFired, only the signal socket is watched, so
      sockets already reported are not reported again before their callbacks run. */
   if (thread->fired == NULL) {
      for (record = thread->records; record != NULL; record = record->next) {
         fds[count].fd = record->socket;
         fds[count].events = (SHORT)((record->readEntry ? POLLRDNORM : 0) |
                                     (record->writeEntry ? POLLWRNORM : 0));
         records[count++] = record;
      }
   }
   /* Cleared before the lock is dropped; a register or drop during the wait sets it again and
      sends a byte, so the results below describe an old watch set and are thrown away after
      draining. */
   thread->changed = false;
   PollDefaultUnlock();
   result = wsaPoll(fds, count, -1);
   error = WSAGetLastError();
   PollDefaultLock();

   if (thread->changed) {
      end = poll_drain(thread);
      goto done;
   }
   if (result == 0) {
      /* The wait has no timeout and always includes the signal socket, so a zero count is not
         expected. */
      NOT_REACHED();
   }
   if (result < 0) {
      Log("POLL SocketPoll thread bad return value %d from WSAPoll, error %d (%s)\n", result,
          error, ErrorText_FromCode((uint32_t)error));
      poll_log_watched(thread, fds, count);
      /* A failure counts toward the limit only when no invalid socket was found to explain it. */
      if (!poll_find_invalid(thread) && ++thread->failures > POLL_MAX_FAILURES) {
         NOT_IMPLEMENTED();
      }
      goto done;
   }
   thread->failures = 0;
   /* A signal takes priority: the socket results of this pass are skipped, and sockets still ready
      are reported on a later pass. */
   if (fds[0].revents & (POLLRDNORM | POLLERR | POLLHUP)) {
      end = poll_drain(thread);
      goto done;
   }
   for (i = 1; i < count; i++) {
      PollEntry *read;
      PollEntry *write;
      SHORT revents = fds[i].revents;

      record = records[i];
      read = record->readEntry;
      write = record->writeEntry;
      if (revents & POLLNVAL) {
         poll_invalid_socket(record, 0, fds[i].events, revents, true);
         /* Records may be gone now; the next pass starts afresh. */
         break;
      }
      /* Errors and hang-ups fire both the reader and the writer so each callback learns of the
         failure, but an entry that is both is fired once. */
      if (revents & (POLLERR | POLLHUP)) {
         if (read != NULL) {
            poll_fire_socket(thread, read);
         }
         if (write != NULL && write != read) {
            poll_fire_socket(thread, write);
         }
         continue;
      }
      if ((revents & POLLRDNORM) && read != NULL) {
         poll_fire_socket(thread, read);
      }
      /* One entry registered for both directions is fired once even when readable and writable
         together; for example, revents POLLRDNORM | POLLWRNORM with readEntry == writeEntry queues
         a single node. */
      if ((revents & POLLWRNORM) && write != NULL &&
          !(write == read && (revents & POLLRDNORM))) {
         poll_fire_socket(thread, write);
      }
   }

done:
   free(fds);
   free(records);
   return end;
}

/* One select pass; true when the thread must end. */
static bool
poll_pass_select(PollSocketThread *thread)
{
   fd_set readSet;
   fd_set writeSet;
   fd_set exceptSet;
   PollSocketRecord *watched[POLL_SELECT_ROOM];
   uint32_t count = 0;
   bool rotating = false;
   struct timeval rotate = { 0, POLL_SELECT_ROTATE_MS * 1000 };
   int result;
   int error;
   uint32_t i;
   bool end = false;

   FD_ZERO(&readSet);
   FD_ZERO(&writeSet);
   FD_ZERO(&exceptSet);
   FD_SET(thread->receiveEnd, &readSet);
   if (thread->fired == NULL && thread->socketCount > 0) {
      PollSocketRecord *record = thread->records;
      /* The pass starts where the previous one stopped and wraps to the head. For example, with
         100 records and room for 63, the first pass watches records 0 to 62 and sets selectStart
         to 63; the next watches 63 to 99 and then 0 to 25, and sets selectStart to 26. */
      uint32_t start = thread->selectStart % thread->socketCount;

      /* Sockets past what one pass holds get their turn in later passes. */
      rotating = thread->socketCount > POLL_SELECT_ROOM;
      for (i = 0; i < start; i++) {
         record = record->next;
      }
      while (count < POLL_SELECT_ROOM && count < thread->socketCount) {
         if (record->readEntry != NULL) {
            FD_SET(record->socket, &readSet);
         }
         if (record->writeEntry != NULL) {
            FD_SET(record->socket, &writeSet);
         }
         FD_SET(record->socket, &exceptSet);
         watched[count++] = record;
         record = record->next != NULL ? record->next : thread->records;
      }
      thread->selectStart = (start + count) % thread->socketCount;
   }
   thread->changed = false;
   PollDefaultUnlock();
   /* Winsock ignores the first argument of select, so 0 is passed instead of a highest descriptor. */
   result = select(0, &readSet, &writeSet, &exceptSet, rotating ? &rotate : NULL);
   error = WSAGetLastError();
   PollDefaultLock();

   if (thread->changed) {
      return poll_drain(thread);
   }
   if (result == 0) {
      /* With rotation a timeout only means this window was quiet; the next pass moves on to the
         next window. */
      if (!rotating) {
         NOT_REACHED();
      }
      return false;
   }
   if (result < 0) {
      Log("POLL SocketPoll thread bad return value %d from select, error %d (%s)\n", result,
          error, ErrorText_FromCode((uint32_t)error));
      /* The count includes the signal socket, though only the sockets of this window are listed. */
      Log("POLL  totalSockets %d\n", (int)count + 1);
      Log("POLL waited on events:\n");
      for (i = 0; i < count; i++) {
         Log("POLL socket FD %d\n", (int)watched[i]->socket);
      }
      /* Unlike the WSAPoll form, each failure here counts toward the limit, even when an invalid
         socket was found. */
      poll_find_invalid(thread);
      if (++thread->failures > POLL_MAX_FAILURES) {
         NOT_IMPLEMENTED();
      }
      return false;
   }
   thread->failures = 0;
   /* Unlike the WSAPoll form, the socket results of this pass are still used after draining,
      unless the drain found EXIT. */
   if (FD_ISSET(thread->receiveEnd, &readSet)) {
      end = poll_drain(thread);
      if (end) {
         return true;
      }
   }
   for (i = 0; i < count; i++) {
      PollSocketRecord *record = watched[i];
      PollEntry *read = record->readEntry;
      PollEntry *write = record->writeEntry;
      bool readable = FD_ISSET(record->socket, &readSet);

      /* An exception report is handled like the WSAPoll form's error case: the reader and the
         writer are both fired, and an entry that is both is fired once. */
      if (FD_ISSET(record->socket, &exceptSet)) {
         if (read != NULL) {
            poll_fire_socket(thread, read);
         }
         if (write != NULL && write != read) {
            poll_fire_socket(thread, write);
         }
         continue;
      }
      if (readable && read != NULL) {
         poll_fire_socket(thread, read);
      }
      if (FD_ISSET(record->socket, &writeSet) && write != NULL && !(write == read && readable)) {
         poll_fire_socket(thread, write);
      }
   }
   return false;
}

static DWORD WINAPI
poll_socket_thread(void *argument)
{
   PollSocketThread *thread = argument;
   HANDLE event;
   bool end = false;

   /* The lock is held for the thread's whole life; the pass functions release it only while
      waiting. */
   PollDefaultLock();
   while (!end) {
      /* Read on every pass because a later thread's failed self-test can set it to NULL, which
         moves WSAPoll threads over to select. */
      WSAPollFn wsaPoll = poll_side()->wsaPoll;

      if (thread->useWSAPoll && wsaPoll != NULL) {
         end = poll_pass_wsapoll(thread, wsaPoll);
      } else {
         end = poll_pass_select(thread);
      }
      if (!end && thread->fired != NULL) {
         /* Thread index 0 uses slot 59 and index 1 uses slot 58; this is the event
            poll_start_thread stored there, and setting it reports that the fired list has entries. */
         event = pollState->classes[thread->pollClass].slots[POLL_SLOTS - 1 - thread->index]
                    .dupHandle;
         if (!SetEvent(event)) {
            DWORD error = GetLastError();

            Log("POLL PollSocket thread bad return value from SetEvent, error %d (%s) event %d\n",
                (int)error, ErrorText_FromCode(error), (int)(intptr_t)event);
            NOT_IMPLEMENTED();
         }
      }
   }
   PollDefaultUnlock();
   return 0;
}

static void
poll_close_pair(PollSocketThread *thread)
{
   /* Safe to call more than once, since both ends are reset to INVALID_SOCKET after closing. */
   if (thread->sendEnd != INVALID_SOCKET) {
      closesocket(thread->sendEnd);
   }
   if (thread->receiveEnd != INVALID_SOCKET) {
      closesocket(thread->receiveEnd);
   }
   thread->sendEnd = INVALID_SOCKET;
   thread->receiveEnd = INVALID_SOCKET;
}

static PollSocketThread *
poll_create_thread(uint32_t pollClass, int kind)
{
   PollSocketSide *side = poll_side();
   /* The new thread takes the next free index of its class, so a class holds at most
      POLL_SOCKET_THREADS threads. */
   uint32_t index = side->threadCount[pollClass];
   PollSocketThread *thread;
   intptr_t pair[2];
   int type;
   int length = sizeof type;
   char one = POLL_SIGNAL_REBUILD;
   u_long nonBlocking = 1;

   if (index >= POLL_SOCKET_THREADS) {
      NOT_REACHED();
   }
   thread = Mem_CallocOrPanic(1, sizeof *thread);
   thread->index = index;
   thread->kind = kind;
   thread->pollClass = pollClass;
   thread->sendEnd = INVALID_SOCKET;
   thread->receiveEnd = INVALID_SOCKET;
   /* The two flags passed to the pair depend on the kind, so KSRB threads and the other threads
      get differently made pairs. */
   if (Poll_SocketPair(kind == POLL_SOCKET_KSRB, kind != POLL_SOCKET_KSRB, pair) != 0) {
      Warning("POLL creation of signaling socket pair failed: %d\n", WSAGetLastError());
      free(thread);
      return NULL;
   }
   thread->sendEnd = (SOCKET)pair[0];
   thread->receiveEnd = (SOCKET)pair[1];
   /* Both ends are checked with SO_TYPE, and if either fails the thread is discarded before it is
      recorded in the side's table. */
   if (getsockopt(thread->sendEnd, SOL_SOCKET, SO_TYPE, (char *)&type, &length) != 0 ||
       getsockopt(thread->receiveEnd, SOL_SOCKET, SO_TYPE, (char *)&type, &length) != 0) {
      int error = WSAGetLastError();

      Warning("POLL signaling socket pair is invalid: %d/%s\n", error,
              ErrorText_FromCode((uint32_t)error));
      poll_close_pair(thread);
      free(thread);
      return NULL;
   }
   /* The first wait returns at once and builds the watch set. */
   send(thread->sendEnd, &one, 1, 0);
   /* The byte above is sent before the ends are made nonblocking; from here on poll_drain and
      poll_signal depend on nonblocking calls. */
   ioctlsocket(thread->receiveEnd, FIONBIO, &nonBlocking);
   ioctlsocket(thread->sendEnd, FIONBIO, &nonBlocking);
   /* The thread is recorded only after its pair is ready, but it is not started; the caller must
      call poll_start_thread. */
   side->threadCount[pollClass]++;
   side->threads[pollClass][index] = thread;
   return thread;
}

static void
poll_forget_thread(PollSocketThread *thread)
{
   PollSocketSide *side = poll_side();

   side->threads[thread->pollClass][thread->index] = NULL;
   side->threadCount[thread->pollClass]--;
}

static bool
poll_start_thread(PollSocketThread *thread)
{
   PollSocketSide *side = poll_side();
   PollSlot *slot = &pollState->classes[thread->pollClass].slots[POLL_SLOTS - 1 - thread->index];
   HANDLE event;

   /* Any index above 2 is refused; poll_create_thread already keeps indexes below
      POLL_SOCKET_THREADS. */
   if (thread->index > 2) {
      Warning("POLL Tried to start invalid socket thread!\n");
      return false;
   }
   /* An auto-reset event that starts unset, so each SetEvent from the thread is consumed by one
      wait. */
   event = CreateEventW(NULL, FALSE, FALSE, NULL);
   if (event == NULL) {
      DWORD error = GetLastError();

      Warning("POLL Could not create main thread event for the SocketPoll thread,class %d, "
              "error %d(%s)\n", (int)thread->pollClass, (int)error, ErrorText_FromCode(error));
      poll_close_pair(thread);
      return false;
   }
   slot->dupHandle = event;
   /* The self-test runs each time a thread starts; one failure sets wsaPoll to NULL for the whole
      side, so all threads use select from then on. */
   if (side->wsaPoll != NULL && !forceSelect) {
      if (poll_wsapoll_selftest(side->wsaPoll)) {
         thread->useWSAPoll = true;
      } else {
         Log("POLL Falling back to the select API Implementation for PollDefault\n");
         side->wsaPoll = NULL;
      }
   }
   thread->thread = CreateThread(NULL, 0, poll_socket_thread, thread, 0, NULL);
   if (thread->thread == NULL) {
      DWORD error = GetLastError();

      Warning("POLL Could not create the SocketPoll thread, class %d,error %d(%s)\n",
              (int)thread->pollClass, (int)error, ErrorText_FromCode(error));
      CloseHandle(event);
      slot->dupHandle = NULL;
      /* On failure the thread struct is not freed here; PollSocketRegister forgets and frees it. */
      poll_close_pair(thread);
      return false;
   }
   return true;
}

static PollSocketThread *
poll_find_thread(uint32_t pollClass, int kind)
{
   uint32_t i;

   for (i = 0; i < POLL_SOCKET_THREADS; i++) {
      PollSocketThread *thread = PollSocketThreadOf(pollClass, i);

      /* PollSocketRegister creates a thread only when this search finds none, so each class gets
         at most one thread per kind from it. */
      if (thread != NULL && thread->kind == kind) {
         return thread;
      }
   }
   return NULL;
}

static PollSocketRecord *
poll_find_record(PollSocketThread *thread, SOCKET socket)
{
   PollSocketRecord *record;

   for (record = thread->records; record != NULL; record = record->next) {
      if (record->socket == socket) {
         return record;
      }
   }
   return NULL;
}

int32_t
PollSocketRegister(PollEntry *entry, uint32_t pollClass)
{
   SOCKET socket = (SOCKET)entry->info;
   WSAPROTOCOL_INFOA info;
   int length = sizeof info;
   PollSocketThread *thread;
   PollSocketRecord *record;
   int kind;

   /* The protocol info gives both the address family, which picks the kind, and the socket type,
      which decides whether write watching is allowed. */
   if (getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOA, (char *)&info, &length) != 0) {
      int error = WSAGetLastError();

      Log("Could not determine socket provider: %d/%s\n", error,
          ErrorText_FromCode((uint32_t)error));
      return POLL_ADD_REFUSED;
   }
   kind = info.iAddressFamily == PollKsrbAddressFamily() ? POLL_SOCKET_KSRB : POLL_SOCKET_INET;
   /* Write watching is accepted only for stream sockets. */
   if ((entry->flags & POLL_CB_WRITE) && info.iSocketType != SOCK_STREAM) {
      return POLL_ADD_REFUSED;
   }
   thread = poll_find_thread(pollClass, kind);
   if (thread == NULL) {
      thread = poll_create_thread(pollClass, kind);
      if (thread == NULL) {
         Log("POLL Could not create socket thread %d\n", (int)pollClass);
      } else if (!poll_start_thread(thread)) {
         Log("POLL Could not start socket thread %d\n", (int)pollClass);
         poll_forget_thread(thread);
         free(thread);
         thread = NULL;
      }
   }
   if (thread == NULL) {
      Log("POLL Could not find suitable socket thread!\n");
      return POLL_ADD_REFUSED;
   }
   /* A read entry and a write entry on the same socket share one record, so the limits below count
      sockets, not entries. */
   record = poll_find_record(thread, socket);
   if (record == NULL) {
      PollSocketRecord **tail;

      /* The limit depends on the kind: POLL_MAX_KSRB_SOCKETS records for KSRB threads and
         POLL_MAX_INET_SOCKETS for the rest; a full thread gives POLL_ADD_FULL instead of
         POLL_ADD_REFUSED. */
      if (thread->socketCount >=
          (kind == POLL_SOCKET_KSRB ? POLL_MAX_KSRB_SOCKETS : POLL_MAX_INET_SOCKETS)) {
         Warning("%s:%d reached array limit\n", HostHooks_SourceFile(__FILE__), __LINE__);
         return POLL_ADD_FULL;
      }
      /* Released records are reused from the free list and zeroed, so no stale entries or counts
         carry over. */
      record = poll_side()->freeRecords;
      if (record != NULL) {
         poll_side()->freeRecords = record->next;
         memset(record, 0, sizeof *record);
      } else {
         record = Mem_CallocOrPanic(1, sizeof *record);
      }
      record->socket = socket;
      for (tail = &thread->records; *tail != NULL; tail = &(*tail)->next) {
      }
      *tail = record;
      thread->socketCount++;
   }
   /* Stored so PollSocketDrop can find the same thread again without querying the socket. */
   entry->socketKind = kind;
   if (entry->flags & POLL_CB_READ) {
      /* A new entry for a direction already in use replaces the old one, releasing its reference
         and use first, so useCount stays between 0 and 2. */
      if (record->readEntry != NULL) {
         PollDefaultEntryUnref(record->readEntry);
         record->useCount--;
      }
      record->readEntry = entry;
      PollDefaultEntryRef(entry);
      record->useCount++;
   }
   if (entry->flags & POLL_CB_WRITE) {
      if (record->writeEntry != NULL) {
         PollDefaultEntryUnref(record->writeEntry);
         record->useCount--;
      }
      record->writeEntry = entry;
      PollDefaultEntryRef(entry);
      record->useCount++;
   }
   /* Marking the thread changed makes a wait now in progress drop its results, and the signal byte
      ends that wait so the next pass uses the new watch set. */
   thread->changed = true;
   poll_signal(thread, POLL_SIGNAL_REBUILD);
   return POLL_ADD_OK;
}

static void
poll_record_release(PollSocketThread *thread, PollSocketRecord *record)
{
   PollSocketRecord **link = &thread->records;

   while (*link != NULL && *link != record) {
      link = &(*link)->next;
   }
   /* The record goes to the free list even when it is not on the thread's list, but socketCount
      drops only when it was unlinked. */
   if (*link == record) {
      *link = record->next;
      thread->socketCount--;
   }
   record->next = poll_side()->freeRecords;
   poll_side()->freeRecords = record;
}

void
PollSocketDrop(PollEntry *entry, uint32_t pollClass)
{
   PollSocketThread *thread = poll_find_thread(pollClass, entry->socketKind);
   PollSocketRecord *record;

   if (thread == NULL) {
      Log("Could not find socket thread of type %d!", entry->socketKind);
      return;
   }
   record = poll_find_record(thread, (SOCKET)entry->info);
   if (record == NULL) {
      return;
   }
   /* Each direction the entry holds gives back one reference, matching the one PollSocketRegister
      took for that direction, so an entry held for both gives back two. */
   if (record->readEntry == entry) {
      record->readEntry = NULL;
      record->useCount--;
      PollDefaultEntryUnref(entry);
   }
   if (record->writeEntry == entry) {
      record->writeEntry = NULL;
      record->useCount--;
      PollDefaultEntryUnref(entry);
   }
   /* The record is released only once neither direction holds an entry. */
   if (record->useCount == 0) {
      poll_record_release(thread, record);
   }
   thread->changed = true;
   poll_signal(thread, POLL_SIGNAL_REBUILD);
}

void
PollSocketRunFired(PollSocketThread *thread)
{
   PollFiring *node;

   /* The list stays set while the callbacks run, so the thread watches only its signal. */
   for (node = thread->fired; node != NULL; node = node->next) {
      PollDefaultFireEntry(node->entry, POLL_DEVICE);
   }
   while ((node = thread->fired) != NULL) {
      thread->fired = node->next;
      PollDefaultFiringPut(node);
   }
   /* Clearing the fired list and then signalling makes the thread rebuild its full watch set,
      where until now it watched only its signal socket. */
   poll_signal(thread, POLL_SIGNAL_REBUILD);
}

static void
poll_stop_thread(PollSocketThread *thread)
{
   PollSlot *slot = &pollState->classes[thread->pollClass].slots[POLL_SLOTS - 1 - thread->index];
   char two = POLL_SIGNAL_EXIT;
   PollSocketRecord *record;
   PollFiring *node;

   /* The caller must hold the state lock; it is released during the wait because the thread needs
      the lock to finish its pass and read the exit byte. */
   send(thread->sendEnd, &two, 1, 0);
   PollDefaultUnlock();
   if (WaitForSingleObject(thread->thread, 15000) != WAIT_OBJECT_0) {
      /* Last resort: a watch thread that ignores its stop byte would keep the process alive. */
      TerminateThread(thread->thread, 1);
   }
   PollDefaultLock();
   /* After the thread has ended, its handle, event, pair, records and firing nodes are freed
      outright, and its table place is cleared. */
   CloseHandle(thread->thread);
   if (slot->dupHandle != NULL) {
      CloseHandle(slot->dupHandle);
      slot->dupHandle = NULL;
   }
   poll_close_pair(thread);
   while ((record = thread->records) != NULL) {
      thread->records = record->next;
      free(record);
   }
   while ((node = thread->fired) != NULL) {
      thread->fired = node->next;
      free(node);
   }
   poll_forget_thread(thread);
   free(thread);
}

void
PollSocketSideReset(void)
{
   PollSocketSide *side = poll_side();
   uint32_t pollClass;
   uint32_t i;

   for (pollClass = 0; pollClass < POLL_NUM_CLASSES; pollClass++) {
      for (i = 0; i < POLL_SOCKET_THREADS; i++) {
         PollSocketThread *thread = side->threads[pollClass][i];

         if (thread != NULL) {
            poll_stop_thread(thread);
         }
      }
   }
   /* The free list is emptied only after every thread is stopped; the side struct itself stays
      allocated. */
   while (side->freeRecords != NULL) {
      PollSocketRecord *record = side->freeRecords;

      side->freeRecords = record->next;
      free(record);
   }
}
