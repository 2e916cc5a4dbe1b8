/*
 * Inside of the default poll implementation, shared by the loop and its
 * socket-watch threads. Everything here is guarded by the state lock.
 */
#ifndef LIB_POLLDEFAULT_POLLDEFAULTINT_H
#define LIB_POLLDEFAULT_POLLDEFAULTINT_H

#include <winsock2.h>
#include <windows.h>

#include <stdbool.h>
#include <stdint.h>

#include "lib/misc/poll.h"
#include "lib/misc/userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POLL_NUM_CLASSES 5
#define POLL_MAX_HANDLES 57
#define POLL_SLOTS 60
#define POLL_MAX_MAIN_LOOP 60
#define POLL_SOCKET_THREADS 2
#define POLL_MAX_KSRB_SOCKETS 62
#define POLL_MAX_INET_SOCKETS 4096

typedef struct PollEntry {
   struct PollEntry *next;
   uint32_t refCount;
   PollClassMask classSet;
   int flags;
   PollerFunction f;
   void *clientData;
   PollEventType type;
   bool onQueue;
   int64_t due;
   MXUserRecLock *lock;
   bool dead;
   uint32_t busyCount;
   intptr_t info;
   HANDLE dupHandle;
   int socketKind;
   uint64_t walk; /* the due-timer walk that last fired it */
} PollEntry;

typedef struct PollFiring {
   PollEntry *entry;
   struct PollFiring *next;
} PollFiring;

typedef struct PollSlot {
   PollEntry *entry;
   HANDLE dupHandle;
   HANDLE registered;
   uint32_t useCount;
} PollSlot;

typedef struct PollClassHandles {
   uint32_t count;
   int32_t rotation;
   PollSlot slots[POLL_SLOTS];
} PollClassHandles;

typedef struct PollSocketRecord {
   PollEntry *readEntry;
   PollEntry *writeEntry;
   SOCKET socket;
   uint32_t useCount;
   struct PollSocketRecord *next;
} PollSocketRecord;

typedef struct PollSocketThread {
   HANDLE thread;
   uint32_t index;
   PollSocketRecord *records;
   int kind;
   volatile bool changed;
   uint32_t pollClass;
   uint32_t socketCount;
   SOCKET sendEnd;
   SOCKET receiveEnd;
   PollFiring *fired;
   bool useWSAPoll;
   uint32_t failures;
   uint32_t selectStart; /* where the select form's next pass starts */
} PollSocketThread;

typedef int (WSAAPI *WSAPollFn)(WSAPOLLFD *, ULONG, INT);

typedef struct PollSocketSide {
   PollSocketRecord *freeRecords;
   WSAPollFn wsaPoll;
   uint32_t threadCount[POLL_NUM_CLASSES];
   PollSocketThread *threads[POLL_NUM_CLASSES][POLL_SOCKET_THREADS];
} PollSocketSide;

typedef struct PollState {
   PollEntry *queue[4];
   PollEntry *freeEntries;
   PollFiring *pending;
   PollFiring *freeFirings;
   bool handlesChanged;
   uint32_t waiters;
   bool wakeSet;
   HANDLE wakeEvent;
   HANDLE waitTimer; /* ends a wait at the first timer's due time to the microsecond */
   MXUserExclLock *lock;
   volatile uint32_t holder;
   PollCallbackRunner runner;
   void *runnerData;
   PollClassHandles classes[POLL_NUM_CLASSES];
   HANDLE *deferredClose;
   uint32_t deferredCount;
   uint32_t deferredCapacity;
   PollSocketSide *sockets;
   uint64_t walk;
   uint32_t mainLoopStart; /* where the next round's every-round snapshot begins */
   bool winsockStarted;
} PollState;

extern PollState *pollState;

void PollDefaultLock(void);
void PollDefaultUnlock(void);
void PollDefaultEntryRef(PollEntry *entry);
void PollDefaultEntryUnref(PollEntry *entry);
PollFiring *PollDefaultFiringGet(PollEntry *entry);
void PollDefaultFiringPut(PollFiring *node);
void PollDefaultFireEntry(PollEntry *entry, PollEventType type);
/* Takes the entry off its queue (removal, one-shot firing, invalid sockets). */
void PollDefaultDequeue(PollEntry *entry);

/* Socket side. */
void PollSocketSideInit(void);
void PollSocketSideReset(void);
int32_t PollSocketRegister(PollEntry *entry, uint32_t pollClass);
void PollSocketDrop(PollEntry *entry, uint32_t pollClass);
void PollSocketRunFired(PollSocketThread *thread);
bool PollSocketClassWatches(uint32_t pollClass);
PollSocketThread *PollSocketThreadOf(uint32_t pollClass, uint32_t index);
/* Tests only: make new socket threads use select even where WSAPoll works. */
void PollDefault_ForceSelect(bool force);
/* Tests only: the duplicated handle in a slot of a class, or NULL. */
HANDLE PollDefault_SlotHandle(uint32_t pollClass, uint32_t slot);
/*
 * Tests only: puts another value where the slot's duplicated handle was, as
 * when some other code closed it. (Closing it for real is no test: Windows
 * hands the number to the next handle made, the wait's own included.)
 */
void PollDefault_ReplaceSlotHandle(uint32_t pollClass, uint32_t slot, HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
