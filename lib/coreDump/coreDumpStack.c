#include <windows.h>
#include <dbghelp.h>

#include "lib/coreDump/coreDump.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "lib/misc/hostHooks.h"

typedef BOOL (WINAPI *StackWalk64Fn)(DWORD, HANDLE, HANDLE, STACKFRAME64 *, void *,
                                     PREAD_PROCESS_MEMORY_ROUTINE64,
                                     PFUNCTION_TABLE_ACCESS_ROUTINE64,
                                     PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64);

static struct {
   bool done;
   bool ok;
   StackWalk64Fn stackWalk;
   PFUNCTION_TABLE_ACCESS_ROUTINE64 functionTableAccess;
   PGET_MODULE_BASE_ROUTINE64 getModuleBase;
} coreDumpFns;

static bool
coredump_load_stack_walk(void)
{
   if (CoreDumpLoadDbghelp() == NULL) {
      Warning("CoreDump: No debug provider found!\n");
      return false;
   }
   coreDumpFns.stackWalk = (StackWalk64Fn)(void (*)(void))CoreDumpResolveDbghelp("StackWalk64");
   coreDumpFns.functionTableAccess = (PFUNCTION_TABLE_ACCESS_ROUTINE64)(void (*)(void))
      CoreDumpResolveDbghelp("SymFunctionTableAccess64");
   coreDumpFns.getModuleBase =
      (PGET_MODULE_BASE_ROUTINE64)(void (*)(void))CoreDumpResolveDbghelp("SymGetModuleBase64");
   if (coreDumpFns.stackWalk == NULL || coreDumpFns.functionTableAccess == NULL ||
       coreDumpFns.getModuleBase == NULL) {
      Warning("CoreDump: Failed to resolve dbghelp.dll symbols. No backtrace.----\n");
      return false;
   }
   return CoreDumpSymInitialize();
}

bool
CoreDumpLoadStackWalk(void)
{
   return CoreDumpRunOnce(&coreDumpFns.done, &coreDumpFns.ok, coredump_load_stack_walk);
}

/*
 * dbghelp was started without the process's modules, and unwinding a frame
 * needs its module's unwind data: a module is loaded when the walk first
 * reaches it. Runs inside StackWalk64, under the walker's lock.
 */
static DWORD64 CALLBACK
coredump_module_base(HANDLE process, DWORD64 address)
{
   DWORD64 base = coreDumpFns.getModuleBase(process, address);

   if (base == 0 && CoreDumpLoadModuleAt((uintptr_t)address)) {
      base = coreDumpFns.getModuleBase(process, address);
   }
   return base;
}

static void
coredump_line(CoreDumpLineFunc lineFunc, void *clientData, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   lineFunc(clientData, fmt, args);
   va_end(args);
}

/*
 * Steps to the next frame and names its instruction; FALSE at the end of the
 * stack. Each step holds the lock on its own, so that the caller's line
 * function never runs under it and other threads' walks go on in between.
 */
static bool
coredump_next_frame(STACKFRAME64 *frame, CONTEXT *context, char **symbol)
{
   bool more;

   CoreDumpAcquireLock();
   more = coreDumpFns.stackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(),
                                frame, context, NULL, coreDumpFns.functionTableAccess,
                                coredump_module_base, NULL) &&
          frame->AddrFrame.Offset != 0 && frame->AddrPC.Offset != 0;
   *symbol = more ? CoreDump_SymbolText((uintptr_t)frame->AddrPC.Offset, true) : NULL;
   CoreDumpReleaseLock();
   return more;
}

void
CoreDumpWalkStackFromContext(const CONTEXT *start, CoreDumpLineFunc lineFunc, void *clientData)
{
   CONTEXT context = *start;  /* StackWalk64 moves the context along */
   STACKFRAME64 frame;
   int number;

   if (!CoreDumpInitFileNames()) {
      return;
   }
   memset(&frame, 0, sizeof frame);
   frame.AddrPC.Offset = context.Rip;
   frame.AddrPC.Mode = AddrModeFlat;
   frame.AddrStack.Offset = context.Rsp;
   frame.AddrStack.Mode = AddrModeFlat;
   frame.AddrFrame.Offset = context.Rbp;
   frame.AddrFrame.Mode = AddrModeFlat;
   for (number = 0; number < 32; number++) {
      char *symbol;

      if (!coredump_next_frame(&frame, &context, &symbol)) {
         break;
      }
      coredump_line(lineFunc, clientData,
                    "backtrace[%02d] frame %#010I64x IP %#010I64x params %#I64x %#I64x %#I64x "
                    "%#I64x %s\n",
                    number, (uint64_t)frame.AddrFrame.Offset, (uint64_t)frame.AddrPC.Offset,
                    (uint64_t)frame.Params[0], (uint64_t)frame.Params[1],
                    (uint64_t)frame.Params[2], (uint64_t)frame.Params[3],
                    symbol != NULL ? symbol : "???");
      free(symbol);
   }
}

void
CoreDump_WalkStack(CoreDumpLineFunc lineFunc, void *clientData)
{
   CONTEXT context;

   RtlCaptureContext(&context);
   CoreDumpWalkStackFromContext(&context, lineFunc, clientData);
}
