/*
 * Code-set conversion: byte buffers between encodings named by their IANA
 * names. The Windows engine is in force from the start; CodeSet_Init may
 * switch to the ICU engine when it finds ICU's data file.
 *
 * Every conversion reports failure as FALSE and allocates nothing then. The
 * allocating forms return a new block that the caller frees, ended by zero
 * bytes that the returned size does not count. The buffer forms append and
 * may leave partial output behind on failure.
 */
#ifndef LIB_MISC_CODESET_H
#define LIB_MISC_CODESET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/memory/byteBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a conversion does with an invalid or unmappable character. */
#define CSGTG_NORMAL   0  /* fail the conversion */
#define CSGTG_TRANSLIT 1  /* substitute a replacement character */
#define CSGTG_IGNORE   2  /* skip the character */

/* The name of ICU's data file, the one release the library was made for. */
#define ICU_DATA_FILE "icudt44l.dat"
#define ICU_DATA_ITEM "icudt44l"

/*
 * Start-up call, made before other threads convert text. Looks for ICU's
 * data file in icuDataDir, or beside the module holding this library when
 * that is NULL, and selects the ICU engine when it is usable. Always TRUE.
 */
bool CodeSet_Init(const char *icuDataDir);
void CodeSet_DisableIcu(void);
bool CodeSet_IsIcuEnabled(void);

/* "windows-" and the ANSI code page; static text computed once. */
const char *CodeSet_GetCurrentEncodingName(void);

bool CodeSet_ConvertIntoBuffer(const char *codeIn, const char *bufIn, size_t sizeIn,
                               const char *codeOut, int policy, ByteBuffer *out);
/* The block is ended by 4 zero bytes. */
bool CodeSet_ConvertAlloc(const char *codeIn, const char *bufIn, size_t sizeIn,
                          const char *codeOut, int policy, char **bufOut, size_t *sizeOut);

bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
bool CodeSet_Utf8ToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out);
bool CodeSet_Utf16leToUtf8IntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out);
bool CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                              size_t *sizeOut);
bool CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                              size_t *sizeOut);
bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                              size_t *sizeOut);

bool CodeSet_IsEncodingSupported(const char *name);
/* A size of 2^31 bytes or more ends the program through Panic. */
bool CodeSet_IsBufferValid(const char *buf, size_t size, const char *code);

/* A new text in the current encoding, or NULL; empty when the name is too long. */
char *CodeSet_GetShortPathInCurrent(const wchar_t *widePath);

/*
 * Decodes the UTF-8 sequence at p (before end) into *codePoint. Returns its
 * length in bytes, or 0 when it is invalid, overlong or cut off.
 */
int CodeSet_GetUtf8(const char *p, const char *end, uint32_t *codePoint);

/* Unicode normalisation forms are a Mac matter; both end the program here. */
bool CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut,
                                  size_t *sizeOut);
bool CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut,
                                  size_t *sizeOut);

#ifdef __cplusplus
}
#endif

#endif
