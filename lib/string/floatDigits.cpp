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
   /* A value exactly halfway between two results ends in a 5 at place n + 1. */
   bool halfway = floatdigits_last_place(value) == -(n + 1);
   int places = halfway ? n + 1 : n;
   char text[309 + 2 + kMaxPlaces + 2];
   std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
   char *point = static_cast<char *>(std::memchr(text, '.', (size_t)(result.ptr - text)));
   int integerDigits = (int)((point != nullptr ? point : result.ptr) - text);
   /* Up to kMaxDigits digits, and one more when rounding up carries. */
   char all[309 + kMaxPlaces + 2];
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
   if (halfway) {
      total--;
      if (floatdigits_round_up(all, total) || total == 0) {
         if (total == 0) {
            all[0] = '1';
         } else {
            all[total] = '0';
         }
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

extern "C" char *
FloatDigits_Get(double value, int mode, int n, int *decimalExponent, int *sign, char **end)
{
   char *buffer = static_cast<char *>(std::malloc(kMaxDigits + 2));

   if (buffer == nullptr) {
      return nullptr;
   }
   *sign = std::signbit(value) ? 1 : 0;
   if (std::isnan(value) || std::isinf(value)) {
      std::strcpy(buffer, std::isnan(value) ? "nan" : "inf");
      *decimalExponent = FLOATDIGITS_SPECIAL_EXPONENT;
      *end = buffer + 3;
      return buffer;
   }
   if (value == 0) {
      /* The runtime puts zero's decimal point before its first digit, which would print 0e-01. */
      int count = mode == 2 ? (n > 1 ? n : 1) : (n > 0 ? n + 1 : 1);

      if (count > kMaxDigits) {
         std::free(buffer);
         return nullptr;
      }
      std::memset(buffer, '0', (size_t)count);
      buffer[count] = '\0';
      *decimalExponent = 1;
      *end = buffer + 1;
      return buffer;
   }
   value = std::fabs(value);
   if (mode == 2) {
      int count = n > 1 ? n : 1;

      /*
       * A count the buffer cannot hold is refused, as the C runtime's
       * invalid-parameter handler would refuse it.
       */
      if (count > kMaxDigits) {
         std::free(buffer);
         return nullptr;
      }
      floatdigits_significant(value, count, buffer, decimalExponent);
   } else if (!floatdigits_fixed(value, n > 0 ? n : 0, buffer, decimalExponent)) {
      std::free(buffer);
      return nullptr;
   }
   char *last = buffer + std::strlen(buffer);
   while (last > buffer + 1 && last[-1] == '0') {
      last--;
   }
   *end = last;
   return buffer;
}

extern "C" char *
FloatDigits_GetLong(const double *value, int mode, int n, int *decimalExponent, int *sign,
                    char **end)
{
   return FloatDigits_Get(*value, mode, n, decimalExponent, sign, end);
}
