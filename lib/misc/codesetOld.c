/*
 * The Windows engine of the code-set layer: UTF-8, UTF-16LE, UTF-16BE,
 * US-ASCII, ISO-8859-1 and the ANSI code page, by the library's own coders
 * and the system's code-page functions.
 */
#include "lib/misc/codesetOld.h"

#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/codeset.h"
#include "lib/unicode/unicodeTypes.h"

/* Guards the single run of codeset_old_check_version, so the version test happens once and is
   thread-safe however many threads convert text at the same time. */
static INIT_ONCE invalidCharsOnce = INIT_ONCE_STATIC_INIT;
/* Whether MultiByteToWideChar accepts MB_ERR_INVALID_CHARS. It stays false until the one-time
   check sets it, and it also stays false when GetVersionExA fails. */
static bool invalidCharsSupported;


static BOOL CALLBACK
codeset_old_check_version(PINIT_ONCE once, PVOID param, PVOID *context)
{
   OSVERSIONINFOEXA info;

   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   /* The flag is accepted from version 6 up, from 5.1 up, or on 5.0 with service pack 4 or later. */
   if (GetVersionExA((OSVERSIONINFOA *)&info)) {
      invalidCharsSupported = info.dwMajorVersion >= 6 ||
                              (info.dwMajorVersion == 5 && info.dwMinorVersion >= 1) ||
                              (info.dwMajorVersion == 5 && info.dwMinorVersion == 0 &&
                               info.wServicePackMajor >= 4);
   }
   /* Returning TRUE tells InitOnceExecuteOnce that initialisation is done even when the version
      query failed, so the check is never retried. */
   return TRUE;
}


/* MB_ERR_INVALID_CHARS came with Windows 2000 SP4 and XP. */
static bool
codeset_old_invalid_chars_supported(void)
{
   InitOnceExecuteOnce(&invalidCharsOnce, codeset_old_check_version, NULL, NULL);
   return invalidCharsSupported;
}


static bool
codeset_old_ensure(ByteBuffer *out, uint64_t room)
{
   /* Asks ByteBuffer_Enlarge for a capacity of size plus room only when the free space after
      out->size is too small, so most appends reserve nothing. */
   if (out->allocated - out->size >= room) {
      return true;
   }
   return ByteBuffer_Enlarge(out, out->size + room);
}


int
CodeSet_GetUtf8(const char *p, const char *end, uint32_t *codePoint)
{
   const unsigned char *s = (const unsigned char *)p;
   uint32_t c;
   int length;
   int i;

   if (p >= end) {
      return 0;
   }
   c = s[0];
   if (c < 0x80) {
      *codePoint = c;
      return 1;
   }
   /* Lead bytes 0xC0 and 0xC1 could only begin overlong two-byte forms, and bytes above 0xF4 would
      start code points beyond 0x10FFFF, so both are refused at once. */
   if (c < 0xC2 || c > 0xF4) {
      return 0;
   }
   if (c < 0xE0) {
      length = 2;
      c &= 0x1F;
   } else if (c < 0xF0) {
      length = 3;
      c &= 0x0F;
   } else {
      length = 4;
      c &= 0x07;
   }
   /* A sequence cut off by end returns 0 rather than reading past the buffer. */
   if (end - p < length) {
      return 0;
   }
   for (i = 1; i < length; i++) {
      if ((s[i] & 0xC0) != 0x80) {
         return 0;
      }
      /* Each continuation byte adds six bits. For E2 82 AC: the lead byte gives 0x02, then 0x82,
         then 0x20AC. */
      c = (c << 6) | (s[i] & 0x3F);
   }
   /* Two-byte overlongs are already excluded by the lead-byte test; this catches the three- and
      four-byte ones. Surrogates and values above 0x10FFFF still pass here and are left to the
      caller. */
   if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000)) {
      return 0;
   }
   *codePoint = c;
   return length;
}


bool
CodeSetOld_Utf8ToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   const char *p = bufIn;
   const char *end = bufIn + sizeIn;

   while (p < end) {
      uint32_t c;
      int length = CodeSet_GetUtf8(p, end, &c);
      uint16_t units[2];
      int count = 1;

      /* Rejects what CodeSet_GetUtf8 lets through: surrogate code points and four-byte values
         above 0x10FFFF. Units already written stay in out on failure. */
      if (length == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
         return false;
      }
      /* Code points above the BMP become a surrogate pair. For 0x1F600: (0xF600 >> 10) gives
         0xD83D, and the low 10 bits 0x200 give 0xDE00. */
      if (c > 0xFFFF) {
         units[0] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
         units[1] = (uint16_t)(0xDC00 + (c & 0x3FF));
         count = 2;
      } else {
         units[0] = (uint16_t)c;
      }
      if (!codeset_old_ensure(out, 2 * count)) {
         return false;
      }
      /* The uint16_t units are copied in host byte order, which is little-endian on Windows. */
      memcpy(out->data + out->size, units, 2 * count);
      out->size += 2 * count;
      p += length;
   }
   return true;
}


bool
CodeSetOld_Utf16leToUtf8IntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   const unsigned char *s = (const unsigned char *)bufIn;
   size_t units = sizeIn / 2;
   size_t i;

   /* An odd byte count cannot hold whole 16-bit units. */
   if (sizeIn % 2 != 0) {
      return false;
   }
   for (i = 0; i < units; i++) {
      uint32_t c = s[2 * i] | (s[2 * i + 1] << 8);
      uint8_t *dst;

      if (c >= 0xD800 && c <= 0xDBFF) {
         uint32_t low;

         /* A high surrogate must be followed by a low one inside the buffer. For D83D DE00 this
            builds 0x10000 + 0xF400 + 0x200 = 0x1F600, and i++ then skips the low unit. */
         if (i + 1 >= units) {
            return false;
         }
         low = s[2 * i + 2] | (s[2 * i + 3] << 8);
         if (low < 0xDC00 || low > 0xDFFF) {
            return false;
         }
         c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
         i++;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
         return false;
      }
      /* Four bytes are reserved before every code point because no code point takes more than that
         in UTF-8. */
      if (!codeset_old_ensure(out, 4)) {
         return false;
      }
      dst = out->data + out->size;
      if (c < 0x80) {
         dst[0] = (uint8_t)c;
         out->size += 1;
      } else if (c < 0x800) {
         dst[0] = (uint8_t)(0xC0 | (c >> 6));
         dst[1] = (uint8_t)(0x80 | (c & 0x3F));
         out->size += 2;
      } else if (c < 0x10000) {
         dst[0] = (uint8_t)(0xE0 | (c >> 12));
         dst[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
         dst[2] = (uint8_t)(0x80 | (c & 0x3F));
         out->size += 3;
      } else {
         dst[0] = (uint8_t)(0xF0 | (c >> 18));
         dst[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
         dst[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
         dst[3] = (uint8_t)(0x80 | (c & 0x3F));
         out->size += 4;
      }
   }
   return true;
}


/* The system's converters take int sizes. */
static bool
codeset_old_size_fits(size_t sizeIn)
{
   /* Sizes passed to the system converters must fit in an int. */
   return sizeIn <= INT_MAX;
}


static bool
codeset_old_code_page_to_utf16le(unsigned int codePage, const char *bufIn, size_t sizeIn,
                                 ByteBuffer *out)
{
   /* Without the flag, invalid input is converted silently. The length check after the loop is the
      only test the call then makes. */
   DWORD flags = codeset_old_invalid_chars_supported() ? MB_ERR_INVALID_CHARS : 0;
   uint64_t start = out->size;
   int written;

   if (!codeset_old_size_fits(sizeIn)) {
      return false;
   }
   /* Each pass requests room for at least one more UTF-16 unit, then offers the converter all the
      free space in units, capped at INT_MAX. Only ERROR_INSUFFICIENT_BUFFER sends the loop round
      again; any other zero result fails. */
   for (;;) {
      uint64_t room;

      if (!ByteBuffer_Enlarge(out, out->size + 2)) {
         return false;
      }
      room = (out->allocated - out->size) / 2;
      if (room > INT_MAX) {
         room = INT_MAX;
      }
      written = MultiByteToWideChar(codePage, flags, bufIn, (int)sizeIn,
                                    (wchar_t *)(out->data + out->size), (int)room);
      if (written > 0) {
         break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
         return false;
      }
   }
   /* The units are counted into out before the length check, so a failure below leaves them in
      out. */
   out->size = start + 2 * (uint64_t)written;
   /* Only on systems without MB_ERR_INVALID_CHARS: the units are measured back into the code page,
      and any length that differs from sizeIn fails the call. */
   if (flags == 0 &&
       WideCharToMultiByte(codePage, 0, (const wchar_t *)(out->data + start), written,
                           NULL, 0, NULL, NULL) != (int)sizeIn) {
      return false;
   }
   return true;
}


bool
CodeSetOld_Utf16leToCodePageIntoBuffer(unsigned int codePage, const char *bufIn,
                                       size_t sizeIn, ByteBuffer *out)
{
   /* UTF-8 and UTF-7 refuse both the flag and the default-character question. */
   bool strict = codePage != CP_UTF8 && codePage != CP_UTF7;
   int units;
   int written;

   if (sizeIn % 2 != 0 || !codeset_old_size_fits(sizeIn)) {
      return false;
   }
   units = (int)(sizeIn / 2);
   for (;;) {
      uint64_t room;
      BOOL usedDefault = FALSE;

      if (!ByteBuffer_Enlarge(out, out->size + 1)) {
         return false;
      }
      room = out->allocated - out->size;
      if (room > INT_MAX) {
         room = INT_MAX;
      }
      /* For other code pages, WC_NO_BEST_FIT_CHARS keeps look-alike substitutions out. Any
         character replaced by the default character sets usedDefault, which the check below turns
         into a failure. */
      written = WideCharToMultiByte(codePage, strict ? WC_NO_BEST_FIT_CHARS : 0,
                                    (const wchar_t *)bufIn, units,
                                    (char *)(out->data + out->size), (int)room, NULL,
                                    strict ? &usedDefault : NULL);
      if (written > 0) {
         if (usedDefault) {
            return false;
         }
         break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
         return false;
      }
   }
   /* written counts bytes of the code page, not characters. */
   out->size += (uint64_t)written;
   return true;
}


bool
CodeSetOld_CurrentToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   /* GetACP is read on every call, so a change of the ANSI code page takes effect at once. */
   return codeset_old_code_page_to_utf16le(GetACP(), bufIn, sizeIn, out);
}


/*
 * The code page is named by number rather than CP_ACP so that an ANSI code
 * page of UTF-8 gets the flags it accepts instead of failing every call.
 */
bool
CodeSetOld_Utf16leToCurrentIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   return CodeSetOld_Utf16leToCodePageIntoBuffer(GetACP(), bufIn, sizeIn, out);
}


static void
codeset_old_swap_pairs(char *bytes, size_t size)
{
   size_t i;

   /* A trailing odd byte would stay in place, but both callers reject odd sizes first. */
   for (i = 0; i + 1 < size; i += 2) {
      char first = bytes[i];

      bytes[i] = bytes[i + 1];
      bytes[i + 1] = first;
   }
}


/* The caller's bytes as UTF-16LE: a swapped copy of UTF-16BE input. */
static bool
codeset_old_from_utf16be(const char *bufIn, size_t sizeIn, ByteBuffer *out, bool toCurrent)
{
   char *swapped;
   bool ok;

   if (sizeIn % 2 != 0) {
      return false;
   }
   /* The swap works on a copy so that the caller's const input is left untouched. The copy is
      freed whichever way the conversion ends. */
   swapped = Mem_AllocOrPanic(sizeIn);
   memcpy(swapped, bufIn, sizeIn);
   codeset_old_swap_pairs(swapped, sizeIn);
   ok = toCurrent ? CodeSetOld_Utf16leToCurrentIntoBuffer(swapped, sizeIn, out)
                  : CodeSetOld_Utf16leToUtf8IntoBuffer(swapped, sizeIn, out);
   free(swapped);
   return ok;
}


static bool
codeset_old_ascii_to_utf8(const char *bufIn, size_t sizeIn, int policy, ByteBuffer *out)
{
   static const char replacement[] = "\xEF\xBF\xBD";
   size_t i;

   for (i = 0; i < sizeIn; i++) {
      unsigned char c = (unsigned char)bufIn[i];

      /* Bytes below 0x80 are copied as they are. For other bytes, CSGTG_NORMAL fails the call,
         CSGTG_TRANSLIT appends the three-byte replacement sequence, and CSGTG_IGNORE drops the
         byte. */
      if (c < 0x80) {
         if (!ByteBuffer_Append(out, &c, 1)) {
            return false;
         }
      } else if (policy == CSGTG_NORMAL) {
         return false;
      } else if (policy == CSGTG_TRANSLIT) {
         if (!ByteBuffer_Append(out, replacement, 3)) {
            return false;
         }
      }
   }
   return true;
}


static bool
codeset_old_utf8_to_ascii(const char *bufIn, size_t sizeIn, int policy, ByteBuffer *out)
{
   const char *p = bufIn;
   const char *end = bufIn + sizeIn;

   while (p < end) {
      uint32_t c;
      int length = CodeSet_GetUtf8(p, end, &c);

      /* Only a one-byte sequence is ASCII. A valid multibyte sequence is skipped whole, so "é" (C3
         A9) gives a single substitute byte under CSGTG_TRANSLIT. An invalid byte moves the scan on
         by one byte. */
      if (length == 1) {
         if (!ByteBuffer_Append(out, p, 1)) {
            return false;
         }
      } else if (policy == CSGTG_NORMAL) {
         return false;
      } else if (policy == CSGTG_TRANSLIT && !ByteBuffer_Append(out, "\x1A", 1)) {
         return false;
      }
      p += length > 0 ? length : 1;
   }
   return true;
}


static bool
codeset_old_latin1_to_utf8(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   size_t i;

   for (i = 0; i < sizeIn; i++) {
      unsigned char c = (unsigned char)bufIn[i];
      unsigned char pair[2];

      /* Each Latin-1 byte equals its code point, so policy is not needed. For example, 0xE9
         becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9. */
      if (c < 0x80) {
         if (!ByteBuffer_Append(out, &c, 1)) {
            return false;
         }
         continue;
      }
      pair[0] = (unsigned char)(0xC0 | (c >> 6));
      pair[1] = (unsigned char)(0x80 | (c & 0x3F));
      if (!ByteBuffer_Append(out, pair, 2)) {
         return false;
      }
   }
   return true;
}


/* Checks text that is copied unchanged, by converting it to scratch space. */
static bool
codeset_old_check(TextEncoding encoding, TextEncoding current, const char *bufIn,
                  size_t sizeIn)
{
   ByteBuffer scratch;
   bool ok = true;
   size_t i;

   ByteBuffer_Init(&scratch);
   /* The current encoding is tested first, so it takes this path even when it equals one of the
      encodings below. Encodings with no branch, such as ISO-8859-1, pass unchecked with ok still
      true. */
   if (encoding == current) {
      ByteBuffer wide;

      ByteBuffer_Init(&wide);
      ok = CodeSetOld_CurrentToUtf16leIntoBuffer(bufIn, sizeIn, &wide) &&
           CodeSetOld_Utf16leToUtf8IntoBuffer((const char *)wide.data, wide.size,
                                              &scratch);
      ByteBuffer_Destroy(&wide);
   } else if (encoding == STRING_ENCODING_UTF8) {
      ok = CodeSetOld_Utf8ToUtf16leIntoBuffer(bufIn, sizeIn, &scratch);
   } else if (encoding == STRING_ENCODING_UTF16_LE) {
      ok = CodeSetOld_Utf16leToUtf8IntoBuffer(bufIn, sizeIn, &scratch);
   } else if (encoding == STRING_ENCODING_UTF16_BE) {
      ok = codeset_old_from_utf16be(bufIn, sizeIn, &scratch, false);
   } else if (encoding == STRING_ENCODING_US_ASCII) {
      for (i = 0; i < sizeIn; i++) {
         if ((unsigned char)bufIn[i] >= 0x80) {
            ok = false;
            break;
         }
      }
   }
   ByteBuffer_Destroy(&scratch);
   return ok;
}


static bool
codeset_old_route(TextEncoding in, TextEncoding out, TextEncoding current,
                  const char *bufIn, size_t sizeIn, int policy, ByteBuffer *db)
{
   /* Same-encoding requests copy the bytes unchanged, but only after codeset_old_check has found
      them valid. */
   if (in == out) {
      return codeset_old_check(in, current, bufIn, sizeIn) &&
             ByteBuffer_Append(db, bufIn, sizeIn);
   }
   /* The current encoding is handled before the switch, so from it only UTF-8 and UTF-16LE can be
      reached, and UTF-8 output goes through a UTF-16LE intermediate. */
   if (in == current) {
      if (out == STRING_ENCODING_UTF8) {
         ByteBuffer wide;
         bool ok;

         ByteBuffer_Init(&wide);
         ok = CodeSetOld_CurrentToUtf16leIntoBuffer(bufIn, sizeIn, &wide) &&
              CodeSetOld_Utf16leToUtf8IntoBuffer((const char *)wide.data, wide.size, db);
         ByteBuffer_Destroy(&wide);
         return ok;
      }
      if (out == STRING_ENCODING_UTF16_LE) {
         return CodeSetOld_CurrentToUtf16leIntoBuffer(bufIn, sizeIn, db);
      }
      return false;
   }
   /* policy reaches only the US-ASCII paths. Every other pair either converts strictly or returns
      false when it is not listed. */
   switch (in) {
   case STRING_ENCODING_UTF8:
      if (out == current) {
         ByteBuffer wide;
         bool ok;

         ByteBuffer_Init(&wide);
         ok = CodeSetOld_Utf8ToUtf16leIntoBuffer(bufIn, sizeIn, &wide) &&
              CodeSetOld_Utf16leToCurrentIntoBuffer((const char *)wide.data, wide.size, db);
         ByteBuffer_Destroy(&wide);
         return ok;
      }
      if (out == STRING_ENCODING_UTF16_LE) {
         return CodeSetOld_Utf8ToUtf16leIntoBuffer(bufIn, sizeIn, db);
      }
      if (out == STRING_ENCODING_US_ASCII) {
         return codeset_old_utf8_to_ascii(bufIn, sizeIn, policy, db);
      }
      return false;
   case STRING_ENCODING_UTF16_LE:
      if (out == current) {
         return CodeSetOld_Utf16leToCurrentIntoBuffer(bufIn, sizeIn, db);
      }
      if (out == STRING_ENCODING_UTF8) {
         return CodeSetOld_Utf16leToUtf8IntoBuffer(bufIn, sizeIn, db);
      }
      return false;
   case STRING_ENCODING_UTF16_BE:
      if (out == current || out == STRING_ENCODING_UTF8) {
         return codeset_old_from_utf16be(bufIn, sizeIn, db, out == current);
      }
      return false;
   case STRING_ENCODING_US_ASCII:
      return out == STRING_ENCODING_UTF8 && codeset_old_ascii_to_utf8(bufIn, sizeIn, policy, db);
   case STRING_ENCODING_ISO_8859_1:
      return out == STRING_ENCODING_UTF8 && codeset_old_latin1_to_utf8(bufIn, sizeIn, db);
   default:
      return false;
   }
}


bool
CodeSetOld_Init(void)
{
   /* There is nothing to set up here. The version test runs lazily on the first code-page
      conversion. */
   return true;
}


bool
CodeSetOld_ConvertIntoBuffer(const char *codeIn, const char *bufIn, size_t sizeIn,
                             const char *codeOut, int policy, ByteBuffer *out)
{
   TextEncoding in;
   TextEncoding target;
   TextEncoding current;
   ByteBuffer converted;

   /* NULL or empty input succeeds with nothing appended, before the names are even looked at. */
   if (bufIn == NULL || sizeIn == 0) {
      return true;
   }
   if (codeIn == NULL || codeOut == NULL) {
      return false;
   }
   in = Unicode_EncodingNameToEnum(codeIn);
   target = Unicode_EncodingNameToEnum(codeOut);
   /* Bytes of an encoding nobody knows are not text we can vouch for. */
   if (in == STRING_ENCODING_UNKNOWN || target == STRING_ENCODING_UNKNOWN) {
      return false;
   }
   current = Unicode_GetCurrentEncoding();

   /* Conversion goes into a private buffer, so a failed route adds nothing to out. */
   ByteBuffer_Init(&converted);
   if (!codeset_old_route(in, target, current, bufIn, sizeIn, policy, &converted)) {
      ByteBuffer_Destroy(&converted);
      return false;
   }
   /* When out is empty, its storage is released and replaced by converted's, which saves a copy.
      Ownership of that block passes to out. */
   if (out->size == 0) {
      ByteBuffer_Destroy(out);
      *out = converted;
      return true;
   }
   if (!ByteBuffer_Append(out, converted.data, converted.size)) {
      ByteBuffer_Destroy(&converted);
      return false;
   }
   ByteBuffer_Destroy(&converted);
   return true;
}


bool
CodeSetOld_ConvertAlloc(const char *codeIn, const char *bufIn, size_t sizeIn,
                        const char *codeOut, int policy, char **bufOut, size_t *sizeOut)
{
   ByteBuffer db;
   size_t size;

   ByteBuffer_Init(&db);
   /* Two zero bytes end the text so that UTF-16 output also ends in a whole zero unit. Empty input
      yields a block of just those two bytes with a size of 0. */
   if (!CodeSetOld_ConvertIntoBuffer(codeIn, bufIn, sizeIn, codeOut, policy, &db) ||
       !ByteBuffer_Append(&db, "\0\0", 2)) {
      ByteBuffer_Destroy(&db);
      return false;
   }
   /* The reported size leaves out the two terminating bytes. ByteBuffer_Detach then hands the
      block to the caller. */
   size = db.size - 2;
   *bufOut = ByteBuffer_Detach(&db);
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return true;
}


bool
CodeSetOld_IsEncodingSupported(const char *name)
{
   /* This accepts any name the enum mapping knows. codeset_old_route still refuses many pairs of
      such encodings. */
   return Unicode_EncodingNameToEnum(name) != STRING_ENCODING_UNKNOWN;
}


bool
CodeSetOld_IsBufferValid(const char *buf, size_t size, const char *code)
{
   ByteBuffer scratch;
   bool ok;

   ByteBuffer_Init(&scratch);
   /* Validity means converting to UTF-8 under CSGTG_NORMAL and throwing the result away. For code
      "UTF-8" this goes through codeset_old_check, and an empty buffer is always valid. */
   ok = CodeSetOld_ConvertIntoBuffer(code, buf, size, "UTF-8", CSGTG_NORMAL, &scratch);
   ByteBuffer_Destroy(&scratch);
   return ok;
}
