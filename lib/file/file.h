/*
 * The file library over UTF-8 paths: the path-name helpers (filePath.h) and
 * single-file and directory operations
 * with a bounded retry against transient sharing and access errors.
 * The retry primitives answer a C error number (0 for success) and leave the
 * Windows error as the thread's last error. Returned texts are new.
 */
#ifndef LIB_FILE_FILE_H
#define LIB_FILE_FILE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/file/filePath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FileDataType {
   FILE_TYPE_REGULAR = 0,
   FILE_TYPE_DIRECTORY = 1,
} FileDataType;

typedef struct FileData {
   uint64_t fileAccessTime;
   uint64_t fileCreationTime;
   uint64_t fileModificationTime;
   uint64_t fileSize;
   int fileType;
   int fileMode;
   uint32_t fileOwner;
   uint32_t fileGroup;
} FileData;

int FileMapErrorToErrno(const char *functionName, uint32_t windowsError);
uint32_t FileSleeper(uint32_t msecMin, uint32_t msecMax);
uint32_t FileSimpleRandom(void);

int FileDeletionRetry(const char *path, bool handleLink, uint32_t msecMaxWaitTime);
int File_RenameRetry(const char *fromPath, const char *toPath, uint32_t msecMaxWaitTime);
int FileCreateDirectoryRetry(const char *path, int mode, uint32_t msecMaxWaitTime);
int FileRemoveDirectoryRetry(const char *path, uint32_t msecMaxWaitTime);
int FileAttributesRetry(const char *path, uint32_t msecMaxWaitTime, FileData *fileData);
/* The entry count or -1; ids (optional) receives the names, each and the array freed by the caller. */
int FileListDirectoryRetry(const char *path, uint32_t msecMaxWaitTime, char ***ids);

int File_Rename(const char *fromPath, const char *toPath);
int File_Unlink(const char *path);
int File_UnlinkNoFollow(const char *path);
int File_UnlinkIfExists(const char *path);
bool File_CreateDirectory(const char *path);
bool File_EnsureDirectory(const char *path);
bool File_DeleteEmptyDirectory(const char *path);
bool File_Exists(const char *path);
bool File_IsDirectory(const char *path);
bool File_IsFile(const char *path);
bool File_IsEmptyDirectory(const char *path);
bool File_GetFilePermissions(const char *path, int *mode);
int File_ListDirectory(const char *path, char ***ids);
bool File_SupportsMandatoryLock(const char *path);

char *File_FullPath(const char *path);
bool File_IsFullPath(const char *path);
int FileDriveNumber(const char *path);
char *File_Cwd(const char *drive);
char *File_GetVolumePath(const char *path);
void File_GetFreeSpace(const char *path, int64_t *freeToCaller, int64_t *total, int64_t *free);
int64_t File_GetFreeBytes(const char *path);
int64_t File_GetCapacity(const char *path);
char *File_GetVolumeId(const char *path);
bool File_DoesVolumeSupportAcls(const char *path);
bool File_SupportsFileSize(const char *path, uint64_t size);
bool File_SupportsLargeFiles(const char *path);
/* The decision of File_SupportsFileSize from what the volume reports. */
bool FileSupportsSizeOn(const char *fileSystem, uint32_t flags, bool uncMountPoint,
                        uint64_t size);
bool File_IsRemote(const char *path);

bool File_GetTimes(const char *path, int64_t *createTime, int64_t *accessTime,
                   int64_t *writeTime, int64_t *attrChangeTime);
bool File_SetTimes(const char *path, int64_t createTime, int64_t accessTime, int64_t writeTime,
                   int64_t attrChangeTime);
bool File_SetFilePermissions(const char *path, int mode);
bool File_Replace(const char *oldName, const char *newName);
bool File_IsSameFile(const char *path1, const char *path2);
/*
 * TRUE for a directory junction or a symbolic link (of a file or a folder),
 * seen without following it. A reparse point whose kind cannot be read
 * counts as a link: walks that must stay inside their tree keep out of it.
 */
bool File_IsLink(const char *path);
/* Removes a link itself, never what it leads to; a C error number (0 for success). */
int File_RemoveLink(const char *path);
bool FileIsWritableDir(const char *dirName);
bool File_IsCharDevice(const char *path);
int64_t File_GetSizeByFind(const char *path);
int File_UnlinkDelayed(const char *path);
int FileUnlinkDelayedSingle(const char *path);

#ifdef __cplusplus
}
#endif

#endif
