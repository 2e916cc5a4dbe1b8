/*
 * Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
 * Decoding skips blanks and line ends between characters and stops at NUL or
 * the first "=".
 */
#ifndef LIB_MISC_BASE64_H
#define LIB_MISC_BASE64_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes the text and a NUL into out, which needs Base64_EncodedLength bytes;
 * false (and 0 in *outLength) when it is smaller. outLength may be NULL.
 */
bool Base64_Encode(const uint8_t *bytes, size_t length, char *out, size_t outSize,
                   size_t *outLength);
/*
 * False on a character outside the alphabet or when the bytes do not fit in
 * outSize; *outLength then tells how far it got.
 */
bool Base64_Decode(const char *text, size_t textLength, uint8_t *out, size_t outSize,
                   size_t *outLength);
bool Base64_DecodeText(const char *text, uint8_t *out, size_t outSize, size_t *outLength);
/* Whether every character is a letter, a digit, "+", "/" or "=". */
bool Base64_IsValid(const char *text, size_t length);
/* Room for the text of length bytes, its NUL included. */
size_t Base64_EncodedLength(const uint8_t *bytes, size_t length);
size_t Base64_DecodedLength(const char *text, size_t length);
/* A new NUL-terminated text the caller frees; NULL and false when memory runs out. */
bool Base64_EncodeAlloc(const uint8_t *bytes, size_t length, char **text);
/* A new block the caller frees; NULL and 0 on any failure. */
bool Base64_DecodeAlloc(const char *text, uint8_t **bytes, size_t *length);

#ifdef __cplusplus
}
#endif

#endif
