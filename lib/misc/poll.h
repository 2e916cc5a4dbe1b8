/*
 * The poll interface: callbacks that fire on a timer, when a waitable handle
 * is signalled or a socket becomes readable or writable, or once in every
 * round of a loop, run by the installed implementation on the thread that
 * calls Poll_Run. Start one implementation (Poll_StartDefault) before any
 * other call and shut it down after the last; every other operation may be
 * called from any thread, callbacks included. Without an implementation the
 * operations do nothing and report failure.
 *
 * Sockets are Winsock sockets: the default implementation starts Winsock for
 * its own use, so a caller that only registers callbacks need not.
 */
#ifndef LIB_MISC_POLL_H
#define LIB_MISC_POLL_H

#include <stdbool.h>
#include <stdint.h>

#include "lib/misc/userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PollClassMask {
   uint64_t bits[4];
} PollClassMask;

static inline PollClassMask
PollClassMask_Empty(void)
{
   PollClassMask mask = { { 0, 0, 0, 0 } };
   return mask;
}

static inline PollClassMask
PollClassMask_Single(uint32_t pollClass)
{
   PollClassMask mask = PollClassMask_Empty();
   mask.bits[(pollClass / 64) & 3] = (uint64_t)1 << (pollClass % 64);
   return mask;
}

static inline bool
PollClassMask_Test(const PollClassMask *mask, uint32_t pollClass)
{
   return pollClass < 256 && (mask->bits[pollClass / 64] >> (pollClass % 64)) & 1;
}

static inline bool
PollClassMask_Equal(const PollClassMask *a, const PollClassMask *b)
{
   return a->bits[0] == b->bits[0] && a->bits[1] == b->bits[1] && a->bits[2] == b->bits[2] &&
          a->bits[3] == b->bits[3];
}

typedef enum {
   POLL_REALTIME = 1,
   POLL_DEVICE = 2,
   POLL_MAIN_LOOP = 3,
} PollEventType;

#define POLL_CB_PERIODIC 0x01
#define POLL_CB_RESERVED 0x02
#define POLL_CB_READ 0x04
#define POLL_CB_WRITE 0x08
#define POLL_CB_SOCKET 0x10
#define POLL_CB_QUIET_INVALID 0x100

#define POLL_SOCKET_INET 1
#define POLL_SOCKET_KSRB 2

/* CallbackAdd results of the default implementation. */
#define POLL_ADD_OK 0
#define POLL_ADD_REFUSED 1
#define POLL_ADD_FULL 3

typedef void (*PollerFunction)(void *clientData);
typedef void (*PollCallbackRunner)(PollerFunction f, void *clientData, void *runnerData);

typedef struct PollImpl {
   void (*init)(void);
   void (*exit)(void);
   void (*loopTimeout)(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass,
                       int64_t timeoutUs);
   int32_t (*callbackAdd)(const PollClassMask *mask, int flags, PollerFunction f,
                          void *clientData, PollEventType type, intptr_t info,
                          MXUserRecLock *lock);
   bool (*callbackRemove)(const PollClassMask *mask, int flags, PollerFunction f,
                          void *clientData, PollEventType type);
   bool (*callbackRemoveOne)(const PollClassMask *mask, int flags, PollerFunction f,
                             PollEventType type, void **clientData);
} PollImpl;

typedef struct PollDefaultOptions {
   uint32_t reserved;
   uint32_t uiThreadId; /* VThread id whose window messages stay queued; -1 none */
   PollCallbackRunner runner;
   void *runnerData;
} PollDefaultOptions;

void Poll_StartImpl(const PollImpl *impl);
void Poll_StartDefault(void);
void Poll_StartDefaultEx(const PollDefaultOptions *options);
void Poll_Shutdown(void);

/*
 * Runs rounds of class pollClass on the calling thread, one second at most
 * each, until *exitFlag reads 1 (or after one round when loop is false).
 */
void Poll_Run(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass);
void Poll_RunTimeout(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass,
                     int64_t timeoutUs);

/*
 * info: the delay in microseconds (timers), the waitable handle or, with
 * POLL_CB_SOCKET, the socket (devices). A handle is duplicated: the caller
 * keeps and closes its own. Returns 0, or POLL_ADD_REFUSED / POLL_ADD_FULL
 * with nothing registered.
 */
int32_t Poll_AddCallback(PollClassMask mask, int flags, PollerFunction f, void *clientData,
                         PollEventType type, intptr_t info, MXUserRecLock *lock);
/* Removes the first callback registered with exactly these values. */
bool Poll_RemoveCallback(PollClassMask mask, int flags, PollerFunction f, void *clientData,
                         PollEventType type);
bool Poll_RemoveCallbackByFunction(PollClassMask mask, int flags, PollerFunction f,
                                   PollEventType type, void **clientData);
int32_t Poll_AddTimer(PollerFunction f, void *clientData, int32_t delayUs, bool periodic,
                      MXUserRecLock *lock);
bool Poll_RemoveTimer(PollerFunction f, void *clientData, bool periodic);
int32_t Poll_AddDevice(PollerFunction f, void *clientData, intptr_t handle, bool periodic);
bool Poll_RemoveDevice(PollerFunction f, void *clientData, bool periodic);

/*
 * A connected pair of local sockets (KSRB or 127.0.0.1, stream or datagram)
 * in fds. Returns 0, or -1 with both set to -1 and nothing left open. Needs
 * Winsock started by the caller.
 */
int Poll_SocketPair(bool ksrb, bool stream, intptr_t fds[2]);
intptr_t PollSocketPairStartConnecting(bool ksrb, bool stream, bool blocking, intptr_t *first);
int32_t PollKsrbAddressFamily(void);
int32_t PollKsrbContextId(void);

#ifdef __cplusplus
}
#endif

#endif
