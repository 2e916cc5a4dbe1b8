/*
 * The runtime library's printf engines: a narrow one that writes UTF-8 and
 * a wide one that writes UTF-16. They take the C99 conversion grammar with
 * positional arguments and thousands grouping, the Windows size prefixes
 * I, I32 and I64 and the conversions %C, %S, %D, %O and %U; %S and %ls turn
 * UTF-16 into UTF-8 (and the wide %s turns UTF-8 into UTF-16), a string
 * precision never splits a UTF-8 character, %p prints hexadecimal without
 * a prefix, and a conversion letter they do not know prints as itself.
 *
 * Given a buffer (*buf not NULL) they write at most size - 1 elements and a
 * NUL. Given *buf NULL they allocate the output, grow it as needed and on
 * success store it in *buf for the caller to free. The result is the number
 * of elements the whole output needs, without the NUL, or -1 on failure (the
 * total would pass INT_MAX, memory ran out, a character did not convert, a
 * width or position number is out of range). Whatever was stored is always
 * NUL-terminated when size is not 0, also after a failure; an allocated
 * buffer is freed on failure and *buf stays NULL. They keep no state between
 * calls and may run on any number of threads.
 */
#ifndef LIB_STRING_FMTENGINE_H
#define LIB_STRING_FMTENGINE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * grouping: rules in the C library's form (NULL or "" for none);
 * thousandsSep: one byte; decimalPoint: its first byte is used.
 */
int FmtEngine_Narrow(char **buf, const char *grouping, char thousandsSep,
                     const char *decimalPoint, size_t size, const char *fmt, va_list args);
/* The numerics of the C runtime's current locale. */
int FmtEngine_NarrowLocale(char **buf, size_t size, const char *fmt, va_list args);
/* "." and no grouping, whatever the locale. */
int FmtEngine_NarrowC(char **buf, size_t size, const char *fmt, va_list args);
/* size in 16-bit units; numerics of the current locale. */
int FmtEngine_Wide(wchar_t **buf, size_t size, const wchar_t *fmt, va_list args);

/* Output helpers, shared with the message formatter. */
#define FMTENGINE_MAX_PIECES 8
#define FMTENGINE_SCRATCH 100

typedef struct FmtPiece {
   const char *base;
   size_t length;
} FmtPiece;

typedef struct FmtPieces {
   FmtPiece piece[FMTENGINE_MAX_PIECES];
   int count;
   size_t total;
} FmtPieces;

typedef struct FmtOutput {
   char *buf;
   size_t size;     /* bounded: the caller's size; allocating: the capacity */
   bool allocating;
   size_t stored;
} FmtOutput;

typedef struct FmtWidePiece {
   const wchar_t *base;
   size_t length;
} FmtWidePiece;

typedef struct FmtWidePieces {
   FmtWidePiece piece[FMTENGINE_MAX_PIECES];
   int count;
   size_t total;
} FmtWidePieces;

typedef struct FmtWideOutput {
   wchar_t *buf;
   size_t size;
   bool allocating;
   size_t stored;
} FmtWideOutput;

/* Copies the pending pieces into the output and empties the list; 1 when growing failed. */
int FmtEngine_FlushPieces(FmtOutput *out, FmtPieces *pieces);
int FmtEngine_WideFlushPieces(FmtWideOutput *out, FmtWidePieces *pieces);

/*
 * Writes value's digits backwards ending at end (base 8, 10 or 16, digits
 * from the alphabet) and returns the first digit. alt puts a leading 0 on
 * octal; group inserts sep by the rules (base 10 only).
 */
char *FmtEngine_U32ToText(uint32_t value, char *end, int base, bool alt, const char *digits,
                          bool group, char sep, const char *rules);
char *FmtEngine_U64ToText(uint64_t value, char *end, int base, bool alt, const char *digits,
                          bool group, char sep, const char *rules);
wchar_t *FmtEngine_WideU32ToText(uint32_t value, wchar_t *end, int base, bool alt,
                                 const char *digits, bool group, wchar_t sep,
                                 const char *rules);
wchar_t *FmtEngine_WideU64ToText(uint64_t value, wchar_t *end, int base, bool alt,
                                 const char *digits, bool group, wchar_t sep,
                                 const char *rules);

/*
 * A new UTF-8 copy of a UTF-16 string of at most precision bytes (whole
 * characters; precision < 0: no limit); unpaired surrogates become three-byte
 * sequences. NULL when memory runs out.
 */
char *FmtEngine_WideToUtf8(const wchar_t *s, int precision);
/* A new UTF-16 copy of at most precision units; text after an ill-formed byte is dropped. */
wchar_t *FmtEngine_Utf8ToWide(const char *s, int precision);

/* Writes letter, sign and at least two digits; returns the length. */
int FmtEngine_Exponent(char *buf, int exponent, int letter);
/* The same with at least three digits. */
int FmtEngine_WideExponent(wchar_t *buf, int exponent, int letter);

#ifdef __cplusplus
}
#endif

#endif
