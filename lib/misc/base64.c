/*
 * Converts bytes to and from base64 text. Encoding takes the input three bytes at a time, turns
 * each group into four alphabet characters and pads the last group. Decoding sorts each character
 * through base64_decode_value and shifts its six bits into an accumulator, writing a byte whenever
 * eight bits are held. The size helpers let callers size their buffers, and the Alloc variants
 * pair those helpers with a heap block that the caller frees.
 */
#include "lib/misc/base64.h"

#include <stdlib.h>
#include <string.h>

static const char base64Alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* These are negative so they never collide with the digit values 0 to 63. */
enum {
   BASE64_INVALID = -1,
   BASE64_SKIP = -2,
   BASE64_END = -3,
};

static int
base64_decode_value(unsigned char c)
{
   if (c >= 'A' && c <= 'Z') {
      return c - 'A';
   }
   if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
   }
   if (c >= '0' && c <= '9') {
      return c - '0' + 52;
   }
   switch (c) {
   case '+':
      return 62;
   case '/':
      return 63;
   case ' ':
   case '\t':
   case '\n':
   case '\v':
   case '\f':
   case '\r':
      return BASE64_SKIP;
   case '\0':
   case '=':
      return BASE64_END;
   default:
      return BASE64_INVALID;
   }
}

size_t
Base64_EncodedLength(const uint8_t *bytes, size_t length)
{
   /* Each started group of three bytes becomes four characters, plus one for the NUL: 5 bytes give
      (7 / 3) * 4 + 1 = 9. */
   return (length + 2) / 3 * 4 + 1;
}

bool
Base64_Encode(const uint8_t *bytes, size_t length, char *out, size_t outSize,
              size_t *outLength)
{
   size_t i;
   char *p = out;

   if (outLength != NULL) {
      *outLength = 0;
   }
   /* The length bound keeps the arithmetic in Base64_EncodedLength from wrapping. */
   if (length > (SIZE_MAX - 1) / 4 * 3 - 2 || outSize < Base64_EncodedLength(bytes, length)) {
      return false;
   }
   for (i = 0; i + 3 <= length; i += 3) {
      uint32_t group = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];

      *p++ = base64Alphabet[group >> 18];
      *p++ = base64Alphabet[(group >> 12) & 63];
      *p++ = base64Alphabet[(group >> 6) & 63];
      *p++ = base64Alphabet[group & 63];
   }
   /* One leftover byte yields two characters and two '='; two leftover bytes yield three
      characters and one '='. */
   if (i < length) {
      uint32_t group = (uint32_t)bytes[i] << 16;

      if (i + 1 < length) {
         group |= (uint32_t)bytes[i + 1] << 8;
      }
      *p++ = base64Alphabet[group >> 18];
      *p++ = base64Alphabet[(group >> 12) & 63];
      *p++ = i + 1 < length ? base64Alphabet[(group >> 6) & 63] : '=';
      *p++ = '=';
   }
   *p = '\0';
   if (outLength != NULL) {
      *outLength = (size_t)(p - out);
   }
   return true;
}

bool
Base64_Decode(const char *text, size_t textLength, uint8_t *out, size_t outSize,
              size_t *outLength)
{
   uint32_t bits = 0;
   int bitCount = 0;
   size_t written = 0;
   size_t i;
   bool ok = true;

   for (i = 0; i < textLength; i++) {
      int value = base64_decode_value((unsigned char)text[i]);

      if (value == BASE64_SKIP) {
         continue;
      }
      if (value == BASE64_END) {
         break;
      }
      if (value == BASE64_INVALID) {
         ok = false;
         break;
      }
      /* Example: values 19 then 22 give bits 1238 with 12 bits held. That leaves 4 bits over, so
         1238 >> 4 = 77 is written and bits becomes 1238 & 15 = 6. */
      bits = (bits << 6) | (uint32_t)value;
      bitCount += 6;
      if (bitCount >= 8) {
         bitCount -= 8;
         if (written >= outSize) {
            ok = false;
            break;
         }
         out[written++] = (uint8_t)(bits >> bitCount);
         /* Only the bits not yet written are kept, so the accumulator never holds more than 12
            bits. */
         bits &= (1u << bitCount) - 1;
      }
   }
   if (outLength != NULL) {
      *outLength = written;
   }
   return ok;
}

bool
Base64_DecodeText(const char *text, uint8_t *out, size_t outSize, size_t *outLength)
{
   return Base64_Decode(text, strlen(text), out, outSize, outLength);
}

bool
Base64_IsValid(const char *text, size_t length)
{
   size_t i;

   for (i = 0; i < length; i++) {
      unsigned char c = (unsigned char)text[i];
      /* Unlike Base64_Decode, this check fails on blanks and line ends. */
      bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';

      if (!valid) {
         return false;
      }
   }
   return true;
}

size_t
Base64_DecodedLength(const char *text, size_t length)
{
   /* Counts three bytes per four characters, less one for each trailing '=': 8 characters ending
      in "==" give 6 - 2 = 4. */
   size_t decoded = length / 4 * 3;

   if (length >= 4) {
      if (text[length - 1] == '=') {
         decoded--;
      }
      if (text[length - 2] == '=') {
         decoded--;
      }
   }
   return decoded;
}

bool
Base64_EncodeAlloc(const uint8_t *bytes, size_t length, char **text)
{
   size_t size = Base64_EncodedLength(bytes, length);
   char *out = malloc(size);

   *text = NULL;
   if (out == NULL) {
      return false;
   }
   if (!Base64_Encode(bytes, length, out, size, NULL)) {
      free(out);
      return false;
   }
   *text = out;
   return true;
}

bool
Base64_DecodeAlloc(const char *text, uint8_t **bytes, size_t *length)
{
   size_t textLength = strlen(text);
   size_t size = Base64_DecodedLength(text, textLength);
   /* One byte is asked for when no output is expected, so a NULL from malloc means only failure. */
   uint8_t *out = malloc(size != 0 ? size : 1);
   size_t written = 0;

   *bytes = NULL;
   *length = 0;
   if (out == NULL) {
      return false;
   }
   if (!Base64_Decode(text, textLength, out, size, &written)) {
      free(out);
      return false;
   }
   *bytes = out;
   *length = written;
   return true;
}
