/*
 * The per-user safe temporary directory: a directory in the user's
 * temporary area that only the user (and Administrators) can write, found
 * or made once per process and cached.
 */
#ifndef LIB_FILE_FILETEMP_H
#define LIB_FILE_FILETEMP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new copy, or NULL. */
char *File_GetSafeTmpDir(bool useConf);
/* The base temporary directory (new), or NULL with a warning. */
char *FileGetTmpDir(bool usePreference);

/* The candidate expanded and without one trailing backslash when it is a writable directory. */
char *FileTryDir(const char *candidate);
/* Safe and existing (volumes with ACLs), or made so; merely present elsewhere. */
bool FileAcceptableSafeTmpDir(const char *dir, bool useAcls);

/* What the search needs from outside, replaceable in tests. */
typedef struct FileSafeTmpDirOps {
   bool (*acceptable)(const char *dir, bool useAcls);
   bool (*random)(uint32_t *value);
} FileSafeTmpDirOps;

/*
 * The search of File_GetSafeTmpDir below base for user: the plain name, an
 * acceptable existing numbered one, or a new numbered one (at most 250 tries).
 */
char *FileFindSafeTmpDir(const char *base, const char *user, bool useAcls,
                         const FileSafeTmpDirOps *ops);

#ifdef __cplusplus
}
#endif

#endif
