/*
 * Escaping of byte strings: bytes written as an escape text plus two hex
 * digits and back, and a few fixed escapings. Every function that returns a
 * text returns a new NUL-terminated block the caller frees, or NULL when
 * memory runs out; an out-length, where there is one, may be NULL and
 * excludes the NUL.
 */
#ifndef LIB_MISC_ESCAPE_H
#define LIB_MISC_ESCAPE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* table has 256 entries; a non-zero entry marks a byte to escape. */
char *Escape_BytesAsHex(const char *prefix, const int *table, const void *bytes,
                        size_t length, size_t *outLength);
char *Escape_BytesAsHexChar(char escChar, const int *table, const void *bytes,
                            size_t length, size_t *outLength);
/* An escape character without two hex digits after it stays as it is. */
char *Escape_UndoHex(char escChar, const void *bytes, size_t length, size_t *outLength);
char *Escape_UndoCRLF(const void *bytes, size_t length, size_t *outLength);
/* Single-quoted for a POSIX shell. */
char *Escape_ShellQuote(const void *bytes, size_t length, size_t *outLength);
/* A backslash before each of $ * . [ \ ] ^. */
char *Escape_RegexChars(const void *bytes, size_t length, size_t *outLength);
/* A backslash before each "," and "\"; NULL for NULL. */
char *Escape_CommaAndBackslash(const char *text);
/* Drops each escape character and keeps the character after it. */
char *Escape_StripEscapes(char escChar, const char *text);
/* The first c not escaped by escChar, or NULL. */
const char *Escape_FindUnescaped(char escChar, const char *text, char c);
/* \n, \\ and \ooo (three octal digits) are undone in place. */
void Escape_UndoCEscapesInPlace(char *text);

#ifdef __cplusplus
}
#endif

#endif
