/*
 * MXUser locks: an exclusive lock, a recursive lock (reference counted, and
 * optionally forwarding to an external lock), and condition variables bound
 * to either. Every operation may run on any thread. Misuse (destroying a held
 * lock, waiting with the wrong lock, destroying a condition variable that
 * has waiters) ends the program through the host's Panic hook.
 *
 * Both lock kinds may be taken again by their holder; each acquisition needs
 * its own release. Timed waits give the lock back at its former recursion
 * count whether they were signalled or timed out.
 */
#ifndef LIB_MISC_USERLOCK_H
#define LIB_MISC_USERLOCK_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MXUserExclLock MXUserExclLock;
typedef struct MXUserRecLock MXUserRecLock;
typedef struct MXUserCondVar MXUserCondVar;
typedef struct MXUserHeader MXUserHeader;
typedef struct MXRecLock MXRecLock;

#define MXUSER_WAIT_INFINITE 0xFFFFFFFF

/* NULL when the lock's critical section cannot be set up. */
MXUserExclLock *MXUser_CreateExclLock(const char *name, uint32_t rank);
void MXUser_DestroyExclLock(MXUserExclLock *lock);
void MXUser_AcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
bool MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock);
/* The lock in *slot, created and published on first use; one lock survives a race. */
MXUserExclLock *MXUser_CreateExclLockOnce(MXUserExclLock **slot, const char *name,
                                          uint32_t rank);
bool MXUser_ControlExclLock(MXUserExclLock *lock, uint32_t command, ...);
MXUserCondVar *MXUser_CreateCondVarExclLock(MXUserExclLock *lock);
void MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar);
void MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar,
                                     uint32_t msecWait);
const char *MXUser_GetExclLockName(const MXUserExclLock *lock);

MXUserRecLock *MXUser_CreateRecLock(const char *name, uint32_t rank);
MXUserRecLock *MXUser_CreateRecLockSilent(const char *name, uint32_t rank);
/* Drops a reference; the last one destroys the lock. */
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUser_AcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
bool MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock);
MXUserRecLock *MXUser_CreateRecLockOnce(MXUserRecLock **slot, const char *name, uint32_t rank);
bool MXUser_ControlRecLock(MXUserRecLock *lock, uint32_t command, ...);
MXUserCondVar *MXUser_CreateCondVarRecLock(MXUserRecLock *lock);
void MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar);
void MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar,
                                    uint32_t msecWait);
void MXUser_DumpRecLock(MXUserRecLock *lock);
void *MXUser_GetRecLockExternal(const MXUserRecLock *lock);
uint32_t MXUser_GetRecLockRank(const MXUserRecLock *lock);
const char *MXUser_GetRecLockName(const MXUserRecLock *lock);
void MXUser_IncRefRecLock(MXUserRecLock *lock);
/* NULL unless all four external functions are installed. */
MXUserRecLock *MXUser_BindExternalRecLock(void *externalLock, uint32_t rank);
/* Installs the functions only while none are installed. */
void MXUser_SetExternalLockFuncs(void *context1, void *context2,
                                 void (*acquire)(void *), void (*release)(void *),
                                 bool (*tryAcquire)(void *), bool (*isHeld)(void *));

MXUserCondVar *MXUser_CreateCondVar(MXUserHeader *header, MXRecLock *lock);
void MXUser_SignalCondVar(MXUserCondVar *condVar);
void MXUser_BroadcastCondVar(MXUserCondVar *condVar);
void MXUser_DestroyCondVar(MXUserCondVar *condVar);

/*
 * Lock statistics. The output function gets one finished line at a time
 * (format "%s") and is called on the thread that dumps; the line buffer is
 * maxLineLength bytes. Set these up before other threads dump.
 */
typedef void (*MXUserStatsFunc)(void *context, const char *fmt, va_list args);
void MXUser_SetStatsFunc(void *context, uint32_t maxLineLength, bool trackHeldTimes,
                         MXUserStatsFunc statsFunc);
/* hotMode 0: never hot; all ones: always hot, never logged; else hot from the threshold. */
void MXUser_SetContentionThreshold(double threshold, uint64_t hotMode);
/* Names the locks created since the last dump and reports their statistics; never waits. */
void MXUser_DumpLockStats(void);

void MXUser_NotePanic(void);
bool MXUser_IsInPanic(void);

/*
 * Tests only: makes condition variables created from now on use the
 * event-based form that stands in where the kernel lacks condition
 * variables (true), or the kernel's when present (false).
 */
void MXUser_ForceCondVarFallback(bool force);

#ifdef __cplusplus
}
#endif

#endif
