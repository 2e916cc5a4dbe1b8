#include "lib/misc/hostHooks.h"

#include <stdlib.h>
#include <string.h>

static HostHooks hostHooks;

HostHooks
HostHooks_Install(const HostHooks *hooks)
{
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

   if (logV != NULL) {
      logV(routing, fmt, args);
   }
}

const char *
HostHooks_SourceFile(const char *path)
{
   const char *start = path;
   const char *p;

   if (path == NULL) {
      return "";
   }
   if (strncmp(path, "lib/", 4) == 0 || strncmp(path, "lib\\", 4) == 0) {
      return path;
   }
   /* The last match wins: the checkout itself may sit in a folder named lib. */
   for (p = path; *p != '\0'; p++) {
      if ((p[0] == '/' || p[0] == '\\') && strncmp(p + 1, "lib", 3) == 0 &&
          (p[4] == '/' || p[4] == '\\')) {
         start = p + 1;
      }
   }
   return start;
}
