/*
 * English texts of Windows error codes, made once per code and process. The
 * returned pointers stay valid until the process ends and are never freed by
 * the caller; any thread may call.
 */
#ifndef LIB_MISC_ERRORTEXT_H
#define LIB_MISC_ERRORTEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Never fails; leaves the thread's last-error value as it found it. */
const char *ErrorText_FromCode(uint32_t code);
const char *ErrorText_LastError(void);
/* The code whose text is exactly this pointer, or -1. */
int64_t ErrorText_ToCode(const char *text);
/* Fills buffer (size bytes) with the text and returns buffer. */
char *ErrorText_Format(uint32_t code, char *buffer, size_t size);
/* Byte length of the first of "\n", "\r", "." and U+3002 that text ends with, or 0. */
size_t ErrorText_SuffixLength(const char *text);
/* A new copy without those suffixes. */
char *ErrorText_StripCopy(const char *text);

#ifdef __cplusplus
}
#endif

#endif
