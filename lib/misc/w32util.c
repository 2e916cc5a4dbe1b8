/*
 * Turns a path into its full form, with each component that exists on disk rewritten to the name
 * the file system stores for it. The path is made full and converted to UTF-16, and its root is
 * copied first: a drive prefix (whose letter is upper-cased) or the leading separators. Each later
 * component is appended to a growing wide buffer and looked up on that prefix; when the lookup
 * finds it, the appended name is swapped for the one it returns. The wide result is converted back
 * to a new UTF-8 string.
 */
#include "lib/misc/w32util.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"
#include "lib/unicode/unicodeBase.h"

static bool
w32util_separator(wchar_t c)
{
   return c == L'\\' || c == L'/';
}

/* Appends count units of text to the growing buffer. */
static void
w32util_append(wchar_t **buffer, size_t *capacity, size_t *length, const wchar_t *text,
               size_t count)
{
   /* The needed size counts the trailing NUL and the buffer at least doubles: with capacity 260,
      length 258 and count 5, 264 units are needed, so it grows to 520. */
   if (*length + count + 1 > *capacity) {
      size_t grown = 2 * *capacity;

      if (grown < *length + count + 1) {
         grown = *length + count + 1;
      }
      *buffer = Mem_ReallocOrPanic(*buffer, grown * sizeof(wchar_t));
      *capacity = grown;
   }
   memcpy(*buffer + *length, text, count * sizeof(wchar_t));
   *length += count;
   (*buffer)[*length] = L'\0';
}

char *
W32Util_RobustGetLongPath(const char *path)
{
   char *full = Win32U_GetFullPathName(path, NULL);
   wchar_t *wide;
   wchar_t *colon;
   const wchar_t *rest;
   wchar_t *result;
   size_t capacity = MAX_PATH;
   size_t length = 0;
   bool unc = false;
   int component = 0;
   char *answer;

   if (full == NULL) {
      Warning("%s: Win32U_GetFullPathName failed\n", "W32Util_RobustGetLongPath");
      return NULL;
   }
   wide = Unicode_EncodeUtf16Alloc(full);
   free(full);
   if (wide == NULL) {
      return NULL;
   }
   result = Mem_AllocOrPanic(capacity * sizeof(wchar_t));
   result[0] = L'\0';
   colon = wcschr(wide, L':');
   if (colon != NULL) {
      if (!w32util_separator(colon[1])) {
         free(wide);
         free(result);
         return NULL;
      }
      /* Copies the text through the colon, so "c:\x" yields "c:" here; a prefix of exactly two
         units is a drive letter and colon, which are upper-cased to "C:". */
      w32util_append(&result, &capacity, &length, wide, (size_t)(colon - wide) + 1);
      if (length == 2) {
         result[0] = towupper(result[0]);
      }
      rest = colon + 1;
   } else {
      if (!w32util_separator(wide[0])) {
         free(wide);
         free(result);
         return NULL;
      }
      unc = w32util_separator(wide[1]);
      rest = wide;
   }

   while (*rest != L'\0') {
      const wchar_t *start = rest;
      const wchar_t *name;
      WIN32_FIND_DATAW found;
      HANDLE search;
      size_t nameAt;

      while (w32util_separator(*rest)) {
         rest++;
      }
      name = rest;
      while (*rest != L'\0' && !w32util_separator(*rest)) {
         rest++;
      }
      /* The offset in result where this component's name starts: the length before appending plus
         the separators that precede the name. */
      nameAt = length + (size_t)(name - start);
      w32util_append(&result, &capacity, &length, start, (size_t)(rest - start));
      component++;
      /* The server and share of a UNC path are not files to look up. */
      if ((unc && component <= 2) || name == rest) {
         continue;
      }
      /* The lookup runs on everything appended so far; when it succeeds the name is cut back to
         nameAt and replaced, so "C:\PROGRA~1" can become "C:\Program Files", while a component
         that is not found stays as given. */
      search = FindFirstFileW(result, &found);
      if (search != INVALID_HANDLE_VALUE) {
         FindClose(search);
         length = nameAt;
         result[length] = L'\0';
         w32util_append(&result, &capacity, &length, found.cFileName, wcslen(found.cFileName));
      }
   }
   free(wide);
   answer = Unicode_AllocWithLength(result, -1, STRING_ENCODING_UTF16_LE);
   free(result);
   return answer;
}
