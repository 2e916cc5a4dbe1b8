/*
 * The C runtime's path-taking calls on UTF-8 strings, and small utilities
 * (string expansion, primes, path questions). Each wrapper converts its
 * strings to UTF-16 and calls the wide form; a converted path of 260 or more
 * units that does not begin with "\\?\" is refused without a call (errno
 * ENAMETOOLONG, last error ERROR_FILENAME_EXCED_RANGE). Results and errno are
 * the C runtime's. New strings belong to the caller, who frees them.
 */
#ifndef LIB_MISC_POSIX_H
#define LIB_MISC_POSIX_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

int Posix_Open(const char *path, int flags, ...);
int Posix_Creat(const char *path, int mode);
FILE *Posix_Fopen(const char *path, const char *mode);
FILE *Posix_Popen(const char *command, const char *mode);
FILE *Posix_Freopen(const char *path, const char *mode, FILE *stream);
int Posix_Chdir(const char *path);
int Posix_Mkdir(const char *path, int mode);
int Posix_Stat(const char *path, struct _stat64i32 *statbuf);
int Posix_Lstat(const char *path, struct _stat64i32 *statbuf);
int Posix_Rename(const char *fromPath, const char *toPath);
int Posix_Unlink(const char *path);
int Posix_Rmdir(const char *path);
int Posix_Chmod(const char *path, int mode);
int Posix_Access(const char *path, int mode);
int Posix_EuidAccess(const char *path, int mode);
intptr_t Posix_Execl(const char *path, const char *firstArgument, ...);
intptr_t Posix_Execv(const char *path, char *const *argv);
intptr_t Posix_Execvp(const char *file, char *const *argv);
/* Stays valid until the variable has changed twice more; not to be freed. */
const char *Posix_Getenv(const char *name);
char *Posix_Mktemp(const char *pathTemplate);
void Posix_Perror(const char *text);
/* The number of UTF-16 units written. */
int Posix_WriteConsole(FILE *stream, const char *text);
int Posix_Printf(const char *fmt, ...);
int Posix_Fprintf(FILE *stream, const char *fmt, ...);
int Posix_Usleep(uint32_t microseconds);
void Posix_Sleep(uint32_t seconds);

char *Util_ExpandString(const char *fileName);
/* NULL for a missing or empty path; UNC and network-drive paths come back as given. */
char *Util_GetCanonicalPath(const char *path);
char *Util_GetLowerCanonicalPath(const char *path);
/* In the ANSI code page. */
char *Util_GetAnsiCanonicalPath(const char *path);
char *Util_GetAnsiCanonicalPath2(const char *path);
bool Util_IsAbsolutePath(const char *path);
bool Util_EqualIgnoreCase(const char *a, const char *b);
bool Util_IsAlnum(int c);
uint32_t Util_GetPrime(uint32_t n);
uint32_t Util_GetCurrentThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
