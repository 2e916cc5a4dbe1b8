/*
 * Keeps one process-wide copy of the host's HostHooks and sends each library entry point to its
 * member, or falls back to a fixed answer when that member is NULL. The static copy starts zeroed,
 * so until HostHooks_Install runs, every entry point behaves as if no host were present. Panic and
 * HostHook_Exit end the process themselves should the host's function return; the other entry
 * points return the host's answer or their default. HostHooks_SourceFile trims compiler paths for
 * the texts of NOT_REACHED and NOT_IMPLEMENTED.
 */
#include "lib/misc/hostHooks.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"

/* Static storage starts zeroed, so every member is NULL until the first install. */
static HostHooks hostHooks;

HostHooks
HostHooks_Install(const HostHooks *hooks)
{
   /* The old hooks are copied before being overwritten, so a caller can restore them with a second
      HostHooks_Install. */
   HostHooks previous = hostHooks;

   if (hooks != NULL) {
      hostHooks = *hooks;
   } else {
      memset(&hostHooks, 0, sizeof hostHooks);
   }
   return previous;
}

void
Panic(const char *fmt, ...)
{
   void (*panic)(const char *, va_list) = hostHooks.panic;

   if (panic != NULL) {
      va_list args;

      /* The argument list is started here, handed to the host and ended only after the host
         returns. */
      va_start(args, fmt);
      panic(fmt, args);
      va_end(args);
   }
   /* Every caller relies on Panic not returning, whatever the host did. */
   abort();
}

void
Warning(const char *fmt, ...)
{
   void (*warning)(const char *, va_list) = hostHooks.warning;

   if (warning != NULL) {
      va_list args;

      va_start(args, fmt);
      warning(fmt, args);
      va_end(args);
   }
}

void
Log(const char *fmt, ...)
{
   void (*log)(const char *, va_list) = hostHooks.log;

   if (log != NULL) {
      va_list args;

      va_start(args, fmt);
      log(fmt, args);
      va_end(args);
   }
}

void
LogV(int routing, const char *fmt, va_list args)
{
   void (*logV)(int, const char *, va_list) = hostHooks.logV;

   /* args was started by the caller, who must also end it; it is passed on as it is. */
   if (logV != NULL) {
      logV(routing, fmt, args);
   }
}

bool
HostHook_ConfigGetBool(bool defaultValue, const char *name)
{
   return hostHooks.configGetBool != NULL ? hostHooks.configGetBool(defaultValue, name)
                                          : defaultValue;
}

int32_t
HostHook_ConfigGetLong(int32_t defaultValue, const char *name)
{
   return hostHooks.configGetLong != NULL ? hostHooks.configGetLong(defaultValue, name)
                                          : defaultValue;
}

int
HostHook_ConfigGetInt(int defaultValue, const char *name)
{
   return hostHooks.configGetInt != NULL ? hostHooks.configGetInt(defaultValue, name)
                                         : defaultValue;
}

char *
HostHook_PreferenceGetString(const char *defaultValue, const char *name)
{
   if (hostHooks.preferenceGetString != NULL) {
      return hostHooks.preferenceGetString(defaultValue, name);
   }
   return Mem_StrdupOrPanic(defaultValue);
}

void
HostHook_MsgAppend(const char *fmt, ...)
{
   if (hostHooks.msgAppend != NULL) {
      va_list args;

      va_start(args, fmt);
      hostHooks.msgAppend(fmt, args);
      va_end(args);
   }
}

uint32_t
HostHook_MsgQuestion(const char **buttons, uint32_t defaultButton, const char *fmt, ...)
{
   /* Stays 0 when no host answers. */
   uint32_t answer = 0;

   if (hostHooks.msgQuestion != NULL) {
      va_list args;

      va_start(args, fmt);
      answer = hostHooks.msgQuestion(buttons, defaultButton, fmt, args);
      va_end(args);
   }
   return answer;
}

int
HostHook_StdErrPrintf(const char *fmt, ...)
{
   int result = 0;

   if (hostHooks.stdErrPrintf != NULL) {
      va_list args;

      va_start(args, fmt);
      result = hostHooks.stdErrPrintf(fmt, args);
      va_end(args);
   }
   return result;
}

void
HostHook_NoOp(void)
{
   if (hostHooks.noOp != NULL) {
      hostHooks.noOp();
   }
}

void
HostHook_NoOpBool(bool value)
{
   if (hostHooks.noOpBool != NULL) {
      hostHooks.noOpBool(value);
   }
}

void
HostHook_NoOpInt(int value)
{
   if (hostHooks.noOpInt != NULL) {
      hostHooks.noOpInt(value);
   }
}

void
HostHook_Backtrace(int ignored)
{
   if (hostHooks.backtrace != NULL) {
      hostHooks.backtrace(ignored);
   }
}

void
HostHook_Exit(int code)
{
   if (hostHooks.exit != NULL) {
      hostHooks.exit(code);
   }
   /* The host's exit function may return, so the process is terminated with the same code; abort
      then keeps the no-return promise should termination come back. */
   TerminateProcess(GetCurrentProcess(), (UINT)code);
   abort();
}

char *
HostHook_GetAppDataDir(void)
{
   return hostHooks.getAppDataDir != NULL ? hostHooks.getAppDataDir() : NULL;
}

char *
HostHook_GetAppDataPath(const char *fileName)
{
   return hostHooks.getAppDataPath != NULL ? hostHooks.getAppDataPath(fileName) : NULL;
}

const char *
HostHooks_SourceFile(const char *path)
{
   const char *start = path;
   const char *p;

   if (path == NULL) {
      return "";
   }
   /* A path that is already relative to the tree is returned whole. */
   if (strncmp(path, "lib/", 4) == 0 || strncmp(path, "lib\\", 4) == 0) {
      return path;
   }
   /* The last match wins: the checkout itself may sit in a folder named lib. */
   for (p = path; *p != '\0'; p++) {
      /* strncmp matched three non-NUL bytes, so p[4] is at most the terminator. For
         "C:\src\lib\x\lib\misc\a.c" the result is "lib\misc\a.c", and a path with no match comes
         back whole. */
      if ((p[0] == '/' || p[0] == '\\') && strncmp(p + 1, "lib", 3) == 0 &&
          (p[4] == '/' || p[4] == '\\')) {
         start = p + 1;
      }
   }
   return start;
}
