/*
 * Size-checked string helpers: formatting into a caller's buffer or a new
 * heap string with the library's own printf engines, checked copy and
 * append, a bounded length and a bounded search, and UTF-16 twins.
 *
 * Each function reacts to a result that does not fit in exactly one way:
 * bounded ones cut the output and return -1, checked ones end the program
 * through the host's Panic hook, allocating ones return NULL (plain forms)
 * or end the program through Panic (safe forms). Sizes include the room for
 * the terminating NUL; returned lengths exclude it. New strings belong to
 * the caller, who frees them with free. Out-lengths may be NULL and are only
 * written on success. All functions may be called from any thread.
 */
#ifndef LIB_STRING_STR_H
#define LIB_STRING_STR_H

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns the length, or -1 when the output did not fit or the engine
 * failed; the buffer then holds a NUL-terminated text of whole UTF-8
 * characters cut to size - 1 bytes (size 0: nothing is stored).
 */
int Str_BoundedFormatV(char *buf, size_t size, const char *fmt, va_list args);
int Str_BoundedFormat(char *buf, size_t size, const char *fmt, ...);
int Str_CheckedFormat(char *buf, size_t size, const char *fmt, ...);
/* As Str_CheckedFormat with "." as decimal point and no grouping. */
int Str_CheckedFormatC(char *buf, size_t size, const char *fmt, ...);
char *Str_CheckedCopy(char *dst, const char *src, size_t size);
char *Str_CheckedCopyAlt(char *dst, const char *src, size_t size);
char *Str_CheckedAppend(char *dst, const char *src, size_t size);
char *Str_CheckedAppendAlt(char *dst, const char *src, size_t size);
/* Appends at most n bytes of src (as strncat); SIZE_MAX means no limit. */
char *Str_CheckedAppendN(char *dst, size_t size, const char *src, size_t n);
/* Index of the first NUL among the first n bytes, else n. */
size_t Str_BoundedLength(const char *s, size_t n);
/* The first needle lying wholly within the first n bytes (or up to the NUL). */
char *Str_BoundedFind(const char *haystack, const char *needle, size_t n);
char *Str_AllocFormatV(size_t *length, const char *fmt, va_list args);
char *Str_AllocFormat(size_t *length, const char *fmt, ...);
char *Str_SafeAllocFormatV(size_t *length, const char *fmt, va_list args);
char *Str_SafeAllocFormat(size_t *length, const char *fmt, ...);
/* The length of the longest prefix of the count bytes that ends on a whole character. */
size_t Str_Utf8Boundary(const char *bytes, size_t count);

/* UTF-16 twins; sizes and lengths count 16-bit units. A surrogate pair may be cut. */
int Str_WideBoundedFormatV(wchar_t *buf, size_t size, const wchar_t *fmt, va_list args);
int Str_WideBoundedFormat(wchar_t *buf, size_t size, const wchar_t *fmt, ...);
int Str_WideCheckedFormat(wchar_t *buf, size_t size, const wchar_t *fmt, ...);
wchar_t *Str_WideCheckedCopy(wchar_t *dst, const wchar_t *src, size_t size);
wchar_t *Str_WideCheckedAppend(wchar_t *dst, const wchar_t *src, size_t size);
wchar_t *Str_WideCheckedAppendN(wchar_t *dst, size_t size, const wchar_t *src, size_t n);
wchar_t *Str_WideAllocFormatV(size_t *length, const wchar_t *fmt, va_list args);
wchar_t *Str_WideAllocFormat(size_t *length, const wchar_t *fmt, ...);
wchar_t *Str_WideSafeAllocFormatV(size_t *length, const wchar_t *fmt, va_list args);
wchar_t *Str_WideSafeAllocFormat(size_t *length, const wchar_t *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
