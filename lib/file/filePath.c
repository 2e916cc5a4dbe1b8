/*
 * Splits, joins and rewrites Windows path names held as UTF-8 text, without touching the file
 * system. Scanning works on bytes, and small helpers convert between code-point indices and byte
 * offsets only where the separator-index functions count in code points. path_split is the shared
 * core: it finds where the volume ends (a drive letter or \\server\share), where the directory
 * part ends and where the base name begins. The split, trim and extension functions cut their
 * copies from those offsets, using the memory library's panic-on-failure allocators, and the
 * caller owns each copy.
 */
#include "lib/file/filePath.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"

/*
 * Separators, ":", "." and ";" are ASCII, so they never occur inside a UTF-8
 * sequence: the work is done on bytes and only the public indices are
 * counted in code points.
 */

static bool
path_is_sep(char c)
{
   return c == '/' || c == '\\';
}

static bool
path_is_lead(unsigned char c)
{
   /* A byte starts a code point unless it is a continuation byte of the form 10xxxxxx, so both
      ASCII and lead bytes pass. */
   return (c & 0xC0) != 0x80;
}

/* Byte offset of code point number index, or the length when it lies beyond. */
static size_t
path_byte_offset(const char *path, int64_t index)
{
   size_t i = 0;
   /* cp starts at -1 so the first lead byte makes it 0; for "aé/" index 2 gives byte 3, past both
      bytes of é. */
   int64_t cp = -1;

   for (; path[i] != '\0'; i++) {
      if (path_is_lead((unsigned char)path[i]) && ++cp == index) {
         return i;
      }
   }
   return i;
}

static int64_t
path_cp_index(const char *path, size_t offset)
{
   /* Counts the lead bytes before offset, so byte 3 in "aé/" gives code point 2. */
   int64_t cp = 0;
   size_t i;

   for (i = 0; i < offset; i++) {
      if (path_is_lead((unsigned char)path[i])) {
         cp++;
      }
   }
   return cp;
}

static char *
path_dup_range(const char *s, size_t start, size_t end)
{
   /* An end before start yields an empty string rather than a huge length. */
   return Mem_StrndupOrPanic(s + start, end > start ? end - start : 0);
}

static char *
path_concat3(const char *a, const char *b, const char *c)
{
   size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
   char *out = Mem_AllocOrPanic(la + lb + lc + 1);

   memcpy(out, a, la);
   memcpy(out + la, b, lb);
   memcpy(out + la + lb, c, lc + 1);
   return out;
}

int64_t
File_FirstSeparatorIndex(const char *path, int64_t start)
{
   size_t i;

   if (path == NULL || start < 0) {
      return -1;
   }
   /* A start past the end lands on the terminator, and the loop finds nothing. */
   for (i = path_byte_offset(path, start); path[i] != '\0'; i++) {
      if (path_is_sep(path[i])) {
         return path_cp_index(path, i);
      }
   }
   return -1;
}

int64_t
File_LastSeparatorIndex(const char *path, int64_t start)
{
   size_t from;
   size_t i;

   if (path == NULL || start < 0) {
      return -1;
   }
   from = path_byte_offset(path, start);
   /* Walks back from the end and stops above from; testing i - 1 still covers a separator exactly
      at byte from. */
   for (i = strlen(path); i > from; i--) {
      if (path_is_sep(path[i - 1])) {
         return path_cp_index(path, i - 1);
      }
   }
   return -1;
}

/* Byte length of the volume part. */
static size_t
path_volume_end(const char *path)
{
   size_t len = strlen(path);

   /* A UNC name needs at least three code points and two equal leading separators; for
      \\srv\share\x the volume is the 10 bytes \\srv\share. */
   if (path_cp_index(path, len) >= 3 && path_is_sep(path[0]) && path[1] == path[0]) {
      const char *server = path + 2;
      const char *afterServer = strpbrk(server, "/\\");
      const char *afterShare;

      if (afterServer == NULL) {
         /* A doubled separator with no second separator, as in \\srv, gives no volume at all. */
         return 0;
      }
      afterShare = strpbrk(afterServer + 1, "/\\");
      return afterShare == NULL ? len : (size_t)(afterShare - path);
   }
   if (path[0] != '\0') {
      size_t second = 1;

      /* Skips the continuation bytes of the first code point, so a volume is one code point then
         ":", and "C:" gives 2. */
      while (path[second] != '\0' && !path_is_lead((unsigned char)path[second])) {
         second++;
      }
      if (path[second] == ':') {
         return second + 1;
      }
   }
   return 0;
}

/* Byte offset just after the last separator, 0 when there is none. */
static size_t
path_base_start(const char *path)
{
   size_t i;

   for (i = strlen(path); i > 0; i--) {
      if (path_is_sep(path[i - 1])) {
         return i;
      }
   }
   return 0;
}

static void
path_split(const char *path, size_t *volEnd, size_t *dirEnd, size_t *baseStart)
{
   size_t len = strlen(path);
   /* For "C:\a\b.txt" vol is 2 and base 5, giving directory "\a\" and base "b.txt"; for
      \\srv\share base is 6, below vol 11, so the base is empty. */
   size_t vol = path_volume_end(path);
   size_t base = path_base_start(path);

   *volEnd = vol;
   /* The directory ends with the last separator; none at or after the volume's end means none. */
   *dirEnd = base > vol ? base : vol;
   *baseStart = base < vol ? len : base;
}

void
File_SplitPath(const char *path, char **volume, char **directory, char **base)
{
   size_t volEnd, dirEnd, baseStart;

   /* NULL is treated as an empty path, so each requested part comes back as an empty string. */
   if (path == NULL) {
      path = "";
   }
   path_split(path, &volEnd, &dirEnd, &baseStart);
   if (volume != NULL) {
      *volume = path_dup_range(path, 0, volEnd);
   }
   if (directory != NULL) {
      *directory = path_dup_range(path, volEnd, dirEnd);
   }
   if (base != NULL) {
      *base = path_dup_range(path, baseStart, strlen(path));
   }
}

char *
File_JoinPath(const char *directory, const char *name)
{
   size_t len = strlen(directory);

   /* A backslash is added unless directory already ends in one, so a trailing "/" still gets a "\"
      after it. */
   return path_concat3(directory, len > 0 && directory[len - 1] == '\\' ? "" : "\\", name);
}

void
File_SplitDirAndBase(const char *path, char **dirPath, char **base)
{
   size_t volEnd, dirEnd, baseStart;

   if (path == NULL) {
      path = "";
   }
   path_split(path, &volEnd, &dirEnd, &baseStart);
   if (dirPath != NULL) {
      size_t end = dirEnd;

      /* The strip can run back to the volume: "C:\a" gives dirPath "C:", and "\a" gives an empty
         dirPath. */
      while (end > 0 && path_is_sep(path[end - 1])) {
         end--;
      }
      *dirPath = path_dup_range(path, 0, end);
   }
   if (base != NULL) {
      *base = path_dup_range(path, baseStart, strlen(path));
   }
}

char *
File_TrimTrailingSeparators(const char *path)
{
   size_t volEnd, dirEnd, baseStart;
   size_t len = strlen(path);

   path_split(path, &volEnd, &dirEnd, &baseStart);
   /* Only a name ending in separators beyond the volume is trimmed; then the base is empty. */
   if (dirEnd > volEnd && baseStart == len) {
      size_t end = dirEnd;

      /* Keeps one separator just after the volume: "C:\\" becomes "C:\" and "C:\a\\" becomes
         "C:\a". */
      while (end - volEnd > 1 && path_is_sep(path[end - 1])) {
         end--;
      }
      return path_dup_range(path, 0, end);
   }
   return Mem_StrdupOrPanic(path);
}

static bool
path_prefix_matches(const char *path, const char *prefix)
{
   size_t n = strlen(prefix);
   size_t i;

   if (strlen(path) < n) {
      return false;
   }
   for (i = 0; i < n; i++) {
      char a = path[i], b = prefix[i];

      /* Only A to Z are folded, so the match ignores case for ASCII letters alone. */
      if (a >= 'A' && a <= 'Z') {
         a = (char)(a - 'A' + 'a');
      }
      if (b >= 'A' && b <= 'Z') {
         b = (char)(b - 'A' + 'a');
      }
      if (a != b) {
         return false;
      }
   }
   /* The prefix must end at a component boundary, so "C:\ab" does not match "C:\a". */
   return path[n] == '\0' || path_is_sep(path[n]);
}

char *
File_MapPathPrefix(const char *path, const char *const *oldPrefixes,
                   const char *const *newPrefixes, size_t count)
{
   size_t i;

   for (i = 0; i < count; i++) {
      /* Trimming both prefixes lets "C:\a\" map like "C:\a" and puts the boundary test at path[n]. */
      char *oldPrefix = File_TrimTrailingSeparators(oldPrefixes[i]);
      char *newPrefix = File_TrimTrailingSeparators(newPrefixes[i]);
      char *result = NULL;

      if (path_prefix_matches(path, oldPrefix)) {
         /* The rest of path, starting with its separator, follows the new prefix; the first
            matching pair in array order wins. */
         result = path_concat3(newPrefix, path + strlen(oldPrefix), "");
      }
      free(oldPrefix);
      free(newPrefix);
      if (result != NULL) {
         return result;
      }
   }
   return NULL;
}

char *
File_PrependToPath(const char *searchPath, const char *element)
{
   /* The element goes first, and the scan starts right after the inserted ";" to remove its first
      earlier copy, compared byte for byte. */
   char *out = path_concat3(element, ";", searchPath);
   size_t elemLen = strlen(element);
   char *p = out + elemLen + 1;

   for (;;) {
      char *end = strchr(p, ';');
      size_t len = end != NULL ? (size_t)(end - p) : strlen(p);

      if (len == elemLen && memcmp(p, element, len) == 0) {
         if (end != NULL) {
            memmove(p, end + 1, strlen(end + 1) + 1);
         } else {
            /* A copy at the end goes along with the ";" before it: "a" prepended to "b;a" gives
               "a;b". */
            p[-1] = '\0';
         }
         break;
      }
      if (end == NULL) {
         break;
      }
      p = end + 1;
   }
   return out;
}

char *
File_ReplaceExtension(const char *path, const char *newExtension, uint32_t numExtensions, ...)
{
   char *dirPath;
   char *base;
   char *dot;
   char *result;

   File_SplitDirAndBase(path, &dirPath, &base);
   dot = strrchr(base, '.');
   if (dot != NULL) {
      /* With no listed extensions any last extension is cut; otherwise only an exact,
         case-sensitive match of the text from the last dot, such as ".txt". */
      bool cut = numExtensions == 0;
      va_list args;
      uint32_t i;

      va_start(args, numExtensions);
      for (i = 0; i < numExtensions && !cut; i++) {
         cut = strcmp(dot, va_arg(args, const char *)) == 0;
      }
      va_end(args);
      if (cut) {
         *dot = '\0';
      }
   }
   /* dirPath comes back without its trailing separator and gets exactly one "\" here: "C:\a\b.txt"
      with ".log" gives "C:\a\b.log". */
   if (dirPath[0] != '\0') {
      char *joined = path_concat3(dirPath, "\\", base);

      result = path_concat3(joined, newExtension, "");
      free(joined);
   } else {
      result = path_concat3(base, newExtension, "");
   }
   free(dirPath);
   free(base);
   return result;
}

char *
File_RemoveExtension(const char *path)
{
   /* Only the last component can carry the extension: "C:\a.b\file" has none. */
   const char *dot = strrchr(path + path_base_start(path), '.');

   return dot == NULL ? Mem_StrdupOrPanic(path) : path_dup_range(path, 0, (size_t)(dot - path));
}
