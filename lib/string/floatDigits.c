#define MINGW_HAS_SECURE_API 1

#include "lib/string/floatDigits.h"

#include <math.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

/*
 * The most digits a result holds. The C runtime's _ecvt_s wants room for
 * one byte more than the digits and their NUL.
 */
#define FLOATDIGITS_MAX_DIGITS 348
#define FLOATDIGITS_BUFFER_SIZE (FLOATDIGITS_MAX_DIGITS + 2)
/* Enough significant digits to find a double's decimal exponent. */
#define FLOATDIGITS_EXPONENT_PROBE 17

/*
 * n digits after the decimal point, as _fcvt_s would give them. Wine's
 * _fcvt_s returns no digits for values above about 1e80 and garbage for long
 * precisions, so the digits come from _ecvt_s with the count that reaches
 * the n-th place.
 */
static bool
floatdigits_fixed(char *buffer, double value, int n, int *decimalExponent, int *sign)
{
   int exponent = (int)floor(log10(fabs(value))) + 1;
   long long count = (long long)exponent + n;

   /*
    * The logarithm gives the exponent, and so the digit count, in one call.
    * Next to a power of ten, or when rounding carries into a new digit, the
    * answer's exponent disagrees; the exponent is then asked for first.
    */
   if (count > 0 && count <= FLOATDIGITS_MAX_DIGITS &&
       _ecvt_s(buffer, FLOATDIGITS_BUFFER_SIZE, value, (int)count, decimalExponent, sign) == 0 &&
       *decimalExponent == exponent) {
      return true;
   }
   if (_ecvt_s(buffer, FLOATDIGITS_BUFFER_SIZE, value, FLOATDIGITS_EXPONENT_PROBE, &exponent,
               sign) != 0) {
      return false;
   }
   count = (long long)exponent + n;
   if (count <= 0) {
      /* Only a value of at least half a unit of the n-th place rounds up to it. */
      if (count == 0 && buffer[0] >= '5') {
         strcpy(buffer, "1");
         *decimalExponent = exponent + 1;
      } else {
         buffer[0] = '\0';
         *decimalExponent = exponent;
      }
      return true;
   }
   if (count > FLOATDIGITS_MAX_DIGITS) {
      return false;
   }
   if (_ecvt_s(buffer, FLOATDIGITS_BUFFER_SIZE, value, (int)count, decimalExponent, sign) != 0) {
      return false;
   }
   /* Rounding carried into a new leading digit: one more integer digit. */
   if (*decimalExponent > exponent) {
      if (count + 1 > FLOATDIGITS_MAX_DIGITS) {
         return false;
      }
      buffer[count] = '0';
      buffer[count + 1] = '\0';
   }
   return true;
}

char *
FloatDigits_Get(double value, int mode, int n, int *decimalExponent, int *sign, char **end)
{
   char *buffer = malloc(FLOATDIGITS_BUFFER_SIZE);
   char *last;
   bool ok;

   if (buffer == NULL) {
      return NULL;
   }
   if (isnan(value) || isinf(value)) {
      strcpy(buffer, isnan(value) ? "nan" : "inf");
      *decimalExponent = FLOATDIGITS_SPECIAL_EXPONENT;
      *sign = signbit(value) ? 1 : 0;
      *end = buffer + 3;
      return buffer;
   }
   if (value == 0) {
      /* The runtime puts zero's decimal point before its first digit, which would print 0e-01. */
      int count = mode == 2 ? (n > 1 ? n : 1) : (n > 0 ? n + 1 : 1);

      if (count > FLOATDIGITS_MAX_DIGITS) {
         free(buffer);
         return NULL;
      }
      memset(buffer, '0', (size_t)count);
      buffer[count] = '\0';
      *decimalExponent = 1;
      *sign = signbit(value) ? 1 : 0;
      *end = buffer + 1;
      return buffer;
   }
   if (mode == 2) {
      /*
       * A count the buffer cannot hold goes to the C runtime's invalid-parameter
       * handler, which may end the process; refuse it here.
       */
      ok = n <= FLOATDIGITS_MAX_DIGITS &&
           _ecvt_s(buffer, FLOATDIGITS_BUFFER_SIZE, value, n, decimalExponent, sign) == 0;
   } else {
      ok = floatdigits_fixed(buffer, value, n, decimalExponent, sign);
   }
   if (!ok) {
      free(buffer);
      return NULL;
   }
   if (mode == 3 && buffer[0] == '\0' && *decimalExponent < -n) {
      *decimalExponent = -n;
   }
   last = buffer + strlen(buffer);
   while (last > buffer + 1 && last[-1] == '0') {
      last--;
   }
   *end = last;
   return buffer;
}

char *
FloatDigits_GetLong(const double *value, int mode, int n, int *decimalExponent, int *sign,
                    char **end)
{
   return FloatDigits_Get(*value, mode, n, decimalExponent, sign, end);
}
