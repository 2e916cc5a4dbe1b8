/* Small path, string and number utilities of the runtime library. */
#ifndef LIB_MISC_UTIL_MISC_H
#define LIB_MISC_UTIL_MISC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Expands $NAME (environment), $PID and $USER; a new text or NULL. */
char *Util_ExpandString(const char *fileName);
char *Util_GetCanonicalPath(const char *path);
char *Util_GetLowerCanonicalPath(const char *path);
char *Util_GetAnsiCanonicalPath(const char *path);
char *Util_GetAnsiCanonicalPath2(const char *path);
bool Util_IsAbsolutePath(const char *path);
bool Util_EqualIgnoreCase(const char *a, const char *b);
bool Util_IsAlnum(char c);
uint32_t Util_GetPrime(uint32_t n);
uint32_t Util_GetCurrentThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
