/*
 * Crash support: minidumps of the running process, backtraces with symbols,
 * and the settings of the library's own panic routine.
 */
#ifndef LIB_COREDUMP_COREDUMP_H
#define LIB_COREDUMP_COREDUMP_H

#include <windows.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COREDUMP_NUM_NAMES 5

/*
 * Writes a minidump of the running process into the per-user safe temporary
 * folder, under the first of five names prepared once per process. Any
 * thread; dumps are written one at a time. It is a crash report: a panic
 * asks for it, so it waits for the library's lock only a bounded time.
 */
bool CoreDump_CoreDump(void);
/*
 * Logs the exception, dumps on the thread's first entry and logs a
 * backtrace, as one crash report; always answers EXCEPTION_CONTINUE_SEARCH. Entries on one thread
 * are counted: the second only warns of the loop, the third logs without a
 * dump, later ones do nothing.
 */
LONG WINAPI CoreDumpExceptionFilter(EXCEPTION_POINTERS *exception);
/* Installs CoreDumpExceptionFilter; returns the filter that was installed before. */
LPTOP_LEVEL_EXCEPTION_FILTER CoreDump_SetUnhandledExceptionFilter(void);
typedef void (*CoreDumpLineFunc)(void *clientData, const char *fmt, va_list args);
/*
 * The calling thread's backtrace, one call of lineFunc per frame, on that
 * thread and outside the library's lock; any number of threads may walk at
 * once.
 */
void CoreDump_WalkStack(CoreDumpLineFunc lineFunc, void *clientData);
/*
 * At most 32 lines, walked from a copy of the context; none without dbghelp
 * or when the dump names cannot be prepared (CoreDumpInitFileNames).
 */
void CoreDumpWalkStackFromContext(const CONTEXT *context, CoreDumpLineFunc lineFunc,
                                  void *clientData);
/*
 * dbghelp is single-threaded: every call into it, and each once-only loading
 * step, runs under this one process-wide lock. It may be taken again by its
 * holder, and from an exception filter. Inside a crash report (below) the
 * wait for it is bounded.
 */
void CoreDumpAcquireLock(void);
void CoreDumpReleaseLock(void);

/*
 * How long one crash report waits for the lock, in all. The thread holding
 * it may itself be waiting for a lock that the crashed thread holds (the
 * heap's, the loader's, the host's log lock).
 */
#define COREDUMP_REPORT_LOCK_WAIT_MS 2000

/* A crash report under way on one thread; lives on that thread's stack. */
typedef struct CoreDumpReport {
   ULONGLONG deadline;
   bool lockless;                 /* the wait ran out: no lock until the end */
   unsigned held;                 /* times the report entered the lock */
   struct CoreDumpReport *outer;  /* the report this one is part of, if any */
} CoreDumpReport;
/*
 * Between these two calls on one thread, CoreDumpAcquireLock waits for the
 * lock only until COREDUMP_REPORT_LOCK_WAIT_MS after the report began; once
 * that has run out the report goes on without the lock, so that a crash
 * always ends with what it could write. A report begun inside another on
 * the same thread is part of it. The end warns when the lock was given up.
 */
void CoreDumpBeginReport(CoreDumpReport *report);
void CoreDumpEndReport(CoreDumpReport *report);
/*
 * Runs step under the lock the first time and remembers its answer in *ok;
 * the steps' done flags are set only here.
 */
bool CoreDumpRunOnce(bool *done, bool *ok, bool (*step)(void));
/*
 * Loads dbghelp's stack-walk functions and starts its symbol handler, once. A
 * failure is warned of once and remembered.
 */
bool CoreDumpLoadStackWalk(void);
/*
 * Prepares the five dump names of the running program after the stack-walk
 * functions, outside the library's lock: the first result is published and
 * remembered. A thread that finds none published yet prepares its own, so a
 * report never waits for another thread's preparation. Backtraces and dumps
 * need it.
 */
bool CoreDumpInitFileNames(void);
/* dbghelp.dll, loaded once per process; NULL when it is missing. */
HMODULE CoreDumpLoadDbghelp(void);
/* A function of dbghelp.dll, or NULL. */
FARPROC CoreDumpResolveDbghelp(const char *name);
/*
 * Starts dbghelp's symbol handler for the process, without loading its
 * modules. The stack walk and the symbol lookups share this one start: dbghelp
 * must not be started twice without SymCleanup. Remembered only when it
 * succeeds.
 */
bool CoreDumpSymInitialize(void);
/*
 * Tells dbghelp about the module that contains the address, with its
 * symbols; FALSE when no module contains it or symbols cannot be loaded.
 */
bool CoreDumpLoadModuleAt(uintptr_t address);
/* Tests: dbghelp's functions are looked up through lookup (NULL: GetProcAddress). */
typedef FARPROC (*CoreDumpProcLookup)(HMODULE dbghelp, const char *name);
void CoreDumpSetDbghelpLookup(CoreDumpProcLookup lookup);
/* Tests: the same for psapi's functions, set before the first module list. */
void CoreDumpSetPsapiLookup(CoreDumpProcLookup lookup);
bool CoreDump_CaptureBackTrace(void **frames, uint32_t capacity, uint32_t *count);
/*
 * Loads dbghelp's symbol functions and starts its symbol handler
 * (CoreDumpSymInitialize), once: SymFromAddrW, or SymGetSymFromAddr64 where
 * dbghelp lacks it.
 * A failure is warned of once and remembered; later calls answer the same.
 */
bool CoreDumpLoadSymbols(void);
/*
 * "name + 0xoffset", followed with the module text when asked, "??? module"
 * or "???" when no symbol is known there; NULL when symbols cannot be loaded.
 * Loads the module's symbols on first use. Any thread; the caller frees the
 * text.
 */
char *CoreDump_SymbolText(uintptr_t address, bool withModule);
/* Tests: look symbols up with SymGetSymFromAddr64 even where SymFromAddrW exists. */
void CoreDumpAvoidSymFromAddrW(bool avoid);
void CoreDump_LogModule(HMODULE module);
void CoreDump_LogLoadedModules(bool all);
void CoreDump_ReserveAddressSpace(void);
void CoreDump_ReleaseAddressSpace(void);

/*
 * The five dump names for a program in a folder: "folder\base-pid.dmp",
 * then "folder\base-pid-N.dmp", skipping names whose file exists.
 */
bool CoreDumpMakeFileNames(const char *folder, const char *programPath, uint32_t pid,
                           char *names[COREDUMP_NUM_NAMES]);
/* Writes a minidump to the first of the names that can be created new. */
bool CoreDumpWriteMinidumpTo(char *const names[COREDUMP_NUM_NAMES],
                             EXCEPTION_POINTERS *exception);
/*
 * Raises 0xCAFEBABE under a handler of our own that copies the exception
 * record and continues, then captures the context: the pointers a dump of
 * the running process needs.
 */
void CoreDumpFakeException(EXCEPTION_RECORD *record, CONTEXT *context);

void Panic_LoadConfig(void);
void Panic_SetCoreDumpOnPanic(bool value);
bool Panic_GetCoreDumpOnPanic(void);
void Panic_SetCoreDumpFlags(uint32_t flags);
uint32_t Panic_GetCoreDumpFlags(void);
void Panic_SetOption(bool value);
bool Panic_GetOption(void);
void Panic_SetBreakOnPanic(bool value);
bool Panic_IsBreakOnPanic(void);
void Panic_BreakOnPanic(void);
void Panic_LoopOnPanic(void);
void Panic_SetCoreDumpFileName(const char *name);
const char *Panic_GetCoreDumpFileName(void);
void Panic_LogGuiResources(void);
/*
 * The library's own panic: logs the message, a backtrace and the GUI object
 * counts, dumps when coreDumpOnPanic is set and exits with -1. A panic during
 * the panic ends the process through the host's exit hook with 1.
 */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void Panic_Fatal(const char *fmt, va_list args);

#ifdef __cplusplus
}
#endif

#endif
