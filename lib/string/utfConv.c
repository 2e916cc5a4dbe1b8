/*
 * Converts text between UTF-8, UTF-16 and UTF-32, held in 8-, 16- and 32-bit units. Each converter
 * advances source and target pointers passed by address and writes both back when it returns, so
 * the caller sees how far it got and can resume, for example after supplying more room. Room is
 * checked before a character is written, so no character is left half written. Reading is shared
 * through utfconv_read_utf16 and utfconv_read_utf8, which validates with UtfConv_IsLegalUtf8 and
 * the lead-byte table; UTF-8 output goes through utfconv_utf8_length and utfconv_write_utf8. The
 * UTF-16 and UTF-8 pair adds fast paths for ASCII runs and Basic Multilingual Plane characters and
 * falls back to the general readers for the rest.
 */
#include "lib/string/utfConv.h"

#include <string.h>

/* Written in place of surrogates and of values above UTFCONV_MAX_UTF16 wherever a converter does
   not stop on them. */
#define UTFCONV_REPLACEMENT 0xFFFDu
#define UTFCONV_MAX_BMP 0xFFFFu
#define UTFCONV_MAX_UTF16 0x10FFFFu
/* High surrogates start a UTF-16 pair and low ones end it; either one alone is not a character. */
#define UTFCONV_SUR_HIGH_START 0xD800u
#define UTFCONV_SUR_HIGH_END 0xDBFFu
#define UTFCONV_SUR_LOW_START 0xDC00u
#define UTFCONV_SUR_LOW_END 0xDFFFu

/* Indexed by a lead byte; the readers add one to the entry to get the sequence length, and
   UtfConv_IsLegalUtf8 refuses any length above four. */
static const uint8_t utfConvTrailingBytes[256] = {
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};

/* The marker bits that accumulating a sequence of n + 1 bytes leaves in. */
static const uint32_t utfConvOffsets[6] = {
   0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u,
};

/* ORed into the lead byte by utfconv_write_utf8, indexed by the sequence length. */
static const uint8_t utfConvFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

/* Checks one sequence of length bytes, with length taken from the lead. It walks backward from the
   last byte through the cases: trailing bytes must be 80 to BF, and the byte after the lead has
   tighter limits for E0, ED, F0 and F4, which under UTF-8 rule out overlong forms, surrogates and
   values above U+10FFFF. Finally the lead itself must not be 80 to C1 or above F4. */
bool
UtfConv_IsLegalUtf8(const uint8_t *bytes, int length)
{
   uint8_t a;
   const uint8_t *p;

   /* Any lead that announces five or six bytes is refused here. */
   if (length < 1 || length > 4) {
      return false;
   }
   p = bytes + length;
   switch (length) {
   case 4:
      if ((a = *--p) < 0x80 || a > 0xBF) {
         return false;
      }
      /* fall through */
   case 3:
      if ((a = *--p) < 0x80 || a > 0xBF) {
         return false;
      }
      /* fall through */
   case 2:
      /* a is now the second byte, checked below against the limits for its lead, or against 80 in
         the default case. */
      if ((a = *--p) > 0xBF) {
         return false;
      }
      switch (*bytes) {
      case 0xE0:
         if (a < 0xA0) {
            return false;
         }
         break;
      case 0xED:
         if (a > 0x9F) {
            return false;
         }
         break;
      case 0xF0:
         if (a < 0x90) {
            return false;
         }
         break;
      case 0xF4:
         if (a > 0x8F) {
            return false;
         }
         break;
      default:
         if (a < 0x80) {
            return false;
         }
      }
      /* fall through */
   case 1:
      /* Bytes 80 to BF cannot lead, and C0 and C1 could only start overlong two-byte forms. */
      if (*bytes >= 0x80 && *bytes < 0xC2) {
         return false;
      }
   }
   return *bytes <= 0xF4;
}

/* Reads *bytes, so bytes must lie before end. Example: a lead announcing three bytes with only two
   before end returns false before any trailing byte is read. */
bool
UtfConv_IsLegalUtf8Sequence(const uint8_t *bytes, const uint8_t *end)
{
   int length = utfConvTrailingBytes[*bytes] + 1;

   if (length > end - bytes) {
      return false;
   }
   return UtfConv_IsLegalUtf8(bytes, length);
}

/* Bytes needed for a code point written as UTF-8 (U+FFFD above U+10FFFF). */
static int
utfconv_utf8_length(uint32_t ch)
{
   if (ch < 0x80) {
      return 1;
   }
   if (ch < 0x800) {
      return 2;
   }
   if (ch < 0x10000) {
      return 3;
   }
   return 4;
}

/* Fills the length bytes from last to first. Each trailing byte takes the low six bits of ch
   behind a 10 prefix, and the bits left over go into the lead with its mark. Example: U+00E9 with
   length 2 writes A9, then C3. */
static void
utfconv_write_utf8(uint8_t *target, uint32_t ch, int length)
{
   uint8_t *p = target + length;

   switch (length) {
   case 4:
      *--p = (uint8_t)((ch | 0x80) & 0xBF);
      ch >>= 6;
      /* fall through */
   case 3:
      *--p = (uint8_t)((ch | 0x80) & 0xBF);
      ch >>= 6;
      /* fall through */
   case 2:
      *--p = (uint8_t)((ch | 0x80) & 0xBF);
      ch >>= 6;
      /* fall through */
   case 1:
      *--p = (uint8_t)(ch | utfConvFirstByteMark[length]);
   }
}

/*
 * Reads one UTF-16 character. Returns UTFCONV_OK with the code point and the
 * number of units it took, or the result that stops the conversion.
 */
static UtfConvResult
utfconv_read_utf16(const uint16_t *source, const uint16_t *sourceEnd, int mode,
                   uint32_t *ch, int *units)
{
   uint32_t c = *source;

   *units = 1;
   /* A high surrogate needs a following unit; at the very end the result is SOURCE_EXHAUSTED even
      in lenient mode, so the caller can supply the rest. */
   if (c >= UTFCONV_SUR_HIGH_START && c <= UTFCONV_SUR_HIGH_END) {
      if (source + 1 >= sourceEnd) {
         return UTFCONV_SOURCE_EXHAUSTED;
      }
      /* Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600. */
      if (source[1] >= UTFCONV_SUR_LOW_START && source[1] <= UTFCONV_SUR_LOW_END) {
         *ch = ((c - UTFCONV_SUR_HIGH_START) << 10) + (source[1] - UTFCONV_SUR_LOW_START) +
               0x10000u;
         *units = 2;
         return UTFCONV_OK;
      }
      /* In lenient mode an unpaired surrogate passes through as its own value, taking one unit. */
      if (mode == UTFCONV_STRICT) {
         return UTFCONV_SOURCE_ILLEGAL;
      }
   } else if (c >= UTFCONV_SUR_LOW_START && c <= UTFCONV_SUR_LOW_END && mode == UTFCONV_STRICT) {
      return UTFCONV_SOURCE_ILLEGAL;
   }
   *ch = c;
   return UTFCONV_OK;
}

/*
 * Converts the well-formed text of [*sourceStart, stop) into a target known
 * to hold three bytes for every unit of it, so no character checks for room:
 * a unit never takes more than three bytes, a surrogate pair (two units)
 * four. Stops early at an unpaired surrogate or a pair that stop cuts, for
 * the careful path to judge.
 */
static void
utfconv_utf16_to_utf8_roomy(const uint16_t **sourceStart, const uint16_t *stop,
                            uint8_t **targetStart)
{
   const uint16_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < stop) {
      uint32_t ch = *source;

      if (ch < 0x80) {
         /* Four units at a time while none is above 0x7F. */
         while (stop - source >= 4) {
            uint64_t word;

            memcpy(&word, source, sizeof word);
            if ((word & 0xFF80FF80FF80FF80ULL) != 0) {
               break;
            }
            target[0] = (uint8_t)source[0];
            target[1] = (uint8_t)source[1];
            target[2] = (uint8_t)source[2];
            target[3] = (uint8_t)source[3];
            target += 4;
            source += 4;
         }
         while (source < stop && *source < 0x80) {
            *target++ = (uint8_t)*source++;
         }
         continue;
      }
      if (ch < 0x800) {
         target[0] = (uint8_t)(0xC0 | (ch >> 6));
         target[1] = (uint8_t)(0x80 | (ch & 0x3F));
         target += 2;
         source++;
         continue;
      }
      /* Every value from 800 up except surrogates takes three bytes. */
      if (ch < UTFCONV_SUR_HIGH_START || ch > UTFCONV_SUR_LOW_END) {
         target[0] = (uint8_t)(0xE0 | (ch >> 12));
         target[1] = (uint8_t)(0x80 | ((ch >> 6) & 0x3F));
         target[2] = (uint8_t)(0x80 | (ch & 0x3F));
         target += 3;
         source++;
         continue;
      }
      /* A pair counts only if both units lie before stop; its four bytes fit the six reserved for
         its two units. */
      if (ch <= UTFCONV_SUR_HIGH_END && stop - source >= 2 &&
          source[1] >= UTFCONV_SUR_LOW_START && source[1] <= UTFCONV_SUR_LOW_END) {
         ch = ((ch - UTFCONV_SUR_HIGH_START) << 10) + (source[1] - UTFCONV_SUR_LOW_START) +
              0x10000u;
         target[0] = (uint8_t)(0xF0 | (ch >> 18));
         target[1] = (uint8_t)(0x80 | ((ch >> 12) & 0x3F));
         target[2] = (uint8_t)(0x80 | ((ch >> 6) & 0x3F));
         target[3] = (uint8_t)(0x80 | (ch & 0x3F));
         target += 4;
         source += 2;
         continue;
      }
      break;
   }
   *sourceStart = source;
   *targetStart = target;
}

UtfConvResult
UtfConv_Utf16ToUtf8(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                    uint8_t **targetStart, uint8_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   const uint16_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      int units;
      int length;
      /* Each pass first hands the fast path as many units as the target surely holds at three
         bytes each. Example: 10 bytes of room and 5 units left give roomy 3, and those 3 units
         take at most 9 bytes. */
      size_t roomy = (size_t)(targetEnd - target) / 3;

      if (roomy > (size_t)(sourceEnd - source)) {
         roomy = (size_t)(sourceEnd - source);
      }
      if (roomy != 0) {
         utfconv_utf16_to_utf8_roomy(&source, source + roomy, &target);
         /* Otherwise source rests on a character the fast pass refused, or the fast pass used up
            roomy, so the careful code below takes one step before the loop tries the fast path
            again. */
         if (source == sourceEnd) {
            break;
         }
      }

      /* Plain ASCII runs are the common case; copy them in a tight loop. */
      if (*source < 0x80) {
         size_t room = (size_t)(targetEnd - target);
         size_t left = (size_t)(sourceEnd - source);
         size_t n = room < left ? room : left;

         /* Zero can only mean no room, since source < sourceEnd. */
         if (n == 0) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         do {
            *target++ = (uint8_t)*source++;
         } while (--n != 0 && *source < 0x80);
         continue;
      }
      ch = *source;
      if (ch < 0x800) {
         if (targetEnd - target < 2) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         target[0] = (uint8_t)(0xC0 | (ch >> 6));
         target[1] = (uint8_t)(0x80 | (ch & 0x3F));
         target += 2;
         source++;
         continue;
      }
      if (ch < UTFCONV_SUR_HIGH_START || ch > UTFCONV_SUR_LOW_END) {
         if (targetEnd - target < 3) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         target[0] = (uint8_t)(0xE0 | (ch >> 12));
         target[1] = (uint8_t)(0x80 | ((ch >> 6) & 0x3F));
         target[2] = (uint8_t)(0x80 | (ch & 0x3F));
         target += 3;
         source++;
         continue;
      }
      /* Only surrogates reach this point; the shared reader pairs them or, depending on mode,
         passes or rejects them. */
      result = utfconv_read_utf16(source, sourceEnd, mode, &ch, &units);
      if (result != UTFCONV_OK) {
         break;
      }
      length = utfconv_utf8_length(ch);
      /* A lenient lone surrogate takes three bytes and a pair four, so the room needed is known
         before writing. */
      if (targetEnd - target < length) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      utfconv_write_utf8(target, ch, length);
      target += length;
      source += units;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

/* Each UTF-16 character becomes one 32-bit unit. The read comes before the room check, so a pair
   cut at sourceEnd reports SOURCE_EXHAUSTED even when the target is full. */
UtfConvResult
UtfConv_Utf16ToUtf32(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                     uint32_t **targetStart, uint32_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   const uint16_t *source = *sourceStart;
   uint32_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      int units;

      result = utfconv_read_utf16(source, sourceEnd, mode, &ch, &units);
      if (result != UTFCONV_OK) {
         break;
      }
      if (target >= targetEnd) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      *target++ = ch;
      source += units;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

/*
 * Reads one UTF-8 character: UTFCONV_OK with the value and its byte count, or
 * the result that stops the conversion.
 */
static UtfConvResult
utfconv_read_utf8(const uint8_t *source, const uint8_t *sourceEnd, uint32_t *ch, int *bytes)
{
   /* The table gives the number of trailing bytes from the lead alone. */
   int extra = utfConvTrailingBytes[*source];
   uint32_t value = 0;
   int i;

   /* extra >= bytes left means the sequence runs past sourceEnd. Example: extra 2 with only two
      bytes left fails. */
   if (extra >= sourceEnd - source) {
      return UTFCONV_SOURCE_EXHAUSTED;
   }
   /* Validity is checked before decoding, so the arithmetic below sees only well-formed sequences. */
   if (!UtfConv_IsLegalUtf8(source, extra + 1)) {
      return UTFCONV_SOURCE_ILLEGAL;
   }
   /* Each byte is added whole, marker bits included, and the matching utfConvOffsets entry removes
      them all at once. Example: C3 A9 accumulates (0xC3 << 6) + 0xA9 = 0x3169, and subtracting
      0x3080 gives U+00E9. */
   for (i = 0; i <= extra; i++) {
      value = (value << 6) + source[i];
   }
   *ch = value - utfConvOffsets[extra];
   *bytes = extra + 1;
   return UTFCONV_OK;
}

/*
 * The two- and three-byte characters of the Basic Multilingual Plane, read
 * without the general tables. False for anything else, which the general
 * reader then judges.
 */
static inline bool
utfconv_read_utf8_bmp(const uint8_t *source, const uint8_t *sourceEnd, uint32_t *ch, int *bytes)
{
   uint8_t lead = source[0];

   /* Two-byte leads start at C2 because C0 and C1 would be overlong. */
   if (lead >= 0xC2 && lead <= 0xDF) {
      if (sourceEnd - source < 2 || (source[1] & 0xC0) != 0x80) {
         return false;
      }
      *ch = ((uint32_t)(lead & 0x1F) << 6) | (source[1] & 0x3Fu);
      *bytes = 2;
      return true;
   }
   if ((lead & 0xF0) == 0xE0) {
      uint8_t second;

      if (sourceEnd - source < 3) {
         return false;
      }
      second = source[1];
      /* The E0 and ED limits match those in UtfConv_IsLegalUtf8, so results are neither overlong
         nor surrogates, and each fits in one UTF-16 unit. */
      if ((second & 0xC0) != 0x80 || (source[2] & 0xC0) != 0x80 ||
          (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) {
         return false;
      }
      *ch = ((uint32_t)(lead & 0x0F) << 12) | ((uint32_t)(second & 0x3F) << 6) |
            (source[2] & 0x3Fu);
      *bytes = 3;
      return true;
   }
   /* Four-byte leads, short tails and malformed bytes fall to utfconv_read_utf8, which tells a
      short tail from illegal bytes. */
   return false;
}

UtfConvResult
UtfConv_Utf8ToUtf16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                    uint16_t **targetStart, uint16_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   const uint8_t *source = *sourceStart;
   uint16_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      int bytes;

      if (*source < 0x80) {
         size_t room = (size_t)(targetEnd - target);
         size_t left = (size_t)(sourceEnd - source);
         size_t n = room < left ? room : left;

         /* As in the UTF-16 direction, zero here means the target is full. */
         if (n == 0) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         /* Eight ASCII bytes at a time while no byte has its high bit. */
         while (n >= 8) {
            uint64_t word;

            memcpy(&word, source, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
               break;
            }
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            target[3] = source[3];
            target[4] = source[4];
            target[5] = source[5];
            target[6] = source[6];
            target[7] = source[7];
            target += 8;
            source += 8;
            n -= 8;
         }
         /* Also stops at the first non-ASCII byte, which the next pass of the outer loop takes. */
         while (n != 0 && *source < 0x80) {
            *target++ = *source++;
            n--;
         }
         continue;
      }
      /* A false result only sends the same bytes on to the general reader. */
      if (utfconv_read_utf8_bmp(source, sourceEnd, &ch, &bytes)) {
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = (uint16_t)ch;
         source += bytes;
         continue;
      }
      result = utfconv_read_utf8(source, sourceEnd, &ch, &bytes);
      if (result != UTFCONV_OK) {
         break;
      }
      if (target >= targetEnd) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      if (ch <= UTFCONV_MAX_BMP) {
         if (ch >= UTFCONV_SUR_HIGH_START && ch <= UTFCONV_SUR_LOW_END) {
            if (mode == UTFCONV_STRICT) {
               result = UTFCONV_SOURCE_ILLEGAL;
               break;
            }
            ch = UTFCONV_REPLACEMENT;
         }
         *target++ = (uint16_t)ch;
      } else if (ch > UTFCONV_MAX_UTF16) {
         if (mode == UTFCONV_STRICT) {
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         *target++ = UTFCONV_REPLACEMENT;
      } else {
         /* A value above the BMP needs a pair, so room for two units is checked before either is
            written. Example: U+1F600 minus 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 +
            0x200 = DE00. */
         if (target + 1 >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         ch -= 0x10000u;
         *target++ = (uint16_t)((ch >> 10) + UTFCONV_SUR_HIGH_START);
         *target++ = (uint16_t)((ch & 0x3FFu) + UTFCONV_SUR_LOW_START);
      }
      /* source moves on only after the whole character is written, so a stop leaves it on the
         character that failed. */
      source += bytes;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

UtfConvResult
UtfConv_Utf8ToUtf32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                    uint32_t **targetStart, uint32_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   /* Lets the conversion finish with replacements and still report SOURCE_ILLEGAL at the end,
      whatever the mode. */
   bool outOfRange = false;
   const uint8_t *source = *sourceStart;
   uint32_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      int bytes;

      result = utfconv_read_utf8(source, sourceEnd, &ch, &bytes);
      if (result != UTFCONV_OK) {
         break;
      }
      if (target >= targetEnd) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      if (ch >= UTFCONV_SUR_HIGH_START && ch <= UTFCONV_SUR_LOW_END) {
         if (mode == UTFCONV_STRICT) {
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         ch = UTFCONV_REPLACEMENT;
      } else if (ch > UTFCONV_MAX_UTF16) {
         outOfRange = true;
         ch = UTFCONV_REPLACEMENT;
      }
      *target++ = ch;
      source += bytes;
   }
   /* A stop for any other reason keeps its own result. */
   if (result == UTFCONV_OK && outOfRange) {
      result = UTFCONV_SOURCE_ILLEGAL;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

UtfConvResult
UtfConv_Utf32ToUtf16(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                     uint16_t **targetStart, uint16_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   /* In strict mode, values above UTFCONV_MAX_UTF16 are dropped without output and remembered
      here; the conversion goes on and then ends with SOURCE_ILLEGAL. */
   bool skipped = false;
   const uint32_t *source = *sourceStart;
   uint16_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;

      /* A surrogate value stops a strict conversion on it; in lenient mode it becomes U+FFFD. */
      if (ch >= UTFCONV_SUR_HIGH_START && ch <= UTFCONV_SUR_LOW_END) {
         if (mode == UTFCONV_STRICT) {
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         ch = UTFCONV_REPLACEMENT;
      } else if (ch > UTFCONV_MAX_UTF16) {
         if (mode == UTFCONV_STRICT) {
            skipped = true;
            source++;
            continue;
         }
         ch = UTFCONV_REPLACEMENT;
      }
      if (ch <= UTFCONV_MAX_BMP) {
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = (uint16_t)ch;
      } else {
         /* A pair needs two units of room, checked before either is written. */
         if (targetEnd - target < 2) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         ch -= 0x10000u;
         *target++ = (uint16_t)((ch >> 10) + UTFCONV_SUR_HIGH_START);
         *target++ = (uint16_t)((ch & 0x3FFu) + UTFCONV_SUR_LOW_START);
      }
      source++;
   }
   if (result == UTFCONV_OK && skipped) {
      result = UTFCONV_SOURCE_ILLEGAL;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

UtfConvResult
UtfConv_Utf32ToUtf8(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                    uint8_t **targetStart, uint8_t *targetEnd, int mode)
{
   UtfConvResult result = UTFCONV_OK;
   bool outOfRange = false;
   const uint32_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;
      int length;

      /* In lenient mode a surrogate value is written as its own three bytes. */
      if (ch >= UTFCONV_SUR_HIGH_START && ch <= UTFCONV_SUR_LOW_END &&
          mode == UTFCONV_STRICT) {
         result = UTFCONV_SOURCE_ILLEGAL;
         break;
      }
      /* Values above 10FFFF are replaced in every mode and reported after the loop. */
      if (ch > UTFCONV_MAX_UTF16) {
         outOfRange = true;
         ch = UTFCONV_REPLACEMENT;
      }
      length = utfconv_utf8_length(ch);
      if (targetEnd - target < length) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      utfconv_write_utf8(target, ch, length);
      target += length;
      source++;
   }
   if (result == UTFCONV_OK && outOfRange) {
      result = UTFCONV_SOURCE_ILLEGAL;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}
