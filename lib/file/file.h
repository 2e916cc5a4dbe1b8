/*
 * The file library: path-name helpers. All paths are UTF-8; positions are
 * counted in code points. Results are new strings the caller frees with
 * free. Pure string work: no file is touched. Any thread may call.
 */
#ifndef LIB_FILE_FILE_H
#define LIB_FILE_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the first "/" or "\" at or after start, -1 when none. */
int64_t File_FirstSeparatorIndex(const char *path, int64_t start);
/* Index of the last "/" or "\" at or after start, -1 when none. */
int64_t File_LastSeparatorIndex(const char *path, int64_t start);
/* Every out pointer may be NULL. */
void File_SplitPath(const char *path, char **volume, char **directory, char **base);
char *File_JoinPath(const char *directory, const char *name);
void File_SplitDirAndBase(const char *path, char **dirPath, char **base);
char *File_TrimTrailingSeparators(const char *path);
/* NULL when no old prefix matches. */
char *File_MapPathPrefix(const char *path, const char **oldPrefixes, const char **newPrefixes,
                         size_t count);
char *File_PrependToPath(const char *searchPath, const char *element);
/* The further arguments are numExtensions extensions (const char *), dots included. */
char *File_ReplaceExtension(const char *path, const char *newExtension, uint32_t numExtensions,
                            ...);
/* The text before the last "." of the last component; a copy when it has none. */
char *File_RemoveExtension(const char *path);

#ifdef __cplusplus
}
#endif

#endif
