/*
 * The C library's path-taking calls on UTF-8 strings. A path of 260 UTF-16
 * units or more without the "\\?\" prefix is refused without a call (errno
 * ENAMETOOLONG, last error ERROR_FILENAME_EXCED_RANGE).
 */
#ifndef LIB_MISC_POSIXINT_H
#define LIB_MISC_POSIXINT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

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
/* Stays valid until the variable has changed twice more; never freed by the caller. */
const char *Posix_Getenv(const char *name);
char *Posix_Mktemp(const char *pathTemplate);
void Posix_Perror(const char *text);
int Posix_WriteConsole(FILE *stream, const char *text);
int Posix_Printf(const char *format, ...);
int Posix_Fprintf(FILE *stream, const char *format, ...);
int Posix_Usleep(uint32_t microseconds);
void Posix_Sleep(uint32_t seconds);

#ifdef __cplusplus
}
#endif

#endif
