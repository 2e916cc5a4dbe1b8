/*
 * Builds escaped or unescaped copies of byte ranges in a growing ByteBuffer and hands each out
 * through escape_finish, which appends the NUL and detaches the block, or destroys the buffer when
 * an append failed. The ok flag stops each loop at the first failed append and carries the failure
 * to escape_finish. The encoders and Escape_UndoCRLF copy runs of unchanged bytes in one append,
 * tracked by runStart, and flush the tail after the loop; Escape_UndoHex appends byte by byte. The
 * last three functions work on NUL-terminated text, with plain malloc or in place.
 */
#include "lib/misc/escape.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/byteBuffer.h"

/* These are upper-case digits, so a byte 0x2F is written as "2F", never "2f"; escape_hex_value
   reads either case. */
static const char escapeHexDigits[] = "0123456789ABCDEF";

/* Ends the text with a NUL and hands it out; frees it when that fails. */
static char *
escape_finish(ByteBuffer *buf, bool ok, size_t *outLength)
{
   if (!ok || !ByteBuffer_Append(buf, "", 1)) {
      ByteBuffer_Destroy(buf);
      return NULL;
   }
   /* The count leaves out the NUL that was just appended. */
   if (outLength != NULL) {
      *outLength = (size_t)buf->size - 1;
   }
   return ByteBuffer_Detach(buf);
}

static int
escape_hex_value(unsigned char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   return -1;
}

char *
Escape_BytesAsHex(const char *prefix, const int *table, const void *bytes, size_t length,
                  size_t *outLength)
{
   const unsigned char *p = bytes;
   size_t prefixLength = strlen(prefix);
   size_t runStart = 0;
   size_t i;
   bool ok = true;
   ByteBuffer buf;

   ByteBuffer_Init(&buf);
   for (i = 0; i < length && ok; i++) {
      /* With only ' ' marked and prefix "%", the input "a b" gives "a%20b": 0x20 >> 4 is 2 and
         0x20 & 15 is 0. */
      if (table[p[i]] != 0) {
         char hex[2] = {escapeHexDigits[p[i] >> 4], escapeHexDigits[p[i] & 15]};

         ok = ByteBuffer_Append(&buf, p + runStart, i - runStart) &&
              ByteBuffer_Append(&buf, prefix, prefixLength) &&
              ByteBuffer_Append(&buf, hex, 2);
         /* Moving runStart past the escaped byte keeps the byte itself out of the next copied run. */
         runStart = i + 1;
      }
   }
   /* This flushes the tail run; empty input gives an empty, NUL-terminated text. */
   ok = ok && ByteBuffer_Append(&buf, p + runStart, length - runStart);
   return escape_finish(&buf, ok, outLength);
}

char *
Escape_BytesAsHexChar(char escChar, const int *table, const void *bytes, size_t length,
                      size_t *outLength)
{
   char prefix[2] = {escChar, '\0'};

   return Escape_BytesAsHex(prefix, table, bytes, length, outLength);
}

char *
Escape_UndoHex(char escChar, const void *bytes, size_t length, size_t *outLength)
{
   const unsigned char *p = bytes;
   size_t i = 0;
   bool ok = true;
   ByteBuffer buf;

   ByteBuffer_Init(&buf);
   while (i < length && ok) {
      /* The check i + 2 < length keeps both digits inside the input: "%41" becomes "A", while "%4"
         and "%4g" are copied unchanged. */
      if (p[i] == (unsigned char)escChar && i + 2 < length &&
          escape_hex_value(p[i + 1]) >= 0 && escape_hex_value(p[i + 2]) >= 0) {
         unsigned char byte = (unsigned char)(escape_hex_value(p[i + 1]) * 16 +
                                              escape_hex_value(p[i + 2]));

         ok = ByteBuffer_Append(&buf, &byte, 1);
         i += 3;
      } else {
         ok = ByteBuffer_Append(&buf, p + i, 1);
         i++;
      }
   }
   return escape_finish(&buf, ok, outLength);
}

char *
Escape_UndoCRLF(const void *bytes, size_t length, size_t *outLength)
{
   const unsigned char *p = bytes;
   size_t runStart = 0;
   size_t i;
   bool ok = true;
   ByteBuffer buf;

   ByteBuffer_Init(&buf);
   /* The loop stops one byte short, so p[i + 1] stays inside the input. */
   for (i = 0; i + 1 < length && ok; i++) {
      if (p[i] == '\r' && p[i + 1] == '\n') {
         ok = ByteBuffer_Append(&buf, p + runStart, i - runStart);
         /* Setting runStart to i + 1 drops only the '\r', and the '\n' begins the next run. So
            "a\r\nb" gives "a\nb", a lone '\r' stays, and "\r\r\n" gives "\r\n". */
         runStart = i + 1;
      }
   }
   ok = ok && ByteBuffer_Append(&buf, p + runStart, length - runStart);
   return escape_finish(&buf, ok, outLength);
}

char *
Escape_ShellQuote(const void *bytes, size_t length, size_t *outLength)
{
   const unsigned char *p = bytes;
   size_t runStart = 0;
   size_t i;
   bool ok;
   ByteBuffer buf;

   ByteBuffer_Init(&buf);
   ok = ByteBuffer_Append(&buf, "'", 1);
   for (i = 0; i < length && ok; i++) {
      if (p[i] == '\'') {
         ok = ByteBuffer_Append(&buf, p + runStart, i - runStart) &&
              ByteBuffer_Append(&buf, "'\"'\"'", 5);
         runStart = i + 1;
      }
   }
   ok = ok && ByteBuffer_Append(&buf, p + runStart, length - runStart) &&
        ByteBuffer_Append(&buf, "'", 1);
   return escape_finish(&buf, ok, outLength);
}

static char *
escape_with_backslash(const char *special, const void *bytes, size_t length,
                      size_t *outLength)
{
   const unsigned char *p = bytes;
   size_t runStart = 0;
   size_t i;
   bool ok = true;
   ByteBuffer buf;

   ByteBuffer_Init(&buf);
   for (i = 0; i < length && ok; i++) {
      /* strchr also finds the terminator when asked for '\0', so without this test every NUL byte
         would get a backslash. */
      if (p[i] != '\0' && strchr(special, p[i]) != NULL) {
         ok = ByteBuffer_Append(&buf, p + runStart, i - runStart) &&
              ByteBuffer_Append(&buf, "\\", 1);
         /* Setting runStart to i, not i + 1, keeps the special byte in the next run right after
            its backslash: "a.b" gives "a\.b". */
         runStart = i;
      }
   }
   ok = ok && ByteBuffer_Append(&buf, p + runStart, length - runStart);
   return escape_finish(&buf, ok, outLength);
}

char *
Escape_RegexChars(const void *bytes, size_t length, size_t *outLength)
{
   return escape_with_backslash("$*.[\\]^", bytes, length, outLength);
}

char *
Escape_CommaAndBackslash(const char *text)
{
   if (text == NULL) {
      return NULL;
   }
   return escape_with_backslash(",\\", text, strlen(text), NULL);
}

char *
Escape_StripEscapes(char escChar, const char *text)
{
   size_t length = strlen(text);
   /* Dropping escapes never lengthens the text, so length + 1 bytes always suffice. */
   char *out = malloc(length + 1);
   char *q = out;
   const char *p;

   if (out == NULL) {
      return NULL;
   }
   for (p = text; *p != '\0'; p++) {
      /* With escChar '\\', "a\,b" gives "a,b" and "\\" gives "\". A lone escape at the end is
         dropped. */
      if (*p == escChar) {
         p++;
         if (*p == '\0') {
            break;
         }
      }
      *q++ = *p;
   }
   *q = '\0';
   return out;
}

const char *
Escape_FindUnescaped(char escChar, const char *text, char c)
{
   const char *p;

   for (p = text; *p != '\0'; p++) {
      /* The character after an escape is stepped over, so it never matches. A trailing escape ends
         the search with NULL: for "a\,b,c" and ',' the result is the comma before 'c'. */
      if (*p == escChar) {
         if (p[1] == '\0') {
            break;
         }
         p++;
      } else if (*p == c) {
         return p;
      }
   }
   return NULL;
}

static bool
escape_is_octal(char c)
{
   return c >= '0' && c <= '7';
}

void
Escape_UndoCEscapesInPlace(char *text)
{
   /* q never moves ahead of p, so writing in place never overwrites input not yet read. */
   char *p = text;
   char *q = text;

   while (*p != '\0') {
      if (p[0] == '\\' && p[1] == 'n') {
         *q++ = '\n';
         p += 2;
      } else if (p[0] == '\\' && p[1] == '\\') {
         *q++ = '\\';
         p += 2;
      } else if (p[0] == '\\' && escape_is_octal(p[1]) && escape_is_octal(p[2]) &&
                 escape_is_octal(p[3])) {
         *q++ = (char)(((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')) & 0xFF);
         p += 4;
      } else {
         *q++ = *p++;
      }
   }
   *q = '\0';
}
