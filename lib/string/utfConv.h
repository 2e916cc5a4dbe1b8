/*
 * Conversion between UTF-8, UTF-16 (machine order) and UTF-32 buffers with
 * explicit cursors. Each converter takes the address of the source cursor,
 * the source end, the address of the target cursor and the target end (ends
 * exclusive), converts whole characters only, and leaves both cursors just
 * past what it consumed and produced. They never allocate and are reentrant.
 */
#ifndef LIB_STRING_UTFCONV_H
#define LIB_STRING_UTFCONV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UTFCONV_STRICT 0
#define UTFCONV_LENIENT 1

typedef enum UtfConvResult {
   UTFCONV_OK = 0,               /* all of the source was converted */
   UTFCONV_SOURCE_EXHAUSTED = 1, /* the source ends inside a character */
   UTFCONV_TARGET_EXHAUSTED = 2, /* the next character does not fit */
   UTFCONV_SOURCE_ILLEGAL = 3,   /* ill-formed or out-of-range character */
} UtfConvResult;

UtfConvResult UtfConv_Utf32ToUtf16(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                   uint16_t **targetStart, uint16_t *targetEnd, int mode);
UtfConvResult UtfConv_Utf16ToUtf32(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                   uint32_t **targetStart, uint32_t *targetEnd, int mode);
UtfConvResult UtfConv_Utf16ToUtf8(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                  uint8_t **targetStart, uint8_t *targetEnd, int mode);
UtfConvResult UtfConv_Utf8ToUtf16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                  uint16_t **targetStart, uint16_t *targetEnd, int mode);
UtfConvResult UtfConv_Utf32ToUtf8(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                  uint8_t **targetStart, uint8_t *targetEnd, int mode);
UtfConvResult UtfConv_Utf8ToUtf32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                  uint32_t **targetStart, uint32_t *targetEnd, int mode);

/* Whether the 1 to 4 bytes form one well-formed UTF-8 sequence. */
bool UtfConv_IsLegalUtf8(const uint8_t *bytes, int length);
/* False when the sequence the lead byte announces runs past end. */
bool UtfConv_IsLegalUtf8Sequence(const uint8_t *bytes, const uint8_t *end);

#ifdef __cplusplus
}
#endif

#endif
