/*
 * Decimal digits of a double, exact, rounded at the last digit as the
 * Windows C runtime rounds: to nearest, a value exactly halfway away from
 * zero. std::to_chars gives exact digits rounded half to even, so only an
 * exact halfway value needs another look; the binary form tells cheaply
 * whether the value can be one.
 */
#include "lib/string/floatDigits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

/* The most digits a result holds (the limit of the C runtime's buffer). */
constexpr int kMaxDigits = 348;
/*
 * No finite double has its first digit further right than the 323rd place
 * after the point, so more places than this always give too many digits.
 */
constexpr int kMaxPlaces = kMaxDigits + 323;

/*
 * The place of the last non-zero digit of |value|'s exact decimal form as a
 * power of ten (-1 for 0.5, 0 for 125, 1 for 1250). A binary fraction
 * m / 2^j ends at the j-th place with the digit 5, so a value past the point
 * always ends in 5.
 */
int
floatdigits_last_place(double value)
{
   uint64_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   int biased = (int)((bits >> 52) & 0x7FF);
   uint64_t mantissa = bits & ((UINT64_C(1) << 52) - 1);
   int exponent;

   if (biased == 0) {
      exponent = -1074;
   } else {
      mantissa |= UINT64_C(1) << 52;
      exponent = biased - 1075;
   }
   int zeros = __builtin_ctzll(mantissa);
   mantissa >>= zeros;
   exponent += zeros;
   if (exponent < 0) {
      return exponent;
   }
   int fives = 0;
   while (fives < exponent && mantissa % 5 == 0) {
      mantissa /= 5;
      fives++;
   }
   return fives;
}

/*
 * Adds one at the last of `count` digits. A carry out of the first digit
 * leaves "100..." and returns true.
 */
bool
floatdigits_round_up(char *digits, int count)
{
   for (int i = count - 1; i >= 0; i--) {
      if (digits[i] != '9') {
         digits[i]++;
         return false;
      }
      digits[i] = '0';
   }
   digits[0] = '1';
   return true;
}

/*
 * The fast path of both modes: a value that scaled by a power of ten fits
 * 128 bits is rounded there exactly, with the runtime's halfway rule,
 * without a general conversion. value = mantissa * 2^exponent.
 */
using Wide = unsigned __int128;

struct Scaled {
   uint64_t mantissa;
   int exponent;
};

Scaled
floatdigits_split(double value)
{
   uint64_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   int biased = (int)((bits >> 52) & 0x7FF);
   uint64_t mantissa = bits & ((UINT64_C(1) << 52) - 1);
   if (biased == 0) {
      return {mantissa, -1074};
   }
   return {mantissa | (UINT64_C(1) << 52), biased - 1075};
}

Wide
floatdigits_power10(int n)
{
   static const Wide *table = [] {
      static Wide powers[39];
      powers[0] = 1;
      for (int i = 1; i < 39; i++) {
         powers[i] = powers[i - 1] * 10;
      }
      return powers;
   }();
   return table[n];
}

/*
 * value * 10^places cut to an integer in *whole, and whether the part cut
 * off is at least a half (so the rounded result is one more). False when
 * the exact product does not fit.
 */
bool
floatdigits_scale(Scaled value, int places, Wide *whole, bool *roundUp)
{
   if (places >= 0) {
      if (places > 22) {
         return false;
      }
      Wide product = (Wide)value.mantissa * floatdigits_power10(places);
      if (value.exponent >= 0) {
         if (value.exponent > 60 || (product >> (127 - value.exponent)) != 0) {
            return false;
         }
         *whole = product << value.exponent;
         *roundUp = false;
         return true;
      }
      int shift = -value.exponent;
      if (shift >= 127) {
         return false;
      }
      *whole = product >> shift;
      Wide rest = product - (*whole << shift);
      *roundUp = rest >= ((Wide)1 << (shift - 1));
      return true;
   }
   int tens = -places;
   Wide numerator;
   Wide divisor;
   if (value.exponent >= 0) {
      if (tens > 38 || value.exponent > 74) {
         return false;
      }
      numerator = (Wide)value.mantissa << value.exponent;
      divisor = floatdigits_power10(tens);
   } else {
      if (tens > 22 || value.exponent < -52) {
         return false;
      }
      numerator = value.mantissa;
      divisor = floatdigits_power10(tens) << -value.exponent;
   }
   *whole = numerator / divisor;
   *roundUp = 2 * (numerator - *whole * divisor) >= divisor;
   return true;
}

/* The decimal digits of a number below 10^19, exactly `count` of them. */
void
floatdigits_write(uint64_t number, int count, char *digits)
{
   for (int i = count - 1; i >= 0; i--) {
      digits[i] = (char)('0' + number % 10);
      number /= 10;
   }
   digits[count] = '\0';
}

int
floatdigits_length(uint64_t number)
{
   int length = 1;
   while (number >= 10) {
      number /= 10;
      length++;
   }
   return length;
}

/* Mode 2 for up to 17 digits; false when the value is out of its range. */
bool
floatdigits_significant_fast(double value, int count, char *digits, int *decimalExponent)
{
   if (count > 17) {
      return false;
   }
   Scaled split = floatdigits_split(value);
   int top = split.exponent + 63 - __builtin_clzll(split.mantissa);
   /* floor(log10(value)) is this or one more. */
   int power = (int)std::floor(top * 0.30102999566398119521);
   Wide whole;
   bool roundUp;
   uint64_t limit = (uint64_t)floatdigits_power10(count);

   if (!floatdigits_scale(split, count - 1 - power, &whole, &roundUp)) {
      return false;
   }
   if (whole >= limit) {
      power++;
      if (!floatdigits_scale(split, count - 1 - power, &whole, &roundUp)) {
         return false;
      }
   }
   uint64_t rounded = (uint64_t)whole + (roundUp ? 1 : 0);
   if (rounded == limit) {
      rounded /= 10;
      power++;
   }
   floatdigits_write(rounded, count, digits);
   *decimalExponent = power + 1;
   return true;
}

/* Mode 3 for up to 22 places and results below 10^19; false otherwise. */
bool
floatdigits_fixed_fast(double value, int n, char *digits, int *decimalExponent)
{
   Wide whole;
   bool roundUp;

   if (!floatdigits_scale(floatdigits_split(value), n, &whole, &roundUp) ||
       whole >= (Wide)UINT64_C(9999999999999999999)) {
      return false;
   }
   uint64_t rounded = (uint64_t)whole + (roundUp ? 1 : 0);
   if (rounded == 0) {
      digits[0] = '\0';
      *decimalExponent = -n;
      return true;
   }
   int length = floatdigits_length(rounded);
   floatdigits_write(rounded, length, digits);
   *decimalExponent = length - n;
   return true;
}

/*
 * `count` significant digits (1 to kMaxDigits) of a finite, non-zero,
 * positive value, rounded half to even, into `digits`; the decimal exponent
 * (1 for a first digit before the point) to *decimalExponent.
 */
void
floatdigits_scientific(double value, int count, char *digits, int *decimalExponent)
{
   char text[kMaxDigits + 16];
   std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, count - 1);
   const char *p = text;
   char *out = digits;

   *out++ = *p++;
   if (*p == '.') {
      size_t rest = (size_t)(count - 1);
      std::memcpy(out, p + 1, rest);
      out += rest;
      p += 1 + rest;
   }
   p++;
   bool negative = *p++ == '-';
   int exponent = 0;
   while (p < result.ptr) {
      exponent = exponent * 10 + (*p++ - '0');
   }
   *decimalExponent = (negative ? -exponent : exponent) + 1;
}

/* Mode 2: `count` significant digits. */
void
floatdigits_significant(double value, int count, char *digits, int *decimalExponent)
{
   if (floatdigits_significant_fast(value, count, digits, decimalExponent)) {
      return;
   }
   floatdigits_scientific(value, count, digits, decimalExponent);
   digits[count] = '\0';

   /*
    * Halfway needs exactly count + 1 significant digits in the exact form.
    * The rounded exponent may be one above the exact one.
    */
   int last = floatdigits_last_place(value);
   int length = *decimalExponent - last;
   if (length != count + 1 && length != count + 2) {
      return;
   }
   /* count + 1 may be one more than a result holds. */
   char longer[kMaxDigits + 2];
   int exponent;
   floatdigits_scientific(value, count + 1, longer, &exponent);
   if (exponent - last == count + 1 && longer[count] == '5') {
      std::memcpy(digits, longer, (size_t)count);
      *decimalExponent = exponent + (floatdigits_round_up(digits, count) ? 1 : 0);
   }
}

/*
 * Mode 3: n digits after the point. Only the digits from the first non-zero
 * one are kept; none when the value rounds to zero. False when they do not
 * fit in kMaxDigits.
 */
bool
floatdigits_fixed(double value, int n, char *digits, int *decimalExponent)
{
   if (n > kMaxPlaces) {
      return false;
   }
   if (floatdigits_fixed_fast(value, n, digits, decimalExponent)) {
      return true;
   }
   /* A value exactly halfway between two results ends in a 5 at place n + 1. */
   bool halfway = floatdigits_last_place(value) == -(n + 1);
   int places = halfway ? n + 1 : n;
   char text[309 + 2 + kMaxPlaces + 2];
   std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
   char *point = static_cast<char *>(std::memchr(text, '.', (size_t)(result.ptr - text)));
   int integerDigits = (int)((point != nullptr ? point : result.ptr) - text);
   /* Up to kMaxDigits digits, and one more when rounding up carries. */
   char all[sizeof text + 1];
   int total = 0;

   if (!(integerDigits == 1 && text[0] == '0')) {
      std::memcpy(all, text, (size_t)integerDigits);
      total = integerDigits;
   }
   if (point != nullptr) {
      std::memcpy(all + total, point + 1, (size_t)places);
      total += places;
   }
   int decimalPoint = total - places;
   if (halfway && total > 0) {
      /* The last digit is the 5: drop it and round up; a carry gives "10...". */
      total--;
      if (total == 0 || floatdigits_round_up(all, total)) {
         all[total] = '0';
         all[0] = '1';
         total++;
         decimalPoint++;
      }
   }
   int first = 0;
   while (first < total && all[first] == '0') {
      first++;
   }
   if (total - first > kMaxDigits) {
      return false;
   }
   std::memcpy(digits, all + first, (size_t)(total - first));
   digits[total - first] = '\0';
   *decimalExponent = first < total ? decimalPoint - first : -n;
   return true;
}

}  // namespace

extern "C" int
FloatDigits_Fill(char *buffer, double value, int mode, int n, int *decimalExponent, int *sign,
                 char **end)
{
   static_assert(FLOATDIGITS_BUFFER_SIZE >= kMaxDigits + 2, "room for every digit");
   *sign = std::signbit(value) ? 1 : 0;
   if (std::isnan(value) || std::isinf(value)) {
      std::strcpy(buffer, std::isnan(value) ? "nan" : "inf");
      *decimalExponent = FLOATDIGITS_SPECIAL_EXPONENT;
      *end = buffer + 3;
      return 1;
   }
   if (value == 0) {
      /* The runtime puts zero's decimal point before its first digit, which would print 0e-01. */
      int count = mode == 2 ? (n > 1 ? n : 1) : (n > 0 ? n + 1 : 1);

      if (count > kMaxDigits) {
         return 0;
      }
      std::memset(buffer, '0', (size_t)count);
      buffer[count] = '\0';
      *decimalExponent = 1;
      *end = buffer + 1;
      return 1;
   }
   value = std::fabs(value);
   if (mode == 2) {
      int count = n > 1 ? n : 1;

      /*
       * A count the buffer cannot hold is refused, as the C runtime's
       * invalid-parameter handler would refuse it.
       */
      if (count > kMaxDigits) {
         return 0;
      }
      floatdigits_significant(value, count, buffer, decimalExponent);
   } else if (!floatdigits_fixed(value, n > 0 ? n : 0, buffer, decimalExponent)) {
      return 0;
   }
   char *last = buffer + std::strlen(buffer);
   while (last > buffer + 1 && last[-1] == '0') {
      last--;
   }
   *end = last;
   return 1;
}

extern "C" char *
FloatDigits_Get(double value, int mode, int n, int *decimalExponent, int *sign, char **end)
{
   char *buffer = static_cast<char *>(std::malloc(FLOATDIGITS_BUFFER_SIZE));

   if (buffer != nullptr &&
       !FloatDigits_Fill(buffer, value, mode, n, decimalExponent, sign, end)) {
      std::free(buffer);
      return nullptr;
   }
   return buffer;
}

extern "C" char *
FloatDigits_GetLong(const double *value, int mode, int n, int *decimalExponent, int *sign,
                    char **end)
{
   return FloatDigits_Get(*value, mode, n, decimalExponent, sign, end);
}
