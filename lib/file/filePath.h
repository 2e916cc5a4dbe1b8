/*
 * Pure string operations on Windows path names (UTF-8). They touch no file.
 * Both "/" and "\" separate directories; joins insert "\". Every returned
 * text is new and freed by the caller with free().
 */
#ifndef LIB_FILE_FILEPATH_H
#define LIB_FILE_FILEPATH_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Code-point index of the first / last separator at or after start, or -1. */
int64_t File_FirstSeparatorIndex(const char *path, int64_t start);
int64_t File_LastSeparatorIndex(const char *path, int64_t start);

/* Any out pointer may be NULL. */
void File_SplitPath(const char *path, char **volume, char **directory, char **base);
char *File_JoinPath(const char *directory, const char *name);
void File_SplitDirAndBase(const char *path, char **dirPath, char **base);
char *File_TrimTrailingSeparators(const char *path);
/* NULL when no prefix matches. */
char *File_MapPathPrefix(const char *path, const char *const *oldPrefixes,
                         const char *const *newPrefixes, size_t count);
char *File_PrependToPath(const char *searchPath, const char *element);
/* numExtensions further const char * arguments follow. */
char *File_ReplaceExtension(const char *path, const char *newExtension,
                            uint32_t numExtensions, ...);
char *File_RemoveExtension(const char *path);

#ifdef __cplusplus
}
#endif

#endif
