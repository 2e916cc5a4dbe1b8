/*
 * The Unicode layer's list, escaping and UTF-32 helpers.
 */
#include "lib/unicode/unicodeBase.h"

#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/codeset.h"
#include "lib/misc/escape.h"
#include "lib/misc/hostHooks.h"


/* Counts the entries before the NULL terminator and adds one, so the result includes the
   terminator's slot; the list {NULL} gives 1. */
static ssize_t
unicode_list_length(void *const *list)
{
   ssize_t count = 0;

   while (list[count] != NULL) {
      count++;
   }
   return count + 1;
}


char **
Unicode_AllocList(char **srcList, ssize_t length, TextEncoding encoding)
{
   char **result;
   ssize_t i;

   if (srcList == NULL) {
      return NULL;
   }
   /* DEFAULT is resolved once here, so every entry is decoded with the same current encoding. */
   encoding = Unicode_ResolveEncoding(encoding);
   /* A negative length means the list is NULL-terminated. The count then includes the terminator's
      slot, and decoding that NULL gives NULL, so the copy is NULL-terminated too. */
   if (length < 0) {
      length = unicode_list_length((void *const *)srcList);
   }
   result = Mem_AllocOrPanic((size_t)length * sizeof *result);
   for (i = 0; i < length; i++) {
      /* Unicode_AllocWithLength panics instead of returning NULL for an entry it cannot decode, so
         non-NULL entries need no failure check. */
      result[i] = Unicode_AllocWithLength(srcList[i], -1, encoding);
   }
   return result;
}


void **
Unicode_EncodeList(char *const *srcList, ssize_t length, TextEncoding encoding)
{
   void **result;
   ssize_t i;

   if (srcList == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   /* As in Unicode_AllocList, a negative length counts the terminator's slot, and the NULL check
      below copies that NULL into the result. */
   if (length < 0) {
      length = unicode_list_length((void *const *)srcList);
   }
   result = Mem_AllocOrPanic((size_t)length * sizeof *result);
   for (i = 0; i < length; i++) {
      if (srcList[i] == NULL) {
         result[i] = NULL;
         continue;
      }
      result[i] = Unicode_EncodeAllocSized(srcList[i], encoding, -1, NULL);
      /* On a failed conversion, the i entries already made are freed along with the array, so the
         caller gets NULL and owns nothing. */
      if (result[i] == NULL) {
         Unicode_FreeList(result, i);
         return NULL;
      }
   }
   return result;
}


void
Unicode_FreeList(void *list, ssize_t length)
{
   void **entries = list;
   ssize_t i;

   if (list == NULL) {
      return;
   }
   /* Here the terminator's slot is subtracted, so only real entries are freed. */
   if (length < 0) {
      length = unicode_list_length(entries) - 1;
   }
   for (i = 0; i < length; i++) {
      free(entries[i]);
   }
   /* The array itself is freed last, after its entries. */
   free(list);
}


/* Control characters, the backslash, DEL and every byte with the high bit. */
static const int unicodeEscapeTable[256] = {
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   [0x5C] = 1, [0x7F] = 1,
   [0x80 ... 0xFF] = 1,
};


char *
Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   /* With a negative length, the byte count comes from Unicode_EncodedLength, which stops at a
      zero unit as wide as the encoding's unit: two bytes for UTF-16, four for UTF-32. */
   if (lengthInBytes < 0) {
      lengthInBytes = Unicode_EncodedLength(buffer, encoding);
   }
   /* The table picks which bytes are escaped; those are written in hex after the \x prefix. */
   return Escape_BytesAsHex("\\x", unicodeEscapeTable, buffer, (size_t)lengthInBytes, NULL);
}


/* Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character,
   including the terminating '\0'. */
static int
unicode_hex_value(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}


/* Appends the unit's two bytes in the host's byte order; the buffer is later read as UTF-16LE. */
static void
unicode_push_unit(ByteBuffer *units, uint16_t unit)
{
   ByteBuffer_AppendOrPanic(units, &unit, sizeof unit, HostHooks_SourceFile(__FILE__),
                            __LINE__);
}


char *
Unicode_DecodeEscapes(const char *ascii, bool decode)
{
   ByteBuffer units;
   const char *p = ascii;
   char *result;

   /* With decode false, the input is copied unchanged. */
   if (!decode) {
      return Mem_StrdupOrPanic(ascii);
   }
   ByteBuffer_Init(&units);
   while (*p != '\0') {
      uint32_t value = 0;
      int digits = 0;
      int i;

      if ((unsigned char)*p >= 0x80) {
         NOT_IMPLEMENTED();
      }
      if (*p != '\\') {
         unicode_push_unit(&units, (uint16_t)*p++);
         continue;
      }
      p++;
      /* A lone backslash at the very end is dropped and ends the scan. */
      if (*p == '\0') {
         break;
      }
      if (*p == 'u') {
         digits = 4;
      } else if (*p == 'U') {
         digits = 8;
      } else {
         if ((unsigned char)*p >= 0x80) {
            NOT_IMPLEMENTED();
         }
         unicode_push_unit(&units, (uint16_t)*p++);
         continue;
      }
      p++;
      /* A string that ends among the digits meets '\0', which is not a hex digit, so the check
         below catches it. */
      for (i = 0; i < digits; i++) {
         int digit = unicode_hex_value(p[i]);

         if (digit < 0) {
            NOT_IMPLEMENTED();
         }
         value = (value << 4) | (uint32_t)digit;
      }
      p += digits;
      if (value > 0x10FFFF) {
         NOT_IMPLEMENTED();
      }
      /* Code points above U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000 gives
         0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
         0xDE00. */
      if (value > 0xFFFF) {
         unicode_push_unit(&units, (uint16_t)(0xD800 + ((value - 0x10000) >> 10)));
         unicode_push_unit(&units, (uint16_t)(0xDC00 + (value & 0x3FF)));
      } else {
         unicode_push_unit(&units, (uint16_t)value);
      }
   }
   /* A zero unit terminates the buffer; the length passed below subtracts its two bytes, so it is
      not part of the decoded text. */
   unicode_push_unit(&units, 0);
   result = Unicode_AllocWithLength(units.data, (ssize_t)units.size - 2,
                                    STRING_ENCODING_UTF16_LE);
   ByteBuffer_Destroy(&units);
   return result;
}


/* Estimates the bytes needed to hold str, given in UTF-8, in the target encoding. It charges one
   code unit per code point and adds ten units of slack. */
size_t
Unicode_BytesRequired(const char *str, TextEncoding encoding)
{
   const unsigned char *p = (const unsigned char *)str;
   size_t unit;
   size_t total = 0;

   encoding = Unicode_ResolveEncoding(encoding);
   switch (encoding) {
   case STRING_ENCODING_UTF8:
      /* UTF-8 needs exactly the input's bytes plus the terminator. */
      return strlen(str) + 1;
   case STRING_ENCODING_UTF16_LE:
   case STRING_ENCODING_UTF16_BE:
   case STRING_ENCODING_UTF16:
      unit = 2;
      break;
   case STRING_ENCODING_UTF32_LE:
   case STRING_ENCODING_UTF32_BE:
   case STRING_ENCODING_UTF32:
      unit = 4;
      break;
   case STRING_ENCODING_US_ASCII:
   case STRING_ENCODING_ISO_8859_1:
   case STRING_ENCODING_WINDOWS_1252:
      unit = 1;
      break;
   /* Encodings not listed are charged 7 bytes per code point. */
   default:
      unit = 7;
      break;
   }
   while (*p != '\0') {
      size_t length;
      size_t i;

      /* The lead byte gives the sequence length. A continuation byte, or a lead of 0xF8 or more,
         ends the scan with the total so far. */
      if (*p < 0x80) {
         length = 1;
      } else if ((*p & 0xE0) == 0xC0) {
         length = 2;
      } else if ((*p & 0xF0) == 0xE0) {
         length = 3;
      } else if ((*p & 0xF8) == 0xF0) {
         length = 4;
      } else {
         break;
      }
      /* A sequence cut short by the terminator ends the count early. */
      for (i = 1; i < length; i++) {
         if (p[i] == '\0') {
            return total + 10 * unit;
         }
      }
      /* In UTF-16, a four-byte UTF-8 sequence becomes a surrogate pair and costs 4 bytes, not 2.
         Example: "aé" for UTF-16 gives 2 + 2, plus 20 of slack, for 24 bytes. */
      total += length == 4 && unit == 2 ? 4 : unit;
      p += length;
   }
   return total + 10 * unit;
}


bool
Unicode_Utf8ToUtf32(const char *utf8, uint32_t **utf32)
{
   UnicodeIndex count;
   const char *p;
   const char *end;
   uint32_t *points;
   UnicodeIndex i;

   /* NULL input is not an error: the output is NULL and the result is true. */
   if (utf8 == NULL) {
      *utf32 = NULL;
      return true;
   }
   count = Unicode_CountCodePoints(utf8);
   /* Invalid UTF-8 makes the count negative; the output is then NULL and the result is false. */
   if (count < 0) {
      *utf32 = NULL;
      return false;
   }
   /* One extra slot holds the zero terminator. */
   points = Mem_AllocOrPanic(((size_t)count + 1) * sizeof *points);
   p = utf8;
   end = utf8 + strlen(utf8);
   for (i = 0; i < count; i++) {
      /* CodeSet_GetUtf8 returns the bytes it consumed, which moves p to the next sequence; the
         earlier count already walked every sequence of the string. */
      p += CodeSet_GetUtf8(p, end, &points[i]);
   }
   points[count] = 0;
   *utf32 = points;
   return true;
}


bool
Unicode_Utf32ToUtf8(const uint32_t *utf32, char **utf8)
{
   size_t count = 0;
   unsigned char *out;
   unsigned char *result;
   size_t i;

   if (utf32 == NULL) {
      *utf8 = NULL;
      return true;
   }
   while (utf32[count] != 0) {
      count++;
   }
   /* Four bytes is the longest UTF-8 form of a code point, and one more byte holds '\0'. */
   result = Mem_AllocOrPanic(count * 4 + 1);
   out = result;
   for (i = 0; i < count; i++) {
      uint32_t c = utf32[i];

      /* A value beyond U+10FFFF fails the whole conversion; the partial result is freed and the
         output is set to NULL. */
      if (c > 0x10FFFF) {
         free(result);
         *utf8 = NULL;
         return false;
      }
      /* Example: U+00E9 takes the two-byte case. 0xC0 | (0xE9 >> 6) is 0xC3, and 0x80 | (0xE9 &
         0x3F) is 0xA9. */
      if (c < 0x80) {
         *out++ = (unsigned char)c;
      } else if (c < 0x800) {
         *out++ = (unsigned char)(0xC0 | (c >> 6));
         *out++ = (unsigned char)(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
         *out++ = (unsigned char)(0xE0 | (c >> 12));
         *out++ = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
         *out++ = (unsigned char)(0x80 | (c & 0x3F));
      } else {
         *out++ = (unsigned char)(0xF0 | (c >> 18));
         *out++ = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
         *out++ = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
         *out++ = (unsigned char)(0x80 | (c & 0x3F));
      }
   }
   *out = '\0';
   *utf8 = (char *)result;
   return true;
}


/* Returns the largest byte length, no more than lengthInBytes, that holds whole UTF-16LE units and
   does not end on a high surrogate. */
size_t
Unicode_Utf16SafeCut(const void *utf16, size_t lengthInBytes)
{
   const uint8_t *bytes = utf16;
   /* An odd length loses its last byte, so 7 becomes 6. */
   size_t cut = lengthInBytes & ~(size_t)1;

   if (cut >= 2) {
      uint16_t last = bytes[cut - 2] | (bytes[cut - 1] << 8);

      /* If the last unit, read little-endian, is a high surrogate, its partner was cut off, so
         that unit is dropped too: 6 bytes ending in 0xD83D give 4. */
      if (last >= 0xD800 && last <= 0xDBFF) {
         cut -= 2;
      }
   }
   return cut;
}


/* Counts the 16-bit units before the zero terminator; the terminator itself is not counted. */
size_t
Unicode_Utf16UnitCount(const uint16_t *utf16)
{
   size_t count = 0;

   while (utf16[count] != 0) {
      count++;
   }
   return count;
}


uint16_t *
Unicode_Utf16Duplicate(const uint16_t *utf16)
{
   size_t bytes;
   uint16_t *copy;

   if (utf16 == NULL) {
      return NULL;
   }
   /* The terminator is copied too, hence the extra unit. */
   bytes = (Unicode_Utf16UnitCount(utf16) + 1) * sizeof *utf16;
   copy = Mem_AllocOrPanic(bytes);
   memcpy(copy, utf16, bytes);
   return copy;
}
