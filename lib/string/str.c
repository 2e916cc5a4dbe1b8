/*
 * Implements the size-checked string helpers on top of the format engines declared in fmtEngine.h.
 * Narrow bounded formatting runs the engine on the caller's buffer. On overflow or failure it
 * trims the text back to the last whole UTF-8 character with Str_Utf8Boundary, and the checked
 * forms then call str_buffer_too_small, which reports the source file, the line and a tag taken
 * from the caller's return address. Allocating forms give the engine a NULL buffer of size 0 so
 * that it builds a heap string. Copy, append and bounded search use plain C string functions, and
 * they test sums for wraparound and for room for the NUL before writing.
 */
#include "lib/string/str.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lib/misc/hostHooks.h"
#include "lib/string/fmtEngine.h"

/* The caller's return address, shortened, tells the crash reader who overflowed. */
#define STR_CALLER_TAG ((uint32_t)(uintptr_t)__builtin_return_address(0))

/* Takes line and callerTag as arguments so that the report names the public entry point and the
   code that called it, and passes the file name through HostHooks_SourceFile. */
static void
str_buffer_too_small(int line, uint32_t callerTag)
{
   Panic("%s:%d Buffer too small 0x%x\n", HostHooks_SourceFile(__FILE__), line, callerTag);
}

/* Scans back from the last byte over continuation bytes (10xxxxxx) to the lead of the final
   character, then compares how many bytes that lead announces with how many are present. Example:
   "a\xC3" with count 2 finds lead C3 at index 1, present 1 against announced 2, and returns 1,
   while "a\xC3\xA9" has present 2 and returns 3. Only the final character is judged; earlier bytes
   are not checked. */
size_t
Str_Utf8Boundary(const char *bytes, size_t count)
{
   const unsigned char *b = (const unsigned char *)bytes;
   size_t i;
   size_t present;
   size_t announced;
   unsigned char lead;

   if (count == 0) {
      return 0;
   }
   i = count - 1;
   /* i stops at 0, so a text made only of continuation bytes still ends the scan at its first
      byte. */
   while (i > 0 && (b[i] & 0xC0) == 0x80) {
      i--;
   }
   lead = b[i];
   /* An ASCII last byte stops the scan at once and is a whole character, so nothing is cut. */
   if (lead < 0x80) {
      return count;
   }
   present = count - i;
   /*
    * A lone continuation byte (only at the start) counts as one whole byte;
    * F8 to FF start nothing UTF-8 can hold and are cut off with what follows.
    */
   if ((lead & 0xE0) == 0xC0) {
      announced = 2;
   } else if ((lead & 0xF0) == 0xE0) {
      announced = 3;
   } else if ((lead & 0xF8) == 0xF0) {
      announced = 4;
   } else if (lead >= 0xF8) {
      announced = 0;
   } else {
      announced = 1;
   }
   /* A lead followed by too few or too many continuation bytes is dropped together with them,
      leaving the text before index i. */
   return announced == present ? count : i;
}

/* Engine run on a caller's buffer, never in the engine's allocating mode. */
static int
str_run_narrow(bool cLocale, char *buf, size_t size, const char *fmt, va_list args)
{
   /* dummy gives the engine a writable, non-NULL target of size 0, so a NULL buf never reaches the
      engine as a NULL target, which str_alloc_format uses to ask for a heap string. */
   char dummy = '\0';
   char *target = buf;

   if (target == NULL) {
      target = &dummy;
      size = 0;
   }
   return cLocale ? FmtEngine_NarrowC(&target, size, fmt, args)
                  : FmtEngine_NarrowLocale(&target, size, fmt, args);
}

/* Puts the NUL after the last whole UTF-8 character of a cut or failed output. */
static void
str_cut_at_boundary(char *buf, size_t size, int length)
{
   size_t stored;

   /* With no buffer or no room the engine stored nothing, so there is no text to trim. */
   if (buf == NULL || size == 0) {
      return;
   }
   /* After a failure only what the engine stored, up to its NUL, is initialised. */
   stored = length < 0 ? strlen(buf) : size - 1;
   /* Example: size 4 with output "ab\xC3\xA9" leaves "ab\xC3" stored; the boundary is 2, so the
      half character is dropped and the text becomes "ab". */
   buf[Str_Utf8Boundary(buf, stored)] = '\0';
}

int
Str_BoundedFormatV(char *buf, size_t size, const char *fmt, va_list args)
{
   int length = str_run_narrow(false, buf, size, fmt, args);

   /* A length equal to size also fails because the NUL needs one more byte: size 5 with output
      "hello" returns -1 and leaves "hell". */
   if (length < 0 || (size_t)length >= size) {
      str_cut_at_boundary(buf, size, length);
      return -1;
   }
   return length;
}

int
Str_BoundedFormat(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   int length;

   va_start(args, fmt);
   length = Str_BoundedFormatV(buf, size, fmt, args);
   va_end(args);
   return length;
}

int
Str_CheckedFormat(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   int length;

   va_start(args, fmt);
   length = Str_BoundedFormatV(buf, size, fmt, args);
   va_end(args);
   /* Str_BoundedFormatV has already cut the text to whole characters and returns -1 for both
      overflow and engine failure, so only the report remains here. */
   if (length < 0) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   return length;
}

int
Str_CheckedFormatC(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   int length;

   va_start(args, fmt);
   /* Calls the engine directly because Str_BoundedFormatV uses the locale engine, so the fit test
      and the cut are repeated below. */
   length = str_run_narrow(true, buf, size, fmt, args);
   va_end(args);
   if (length < 0 || (size_t)length >= size) {
      str_cut_at_boundary(buf, size, length);
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   return length;
}

char *
Str_CheckedCopy(char *dst, const char *src, size_t size)
{
   size_t length = strlen(src);

   /* A length equal to size fails too, because the copy needs length + 1 bytes including the NUL. */
   if (length >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   memcpy(dst, src, length + 1);
   return dst;
}

/* Behaves as Str_CheckedCopy; its own __LINE__ lets an overflow report tell the two entry points
   apart. */
char *
Str_CheckedCopyAlt(char *dst, const char *src, size_t size)
{
   size_t length = strlen(src);

   if (length >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   memcpy(dst, src, length + 1);
   return dst;
}

/* Shared by both append entry points; line and callerTag are evaluated in the wrappers so the
   report names the code that called the public function. */
static char *
str_checked_append(char *dst, const char *src, size_t size, int line, uint32_t callerTag)
{
   size_t dstLength = strlen(dst);
   size_t srcLength = strlen(src);
   size_t sum = dstLength + srcLength;

   /* sum < dstLength catches size_t wraparound, and sum >= size leaves no byte for the NUL.
      Example: dst "abc" and src "de" give sum 5, which fits size 6 but fails size 5. */
   if (sum < dstLength || sum >= size) {
      str_buffer_too_small(line, callerTag);
   }
   /* Copying srcLength + 1 bytes brings src's NUL along, so dst stays terminated. */
   memcpy(dst + dstLength, src, srcLength + 1);
   return dst;
}

char *
Str_CheckedAppend(char *dst, const char *src, size_t size)
{
   return str_checked_append(dst, src, size, __LINE__, STR_CALLER_TAG);
}

/* Identical to Str_CheckedAppend apart from the line reported on overflow. */
char *
Str_CheckedAppendAlt(char *dst, const char *src, size_t size)
{
   return str_checked_append(dst, src, size, __LINE__, STR_CALLER_TAG);
}

char *
Str_CheckedAppendN(char *dst, size_t size, const char *src, size_t n)
{
   size_t dstLength = strlen(dst);
   /* strnlen stops at n, so src need not hold a NUL within its first n bytes. */
   size_t count = strnlen(src, n);

   if (dstLength + count < dstLength || dstLength + count >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   memcpy(dst + dstLength, src, count);
   /* The copied bytes may lack a NUL, so the end is terminated explicitly. */
   dst[dstLength + count] = '\0';
   return dst;
}

size_t
Str_BoundedLength(const char *s, size_t n)
{
   return strnlen(s, n);
}

char *
Str_BoundedFind(const char *haystack, const char *needle, size_t n)
{
   size_t needleLength = strlen(needle);
   size_t regionLength;
   size_t i;

   /* An empty needle matches at the start, even when n is 0. */
   if (needleLength == 0) {
      return (char *)haystack;
   }
   /* The search region ends at the first NUL or after n bytes, whichever comes first, so no byte
      past either is compared. */
   regionLength = strnlen(haystack, n);
   if (needleLength > regionLength) {
      return NULL;
   }
   /* i + needleLength <= regionLength keeps each match wholly inside the region. Example: a region
      of 5 and a needle of 2 try i = 0 through 3. */
   for (i = 0; i + needleLength <= regionLength; i++) {
      /* The first-byte test skips most positions without calling memcmp. */
      if (haystack[i] == needle[0] && memcmp(haystack + i, needle, needleLength) == 0) {
         return (char *)haystack + i;
      }
   }
   return NULL;
}

static char *
str_alloc_format(size_t *length, bool fatal, const char *fmt, va_list args)
{
   char *buf = NULL;
   /* A NULL buf with size 0 selects the engine's allocating mode; on success buf holds the new
      string, which the caller frees. */
   int result = FmtEngine_NarrowLocale(&buf, 0, fmt, args);

   if (result < 0) {
      if (fatal) {
         NOT_IMPLEMENTED();
      }
      return NULL;
   }
   /* Written only on success, so a failed call leaves the caller's value as it was. */
   if (length != NULL) {
      *length = (size_t)result;
   }
   return buf;
}

char *
Str_AllocFormatV(size_t *length, const char *fmt, va_list args)
{
   return str_alloc_format(length, false, fmt, args);
}

char *
Str_AllocFormat(size_t *length, const char *fmt, ...)
{
   va_list args;
   char *result;

   va_start(args, fmt);
   result = str_alloc_format(length, false, fmt, args);
   va_end(args);
   return result;
}

char *
Str_SafeAllocFormatV(size_t *length, const char *fmt, va_list args)
{
   return str_alloc_format(length, true, fmt, args);
}

char *
Str_SafeAllocFormat(size_t *length, const char *fmt, ...)
{
   va_list args;
   char *result;

   va_start(args, fmt);
   result = str_alloc_format(length, true, fmt, args);
   va_end(args);
   return result;
}

int
Str_WideBoundedFormatV(wchar_t *buf, size_t size, const wchar_t *fmt, va_list args)
{
   wchar_t dummy = L'\0';
   wchar_t *target = buf;
   int length;

   /* As in str_run_narrow, a NULL buf becomes a size-0 dummy target so the engine does not
      allocate. */
   if (target == NULL) {
      target = &dummy;
      size = 0;
   }
   length = FmtEngine_Wide(&target, size, fmt, args);
   /* Unlike the narrow form, nothing trims the output here, and -1 stands for both overflow and
      engine failure. */
   if (length < 0 || (size_t)length >= size) {
      return -1;
   }
   return length;
}

int
Str_WideBoundedFormat(wchar_t *buf, size_t size, const wchar_t *fmt, ...)
{
   va_list args;
   int length;

   va_start(args, fmt);
   length = Str_WideBoundedFormatV(buf, size, fmt, args);
   va_end(args);
   return length;
}

int
Str_WideCheckedFormat(wchar_t *buf, size_t size, const wchar_t *fmt, ...)
{
   va_list args;
   int length;

   va_start(args, fmt);
   length = Str_WideBoundedFormatV(buf, size, fmt, args);
   va_end(args);
   if (length < 0) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   return length;
}

wchar_t *
Str_WideCheckedCopy(wchar_t *dst, const wchar_t *src, size_t size)
{
   size_t length = wcslen(src);

   /* Room must include the terminating NUL unit. */
   if (length >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   /* memcpy counts bytes, so the unit count is scaled by sizeof(wchar_t). */
   memcpy(dst, src, (length + 1) * sizeof(wchar_t));
   return dst;
}

wchar_t *
Str_WideCheckedAppend(wchar_t *dst, const wchar_t *src, size_t size)
{
   size_t dstLength = wcslen(dst);
   size_t srcLength = wcslen(src);
   size_t sum = dstLength + srcLength;

   /* Same wraparound and NUL-room test as str_checked_append, counted in units. */
   if (sum < dstLength || sum >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   memcpy(dst + dstLength, src, (srcLength + 1) * sizeof(wchar_t));
   return dst;
}

wchar_t *
Str_WideCheckedAppendN(wchar_t *dst, size_t size, const wchar_t *src, size_t n)
{
   size_t dstLength = wcslen(dst);
   /* wcsnlen bounds the read of src to n units. */
   size_t count = wcsnlen(src, n);

   if (dstLength + count < dstLength || dstLength + count >= size) {
      str_buffer_too_small(__LINE__, STR_CALLER_TAG);
   }
   memcpy(dst + dstLength, src, count * sizeof(wchar_t));
   /* The copied units may lack a NUL, so the end is terminated explicitly. */
   dst[dstLength + count] = L'\0';
   return dst;
}

/* One pass in the engine's allocating mode: it grows the buffer to the length the output needs. */
static wchar_t *
str_wide_alloc_format(size_t *length, bool fatal, const wchar_t *fmt, va_list args)
{
   wchar_t *buf = NULL;
   int result = FmtEngine_Wide(&buf, 0, fmt, args);

   if (result < 0) {
      if (fatal) {
         NOT_IMPLEMENTED();
      }
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)result;
   }
   return buf;
}

wchar_t *
Str_WideAllocFormatV(size_t *length, const wchar_t *fmt, va_list args)
{
   return str_wide_alloc_format(length, false, fmt, args);
}

wchar_t *
Str_WideAllocFormat(size_t *length, const wchar_t *fmt, ...)
{
   va_list args;
   wchar_t *result;

   va_start(args, fmt);
   result = str_wide_alloc_format(length, false, fmt, args);
   va_end(args);
   return result;
}

wchar_t *
Str_WideSafeAllocFormatV(size_t *length, const wchar_t *fmt, va_list args)
{
   return str_wide_alloc_format(length, true, fmt, args);
}

wchar_t *
Str_WideSafeAllocFormat(size_t *length, const wchar_t *fmt, ...)
{
   va_list args;
   wchar_t *result;

   va_start(args, fmt);
   result = str_wide_alloc_format(length, true, fmt, args);
   va_end(args);
   return result;
}
