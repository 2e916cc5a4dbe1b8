/*
 * Operations on runtime strings that count in code points: length,
 * substrings, search, comparison with optional case folding, trimming,
 * joining and replacing.
 */
#include "lib/unicode/unicodeBase.h"

#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeInt.h"


/* Counts the code points in a UTF-8 string, or returns -1 as soon as any sequence is invalid; the
   empty string gives 0. */
UnicodeIndex
Unicode_CountCodePoints(const char *str)
{
   const char *p = str;
   const char *end = str + strlen(str);
   UnicodeIndex count = 0;

   while (p < end) {
      uint32_t c;
      int length = CodeSet_GetUtf8(p, end, &c);

      /* A zero length from CodeSet_GetUtf8 marks an invalid sequence. */
      if (length == 0) {
         return -1;
      }
      p += length;
      count++;
   }
   return count;
}


/* The string's code points; invalid UTF-8 ends the program. */
static uint32_t *
unicode_decode(const char *str, const char *operation, UnicodeIndex *count)
{
   uint32_t *points;

   /* NULL input also panics here, because Unicode_Utf8ToUtf32 then returns NULL points. */
   if (!Unicode_Utf8ToUtf32(str, &points) || points == NULL) {
      Panic("%s: invalid UTF8 string @ %p\n", operation, (const void *)str);
   }
   *count = 0;
   /* The count comes from scanning to the zero terminator that Unicode_Utf8ToUtf32 appends. */
   while (points[*count] != 0) {
      (*count)++;
   }
   return points;
}


/* Encodes count code points, which need not end in zero, back to UTF-8 by first copying them into
   a zero-terminated scratch array. */
static char *
unicode_encode_points(const uint32_t *points, UnicodeIndex count)
{
   uint32_t *range = Mem_AllocOrPanic(((size_t)count + 1) * sizeof *range);
   char *result;

   memcpy(range, points, (size_t)count * sizeof *range);
   range[count] = 0;
   if (!Unicode_Utf32ToUtf8(range, &result)) {
      NOT_REACHED();
   }
   free(range);
   return result;
}


/* Clamps a range to a string of count code points, as substrings do. */
static void
unicode_clamp(UnicodeIndex count, UnicodeIndex *start, UnicodeIndex *length)
{
   /* Example: with count 5, start 7 and length 2 become start 5 and length 0; start 2 with length
      -1 gets length 3. */
   if (*start < 0 || *start > count) {
      *start = count;
   }
   if (*length < 0 || *length > count - *start) {
      *length = count - *start;
   }
}


/* start and length count code points, not bytes. They are clamped to the string, so out-of-range
   values give a shorter or empty result instead of failing. */
char *
Unicode_Substr(const char *str, UnicodeIndex start, UnicodeIndex length)
{
   UnicodeIndex count;
   uint32_t *points = unicode_decode(str, "Unicode_Substr", &count);
   char *result;

   unicode_clamp(count, &start, &length);
   result = unicode_encode_points(points + start, length);
   free(points);
   return result;
}


/*
 * Shared by both searches. A start outside its string finds nothing; lengths
 * that reach past the end stop there.
 */
static UnicodeIndex
unicode_find(const char *str, UnicodeIndex start, UnicodeIndex length,
             const char *strToFind, UnicodeIndex findStart, UnicodeIndex findLength,
             bool last, const char *operation)
{
   UnicodeIndex count;
   UnicodeIndex findCount;
   uint32_t *points = unicode_decode(str, operation, &count);
   uint32_t *findPoints = unicode_decode(strToFind, operation, &findCount);
   UnicodeIndex result = -1;
   UnicodeIndex i;

   /* Unlike in substrings, an out-of-range start gives -1 here instead of being clamped. */
   if (start < 0 || start > count || findStart < 0 || findStart > findCount) {
      goto done;
   }
   if (length < 0 || length > count - start) {
      length = count - start;
   }
   if (findLength < 0 || findLength > findCount - findStart) {
      findLength = findCount - findStart;
   }
   /* A range shorter than the pattern cannot hold it, so the result is -1. */
   if (length < findLength) {
      goto done;
   }
   /* An empty pattern matches at the start of the range. */
   if (findLength == 0) {
      result = start;
      goto done;
   }
   for (i = 0; i <= length - findLength; i++) {
      /* Forward searches try start, start + 1, and so on; backward searches begin at the last
         position where the pattern fits. Example: finding "bc" in "abcabc" gives 1 forward and 4
         backward (6 - 2 - 0). */
      UnicodeIndex at = last ? start + length - findLength - i : start + i;

      if (memcmp(points + at, findPoints + findStart,
                 (size_t)findLength * sizeof *points) == 0) {
         result = at;
         break;
      }
   }

done:
   free(points);
   free(findPoints);
   return result;
}


UnicodeIndex
Unicode_FindSubstrInRange(const char *str, UnicodeIndex start, UnicodeIndex length,
                          const char *strToFind, UnicodeIndex findStart,
                          UnicodeIndex findLength)
{
   return unicode_find(str, start, length, strToFind, findStart, findLength, false,
                       "Unicode_FindSubstrInRange");
}


UnicodeIndex
Unicode_FindLastSubstrInRange(const char *str, UnicodeIndex start, UnicodeIndex length,
                              const char *strToFind, UnicodeIndex findStart,
                              UnicodeIndex findLength)
{
   return unicode_find(str, start, length, strToFind, findStart, findLength, true,
                       "Unicode_FindLastSubstrInRange");
}


/* A unit as a code point, joined with the next unit when they form a pair. */
static uint32_t
unicode_point_at(const uint16_t *units, size_t i)
{
   uint32_t c = units[i];

   /* A high surrogate in the last unit reads the zero terminator next, which is not a low
      surrogate, so the unit is returned as it is. */
   if (c >= 0xD800 && c <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      return 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
   }
   return c;
}


/* Compares the two clamped substrings in code point order and returns -1, 0 or 1. With ignoreCase,
   each UTF-16 unit is folded before comparing. */
int
Unicode_CompareRange(const char *str1, UnicodeIndex start1, UnicodeIndex length1,
                     const char *str2, UnicodeIndex start2, UnicodeIndex length2,
                     bool ignoreCase)
{
   char *sub1 = Unicode_Substr(str1, start1, length1);
   char *sub2 = Unicode_Substr(str2, start2, length2);
   uint16_t *units1 = (uint16_t *)Unicode_EncodeUtf16Alloc(sub1);
   uint16_t *units2 = (uint16_t *)Unicode_EncodeUtf16Alloc(sub2);
   int result = 0;
   size_t i;

   free(sub1);
   free(sub2);
   /* The loop stops at the first difference or when both strings end together. A shorter string's
      zero unit is below any other unit, so a prefix sorts first. */
   for (i = 0;; i++) {
      uint16_t a = units1[i];
      uint16_t b = units2[i];

      if (ignoreCase) {
         a = Unicode_FoldCaseUnit(a);
         b = Unicode_FoldCaseUnit(b);
      }
      if (a != b) {
         uint32_t pointA = a;
         uint32_t pointB = b;

         /* Raw unit order puts surrogates (0xD800 to 0xDFFF) below U+E000 to U+FFFF, so a
            surrogate at the difference is turned into its code point. Example: U+FF21 against
            U+1F600 compares 0xFF21 with 0xD83D as units, but 0xFF21 with 0x1F600 as code points,
            so U+FF21 sorts first. */
         if ((a >= 0xD800 && a <= 0xDFFF) || (b >= 0xD800 && b <= 0xDFFF)) {
            pointA = a >= 0xD800 && a <= 0xDFFF ? unicode_point_at(units1, i) : a;
            pointB = b >= 0xD800 && b <= 0xDFFF ? unicode_point_at(units2, i) : b;
         }
         if (pointA == pointB) {
            NOT_REACHED();
         }
         result = pointA < pointB ? -1 : 1;
         break;
      }
      if (a == 0) {
         break;
      }
   }
   free(units1);
   free(units2);
   return result;
}


/* Joins the strings in order into one new string. The argument list must end with a NULL pointer,
   and a NULL first argument returns NULL. */
char *
Unicode_Concat(const char *first, ...)
{
   va_list args;
   const char *next;
   size_t length;
   char *result;

   if (first == NULL) {
      return NULL;
   }
   /* The first pass adds up the lengths so that one allocation holds everything. The second pass
      copies each piece with its terminator, which the next piece then overwrites. */
   length = strlen(first);
   va_start(args, first);
   while ((next = va_arg(args, const char *)) != NULL) {
      length += strlen(next);
   }
   va_end(args);

   result = Mem_AllocOrPanic(length + 1);
   strcpy(result, first);
   length = strlen(first);
   va_start(args, first);
   while ((next = va_arg(args, const char *)) != NULL) {
      size_t nextLength = strlen(next);

      memcpy(result + length, next, nextLength + 1);
      length += nextLength;
   }
   va_end(args);
   return result;
}


char *
Unicode_Format(const char *fmt, ...)
{
   va_list args;
   char *result;

   va_start(args, fmt);
   result = Str_AllocFormatV(NULL, fmt, args);
   va_end(args);
   return result;
}


/* Replaces a code point range of dest with a range of src by joining head, middle and tail.
   Example: dest "hello" with start 1 and length 3, and all of src "XY", gives "h" + "XY" + "o" =
   "hXYo". */
char *
Unicode_ReplaceRange(const char *dest, UnicodeIndex destStart, UnicodeIndex destLength,
                     const char *src, UnicodeIndex srcStart, UnicodeIndex srcLength)
{
   UnicodeIndex count = Unicode_CountCodePoints(dest);
   char *head;
   char *middle;
   char *tail;
   char *result;

   /* Invalid UTF-8 in dest panics here, before the clamp. */
   if (count < 0) {
      Panic("%s: invalid UTF8 string @ %p\n", "Unicode_ReplaceRange", (const void *)dest);
   }
   /* dest's range is clamped as a substring would be; src's range is clamped inside
      Unicode_Substr. */
   unicode_clamp(count, &destStart, &destLength);
   head = Unicode_Substr(dest, 0, destStart);
   middle = Unicode_Substr(src, srcStart, srcLength);
   tail = Unicode_Substr(dest, destStart + destLength, -1);
   result = Unicode_Concat(head, middle, tail, (const char *)NULL);
   free(head);
   free(middle);
   free(tail);
   return result;
}


/* Folds one UTF-16 unit through the table page chosen by its high byte: U+0041 is looked up on
   page 0x00 at index 0x41. A NULL page leaves the unit unchanged. */
uint16_t
Unicode_FoldCaseUnit(uint16_t unit)
{
   const uint16_t *page = UnicodeCaseFoldPages[unit >> 8];

   return page == NULL ? unit : page[unit & 0xFF];
}


bool
Unicode_IsSpace(uint16_t unit)
{
   switch (unit) {
   case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
   case 0x0020: case 0x0085: case 0x00A0: case 0x1680: case 0x180E:
   case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
   default:
      /* Besides the listed units, U+2000 through U+200A also count as spaces. */
      return unit >= 0x2000 && unit <= 0x200A;
   }
}


/* Applies the per-unit folding to every UTF-16 unit, then decodes the units back to UTF-8; units
   on a NULL page stay as they are. */
char *
Unicode_ToLower(const char *str)
{
   uint16_t *units = (uint16_t *)Unicode_EncodeUtf16Alloc(str);
   char *result;
   size_t i;

   for (i = 0; units[i] != 0; i++) {
      units[i] = Unicode_FoldCaseUnit(units[i]);
   }
   result = Unicode_AllocWithLength(units, -1, STRING_ENCODING_UTF16_LE);
   free(units);
   return result;
}


char *
Unicode_TrimSides(const char *str, int sides)
{
   uint16_t *units = (uint16_t *)Unicode_EncodeUtf16Alloc(str);
   size_t begin = 0;
   size_t end = Unicode_Utf16UnitCount(units);
   char *result;

   /* Bit 1 trims the start and bit 2 trims the end; the wrappers below pass 1, 2 or 3. */
   if (sides & 1) {
      while (begin < end && Unicode_IsSpace(units[begin])) {
         begin++;
      }
   }
   if (sides & 2) {
      /* The test end > begin keeps the two loops from crossing, so an all-space string ends with
         begin == end and becomes empty. */
      while (end > begin && Unicode_IsSpace(units[end - 1])) {
         end--;
      }
   }
   /* The byte length is twice the unit count. */
   result = Unicode_AllocWithLength(units + begin, (ssize_t)((end - begin) * 2),
                                    STRING_ENCODING_UTF16_LE);
   free(units);
   return result;
}


char *
Unicode_Trim(const char *str)
{
   return Unicode_TrimSides(str, 3);
}


char *
Unicode_TrimLeft(const char *str)
{
   return Unicode_TrimSides(str, 1);
}


char *
Unicode_TrimRight(const char *str)
{
   return Unicode_TrimSides(str, 2);
}
