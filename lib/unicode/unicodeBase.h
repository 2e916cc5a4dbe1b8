/*
 * The runtime library's strings: NUL-terminated UTF-8 text on the heap,
 * freed by whoever receives a new one (Unicode_Free). Conversions to and from
 * buffers in any TextEncoding, and operations that count in code points.
 *
 * The string-making conversions never return an error: invalid input ends
 * the program through Panic. The encoding operations report failure as NULL
 * or FALSE. Range operations end the program through Panic on invalid UTF-8.
 */
#ifndef LIB_UNICODE_UNICODEBASE_H
#define LIB_UNICODE_UNICODEBASE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include "lib/unicode/unicodeTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A count of code points; negative lengths mean "up to the end". */
typedef ssize_t UnicodeIndex;

/* Conversions from buffers; NULL for a NULL buffer. Length -1: NUL-terminated. */
char *Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                              TextEncoding encoding);
char *Unicode_Alloc(const void *buffer, TextEncoding encoding);
char *Unicode_AllocFromUtf16(const wchar_t *utf16);
/* NULL when the buffer is not valid in the encoding. */
char *Unicode_DecodeAlloc(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding,
                          bool strict);

/*
 * Conversions to buffers: a new block in the encoding, ended by that
 * encoding's NUL, or NULL when the text cannot be represented in it.
 */
void *Unicode_EncodeAllocSized(const char *str, TextEncoding encoding,
                               ssize_t lengthInBytes, size_t *sizeOut);
void *Unicode_EncodeAlloc(const char *str, TextEncoding encoding);
void *Unicode_EncodeAllocWithLength(const char *str, TextEncoding encoding,
                                    ssize_t lengthInBytes);
wchar_t *Unicode_EncodeUtf16Alloc(const char *str);

/* Length -1: up to and including the NULL entry, which stays NULL. */
char **Unicode_AllocList(char **srcList, ssize_t length, TextEncoding encoding);
/* NULL, with everything freed, when any entry cannot be converted. */
void **Unicode_EncodeList(char *const *srcList, ssize_t length, TextEncoding encoding);
void Unicode_FreeList(void *list, ssize_t length);

/*
 * Copies str into dest (size bytes) in the encoding, NUL-terminated and cut
 * on a character boundary. TRUE when the whole text fit. *written (optional)
 * is the bytes copied, without the NUL. A size too small for the NUL itself
 * writes nothing.
 */
bool Unicode_CopyBytes(void *dest, const char *str, size_t size, size_t *written,
                       TextEncoding encoding);

bool Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding);
bool Unicode_CanEncode(const char *str, TextEncoding encoding);
bool Unicode_CheckAsciiBuffer(const void *buffer, ssize_t lengthInBytes,
                              TextEncoding encoding);
ssize_t Unicode_EncodedLength(const void *buffer, TextEncoding encoding);
char *Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes, TextEncoding encoding);
char *Unicode_DecodeEscapes(const char *ascii, bool decode);
size_t Unicode_BytesRequired(const char *str, TextEncoding encoding);
bool Unicode_Utf8ToUtf32(const char *utf8, uint32_t **utf32);
bool Unicode_Utf32ToUtf8(const uint32_t *utf32, char **utf8);
size_t Unicode_Utf16SafeCut(const void *utf16, size_t lengthInBytes);
size_t Unicode_Utf16UnitCount(const uint16_t *utf16);
uint16_t *Unicode_Utf16Duplicate(const uint16_t *utf16);

/* Strings. */
char *Unicode_Duplicate(const char *str);
const char *Unicode_AsUtf8(const char *str);
size_t Unicode_LengthInBytes(const char *str);
/* -1 when the text is not valid UTF-8. */
UnicodeIndex Unicode_CountCodePoints(const char *str);
/* Starts and lengths beyond the string are clamped to its end. */
char *Unicode_Substr(const char *str, UnicodeIndex start, UnicodeIndex length);
/* -1 when not found, or when a start lies outside its string. */
UnicodeIndex Unicode_FindSubstrInRange(const char *str, UnicodeIndex start,
                                       UnicodeIndex length, const char *strToFind,
                                       UnicodeIndex findStart, UnicodeIndex findLength);
UnicodeIndex Unicode_FindLastSubstrInRange(const char *str, UnicodeIndex start,
                                           UnicodeIndex length, const char *strToFind,
                                           UnicodeIndex findStart, UnicodeIndex findLength);
int Unicode_CompareRange(const char *str1, UnicodeIndex start1, UnicodeIndex length1,
                         const char *str2, UnicodeIndex start2, UnicodeIndex length2,
                         bool ignoreCase);
/* Further strings up to a NULL; NULL when the first is NULL. */
char *Unicode_Concat(const char *first, ...);
char *Unicode_ReplaceRange(const char *dest, UnicodeIndex destStart, UnicodeIndex destLength,
                           const char *src, UnicodeIndex srcStart, UnicodeIndex srcLength);
char *Unicode_Format(const char *fmt, ...);
char *Unicode_ToLower(const char *str);
char *Unicode_Trim(const char *str);
char *Unicode_TrimLeft(const char *str);
char *Unicode_TrimRight(const char *str);
char *Unicode_TrimSides(const char *str, int sides);
bool Unicode_IsSpace(uint16_t unit);
uint16_t Unicode_FoldCaseUnit(uint16_t unit);
void Unicode_Free(void *str);


static inline bool
Unicode_IsEmpty(const char *str)
{
   return str[0] == '\0';
}

static inline char *
Unicode_Append(const char *str, const char *suffix)
{
   return Unicode_ReplaceRange(str, -1, 0, suffix, 0, -1);
}

static inline char *
Unicode_Replace(const char *dest, UnicodeIndex start, UnicodeIndex length, const char *src)
{
   return Unicode_ReplaceRange(dest, start, length, src, 0, -1);
}

static inline int
Unicode_Compare(const char *str1, const char *str2)
{
   return Unicode_CompareRange(str1, 0, -1, str2, 0, -1, false);
}

static inline bool
Unicode_HasPrefix(const char *str, const char *prefix, bool ignoreCase)
{
   UnicodeIndex strLength = Unicode_CountCodePoints(str);
   UnicodeIndex prefixLength = Unicode_CountCodePoints(prefix);

   if (prefixLength > strLength) {
      return false;
   }
   return Unicode_CompareRange(str, 0, prefixLength, prefix, 0, prefixLength,
                               ignoreCase) == 0;
}

static inline bool
Unicode_StartsWith(const char *str, const char *prefix)
{
   return Unicode_HasPrefix(str, prefix, false);
}

static inline bool
Unicode_HasSuffix(const char *str, const char *suffix, bool ignoreCase)
{
   UnicodeIndex strLength = Unicode_CountCodePoints(str);
   UnicodeIndex suffixLength = Unicode_CountCodePoints(suffix);

   if (suffixLength > strLength) {
      return false;
   }
   return Unicode_CompareRange(str, strLength - suffixLength, suffixLength, suffix, 0,
                               suffixLength, ignoreCase) == 0;
}

static inline bool
Unicode_EndsWith(const char *str, const char *suffix)
{
   return Unicode_HasSuffix(str, suffix, false);
}

static inline UnicodeIndex
Unicode_FindLast(const char *str, const char *strToFind)
{
   return Unicode_FindLastSubstrInRange(str, 0, -1, strToFind, 0, -1);
}

static inline char *
Unicode_Truncate(const char *str, UnicodeIndex length)
{
   return Unicode_Substr(str, 0, length);
}

static inline char *
Unicode_AllocUtf8(const char *utf8)
{
   return Unicode_AllocWithLength(utf8, -1, STRING_ENCODING_UTF8);
}

static inline char *
Unicode_AllocUtf16(const wchar_t *utf16)
{
   return Unicode_AllocWithLength(utf16, -1, STRING_ENCODING_UTF16_LE);
}

#ifdef __cplusplus
}
#endif

#endif
