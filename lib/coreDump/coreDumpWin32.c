/*
 * Writes minidumps and backtrace text for a crashing or panicking Windows process, loading dbghelp
 * and psapi on first use and resolving their functions by name, through a replaceable lookup. One
 * process-wide mutex, made once together with three thread-local slots, serialises dbghelp use. A
 * thread running a crash report (CoreDumpBeginReport to CoreDumpEndReport) waits for that mutex
 * only until a deadline, then goes on without it. Dump file names are prepared once and published
 * atomically, so later reports reuse them. CoreDumpExceptionFilter logs the registers, writes a
 * minidump on its first entry, walks the stack and lets the search go on; CoreDump_CoreDump fakes
 * an exception to get a dump without a crash.
 */
#include "lib/coreDump/coreDump.h"

#include <dbghelp.h>
#include <psapi.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/file/fileTemp.h"
#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"


/* Signatures of the dbghelp, psapi and kernel32 functions that are looked up at run time, so none
   of these libraries has to be linked. */
typedef BOOL (WINAPI *MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                           PMINIDUMP_EXCEPTION_INFORMATION,
                                           PMINIDUMP_USER_STREAM_INFORMATION,
                                           PMINIDUMP_CALLBACK_INFORMATION);
typedef BOOL (WINAPI *SymInitializeWFn)(HANDLE, PCWSTR, BOOL);
typedef BOOL (WINAPI *SymFromAddrWFn)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFOW);
typedef BOOL (WINAPI *SymGetSymFromAddr64Fn)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
typedef DWORD64 (WINAPI *SymLoadModuleExWFn)(HANDLE, HANDLE, PCWSTR, PCWSTR, DWORD64, DWORD,
                                             PMODLOAD_DATA, DWORD);
typedef BOOL (WINAPI *SymSetSearchPathWFn)(HANDLE, PCWSTR);
typedef BOOL (WINAPI *GetModuleInformationFn)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
typedef BOOL (WINAPI *EnumProcessModulesFn)(HANDLE, HMODULE *, DWORD, LPDWORD);
typedef USHORT (WINAPI *RtlCaptureStackBackTraceFn)(ULONG, ULONG, PVOID *, PULONG);

/* dbghelp's handle, published once by compare-exchange in CoreDumpLoadDbghelp and kept loaded for
   the process's life. */
static HMODULE coreDumpDbghelp;
/* What CoreDumpLoadPsapi found, once per process. */
static struct {
   bool done;
   bool ok;
   GetModuleInformationFn moduleInformation;
   EnumProcessModulesFn enumerateModules;
} coreDumpPsapi;
/* Set once SymInitializeW has succeeded; it is only read and written by coredump_sym_initialize,
   which CoreDumpSymInitialize runs under the lock. */
static bool coreDumpSymbolsReady;
/* What CoreDumpLoadSymbols found, once per process. */
static struct {
   bool done;
   bool ok;
   SymLoadModuleExWFn loadModule;
   SymSetSearchPathWFn setSearchPath;
   SymFromAddrWFn fromAddr;
   SymGetSymFromAddr64Fn getSymFromAddr;
} coreDumpSymbols;
/* When set and SymGetSymFromAddr64 was resolved, names come from SymGetSymFromAddr64 instead of
   SymFromAddrW. */
static bool coreDumpAvoidSymFromAddrW;
/* Optional replacements for GetProcAddress on dbghelp and on psapi; NULL means GetProcAddress is
   used. */
static CoreDumpProcLookup coreDumpLookup;
static CoreDumpProcLookup coreDumpPsapiLookup;
/* Region reserved ahead of a crash and given back just before a dump is written; both fields are
   changed only under the lock. */
static void *coreDumpReservedBase;
static SIZE_T coreDumpReservedSize;

/*
 * A mutex rather than a critical section: a report can wait for it a bounded
 * time, it is handed to a waiting thread when released (so a report gets it
 * between a walker's frames), it may be taken again by its holder (a fault
 * inside a dbghelp call reaches the filter on the holding thread), and a
 * holder that dies abandons it instead of keeping it. Made without
 * allocation or hooks, so a crash filter may make it. The thread-local
 * slots are made with it, before any report needs them.
 */
static INIT_ONCE coreDumpLockOnce = INIT_ONCE_STATIC_INIT;
static HANDLE coreDumpLock;
static DWORD coreDumpReportSlot = TLS_OUT_OF_INDEXES;   /* the thread's CoreDumpReport */
static DWORD coreDumpCaptureSlot = TLS_OUT_OF_INDEXES;  /* the thread's fake exception */
static DWORD coreDumpNamingSlot = TLS_OUT_OF_INDEXES;   /* set while the thread makes names */

static BOOL CALLBACK
coredump_init_lock(PINIT_ONCE once, PVOID param, PVOID *context)
{
   (void)once;
   (void)param;
   (void)context;
   /* A failure leaves coreDumpLock NULL or a slot at TLS_OUT_OF_INDEXES, and every user checks for
      that and carries on with less (no serialisation, no capture). Returning TRUE marks the once
      as done either way, so nothing is retried. */
   coreDumpLock = CreateMutexW(NULL, FALSE, NULL);
   coreDumpReportSlot = TlsAlloc();
   coreDumpCaptureSlot = TlsAlloc();
   coreDumpNamingSlot = TlsAlloc();
   return TRUE;
}

static void
coredump_init(void)
{
   /* The last error is saved and restored because callers, such as the minidump writer and the
      filter's warnings, may read GetLastError after passing through here. */
   DWORD error = GetLastError();

   InitOnceExecuteOnce(&coreDumpLockOnce, coredump_init_lock, NULL, NULL);
   SetLastError(error);
}

/* The value of one of the thread-local slots, or NULL; the last error is kept. */
static void *
coredump_thread_value(DWORD slot)
{
   DWORD error = GetLastError();
   void *value = slot != TLS_OUT_OF_INDEXES ? TlsGetValue(slot) : NULL;

   SetLastError(error);
   return value;
}

static void
coredump_set_thread_value(DWORD slot, void *value)
{
   DWORD error = GetLastError();

   if (slot != TLS_OUT_OF_INDEXES) {
      TlsSetValue(slot, value);
   }
   SetLastError(error);
}

/* Takes the lock within timeoutMs; an owner that died leaves it to us. */
static bool
coredump_wait_for_lock(DWORD timeoutMs)
{
   DWORD error = GetLastError();
   /* WAIT_ABANDONED still hands ownership to this thread, so it counts as taken; a timeout or a
      failed wait returns false without owning the mutex. */
   DWORD waited = WaitForSingleObject(coreDumpLock, timeoutMs);

   SetLastError(error);
   return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

static void
coredump_leave_lock(void)
{
   DWORD error = GetLastError();

   ReleaseMutex(coreDumpLock);
   SetLastError(error);
}

void
CoreDumpAcquireLock(void)
{
   CoreDumpReport *report;
   ULONGLONG now;

   coredump_init();
   if (coreDumpLock == NULL) {
      return;  /* no mutex could be made: dbghelp goes unserialised */
   }
   /* A thread outside any report waits without limit and gives the mutex back through
      coredump_leave_lock in CoreDumpReleaseLock. */
   report = coredump_thread_value(coreDumpReportSlot);
   if (report == NULL) {
      coredump_wait_for_lock(INFINITE);
      return;
   }
   /* Example: with a deadline of 1500 ticks, a call at tick 1200 waits at most 300 ms, and one at
      tick 1600 tries with 0 ms. After one miss, lockless stays set for the rest of the report, so
      later calls neither wait nor count a hold. */
   now = GetTickCount64();
   if (!report->lockless &&
       coredump_wait_for_lock(report->deadline > now ? (DWORD)(report->deadline - now) : 0)) {
      /* held counts the acquisitions this report owns, so CoreDumpReleaseLock gives the mutex back
         exactly that many times. */
      report->held++;
   } else {
      /*
       * The holder may be waiting for a lock this crashed thread holds: the
       * report goes on without the lock, as it did before there was one.
       */
      report->lockless = true;
   }
}

void
CoreDumpReleaseLock(void)
{
   CoreDumpReport *report;

   if (coreDumpLock == NULL) {
      return;
   }
   /* Inside a report the mutex is released only while held is above zero; lockless acquisitions
      left held unchanged, so their releases do nothing. */
   report = coredump_thread_value(coreDumpReportSlot);
   if (report == NULL) {
      coredump_leave_lock();
   } else if (report->held > 0) {
      report->held--;
      coredump_leave_lock();
   }
}

void
CoreDumpBeginReport(CoreDumpReport *report)
{
   coredump_init();
   /* A report begun while another is in the slot (a fault during a report) is not stored; the lock
      calls keep reading the outer report, so the inner one shares its deadline, held count and
      lockless state. */
   memset(report, 0, sizeof *report);
   report->outer = coredump_thread_value(coreDumpReportSlot);
   if (report->outer == NULL) {
      report->deadline = GetTickCount64() + COREDUMP_REPORT_LOCK_WAIT_MS;
      coredump_set_thread_value(coreDumpReportSlot, report);
   }
}

void
CoreDumpEndReport(CoreDumpReport *report)
{
   if (report->outer != NULL) {
      return;  /* part of the report that began first on this thread */
   }
   /* Clearing the slot puts this thread back on unbounded waits. */
   coredump_set_thread_value(coreDumpReportSlot, NULL);
   if (report->lockless) {
      Warning("CoreDump: another thread held the dump lock for over %u ms; "
              "this report went on without it\n", (unsigned)COREDUMP_REPORT_LOCK_WAIT_MS);
   }
}

bool
CoreDumpRunOnce(bool *done, bool *ok, bool (*step)(void))
{
   bool result;

   CoreDumpAcquireLock();
   if (!*done) {
      /*
       * Marked first: a hook or a fault inside the step that asks this thread
       * for a backtrace finds the step unavailable rather than starting it again.
       */
      *done = true;
      *ok = step();
   }
   /* ok is read under the lock, so a thread arriving while another runs the step waits for its
      result. A report that has gone lockless can read done before ok is set, and then gets false. */
   result = *ok;
   CoreDumpReleaseLock();
   return result;
}

HMODULE
CoreDumpLoadDbghelp(void)
{
   HMODULE mine;

   /* Fast path; several threads may still call LoadLibraryW at once, and only the first handle
      stored is kept. */
   if (Atomic_ReadPtr((void *const *)&coreDumpDbghelp) != NULL) {
      return coreDumpDbghelp;
   }
   mine = LoadLibraryW(L"dbghelp.dll");
   if (mine != NULL && Atomic_CompareExchangePtr((void **)&coreDumpDbghelp, NULL, mine) != NULL) {
      FreeLibrary(mine);  /* another thread stored its handle first */
   }
   return Atomic_ReadPtr((void *const *)&coreDumpDbghelp);
}

FARPROC
CoreDumpResolveDbghelp(const char *name)
{
   HMODULE dbghelp = CoreDumpLoadDbghelp();

   if (dbghelp == NULL) {
      return NULL;
   }
   /* The installed lookup, if any, replaces GetProcAddress for every dbghelp function in this file
      and in the stack walker. */
   return coreDumpLookup != NULL ? coreDumpLookup(dbghelp, name) : GetProcAddress(dbghelp, name);
}

void
CoreDumpSetDbghelpLookup(CoreDumpProcLookup lookup)
{
   coreDumpLookup = lookup;
}

static bool
coredump_sym_initialize(void)
{
   SymInitializeWFn init;

   /* After a success SymInitializeW is not called again; a failure leaves the flag clear, so a
      later call tries again. */
   if (coreDumpSymbolsReady) {
      return true;
   }
   init = (SymInitializeWFn)(void (*)(void))CoreDumpResolveDbghelp("SymInitializeW");
   if (init == NULL) {
      Warning("CoreDump: Failed to resolve dbghelp.dll symbols. No backtrace.----\n");
      return false;
   }
   /* FALSE for the invade argument: dbghelp learns of no module now, and each is added by
      coredump_load_module_symbols when an address in it is first named or walked. */
   if (!init(GetCurrentProcess(), NULL, FALSE)) {
      Warning("CoreDump: SymInitializeW() failed: %d\n", (int)GetLastError());
      return false;
   }
   coreDumpSymbolsReady = true;
   return true;
}

bool
CoreDumpSymInitialize(void)
{
   bool ok;

   CoreDumpAcquireLock();
   ok = coredump_sym_initialize();
   CoreDumpReleaseLock();
   return ok;
}

static bool
coredump_load_symbols(void)
{
   HMODULE kernel32;

   if (CoreDumpLoadDbghelp() == NULL) {
      Warning("CoreDump: No debug provider found!\n");
      return false;
   }
   /* Both naming functions are resolved but only one is required; SymGetModuleBase64 and
      SymCleanup are checked for presence only. */
   coreDumpSymbols.loadModule =
      (SymLoadModuleExWFn)(void (*)(void))CoreDumpResolveDbghelp("SymLoadModuleExW");
   coreDumpSymbols.setSearchPath =
      (SymSetSearchPathWFn)(void (*)(void))CoreDumpResolveDbghelp("SymSetSearchPathW");
   coreDumpSymbols.fromAddr =
      (SymFromAddrWFn)(void (*)(void))CoreDumpResolveDbghelp("SymFromAddrW");
   coreDumpSymbols.getSymFromAddr =
      (SymGetSymFromAddr64Fn)(void (*)(void))CoreDumpResolveDbghelp("SymGetSymFromAddr64");
   if (CoreDumpResolveDbghelp("SymGetModuleBase64") == NULL ||
       CoreDumpResolveDbghelp("SymCleanup") == NULL ||
       coreDumpSymbols.loadModule == NULL || coreDumpSymbols.setSearchPath == NULL ||
       (coreDumpSymbols.fromAddr == NULL && coreDumpSymbols.getSymFromAddr == NULL)) {
      Warning("CoreDump: Failed to resolve dbghelp.dll symbols. No backtrace.----\n");
      return false;
   }
   if (!CoreDumpSymInitialize()) {
      return false;
   }
   /* A missing RtlCaptureStackBackTrace only warns: loading still succeeds, and
      CoreDump_CaptureBackTrace looks the function up again itself. */
   kernel32 = GetModuleHandleW(L"kernel32.dll");
   if (kernel32 == NULL || GetProcAddress(kernel32, "RtlCaptureStackBackTrace") == NULL) {
      Warning("CoreDump: Can't find RtlCaptureStackBackTrace!\n");
   }
   return true;
}

bool
CoreDumpLoadSymbols(void)
{
   return CoreDumpRunOnce(&coreDumpSymbols.done, &coreDumpSymbols.ok, coredump_load_symbols);
}

void
CoreDumpAvoidSymFromAddrW(bool avoid)
{
   coreDumpAvoidSymFromAddrW = avoid;
}

void
CoreDumpSetPsapiLookup(CoreDumpProcLookup lookup)
{
   coreDumpPsapiLookup = lookup;
}

static FARPROC
coredump_psapi_function(HMODULE psapi, const char *name)
{
   return coreDumpPsapiLookup != NULL ? coreDumpPsapiLookup(psapi, name)
                                      : GetProcAddress(psapi, name);
}

/* Kept loaded for the process's life, like dbghelp. */
static bool
coredump_load_psapi(void)
{
   HMODULE psapi = LoadLibraryW(L"psapi.dll");

   if (psapi == NULL) {
      Warning("CoreDump: Psapi.dll not found!\n");
      return false;
   }
   /* Missing either function fails the step, and through CoreDumpRunOnce that failure is kept for
      the process. */
   coreDumpPsapi.moduleInformation = (GetModuleInformationFn)(void (*)(void))
      coredump_psapi_function(psapi, "GetModuleInformation");
   coreDumpPsapi.enumerateModules = (EnumProcessModulesFn)(void (*)(void))
      coredump_psapi_function(psapi, "EnumProcessModules");
   if (coreDumpPsapi.moduleInformation == NULL || coreDumpPsapi.enumerateModules == NULL) {
      Warning("CoreDump: Failed to resolve psapi.dll symbols. No module list.----\n");
      return false;
   }
   return true;
}

static bool
CoreDumpLoadPsapi(void)
{
   return CoreDumpRunOnce(&coreDumpPsapi.done, &coreDumpPsapi.ok, coredump_load_psapi);
}

/* GetModuleInformation once psapi was loaded, else NULL. */
static GetModuleInformationFn
coredump_module_information(void)
{
   GetModuleInformationFn found;

   CoreDumpAcquireLock();
   /* CoreDumpLoadPsapi is not run here, so a module logged before the module list was first loaded
      is logged without its address range. */
   found = coreDumpPsapi.ok ? coreDumpPsapi.moduleInformation : NULL;
   CoreDumpReleaseLock();
   return found;
}

bool
CoreDumpMakeFileNames(const char *folder, const char *programPath, uint32_t pid,
                      char *names[COREDUMP_NUM_NAMES])
{
   /* Example: folder "T", programPath "C:\\apps\\Tool.exe", pid 12 gives base "Tool" and lower
      "tool"; candidates run "T\\tool-12.dmp", then "T\\tool-12-0.dmp", then "T\\tool-12-1.dmp",
      and so on. */
   const char *slash = strrchr(programPath, '\\');
   const char *dot = strrchr(programPath, '.');
   char *base;
   char *lower;
   int i = 0;
   int n;

   /* A path with no backslash, no dot, or a dot only in a folder name keeps the whole path as the
      base. */
   if (slash == NULL || dot == NULL || dot < slash) {
      base = Mem_StrdupOrPanic(programPath);
   } else {
      base = Mem_StrndupOrPanic(slash + 1, (size_t)(dot - slash - 1));
   }
   lower = Unicode_ToLower(base);
   free(base);
   /* i is shared by every name and stepped past each one chosen, so the names differ even though
      no file is made yet; names of files that already exist are skipped, with no bound on how
      many. */
   for (n = 0; n < COREDUMP_NUM_NAMES; n++) {
      for (;; i++) {
         char *name = i == 0 ? Str_SafeAllocFormat(NULL, "%s\\%s-%d.dmp", folder, lower, (int)pid)
                             : Str_SafeAllocFormat(NULL, "%s\\%s-%d-%d.dmp", folder, lower,
                                                   (int)pid, i - 1);

         /* On failure the names already stored stay in names for the caller to free. */
         if (name == NULL) {
            free(lower);
            return false;
         }
         if (Win32U_GetFileAttributes(name) == INVALID_FILE_ATTRIBUTES) {
            names[n] = name;
            i++;
            break;
         }
         free(name);
      }
   }
   free(lower);
   return true;
}

static BOOL CALLBACK
CoreDumpMinidumpCallback(PVOID param, const PMINIDUMP_CALLBACK_INPUT input,
                         PMINIDUMP_CALLBACK_OUTPUT output)
{
   (void)param;
   (void)output;
   /* TRUE for every callback keeps dbghelp's own choice of what goes into the dump; the callback
      only logs the modules and threads it includes. */
   if (input == NULL) {
      return TRUE;
   }
   switch (input->CallbackType) {
   case ModuleCallback: {
      const MINIDUMP_MODULE_CALLBACK *m = &input->Module;

      Log("CoreDump: including module base 0x%#010I64x size 0x%#010x\n", m->BaseOfImage,
          (unsigned)m->SizeOfImage);
      Log("  checksum %#010x timestamp %#010x\n", (unsigned)m->CheckSum,
          (unsigned)m->TimeDateStamp);
      Log("  image file %S\n", m->FullPath != NULL ? m->FullPath : L"");
      Log("  file version %u.%u.%u.%u\n", (unsigned)HIWORD(m->VersionInfo.dwFileVersionMS),
          (unsigned)LOWORD(m->VersionInfo.dwFileVersionMS),
          (unsigned)HIWORD(m->VersionInfo.dwFileVersionLS),
          (unsigned)LOWORD(m->VersionInfo.dwFileVersionLS));
      break;
   }
   case ThreadCallback:
      Log("CoreDump: Including thread %d\n", (int)input->Thread.ThreadId);
      break;
   case ThreadExCallback:
      Log("CoreDump: Including threadex %d\n", (int)input->ThreadEx.ThreadId);
      break;
   default:
      break;
   }
   return TRUE;
}

bool
CoreDumpWriteMinidumpTo(char *const names[COREDUMP_NUM_NAMES], EXCEPTION_POINTERS *exception)
{
   MiniDumpWriteDumpFn write;
   MINIDUMP_EXCEPTION_INFORMATION info;
   MINIDUMP_CALLBACK_INFORMATION callback;
   HANDLE file = INVALID_HANDLE_VALUE;
   /* The panic module's flags pick the minidump type; 0 falls back to type 5. */
   uint32_t flags = Panic_GetCoreDumpFlags();
   DWORD error;
   bool ok;
   int i;

   if (CoreDumpLoadDbghelp() == NULL) {
      Warning("CoreDump: No debug provider found!\n");
      return false;
   }
   write = (MiniDumpWriteDumpFn)(void (*)(void))CoreDumpResolveDbghelp("MiniDumpWriteDump");
   if (write == NULL) {
      Log("CoreDump: dbghelp.dll missing minidump support: %s\n", ErrorText_LastError());
      return false;
   }
   /* Names are tried in order with CREATE_NEW, so a file made since the names were chosen is not
      overwritten; the next name is tried, and i stays at the one that opened. */
   for (i = 0; i < COREDUMP_NUM_NAMES; i++) {
      wchar_t *wide = NULL;

      if (names[i] != NULL && Win32U_ToWide(names[i], &wide)) {
         file = CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
      }
      free(wide);
      if (file != INVALID_HANDLE_VALUE) {
         break;
      }
      Warning("CoreDump: Cannot open minidump file %s: %s\n", names[i] != NULL ? names[i] : "",
              ErrorText_LastError());
   }
   if (file == INVALID_HANDLE_VALUE) {
      Warning("CoreDump: No available minidump filename, quitting...\n");
      return false;
   }
   Warning("CoreDump: Writing minidump to %s\n", names[i]);
   /* The exception pointers belong to this process (ClientPointers FALSE); a NULL exception writes
      a dump without exception information. */
   info.ThreadId = GetCurrentThreadId();
   info.ExceptionPointers = exception;
   info.ClientPointers = FALSE;
   callback.CallbackRoutine = CoreDumpMinidumpCallback;
   callback.CallbackParam = NULL;
   /* The lock is held across MiniDumpWriteDump, as for the other dbghelp calls here. */
   CoreDumpAcquireLock();
   ok = write(GetCurrentProcess(), GetCurrentProcessId(), file,
              (MINIDUMP_TYPE)(flags != 0 ? flags : 5), exception != NULL ? &info : NULL, NULL,
              &callback) != FALSE;
   /* Saved straight after the write so the warning reports the writer's error rather than one left
      by recording the name or releasing the lock. */
   error = GetLastError();
   if (ok) {
      Panic_SetCoreDumpFileName(names[i]);
   }
   CoreDumpReleaseLock();
   if (!ok) {
      SetLastError(error);
      Warning("Minidump failed: %s\n", ErrorText_LastError());
   }
   CloseHandle(file);
   return ok;
}

/*
 * The fake exception's capture, done by a handler of our own (mingw has no
 * __try). Each thread's buffers are in its own slot, so that captures on
 * several threads need no lock.
 */
typedef struct CoreDumpCapture {
   EXCEPTION_RECORD *record;
   CONTEXT *context;
} CoreDumpCapture;

/* Only the fake exception code on a thread whose capture slot is set is taken; any other
   exception, or this code on another thread, goes on to other handlers. */
static LONG CALLBACK
CoreDumpCaptureFilter(EXCEPTION_POINTERS *exception)
{
   CoreDumpCapture *capture;

   if (exception->ExceptionRecord->ExceptionCode != 0xCAFEBABE) {
      return EXCEPTION_CONTINUE_SEARCH;
   }
   capture = coredump_thread_value(coreDumpCaptureSlot);
   if (capture == NULL) {
      return EXCEPTION_CONTINUE_SEARCH;
   }
   *capture->record = *exception->ExceptionRecord;
   *capture->context = *exception->ContextRecord;
   /* Execution resumes after RaiseException in CoreDumpFakeException; the exception is raised with
      flags 0, so it may be continued. */
   return EXCEPTION_CONTINUE_EXECUTION;
}

void
CoreDumpFakeException(EXCEPTION_RECORD *record, CONTEXT *context)
{
   CoreDumpCapture capture = {record, context};
   void *handler;

   /* record stays zeroed if no handler copied the exception. */
   memset(record, 0, sizeof *record);
   coredump_init();
   if (coreDumpCaptureSlot == TLS_OUT_OF_INDEXES) {
      /* Nothing would catch the exception: name it without raising it. */
      record->ExceptionCode = 0xCAFEBABE;
      RtlCaptureContext(context);
      return;
   }
   coredump_set_thread_value(coreDumpCaptureSlot, &capture);
   /* Registered first in the vectored chain so it sees the exception before other handlers; if
      registration fails, the exception goes to whatever handlers there are. */
   handler = AddVectoredExceptionHandler(1, CoreDumpCaptureFilter);
   RaiseException(0xCAFEBABE, 0, 0, NULL);
   if (handler != NULL) {
      RemoveVectoredExceptionHandler(handler);
   }
   coredump_set_thread_value(coreDumpCaptureSlot, NULL);
   /* The context handed back is captured here, after the raise, over whatever the filter copied;
      the record keeps the filter's copy. */
   RtlCaptureContext(context);
}

bool
CoreDump_CaptureBackTrace(void **frames, uint32_t capacity, uint32_t *count)
{
   HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
   RtlCaptureStackBackTraceFn capture = kernel32 != NULL
      ? (RtlCaptureStackBackTraceFn)(void (*)(void))GetProcAddress(kernel32,
                                                                    "RtlCaptureStackBackTrace")
      : NULL;

   *count = 0;
   if (capture == NULL) {
      Warning("CoreDump: Can't find RtlCaptureStackBackTrace!\n");
      return false;
   }
   *count = capture(0, capacity, frames, NULL);
   return true;
}

/* The module that contains the address, and its path; NULL when no module does. */
static HMODULE
coredump_module_at(uintptr_t address, wchar_t path[MAX_PATH])
{
   HMODULE module = W32Util_ModuleFromAddress((void *)address);

   /* A module whose path cannot be read counts as no module, so a non-NULL result always comes
      with a filled path. */
   if (module == NULL || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
      return NULL;
   }
   return module;
}

/*
 * dbghelp was started without walking the process's modules: each module is
 * loaded when an address in it is first named, with its symbols looked for
 * beside it (mingw builds carry theirs in the image).
 */
static void
coredump_load_module_symbols(wchar_t *path, uintptr_t base)
{
   /* The module's folder becomes the search path for the load and the backslash is put back before
      loading; a path without a backslash is loaded with the search path left as it was. */
   wchar_t *slash = wcsrchr(path, L'\\');

   if (slash != NULL) {
      *slash = L'\0';
      coreDumpSymbols.setSearchPath(GetCurrentProcess(), path);
      *slash = L'\\';
   }
   /* The result is ignored: a failed load only leaves the address unnamed. */
   coreDumpSymbols.loadModule(GetCurrentProcess(), NULL, path, NULL, (DWORD64)base, 0, NULL, 0);
}

bool
CoreDumpLoadModuleAt(uintptr_t address)
{
   wchar_t path[MAX_PATH];
   HMODULE module = NULL;

   CoreDumpAcquireLock();
   /* The mutex can be taken again by its holder, which lets this run from StackWalk64's
      module-base callback while the walker already holds it. */
   if (CoreDumpLoadSymbols()) {
      module = coredump_module_at(address, path);
   }
   if (module != NULL) {
      coredump_load_module_symbols(path, (uintptr_t)module);
   }
   CoreDumpReleaseLock();
   return module != NULL;
}

/* "name + displacement" through SymFromAddrW, or NULL when dbghelp knows no symbol there. */
static char *
coredump_symbol_from_addr_w(uintptr_t address)
{
   /* The union gives room for 512 wide characters after the structure, matching MaxNameLen. */
   union {
      SYMBOL_INFOW info;
      uint8_t room[sizeof(SYMBOL_INFOW) + 512 * sizeof(wchar_t)];
   } sym;
   DWORD64 displacement = 0;
   char *name;
   char *text;

   memset(&sym, 0, sizeof sym);
   sym.info.SizeOfStruct = sizeof sym.info;
   sym.info.MaxNameLen = 512;
   if (!coreDumpSymbols.fromAddr(GetCurrentProcess(), address, &displacement, &sym.info)) {
      return NULL;
   }
   /* The name is bounded by MaxNameLen; a displacement of 0x10 prints as "name + 0x0010". */
   name = Win32U_FromWide(sym.info.Name, wcsnlen(sym.info.Name, 512));
   if (name == NULL) {
      NOT_IMPLEMENTED();
   }
   text = Str_SafeAllocFormat(NULL, "%s + %#06I64x", name, displacement);
   free(name);
   return text;
}

/* The same through SymGetSymFromAddr64, for a dbghelp without SymFromAddrW. */
static char *
coredump_symbol_from_addr_64(uintptr_t address)
{
   union {
      IMAGEHLP_SYMBOL64 info;
      uint8_t room[sizeof(IMAGEHLP_SYMBOL64) + 512];
   } sym;
   DWORD64 displacement = 0;

   memset(&sym, 0, sizeof sym);
   sym.info.SizeOfStruct = sizeof sym.info;
   sym.info.MaxNameLength = 512;
   if (!coreDumpSymbols.getSymFromAddr(GetCurrentProcess(), address, &displacement, &sym.info)) {
      return NULL;
   }
   return Str_SafeAllocFormat(NULL, "%s + %#06I64x", sym.info.Name, displacement);
}

static char *
coredump_symbol_name(uintptr_t address)
{
   /* SymFromAddrW is used unless it is avoided and SymGetSymFromAddr64 exists; without
      SymFromAddrW the 64 variant is used, and coredump_load_symbols required one of the two. */
   if (coreDumpSymbols.fromAddr != NULL &&
       (!coreDumpAvoidSymFromAddrW || coreDumpSymbols.getSymFromAddr == NULL)) {
      return coredump_symbol_from_addr_w(address);
   }
   return coredump_symbol_from_addr_64(address);
}

/*
 * The NT headers of the image at base, or NULL when they or the section table
 * cannot be read: a module's headers may have been unmapped or overwritten,
 * and a crash report must not fault on them.
 */
static const IMAGE_NT_HEADERS *
coredump_image_headers(uintptr_t base)
{
   const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
   const IMAGE_NT_HEADERS *nt;

   /* Each block is probed before it is read: the DOS header, the fixed NT headers, then the
      optional header size they declare, then the section table the caller walks. */
   if (IsBadReadPtr(dos, sizeof *dos) || dos->e_magic != IMAGE_DOS_SIGNATURE) {
      return NULL;
   }
   /* e_lfanew is signed, so it is widened through intptr_t before being added to the base. */
   nt = (const IMAGE_NT_HEADERS *)(base + (uintptr_t)(intptr_t)dos->e_lfanew);
   if (IsBadReadPtr(nt, sizeof *nt) ||
       IsBadReadPtr(nt, sizeof *nt + nt->FileHeader.SizeOfOptionalHeader) ||
       nt->Signature != IMAGE_NT_SIGNATURE ||
       IsBadReadPtr(IMAGE_FIRST_SECTION(nt),
                    (UINT_PTR)nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER))) {
      return NULL;
   }
   return nt;
}

/* "[module base section:offset]" of the address, or "[no module data]". */
static char *
CoreDumpAddressToSection(uintptr_t address)
{
   MEMORY_BASIC_INFORMATION mbi;
   const IMAGE_NT_HEADERS *nt;
   const IMAGE_SECTION_HEADER *section;
   wchar_t path[MAX_PATH];
   char *modulePath;
   uintptr_t base;
   uintptr_t rva;
   WORD i;

   /* Memory outside any allocation, or whose allocation base is not the base of the module holding
      the address (heap or stack memory, for instance), is reported as "[no module data]". */
   if (VirtualQuery((void *)address, &mbi, sizeof mbi) == 0 || mbi.AllocationBase == NULL) {
      return Mem_StrdupOrPanic("[no module data]");
   }
   base = (uintptr_t)mbi.AllocationBase;
   if ((uintptr_t)coredump_module_at(address, path) != base) {
      return Mem_StrdupOrPanic("[no module data]");
   }
   nt = coredump_image_headers(base);
   if (nt == NULL) {
      return Mem_StrdupOrPanic("[no module data]");
   }
   section = IMAGE_FIRST_SECTION(nt);
   /* Example: base 0x10000000 and address 0x10001234 give rva 0x1234; in the first section, at
      VirtualAddress 0x1000, the text shows "0x0001:0x00000234", with sections counted from 1. */
   rva = address - base;
   modulePath = Win32U_FromWide(path, wcslen(path));
   for (i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
      /* A section's extent is the larger of its virtual and raw sizes. */
      DWORD size = section->Misc.VirtualSize > section->SizeOfRawData ? section->Misc.VirtualSize
                                                                      : section->SizeOfRawData;

      if (section->VirtualAddress <= rva && rva <= section->VirtualAddress + size) {
         char *text = Str_SafeAllocFormat(NULL, "[%s base %#010I64x %#06x:%#010x]",
                                          modulePath != NULL ? modulePath : "", (uint64_t)base,
                                          (unsigned)(i + 1),
                                          (unsigned)(rva - section->VirtualAddress));

         free(modulePath);
         /* Loading the module's symbols here lets the name lookup that CoreDump_SymbolText runs
            next find it. */
         coredump_load_module_symbols(path, base);
         return text;
      }
   }
   free(modulePath);
   return Mem_StrdupOrPanic("[no module data]");
}

char *
CoreDump_SymbolText(uintptr_t address, bool withModule)
{
   char *module;
   char *symbol;
   char *text;

   if (!CoreDumpLoadSymbols()) {
      return NULL;
   }
   /* The section is looked up before the name because that lookup loads the module's symbols; one
      hold covers both, so no other thread's dbghelp use comes between them. */
   CoreDumpAcquireLock();
   module = CoreDumpAddressToSection(address);
   symbol = coredump_symbol_name(address);
   CoreDumpReleaseLock();
   if (symbol == NULL) {
      text = withModule ? Str_SafeAllocFormat(NULL, "??? %s", module) : Mem_StrdupOrPanic("???");
   } else if (withModule) {
      text = Str_SafeAllocFormat(NULL, "%s %s", symbol, module);
   } else {
      text = Mem_StrdupOrPanic(symbol);
   }
   free(symbol);
   free(module);
   return text;
}

void
CoreDump_LogModule(HMODULE module)
{
   wchar_t path[MAX_PATH] = L"";
   GetModuleInformationFn info = coredump_module_information();
   MODULEINFO mi;
   char *text;

   GetModuleFileNameW(module, path, MAX_PATH);
   text = Win32U_FromWide(path, wcslen(path));
   /* Without GetModuleInformation, or when it fails, only the path is logged. */
   if (info != NULL && info(GetCurrentProcess(), module, &mi, sizeof mi)) {
      Log("[0x%010x-0x%010x): %s\n", (unsigned)(uintptr_t)mi.lpBaseOfDll,
          (unsigned)((uintptr_t)mi.lpBaseOfDll + mi.SizeOfImage), text != NULL ? text : "");
   } else {
      Log("%s\n", text != NULL ? text : "");
   }
   free(text);
}

void
CoreDump_LogLoadedModules(bool all)
{
   HMODULE modules[1024];
   DWORD needed = 0;

   if (!CoreDumpLoadPsapi()) {
      return;
   }
   /* needed is in bytes; a process with more than 1024 modules has only the first 1024 logged. */
   if (all && coreDumpPsapi.enumerateModules(GetCurrentProcess(), modules, sizeof modules,
                                             &needed)) {
      DWORD i;

      Log("Printing loaded objects\n");
      for (i = 0; i < needed / sizeof *modules && i < 1024; i++) {
         CoreDump_LogModule(modules[i]);
      }
      Log("End printing loaded objects\n");
      return;
   }
   /* When all is false or enumeration fails, only the main executable is logged. */
   CoreDump_LogModule(GetModuleHandleW(NULL));
}

void
CoreDump_ReserveAddressSpace(void)
{
   bool commit = HostHook_ConfigGetBool(false, "panic.commitAddrSpaceReserved");
   int32_t kb = HostHook_ConfigGetLong(0, "panic.addrSpaceReservedKB");
   void *reserved = NULL;
   SYSTEM_INFO si;
   SIZE_T size;

   if (kb <= 0) {
      return;
   }
   GetSystemInfo(&si);
   /* Capped at 20480 KB and rounded up to whole pages: 5 KB with 4096-byte pages gives 5120 bytes,
      rounded to 8192. */
   size = (SIZE_T)(kb < 20480 ? kb : 20480) * 1024;
   size = (size + si.dwPageSize - 1) / si.dwPageSize * si.dwPageSize;
   CoreDumpAcquireLock();
   /* A call while a region is reserved keeps that region; reserved stays NULL, so nothing is
      logged. */
   if (coreDumpReservedBase == NULL) {
      coreDumpReservedBase = VirtualAlloc(NULL, size,
                                          commit ? MEM_RESERVE | MEM_COMMIT : MEM_RESERVE,
                                          PAGE_NOACCESS);
      coreDumpReservedSize = coreDumpReservedBase != NULL ? size : 0;
      reserved = coreDumpReservedBase;
   }
   CoreDumpReleaseLock();
   /* Logged outside the lock: the host's log may wait for a crashed thread. */
   if (reserved != NULL && size >= 1024) {
      Log("Reserved virtual address space for CoreDump(addr:%p, size:%I64uKB)\n", reserved,
          (uint64_t)(size / 1024));
   }
}

void
CoreDump_ReleaseAddressSpace(void)
{
   CoreDumpAcquireLock();
   if (coreDumpReservedBase != NULL) {
      /* Size 0 with MEM_RELEASE frees the whole region that VirtualAlloc reserved. */
      VirtualFree(coreDumpReservedBase, 0, MEM_RELEASE);
      coreDumpReservedBase = NULL;
      coreDumpReservedSize = 0;
   }
   CoreDumpReleaseLock();
}

/*
 * The published dump names: a heap block, or coreDumpNoNames when the first
 * preparation failed. Published once and kept for the process's life.
 */
typedef struct CoreDumpNames {
   bool ok;
   char *names[COREDUMP_NUM_NAMES];
} CoreDumpNames;
/* Zeroed, so ok is false; publishing it records a failed preparation, and later calls do not try
   again. */
static CoreDumpNames coreDumpNoNames;
static CoreDumpNames *coreDumpFileNames;

/* The program's path in UTF-8, or NULL. */
static char *
coredump_program_path(void)
{
   wchar_t path[MAX_PATH];
   DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);

   /* A path of MAX_PATH characters or more was truncated and is refused. */
   if (length == 0 || length >= MAX_PATH) {
      return NULL;
   }
   return Win32U_FromWide(path, length);
}

static void
coredump_free_file_names(CoreDumpNames *names)
{
   int i;

   if (names == NULL) {
      return;
   }
   for (i = 0; i < COREDUMP_NUM_NAMES; i++) {
      free(names->names[i]);
   }
   free(names);
}

/* A new block of names, or NULL. */
static CoreDumpNames *
coredump_make_file_names(void)
{
   CoreDumpNames *made;
   char *folder;
   char *program;

   if (!CoreDumpLoadStackWalk()) {
      return NULL;
   }
   CoreDump_ReserveAddressSpace();
   folder = File_GetSafeTmpDir(true);
   if (folder == NULL) {
      Log("CoreDump: unable to determine app data path\n");
      return NULL;
   }
   program = coredump_program_path();
   /* calloc zeroes names, so freeing a partly filled block frees only the names that were made. */
   made = calloc(1, sizeof *made);
   if (made != NULL && program != NULL &&
       CoreDumpMakeFileNames(folder, program, (uint32_t)GetCurrentProcessId(), made->names)) {
      made->ok = true;
   } else {
      coredump_free_file_names(made);
      made = NULL;
   }
   free(program);
   free(folder);
   return made;
}

/* The published names; NULL while none are, or on a thread already preparing them. */
static const CoreDumpNames *
coredump_file_names(void)
{
   CoreDumpNames *mine;
   CoreDumpNames *first;

   coredump_init();
   first = Atomic_ReadPtr((void *const *)&coreDumpFileNames);
   /* The naming slot marks a thread inside coredump_make_file_names; a nested call returns NULL
      instead of starting preparation again. */
   if (first != NULL || coredump_thread_value(coreDumpNamingSlot) != NULL) {
      /* A hook asking this thread for a backtrace while it prepares gets none. */
      return first;
   }
   coredump_set_thread_value(coreDumpNamingSlot, &coreDumpFileNames);
   mine = coredump_make_file_names();
   coredump_set_thread_value(coreDumpNamingSlot, NULL);
   /* Failure is published too (as coreDumpNoNames), so preparation runs at most once per published
      result. */
   first = Atomic_CompareExchangePtr((void **)&coreDumpFileNames, NULL,
                                     mine != NULL ? mine : &coreDumpNoNames);
   if (first == NULL) {
      return mine != NULL ? mine : &coreDumpNoNames;
   }
   coredump_free_file_names(mine);  /* another thread published first */
   return first;
}

bool
CoreDumpInitFileNames(void)
{
   const CoreDumpNames *names = coredump_file_names();

   return names != NULL && names->ok;
}

static bool
CoreDumpWriteMinidump(EXCEPTION_POINTERS *exception)
{
   const CoreDumpNames *names;

   if (CoreDumpLoadDbghelp() == NULL) {
      Warning("CoreDump: No debug provider found!\n");
      return false;
   }
   names = coredump_file_names();
   if (names == NULL || !names->ok) {
      return false;
   }
   return CoreDumpWriteMinidumpTo(names->names, exception);
}

bool
CoreDump_CoreDump(void)
{
   EXCEPTION_RECORD record;
   CONTEXT context;
   EXCEPTION_POINTERS pointers = {&record, &context};
   CoreDumpReport report;
   bool written;

   /* The exception is faked before the report begins, so the capture runs with no report in this
      thread's slot. */
   Log("%s: faking exception to get context\n", "CoreDump_CoreDump");
   CoreDumpFakeException(&record, &context);
   CoreDumpBeginReport(&report);
   /* The writer needs room that a panicking process may no longer have. */
   CoreDump_ReleaseAddressSpace();
   written = CoreDumpWriteMinidump(&pointers);
   CoreDumpEndReport(&report);
   return written;
}

static volatile uint32_t coreDumpFilterSlot = TLS_OUT_OF_INDEXES;

/* The filter's thread-local entry-count slot, made once; TLS_OUT_OF_INDEXES when none is left. */
static DWORD
coredump_filter_slot(void)
{
   /* Made lazily; a thread that loses the publishing race frees its own slot and uses the
      winner's. */
   DWORD slot = Atomic_Read32(&coreDumpFilterSlot);

   if (slot == TLS_OUT_OF_INDEXES) {
      DWORD mine = TlsAlloc();

      if (mine == TLS_OUT_OF_INDEXES) {
         return mine;
      }
      slot = Atomic_CompareExchange32(&coreDumpFilterSlot, TLS_OUT_OF_INDEXES, mine);
      if (slot == TLS_OUT_OF_INDEXES) {
         slot = mine;
      } else {
         TlsFree(mine);  /* another thread published its slot first */
      }
   }
   return slot;
}

static const char *
coredump_exception_name(DWORD code)
{
   switch (code) {
   case 0x80000003:
      return "(debug breakpoint)";
   case 0xC0000005:
      return "(access violation)";
   case 0xC0000006:
      return "(disk error while paging)";
   default:
      return "";
   }
}

static void
CoreDumpLogLine(void *clientData, const char *fmt, va_list args)
{
   (void)clientData;
   LogV(120, fmt, args);
}

static void
coredump_log_exception(const EXCEPTION_RECORD *record, const CONTEXT *context, const char *name)
{
   DWORD count = record->NumberParameters;
   DWORD i;

   /* The count is capped at the array's length before the parameters are read. */
   if (count > EXCEPTION_MAXIMUM_PARAMETERS) {
      count = EXCEPTION_MAXIMUM_PARAMETERS;
   }
   Warning("----Win32 exception detected, exceptionCode %#010x %s----\n",
           (unsigned)record->ExceptionCode, name);
   /* For an access violation, Windows puts the read/write flag in ExceptionInformation[0] and the
      faulting address in [1]. */
   Warning("IP %#010I64x eflags %#010x rwFlags %#010I64x badAddr %#010I64x\n",
           (uint64_t)(uintptr_t)record->ExceptionAddress, (unsigned)context->EFlags,
           (uint64_t)(count > 0 ? record->ExceptionInformation[0] : 0),
           (uint64_t)(count > 1 ? record->ExceptionInformation[1] : 0));
   Warning("rax %#010x rbx %#010x rcx %#010x rdx %#010x\n", (unsigned)context->Rax,
           (unsigned)context->Rbx, (unsigned)context->Rcx, (unsigned)context->Rdx);
   Warning("rsi %#010x rdi %#010x rbp %#010x rsp %#010x\n", (unsigned)context->Rsi,
           (unsigned)context->Rdi, (unsigned)context->Rbp, (unsigned)context->Rsp);
   if (count > 0) {
      Warning("The following data was delivered with the exception:\n");
      for (i = 0; i < count; i++) {
         Warning(" -- %#010I64x\n", (uint64_t)record->ExceptionInformation[i]);
      }
   }
}

LONG WINAPI
CoreDumpExceptionFilter(EXCEPTION_POINTERS *exception)
{
   const EXCEPTION_RECORD *record;
   CoreDumpReport report;
   DWORD slot;
   uintptr_t entries;
   const char *name;
   char *text;

   if (exception == NULL || exception->ExceptionRecord == NULL ||
       exception->ContextRecord == NULL || Panic_IsBreakOnPanic()) {
      return EXCEPTION_CONTINUE_SEARCH;  /* nothing to report, or the debugger takes it */
   }
   HostHook_NoOp();
   record = exception->ExceptionRecord;
   name = coredump_exception_name(record->ExceptionCode);
   /* Without a thread-local slot no entry count can be kept, so nothing is reported. */
   slot = coredump_filter_slot();
   if (slot == TLS_OUT_OF_INDEXES) {
      return EXCEPTION_CONTINUE_SEARCH;
   }
   /* The count only grows in this code, so it counts every entry on this thread: the first logs,
      dumps and walks; the second warns and passes; the third logs and walks without a dump; later
      ones pass silently. */
   entries = (uintptr_t)TlsGetValue(slot) + 1;
   TlsSetValue(slot, (void *)entries);
   if (entries > 3) {
      return EXCEPTION_CONTINUE_SEARCH;
   }
   if (entries == 2) {
      Warning("Exception loop in CoreDumpExceptionFilter.  Giving up.\n");
      return EXCEPTION_CONTINUE_SEARCH;
   }
   coredump_log_exception(record, exception->ContextRecord, name);
   CoreDumpBeginReport(&report);
   if (entries == 1) {
      CoreDumpWriteMinidump(exception);
   }
   /* The walk starts from the faulting context, not from the filter's own frame. */
   CoreDumpWalkStackFromContext(exception->ContextRecord, CoreDumpLogLine, NULL);
   CoreDumpEndReport(&report);
   if (record->ExceptionCode == 0xC0000006) {
      Log("Warning: the system was unable to load a page of memory; this can be caused by "
          "network problems or a failing hard disk drive.\n\n");
   }
   text = Str_SafeAllocFormat(NULL, "Exception %#010x %s has occurred.\n",
                              (unsigned)record->ExceptionCode, name);
   HostHook_StdErrPrintf("%s", text);
   free(text);
   /* Every path returns EXCEPTION_CONTINUE_SEARCH, so whatever would have handled the exception
      without this filter still does. */
   return EXCEPTION_CONTINUE_SEARCH;
}

LPTOP_LEVEL_EXCEPTION_FILTER
CoreDump_SetUnhandledExceptionFilter(void)
{
   /* The slot is made when the filter is installed, so a crash does not have to allocate it; the
      previous filter is returned. */
   if (coredump_filter_slot() == TLS_OUT_OF_INDEXES) {
      NOT_IMPLEMENTED();
   }
   return SetUnhandledExceptionFilter(CoreDumpExceptionFilter);
}
