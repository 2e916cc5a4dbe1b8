/*
 * The Windows engine of the code-set layer, built on the system's code-page
 * functions and the library's own UTF-8 and UTF-16 coders. Used by
 * lib/misc/codeset.c; the contracts are those of lib/misc/codeset.h.
 */
#ifndef LIB_MISC_CODESETOLD_H
#define LIB_MISC_CODESETOLD_H

#include <stdbool.h>
#include <stddef.h>

#include "lib/memory/byteBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

bool CodeSetOld_Init(void);
bool CodeSetOld_ConvertIntoBuffer(const char *codeIn, const char *bufIn, size_t sizeIn,
                                  const char *codeOut, int policy, ByteBuffer *out);
/* The block is ended by 2 zero bytes. */
bool CodeSetOld_ConvertAlloc(const char *codeIn, const char *bufIn, size_t sizeIn,
                             const char *codeOut, int policy, char **bufOut,
                             size_t *sizeOut);

bool CodeSetOld_Utf8ToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out);
bool CodeSetOld_Utf16leToUtf8IntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out);
bool CodeSetOld_CurrentToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn,
                                           ByteBuffer *out);
bool CodeSetOld_Utf16leToCurrentIntoBuffer(const char *bufIn, size_t sizeIn,
                                           ByteBuffer *out);
/* Any code page; leaves out the flags that UTF-8 and UTF-7 do not allow. */
bool CodeSetOld_Utf16leToCodePageIntoBuffer(unsigned int codePage, const char *bufIn,
                                            size_t sizeIn, ByteBuffer *out);

bool CodeSetOld_IsEncodingSupported(const char *name);
bool CodeSetOld_IsBufferValid(const char *buf, size_t size, const char *code);

#ifdef __cplusplus
}
#endif

#endif
