/*
 * Decimal digits of a double for the e, f and g conversions of the printf
 * engines and the message formatter.
 */
#ifndef LIB_STRING_FLOATDIGITS_H
#define LIB_STRING_FLOATDIGITS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The exponent that marks infinity and NaN; the digits are then "inf" or "nan". */
#define FLOATDIGITS_SPECIAL_EXPONENT 9999

/*
 * Mode 2: n significant digits; any other mode: n digits after the decimal
 * point (mode 3 also keeps an all-rounded-away value at exponent -n). Returns
 * a new digit string the caller frees, with *decimalExponent the position of
 * the decimal point counted from the first digit, *sign non-zero for a
 * negative value and *end after the last digit that is not a trailing zero
 * (never before the first digit). Zero comes back as "0..." with exponent 1.
 * NULL when memory runs out or the digits do not fit in 348 characters.
 */
char *FloatDigits_Get(double value, int mode, int n, int *decimalExponent, int *sign,
                      char **end);
/* The room FloatDigits_Fill writes into: the most digits and their NUL, and a byte more. */
#define FLOATDIGITS_BUFFER_SIZE 350

/*
 * FloatDigits_Get into the caller's buffer, for callers that format many
 * values: non-zero on success, zero where FloatDigits_Get returns NULL.
 */
int FloatDigits_Fill(char *buffer, double value, int mode, int n, int *decimalExponent,
                     int *sign, char **end);
char *FloatDigits_GetLong(const double *value, int mode, int n, int *decimalExponent,
                          int *sign, char **end);

#ifdef __cplusplus
}
#endif

#endif
