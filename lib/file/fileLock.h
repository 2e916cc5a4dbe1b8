/*
 * The advisory file lock between processes and machines that share a file
 * system: a lock directory "<path>.lck" beside the file, one 512-byte member
 * file per locker, ordered by the bakery algorithm. Shared lockers coexist;
 * an exclusive one waits for everybody ahead of it. Members of dead local
 * processes are cleared; members of other machines are only waited for.
 *
 * Errors are C error numbers in *err. A failed or timed-out lock leaves
 * nothing of this process behind in the lock directory.
 */
#ifndef LIB_FILE_FILELOCK_H
#define LIB_FILE_FILELOCK_H

#include <stdbool.h>
#include <stdint.h>

#include "lib/file/fileIO.h"
#include "lib/misc/msgList.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILELOCK_WAIT_FOREVER 0xFFFFFFFFu

/*
 * A token while the lock is held, else NULL with *err 0 for a time-out
 * (last error ERROR_LOCK_VIOLATION) or a C error number. msecMaxWaitTime 0
 * tries once. msgs (optional) receives a message on failure.
 */
FileLockToken *FileLock_Lock(const char *filePath, bool readOnly, uint32_t msecMaxWaitTime,
                             int *err, MsgList **msgs);
/* Releases and frees the token in every case; TRUE when the member file went. */
bool FileLock_Unlock(FileLockToken *token, int *err, MsgList **msgs);
/* TRUE when some locker holds or is taking the lock; *err 0 unless the answer is unknown. */
bool FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs);
/* A new copy of the locked path. */
char *FileLock_TokenPathName(const FileLockToken *token);

/*
 * Tests only: replaces the directory creation the lock uses (NULL puts the
 * library's own back), to stand in for volumes that refuse new directories.
 */
typedef int (*FileLockCreateDirectoryFn)(const char *path, int mode, uint32_t msecMaxWaitTime);
void FileLockSetCreateDirectory(FileLockCreateDirectoryFn createDirectory);

/* Tests and diagnostics: the member file a portable token holds, or NULL. */
const char *FileLockTokenMemberPath(const FileLockToken *token);

#ifdef __cplusplus
}
#endif

#endif
