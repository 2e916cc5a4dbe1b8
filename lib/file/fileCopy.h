/*
 * Composite operations of the file library over descriptors: copying a
 * file by descriptor or by name (optionally asking before it overwrites),
 * moving a file, copying and moving directory trees, sizes through the
 * descriptor layer and temporary files in the safe temporary directory.
 *
 * Failures are reported by the result; a text for the user goes to the
 * host's HostHook_MsgAppend, and the Windows last error is that of the step
 * that failed (posting the text does not change it). Any thread.
 */
#ifndef LIB_FILE_FILECOPY_H
#define LIB_FILE_FILECOPY_H

#include <stdbool.h>
#include <stdint.h>

#include "lib/file/fileIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of the overwrite question, and the preset that asks it. */
#define FILE_PROMPT_ASK (-1)
#define FILE_PROMPT_RETRY 0
#define FILE_PROMPT_OVERWRITE 1
#define FILE_PROMPT_CANCEL 2
/* Opens of File_CreatePrompt at most: a preset or automatic "Retry" cannot spin forever. */
#define FILE_PROMPT_MAX_ATTEMPTS 10

/* Copies from the current positions to the end of srcFD; both stay open. */
bool File_CopyFromFdToFd(FileIODescriptor *srcFD, FileIODescriptor *dstFD);
/*
 * Creates dstName (replacing it only when overwrite); a failed copy deletes
 * it again. A dstName that is the source file itself, in any spelling, is
 * refused (ERROR_INVALID_PARAMETER) and left as it is.
 */
bool File_CopyFromFdToName(FileIODescriptor *srcFD, const char *dstName, bool overwrite);
/*
 * Creates path new for access plus write. While it exists, the answer is
 * presetAnswer or, for FILE_PROMPT_ASK, the host's: Cancel gives
 * FILEIO_CANCELLED, Overwrite truncates it, Retry tries again. After
 * FILE_PROMPT_MAX_ATTEMPTS opens the result is FILEIO_EXISTS. fd is valid only
 * on FILEIO_SUCCESS.
 */
FileIOResult File_CreatePrompt(FileIODescriptor *fd, const char *path, uint32_t access,
                               int presetAnswer);
bool File_CopyFromFdToNamePrompt(FileIODescriptor *srcFD, const char *dstName, int presetAnswer);
bool File_Copy(const char *srcName, const char *dstName, bool overwrite);
bool File_CopyWithPrompt(const char *srcName, const char *dstName, int presetAnswer);
/*
 * Renames, or copies and deletes the old file when the rename fails (another
 * volume). The copy is made under a temporary name beside newFile and takes
 * newFile's name last, once the old file is sure to go; a failure leaves the
 * old file where it was and an existing newFile as it was, and never copies
 * a file onto itself. asRename (optional) tells whether the rename did it.
 * Success sets the last error to 0.
 */
bool File_Move(const char *oldFile, const char *newFile, bool *asRename);

/*
 * Without followSymlinks, junctions and links inside the tree are copied as
 * links (and the copy fails where none can be made); nothing outside the
 * tree is read.
 */
bool File_CopyTree(const char *srcName, const char *dstName, bool overwriteExisting,
                   bool followSymlinks);
/*
 * Renames the tree, or copies it into dstName (made when missing, and removed
 * again when the copy fails) and deletes the source. Links inside the tree
 * move as links; what they lead to is neither copied nor deleted.
 */
bool File_MoveTree(const char *srcName, const char *dstName, bool overwriteExisting);

/* Sizes through the descriptor layer, or -1. */
int64_t File_GetSize(const char *path);
int64_t File_GetSizeByPath(const char *path);

/*
 * A new temporary file: a tag that is a full path gives the folder and the
 * name's prefix, any other tag (or "dariri") is the prefix of a name in the
 * safe temporary directory. The C descriptor or -1; presult receives the path.
 */
int File_MakeTemp(const char *tag, char **presult);

#ifdef __cplusplus
}
#endif

#endif
