/*
 * Windows string and path helpers. Util_ExpandString replaces "$NAME" chunks of a path with
 * environment values, the process id or the user name, and keeps unknown names as written. Each
 * chunk becomes an allocated piece, and the pieces are joined into one buffer. The canonical path
 * functions copy UNC and network-drive paths and lengthen local ones, with lower-case and ANSI
 * code page variants. The rest are an absolute path test, ASCII checks and a next-prime search.
 */
#include "lib/misc/util_misc.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/posixInt.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

#define UTIL_MAX_CHUNKS 100

static bool
util_is_name_char(char c)
{
   return Util_IsAlnum(c) || c == '_';
}

/* The replacement of one "$NAME" chunk (name without the "$"), or a copy of the chunk. */
static char *
util_expand_chunk(const char *chunk, size_t length, const char *input)
{
   /* The name excludes the leading '$'. */
   char *name = Mem_StrndupOrPanic(chunk + 1, length - 1);
   const char *value = Posix_Getenv(name);
   char *result;

   if (value != NULL) {
      result = Mem_StrdupOrPanic(value);
   } else if (_stricmp(name, "PID") == 0) {
      result = Str_SafeAllocFormat(NULL, "%u", (unsigned)GetCurrentProcessId());
   } else if (_stricmp(name, "USER") == 0) {
      wchar_t user[100];
      DWORD size = 100;

      /* Either GetUserNameW or the conversion failing falls back to "unknown". */
      result = GetUserNameW(user, &size) ? Win32U_FromWide(user, wcslen(user)) : NULL;
      if (result == NULL) {
         result = Mem_StrdupOrPanic("unknown");
      }
   } else {
      Warning("Environment variable '%s' not defined in '%s'.\n", name, input);
      /* An unknown name leaves its chunk, "$" included, unchanged in the output. */
      result = Mem_StrndupOrPanic(chunk, length);
   }
   free(name);
   return result;
}

char *
Util_ExpandString(const char *fileName)
{
   const char *starts[UTIL_MAX_CHUNKS];
   size_t lengths[UTIL_MAX_CHUNKS];
   /* Every chunk, literal or not, gets its own allocation, so the joining loop frees them all the
      same way. */
   char *pieces[UTIL_MAX_CHUNKS];
   size_t count = 0;
   size_t total = 0;
   const char *p = fileName;
   char *result;
   size_t i;

   if (fileName == NULL) {
      return NULL;
   }
   /* Text with no '$' and no leading '~' is copied without being split. */
   if (fileName[0] != '~' && strchr(fileName, '$') == NULL) {
      return Mem_StrdupOrPanic(fileName);
   }
   while (*p != '\0') {
      const char *start = p;

      if (count == UTIL_MAX_CHUNKS) {
         Log("%s: Filename \"%s\" has too many chunks.\n", "Util_ExpandString", fileName);
         return NULL;
      }
      if (*p == '$') {
         p++;
         while (util_is_name_char(*p)) {
            p++;
         }
      } else {
         while (*p != '\0' && *p != '$') {
            p++;
         }
      }
      starts[count] = start;
      lengths[count] = (size_t)(p - start);
      count++;
   }
   for (i = 0; i < count; i++) {
      /* Only chunks longer than 1 are looked up; a bare "$" is copied as it is. */
      if (starts[i][0] == '$' && lengths[i] > 1) {
         pieces[i] = util_expand_chunk(starts[i], lengths[i], fileName);
      } else {
         pieces[i] = Mem_StrndupOrPanic(starts[i], lengths[i]);
      }
      total += strlen(pieces[i]);
   }
   result = Mem_AllocOrPanic(total + 1);
   /* The result starts empty so each strcat appends the next piece; total + 1 bytes holds all
      pieces and the terminator. */
   result[0] = '\0';
   for (i = 0; i < count; i++) {
      strcat(result, pieces[i]);
      free(pieces[i]);
   }
   return result;
}

char *
Util_GetCanonicalPath(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return NULL;
   }
   if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
      return Mem_StrdupOrPanic(path);
   }
   if (strlen(path) >= 3) {
      char root[4];

      memcpy(root, path, 3);
      root[3] = '\0';
      if (GetDriveTypeA(root) == DRIVE_REMOTE) {
         return Mem_StrdupOrPanic(path);
      }
   }
   return W32Util_RobustGetLongPath(path);
}

char *
Util_GetLowerCanonicalPath(const char *path)
{
   char *canonical = Util_GetCanonicalPath(path);
   char *lower;

   if (canonical == NULL) {
      return NULL;
   }
   lower = Unicode_ToLower(canonical);
   free(canonical);
   return lower;
}

static char *
util_to_ansi(char *canonical)
{
   wchar_t *wide = NULL;
   char *ansi = NULL;
   int size;

   if (canonical == NULL) {
      return NULL;
   }
   /* wide and canonical are freed on every path; canonical is owned by this function. */
   if (Win32U_ToWide(canonical, &wide)) {
      size = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1, NULL, 0, NULL, NULL);
      if (size > 0) {
         ansi = Mem_AllocOrPanic((size_t)size);
         if (WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1, ansi, size, NULL,
                                 NULL) <= 0) {
            free(ansi);
            ansi = NULL;
         }
      }
   }
   free(wide);
   free(canonical);
   return ansi;
}

char *
Util_GetAnsiCanonicalPath(const char *path)
{
   return util_to_ansi(Util_GetCanonicalPath(path));
}

char *
Util_GetAnsiCanonicalPath2(const char *path)
{
   char *once = Util_GetCanonicalPath(path);
   /* A NULL first result gives NULL here too, and then NULL overall. */
   char *twice = Util_GetCanonicalPath(once);

   free(once);
   return util_to_ansi(twice);
}

bool
Util_IsAbsolutePath(const char *path)
{
   if (path == NULL || strlen(path) <= 1) {
      return false;
   }
   /* The drive form "X:\" is checked first, then the "\\" prefix; "C:foo" is relative. */
   if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
       path[1] == ':' && path[2] == '\\') {
      return true;
   }
   return path[0] == '\\' && path[1] == '\\';
}

bool
Util_EqualIgnoreCase(const char *a, const char *b)
{
   return _stricmp(a, b) == 0;
}

bool
Util_IsAlnum(char c)
{
   /* Plain ASCII ranges, so the answer does not depend on the C locale. */
   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

uint32_t
Util_GetPrime(uint32_t n)
{
   uint32_t candidate;

   if (n >= 0xFFFFFFFCu) {
      NOT_IMPLEMENTED();
   }
   if (n <= 2) {
      return 2;
   }
   /* The search steps through odd numbers from n | 1. n = 14 tries 15, which 3 divides, and
      returns 17. */
   for (candidate = n | 1;; candidate += 2) {
      uint32_t capped = candidate > 0xFFE200E1u ? 0xFFE200E1u : candidate;
      uint32_t divisor;
      bool prime = true;

      for (divisor = 3; divisor * divisor <= capped; divisor += 2) {
         if (candidate % divisor == 0) {
            prime = false;
            break;
         }
      }
      if (prime) {
         return candidate;
      }
   }
}

uint32_t
Util_GetCurrentThreadId(void)
{
   return GetCurrentThreadId();
}
