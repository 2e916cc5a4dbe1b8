/*
 * Windows helpers for strings, paths and numbers. Util_ExpandString splits a path into literal and
 * "$NAME" chunks, replaces names from the environment or the special names PID and USER, and joins
 * the result. The canonical path functions keep UNC and network-drive paths as written and
 * lengthen local ones. Their lower-case and ANSI code page variants are built on top. There are
 * also checks for absolute paths and case-free equality, and a search for the next odd prime.
 */
#include "lib/misc/posix.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/w32util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

#define UTIL_MAX_CHUNKS 100

static bool
file_like_unc(const char *path)
{
   /* True when the first two characters are slashes or backslashes in any mix, for example
      "//server/share" or "\\/x". */
   return (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

static bool
util_name_char(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* The text of one "$NAME" chunk, or NULL to keep the chunk as written. */
static char *
util_expand_chunk(const char *name, const char *whole)
{
   /* An environment variable takes priority, so a variable named PID or USER overrides the
      built-in values. */
   const char *value = Posix_Getenv(name);

   if (value != NULL) {
      return Mem_StrdupOrPanic(value);
   }
   if (_stricmp(name, "PID") == 0) {
      return Str_SafeAllocFormat(NULL, "%u", (unsigned)GetCurrentProcessId());
   }
   if (_stricmp(name, "USER") == 0) {
      wchar_t user[100];
      DWORD size = 100;

      /* The user name buffer holds 100 wide characters; failure yields "unknown". */
      if (GetUserNameW(user, &size)) {
         return Unicode_AllocWithLength(user, -1, STRING_ENCODING_UTF16_LE);
      }
      return Mem_StrdupOrPanic("unknown");
   }
   /* NULL tells the caller to keep "$NAME" exactly as written. */
   Warning("Environment variable '%s' not defined in '%s'.\n", name, whole);
   return NULL;
}

char *
Util_ExpandString(const char *fileName)
{
   const char *starts[UTIL_MAX_CHUNKS + 1];
   size_t lengths[UTIL_MAX_CHUNKS + 1];
   /* NULL entries mean "copy the original chunk text", so literal chunks need no allocation. */
   char *replaced[UTIL_MAX_CHUNKS] = { NULL };
   size_t count = 0;
   size_t total = 0;
   const char *p = fileName;
   char *result;
   size_t i;

   /* Only a leading '~' or any '$' leads to parsing. '~' itself is not expanded, so "~/a" comes
      back as the same text built from chunks. */
   if (fileName[0] != '~' && strchr(fileName, '$') == NULL) {
      return Mem_StrdupOrPanic(fileName);
   }
   while (*p != '\0') {
      const char *start = p;

      /* More than 100 chunks make the whole expansion fail with NULL. */
      if (count == UTIL_MAX_CHUNKS) {
         Log("%s: Filename \"%s\" has too many chunks.\n", "Util_ExpandString", fileName);
         return NULL;
      }
      /* "a$HOME/b" splits into "a", "$HOME" and "/b". A '$' not followed by a name character forms
         the one-character chunk "$". */
      if (*p == '$') {
         p++;
         while (util_name_char(*p)) {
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
      /* Length 1 means a bare "$", which has no name to look up. */
      if (starts[i][0] == '$' && lengths[i] > 1) {
         char *name = Mem_StrndupOrPanic(starts[i] + 1, lengths[i] - 1);

         replaced[i] = util_expand_chunk(name, fileName);
         free(name);
      }
      /* This first pass sizes the output exactly, so the copy loop needs no bounds checks. */
      total += replaced[i] != NULL ? strlen(replaced[i]) : lengths[i];
   }
   result = Mem_AllocOrPanic(total + 1);
   total = 0;
   for (i = 0; i < count; i++) {
      if (replaced[i] != NULL) {
         size_t length = strlen(replaced[i]);

         memcpy(result + total, replaced[i], length);
         total += length;
         free(replaced[i]);
      } else {
         memcpy(result + total, starts[i], lengths[i]);
         total += lengths[i];
      }
   }
   result[total] = '\0';
   return result;
}

bool
Util_IsAbsolutePath(const char *path)
{
   if (path == NULL || strlen(path) < 2) {
      return false;
   }
   /* Absolute means a "\\" prefix or a drive letter with colon and backslash. "C:foo" is relative.
      Because the length is at least 2, path[2] is at worst the terminator. */
   if (path[0] == '\\' && path[1] == '\\') {
      return true;
   }
   return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
          path[1] == ':' && path[2] == '\\';
}

bool
Util_EqualIgnoreCase(const char *a, const char *b)
{
   return _stricmp(a, b) == 0;
}

bool
Util_IsAlnum(int c)
{
   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t
Util_GetPrime(uint32_t n)
{
   uint32_t candidate;

   /* Inputs this close to the top of the range are rejected through NOT_IMPLEMENTED. */
   if (n >= 0xFFFFFFFC) {
      NOT_IMPLEMENTED();
   }
   if (n <= 2) {
      return 2;
   }
   /* Tests odd candidates from n | 1 upward and returns the first one with no odd divisor up to
      its root. n = 8 tries 9, which 3 divides, then returns 11. n = 3 returns 3. */
   for (candidate = n | 1; ; candidate += 2) {
      uint32_t cap = candidate > 0xFFE200E1 ? 0xFFE200E1 : candidate;
      uint32_t divisor = 3;
      bool prime = true;

      /* The product is taken in 64 bits so divisor * divisor cannot wrap. */
      for (; (uint64_t)divisor * divisor <= cap; divisor += 2) {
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

char *
Util_GetCanonicalPath(const char *path)
{
   char root[4];

   if (path == NULL || path[0] == '\0') {
      return NULL;
   }
   if (file_like_unc(path)) {
      return Mem_StrdupOrPanic(path);
   }
   if (strlen(path) >= 3) {
      /* The first three characters, such as "C:\", name the drive root asked about. */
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

/* Takes ownership of utf8 and frees it. It converts to UTF-16 and then to the ANSI code page,
   using a size query before the real conversion. The result is NULL on any failure. */
static char *
util_ansi(char *utf8)
{
   wchar_t *wide;
   char *ansi = NULL;
   int size;

   if (utf8 == NULL) {
      return NULL;
   }
   wide = Unicode_EncodeUtf16Alloc(utf8);
   free(utf8);
   if (wide == NULL) {
      return NULL;
   }
   size = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1, NULL, 0, NULL, NULL);
   if (size > 0) {
      ansi = Mem_AllocOrPanic((size_t)size);
      if (WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1, ansi, size, NULL, NULL) == 0) {
         free(ansi);
         ansi = NULL;
      }
   }
   free(wide);
   return ansi;
}

char *
Util_GetAnsiCanonicalPath(const char *path)
{
   return util_ansi(Util_GetCanonicalPath(path));
}

char *
Util_GetAnsiCanonicalPath2(const char *path)
{
   char *once = Util_GetCanonicalPath(path);
   /* The path is canonicalized twice, the second time from the first result. */
   char *twice = once != NULL ? Util_GetCanonicalPath(once) : NULL;

   free(once);
   return util_ansi(twice);
}
