/*
 * Runtime strings from buffers in any encoding and back. The conversions
 * themselves belong to the code-set layer.
 */
#include "lib/unicode/unicodeBase.h"

#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hostHooks.h"


/* Gives the byte length of a terminated buffer, without its terminator. UTF-16 and UTF-32 stop at
   a zero unit of two or four bytes; every other encoding stops at the first zero byte. */
ssize_t
Unicode_EncodedLength(const void *buffer, TextEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
   case STRING_ENCODING_UTF16_BE:
   case STRING_ENCODING_UTF16: {
      const uint16_t *p = buffer;

      while (*p != 0) {
         p++;
      }
      /* The difference is taken in bytes, so three UTF-16 units give 6. */
      return (const char *)p - (const char *)buffer;
   }
   case STRING_ENCODING_UTF32_LE:
   case STRING_ENCODING_UTF32_BE:
   case STRING_ENCODING_UTF32: {
      const uint32_t *p = buffer;

      while (*p != 0) {
         p++;
      }
      return (const char *)p - (const char *)buffer;
   }
   default:
      return (ssize_t)strlen(buffer);
   }
}


/* Converts bytes in the given encoding to a newly allocated UTF-8 string, or returns NULL when the
   bytes cannot be converted. */
char *
Unicode_DecodeAlloc(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding,
                    bool strict)
{
   char *result = NULL;

   if (buffer == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes < 0) {
      lengthInBytes = Unicode_EncodedLength(buffer, encoding);
   }
   /* The non-strict path hands every encoding, UTF-8 included, to the code-set layer with
      CSGTG_TRANSLIT. */
   if (!strict) {
      if (!CodeSet_ConvertAlloc(Unicode_EncodingEnumToName(encoding), buffer,
                                (size_t)lengthInBytes, "UTF-8", CSGTG_TRANSLIT, &result,
                                NULL)) {
         return NULL;
      }
      return result;
   }
   switch (encoding) {
   /* In strict mode, UTF-8 and ASCII need no conversion, so they are validated and then copied
      byte for byte. */
   case STRING_ENCODING_UTF8:
   case STRING_ENCODING_US_ASCII:
      if (!Unicode_IsBufferValid(buffer, lengthInBytes, encoding)) {
         return NULL;
      }
      return Mem_StrndupOrPanic(buffer, (size_t)lengthInBytes);
   /* UTF-16LE has its own direct converter; other encodings go through the generic converter by
      name with CSGTG_NORMAL. */
   case STRING_ENCODING_UTF16_LE:
      return CodeSet_Utf16leToUtf8(buffer, (size_t)lengthInBytes, &result, NULL) ? result
                                                                                  : NULL;
   default:
      return CodeSet_ConvertAlloc(Unicode_EncodingEnumToName(encoding), buffer,
                                  (size_t)lengthInBytes, "UTF-8", CSGTG_NORMAL, &result,
                                  NULL) ? result : NULL;
   }
}


/* Never returns NULL for a non-NULL buffer: if the conversion fails, the bytes are logged in
   escaped form and the call panics. */
char *
Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding)
{
   char *result;
   char *escaped;

   if (buffer == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes < 0) {
      lengthInBytes = Unicode_EncodedLength(buffer, encoding);
   }
   /* strict is false here, so only a conversion that fails even with transliteration reaches the
      panic below. */
   result = Unicode_DecodeAlloc(buffer, lengthInBytes, encoding, false);
   if (result != NULL) {
      return result;
   }
   /* The escaped copy may itself be NULL, in which case the log prints a placeholder. */
   escaped = Unicode_EscapeBuffer(buffer, lengthInBytes, encoding);
   Log("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
       "Unicode_AllocWithLength", escaped != NULL ? escaped : "(couldn't escape bytes)",
       Unicode_EncodingEnumToName(encoding));
   free(escaped);
   Panic("PANIC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
}


/* A length of -1 takes the buffer up to its terminator. */
char *
Unicode_Alloc(const void *buffer, TextEncoding encoding)
{
   return Unicode_AllocWithLength(buffer, -1, encoding);
}


/* The wide string is read as UTF-16LE up to its zero unit. */
char *
Unicode_AllocFromUtf16(const wchar_t *utf16)
{
   return Unicode_AllocWithLength(utf16, -1, STRING_ENCODING_UTF16_LE);
}


/* Converts a UTF-8 string to a new buffer in the target encoding; the size stored in sizeOut
   excludes any terminator. str must not be NULL, and the wrappers below check for that. */
void *
Unicode_EncodeAllocSized(const char *str, TextEncoding encoding, ssize_t lengthInBytes,
                         size_t *sizeOut)
{
   char *result = NULL;
   size_t size = 0;
   size_t i;

   encoding = Unicode_ResolveEncoding(encoding);
   /* A negative length takes the whole string. */
   if (lengthInBytes < 0) {
      lengthInBytes = (ssize_t)strlen(str);
   }
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      /* A failed UTF-16LE conversion is reported as an allocation failure and panics instead of
         returning NULL. */
      if (!CodeSet_Utf8ToUtf16le(str, (size_t)lengthInBytes, &result, &size)) {
         Panic("MEM_ALLOC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
      }
      break;
   case STRING_ENCODING_US_ASCII:
      /* ASCII output fails with NULL if any byte has the high bit set, and sizeOut is left
         untouched. */
      for (i = 0; i < (size_t)lengthInBytes; i++) {
         if ((unsigned char)str[i] >= 0x80) {
            return NULL;
         }
      }
      result = Mem_StrndupOrPanic(str, (size_t)lengthInBytes);
      size = (size_t)lengthInBytes;
      break;
   case STRING_ENCODING_UTF8:
      /* UTF-8 needs no conversion. The given length may stop short of the terminator, so the copy
         is terminated by hand. */
      result = Mem_AllocOrPanic((size_t)lengthInBytes + 1);
      memcpy(result, str, (size_t)lengthInBytes);
      result[lengthInBytes] = '\0';
      size = (size_t)lengthInBytes;
      break;
   default:
      /* Any other target is converted by name; a failure returns NULL without writing sizeOut. */
      if (!CodeSet_ConvertAlloc("UTF-8", str, (size_t)lengthInBytes,
                                Unicode_EncodingEnumToName(encoding), CSGTG_NORMAL, &result,
                                &size)) {
         return NULL;
      }
      break;
   }
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return result;
}


/* NULL input gives NULL. */
void *
Unicode_EncodeAlloc(const char *str, TextEncoding encoding)
{
   return str == NULL ? NULL : Unicode_EncodeAllocSized(str, encoding, -1, NULL);
}


void *
Unicode_EncodeAllocWithLength(const char *str, TextEncoding encoding, ssize_t lengthInBytes)
{
   return str == NULL ? NULL : Unicode_EncodeAllocSized(str, encoding, lengthInBytes, NULL);
}


wchar_t *
Unicode_EncodeUtf16Alloc(const char *str)
{
   return Unicode_EncodeAlloc(str, STRING_ENCODING_UTF16_LE);
}


/* The longest prefix of at most size bytes that ends on a whole character. */
static size_t
unicode_utf8_cut(const char *str, size_t length, size_t size)
{
   const unsigned char *s = (const unsigned char *)str;
   size_t cut;
   size_t lead;
   size_t needed;

   /* A string that already fits is kept whole. */
   if (length <= size) {
      return length;
   }
   cut = size;
   lead = cut;
   /* Walks back over continuation bytes (10xxxxxx) to the lead byte of the last sequence that
      starts before the cut. */
   while (lead > 0 && (s[lead - 1] & 0xC0) == 0x80) {
      lead--;
   }
   /* If only continuation bytes lie before the cut, nothing can be kept. */
   if (lead == 0) {
      return 0;
   }
   lead--;
   if (s[lead] < 0x80) {
      return cut;
   }
   /* The lead byte gives the sequence length; if fewer of its bytes lie before the cut, the cut
      moves back to the sequence's start. Example: "aé" is 61 C3 A9; with size 2, the lead C3 sits
      at 1 and needs 2 bytes but only 1 fits, so 1 is returned. */
   needed = s[lead] >= 0xF0 ? 4 : s[lead] >= 0xE0 ? 3 : s[lead] >= 0xC0 ? 2 : 1;
   return cut - lead < needed ? lead : cut;
}


/* Writes str into dest in the given encoding, using at most size bytes including a terminator. It
   returns true only when the whole string fitted, and stores in written the bytes copied, not
   counting the terminator. */
bool
Unicode_CopyBytes(void *dest, const char *str, size_t size, size_t *written,
                  TextEncoding encoding)
{
   char *out = dest;
   size_t copied = 0;
   bool whole = false;

   encoding = Unicode_ResolveEncoding(encoding);
   if (str == NULL) {
      /* NULL is copied as the empty string. */
      str = "";
   }
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE: {
      char *wide;
      size_t wideSize;

      /* Fewer than two bytes leave no room for the two-byte terminator, so nothing is written and
         the result is false. */
      if (size < 2) {
         break;
      }
      if (!CodeSet_Utf8ToUtf16le(str, strlen(str), &wide, &wideSize)) {
         Panic("MEM_ALLOC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
      }
      /* Two bytes are kept for the terminator and the count is rounded down to even; a trailing
         high surrogate is then dropped, so a pair is never split. Example: size 7 with 10
         converted bytes gives min(10, 5) = 5, then 4. */
      copied = wideSize < size - 2 ? wideSize : size - 2;
      copied &= ~(size_t)1;
      if (copied >= 2) {
         uint16_t last = (uint8_t)wide[copied - 2] | ((uint8_t)wide[copied - 1] << 8);

         if (last >= 0xD800 && last <= 0xDBFF) {
            copied -= 2;
         }
      }
      memcpy(out, wide, copied);
      out[copied] = '\0';
      out[copied + 1] = '\0';
      whole = copied == wideSize;
      free(wide);
      break;
   }
   case STRING_ENCODING_UTF8:
   case STRING_ENCODING_US_ASCII: {
      size_t length = strlen(str);
      size_t i;

      /* For an ASCII target, any non-ASCII byte forces size to 0, so nothing is written, not even
         a terminator, and the result is false. */
      if (encoding == STRING_ENCODING_US_ASCII) {
         for (i = 0; i < length; i++) {
            if ((unsigned char)str[i] >= 0x80) {
               length = 0;
               size = 0;
               break;
            }
         }
      }
      /* A size of zero leaves no room even for '\0', so dest is not touched. */
      if (size == 0) {
         break;
      }
      /* One byte is kept for '\0', and the cut never splits a UTF-8 sequence. */
      copied = unicode_utf8_cut(str, length, size - 1);
      memcpy(out, str, copied);
      out[copied] = '\0';
      whole = copied == length;
      break;
   }
   default: {
      char *converted;
      size_t convertedSize;

      /* A size of zero or a failed conversion leaves dest untouched and copies nothing. */
      if (size == 0 || !CodeSet_ConvertAlloc("UTF-8", str, strlen(str),
                                             Unicode_EncodingEnumToName(encoding),
                                             CSGTG_NORMAL, &converted, &convertedSize)) {
         break;
      }
      copied = convertedSize < size - 1 ? convertedSize : size - 1;
      memcpy(out, converted, copied);
      out[copied] = '\0';
      whole = copied == convertedSize;
      free(converted);
      break;
   }
   }
   if (written != NULL) {
      *written = copied;
   }
   return whole;
}


/* NULL counts as valid. */
bool
Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding)
{
   if (buffer == NULL) {
      return true;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes < 0) {
      lengthInBytes = Unicode_EncodedLength(buffer, encoding);
   }
   return CodeSet_IsBufferValid(buffer, (size_t)lengthInBytes,
                                Unicode_EncodingEnumToName(encoding));
}


bool
Unicode_CanEncode(const char *str, TextEncoding encoding)
{
   void *encoded;

   if (str == NULL) {
      return true;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   /* Strings here are already UTF-8, so UTF-8 succeeds without trying. */
   if (encoding == STRING_ENCODING_UTF8) {
      return true;
   }
   /* The encoding is attempted and thrown away; only whether it produced a buffer matters. */
   encoded = Unicode_EncodeAlloc(str, encoding);
   free(encoded);
   return encoded != NULL;
}


bool
Unicode_CheckAsciiBuffer(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding)
{
   const unsigned char *p = buffer;
   ssize_t i;

   /* Only the ASCII encoding is checked; any other encoding, or a NULL buffer, passes. */
   if (buffer == NULL || Unicode_ResolveEncoding(encoding) != STRING_ENCODING_US_ASCII) {
      return true;
   }
   if (lengthInBytes < 0) {
      lengthInBytes = (ssize_t)strlen(buffer);
   }
   for (i = 0; i < lengthInBytes; i++) {
      if (p[i] >= 0x80) {
         return false;
      }
   }
   return true;
}


char *
Unicode_Duplicate(const char *str)
{
   return Mem_StrdupOrPanic(str);
}


/* Strings are already held as UTF-8, so the same pointer is returned, not a copy. */
const char *
Unicode_AsUtf8(const char *str)
{
   return str;
}


/* Counts bytes, not code points, and excludes the terminator. */
size_t
Unicode_LengthInBytes(const char *str)
{
   return strlen(str);
}


void
Unicode_Free(void *str)
{
   free(str);
}
