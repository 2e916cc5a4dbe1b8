/* The settings and helpers of the library's panic routine. */
#include "lib/coreDump/coreDump.h"

#include <stdio.h>
#include <stdlib.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/userlock.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"


/* Panic settings live in one static record, filled from host configuration by Panic_LoadConfig and
   changed by the setters; Panic_Fatal, Panic_BreakOnPanic and Panic_LoopOnPanic read it.
   breakOnPanic 0 means never break, 1 means break only when a debugger is present, and any other
   value means always. Panic_Fatal counts its entries atomically: the first logs the message, a
   backtrace, the GUI object counts and an optional dump inside one bounded crash report, then
   exits with -1; a later entry exits through the host hook with 1. */
static struct {
   bool coreDumpOnPanic;
   bool loopOnPanic;
   uint32_t breakOnPanic;
   uint32_t coreDumpFlags;
   bool option;
   char *coreDumpFileName;
} panicSettings = {true, false, 0, 0, true, NULL};

void
Panic_LoadConfig(void)
{
   panicSettings.coreDumpOnPanic = HostHook_ConfigGetBool(true, "coreDumpOnPanic");
   panicSettings.loopOnPanic = HostHook_ConfigGetBool(false, "panic.loopOnPanic");
   panicSettings.breakOnPanic = (uint32_t)HostHook_ConfigGetLong(0, "panic.breakOnPanic");
   panicSettings.coreDumpFlags = (uint32_t)HostHook_ConfigGetLong(0, "coreDumpFlags");
}

void Panic_SetCoreDumpOnPanic(bool value) { panicSettings.coreDumpOnPanic = value; }
bool Panic_GetCoreDumpOnPanic(void) { return panicSettings.coreDumpOnPanic; }
void Panic_SetCoreDumpFlags(uint32_t flags) { panicSettings.coreDumpFlags = flags; }
uint32_t Panic_GetCoreDumpFlags(void) { return panicSettings.coreDumpFlags; }
void Panic_SetOption(bool value) { panicSettings.option = value; }
bool Panic_GetOption(void) { return panicSettings.option; }

void
Panic_SetBreakOnPanic(bool value)
{
   /* True maps to 2, break always, rather than 1, which would first ask whether a debugger is
      present. */
   panicSettings.breakOnPanic = value ? 2 : 0;
}

typedef BOOL (WINAPI *IsDebuggerPresentFn)(void);

bool
Panic_IsBreakOnPanic(void)
{
   switch (panicSettings.breakOnPanic) {
   case 0:
      return false;
   case 1: {
      /* LoadLibraryA takes a module reference that the FreeLibrary below gives back. */
      HMODULE kernel32 = LoadLibraryA("kernel32.dll");
      IsDebuggerPresentFn present = kernel32 != NULL
         ? (IsDebuggerPresentFn)(void (*)(void))GetProcAddress(kernel32, "IsDebuggerPresent")
         : NULL;
      bool answer = present != NULL && present();

      if (kernel32 != NULL) {
         FreeLibrary(kernel32);
      }
      return answer;
   }
   default:
      return true;
   }
}

void
Panic_BreakOnPanic(void)
{
   if (Panic_IsBreakOnPanic()) {
      Warning("Panic: breaking into debugger\n");
      DebugBreak();
   }
}

void
Panic_LoopOnPanic(void)
{
   /* A debugger clears the flag to let the panic go on. */
   if (*(volatile bool *)&panicSettings.loopOnPanic) {
      fprintf(stderr, "Looping pid=%d\n", (int)GetCurrentProcessId());
      /* The volatile read reloads the flag on each pass, so a debugger's write ends the loop
         within one second. */
      while (*(volatile bool *)&panicSettings.loopOnPanic) {
         Sleep(1000);
      }
   }
}

void
Panic_SetCoreDumpFileName(const char *name)
{
   /* The old copy is freed before the new one is stored; NULL clears the name. */
   free(panicSettings.coreDumpFileName);
   panicSettings.coreDumpFileName = name != NULL ? Mem_StrdupOrPanic(name) : NULL;
}

const char *
Panic_GetCoreDumpFileName(void)
{
   return panicSettings.coreDumpFileName;
}

typedef DWORD (WINAPI *GetGuiResourcesFn)(HANDLE, DWORD);

void
Panic_LogGuiResources(void)
{
   /* GetModuleHandleA takes no reference, so nothing is freed; if user32 is not loaded, nothing is
      logged. */
   HMODULE user32 = GetModuleHandleA("user32.dll");
   GetGuiResourcesFn get = user32 != NULL
      ? (GetGuiResourcesFn)(void (*)(void))GetProcAddress(user32, "GetGuiResources")
      : NULL;

   if (get != NULL) {
      Warning("Win32 object usage: GDI %d, USER %d\n", (int)get(GetCurrentProcess(), GR_GDIOBJECTS),
              (int)get(GetCurrentProcess(), GR_USEROBJECTS));
   }
}

/* Counts entries into Panic_Fatal over the whole process and is never reset. */
static volatile uint32_t panicEntries;

void
Panic_Fatal(const char *fmt, va_list args)
{
   char message[1024];
   CoreDumpReport report;
   uint32_t entry;

   MXUser_NotePanic();
   Str_BoundedFormatV(message, sizeof message, fmt, args);
   fputs(message, stderr);
   fflush(stderr);
   OutputDebugStringA(message);
   HostHook_NoOp();

   /* The add returns the old count, so the first panic sees 1 and a nested one 2 or more. */
   entry = Atomic_FetchAndAdd32(&panicEntries, 1) + 1;
   if (entry > 1) {
      /* A panic inside the panic: say so once and leave without dumping again. */
      if (entry == 2) {
         Log("%s", message);
         Log("Panic loop\n");
      }
      fputs("Panic loop\n", stderr);
      fflush(stderr);
      HostHook_Exit(1);
   }

   Win32U_OutputDebugString(message);
   Log("%s", message);
   /*
    * The panicking thread may hold a lock that a backtrace or dump on another
    * thread waits for: its own backtrace and dump are one bounded report.
    */
   CoreDumpBeginReport(&report);
   HostHook_Backtrace(0);
   HostHook_NoOpInt(1);
   Panic_LogGuiResources();
   /* The dump is taken inside the report, so its wait for the lock is bounded by the same deadline
      as the backtrace. */
   if (panicSettings.coreDumpOnPanic) {
      CoreDump_CoreDump();
   }
   CoreDumpEndReport(&report);
   Panic_LoopOnPanic();
   HostHook_StdErrPrintf("%s", message);
   Log("Exiting\n");
   exit(-1);
}
