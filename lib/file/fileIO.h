/*
 * File descriptors over Windows handles: a record of the handle, the UTF-8
 * name it was opened under, its access flags and an optional advisory lock,
 * with open (retrying sharing violations), transfers, seek, truncate, sync,
 * close and atomic replacement. A descriptor belongs to one thread at a time
 * and is owned by the caller; a closed or failed descriptor is left all zero.
 *
 * Transfers never report a short count as success: they repeat until the
 * request is done and otherwise answer FILEIO_EOF or FILEIO_ERROR with the
 * bytes moved so far.
 */
#ifndef LIB_FILE_FILEIO_H
#define LIB_FILE_FILEIO_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileLockToken FileLockToken;

typedef struct FileIODescriptor {
   HANDLE win32;
   uint32_t flags;
   char *fileName;
   FileLockToken *lockToken;
} FileIODescriptor;

#define FILEIO_ACCESS_READ 0x1
#define FILEIO_ACCESS_WRITE 0x2
#define FILEIO_SYNC_WRITES 0x4
#define FILEIO_DELETE_ON_CLOSE 0x8
#define FILEIO_UNBUFFERED 0x10
#define FILEIO_LOCK_BEST 0x20
#define FILEIO_ASYNC 0x40
#define FILEIO_EXCLUSIVE_READ 0x200
#define FILEIO_EXCLUSIVE_WRITE 0x400
#define FILEIO_SEQUENTIAL 0x800
#define FILEIO_LOCK_MANDATORY_REQUEST 0x2000
#define FILEIO_APPEND_ONLY 0x20000
#define FILEIO_SHARE_DELETE 0x80000
#define FILEIO_LOCK_ADVISORY 0x100000
#define FILEIO_LOCK_MANDATORY 0x200000

typedef enum FileIOOpenAction {
   FILEIO_OPEN_EXISTING = 0,
   FILEIO_OPEN_TRUNCATE = 1,
   FILEIO_OPEN_OR_CREATE = 2,
   FILEIO_CREATE_NEW = 3,
   FILEIO_CREATE_OR_TRUNCATE = 4,
} FileIOOpenAction;

typedef enum FileIOSeekOrigin {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT = 1,
   FILEIO_SEEK_END = 2,
} FileIOSeekOrigin;

typedef enum FileIOResult {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCELLED,
   FILEIO_ERROR,
   FILEIO_EXISTS,
   FILEIO_LOCK_FAILED,
   FILEIO_EOF,
   FILEIO_NOT_FOUND,
   FILEIO_NO_PERMISSION,
   FILEIO_NAME_TOO_LONG,
   FILEIO_FILE_TOO_BIG,
   FILEIO_NO_SPACE,
   FILEIO_QUOTA_EXCEEDED,
   FILEIO_ERROR_LAST,  /* ends the list; no result */
} FileIOResult;

typedef struct FileIOVector {
   void *base;
   size_t length;
} FileIOVector;

/*
 * Opens pathName into fd. mode is ignored here. Sharing violations and
 * access denials are retried for up to msecMaxWaitTime ms (0: one attempt).
 * On failure fd is left invalid and the Windows error is the last error.
 */
FileIOResult FileIOCreateRetry(FileIODescriptor *fd, const char *pathName, uint32_t access,
                               FileIOOpenAction action, int mode, uint32_t msecMaxWaitTime);
/* Retries for 2 s when exclusive or locked access is asked for, else once. */
FileIOResult FileIO_Open(FileIODescriptor *fd, const char *pathName, uint32_t access,
                         FileIOOpenAction action);
FileIODescriptor FileIO_FromHandle(HANDLE handle, DWORD desiredAccess, DWORD flagsAndAttributes);

void FileIO_Invalidate(FileIODescriptor *fd);
bool FileIO_IsValid(const FileIODescriptor *fd);
uint32_t FileIO_GetFlags(const FileIODescriptor *fd);
/* The descriptor's own name, not a copy. */
const char *FileIO_GetFileName(const FileIODescriptor *fd);

/* actual (optional) receives the bytes moved, also on failure. */
FileIOResult FileIO_Read(FileIODescriptor *fd, void *buf, uint64_t requested, uint64_t *actual);
FileIOResult FileIO_Write(FileIODescriptor *fd, const void *buf, uint64_t requested,
                          uint64_t *actual);
FileIOResult FileIO_Readv(FileIODescriptor *fd, const FileIOVector *entries, int count,
                          uint64_t totalSize, uint64_t *actual);
FileIOResult FileIO_Writev(FileIODescriptor *fd, const FileIOVector *entries, int count,
                           uint64_t totalSize, uint64_t *actual);
/*
 * Transfers at a file offset. Windows moves the file position of a handle
 * not opened for overlapped I/O as well, so do not rely on it. A read that
 * meets the end of the file answers FILEIO_EOF. The Actual forms also give
 * the bytes moved.
 */
FileIOResult FileIO_Preadv(FileIODescriptor *fd, const FileIOVector *entries, int count,
                           uint64_t offset, uint64_t totalSize);
FileIOResult FileIO_Pwritev(FileIODescriptor *fd, const FileIOVector *entries, int count,
                            uint64_t offset, uint64_t totalSize);
FileIOResult FileIO_PreadvActual(FileIODescriptor *fd, const FileIOVector *entries, int count,
                                 uint64_t offset, uint64_t totalSize, uint64_t *actual);
FileIOResult FileIO_PwritevActual(FileIODescriptor *fd, const FileIOVector *entries, int count,
                                  uint64_t offset, uint64_t totalSize, uint64_t *actual);
FileIOResult FileIO_Pread(FileIODescriptor *fd, void *buf, uint64_t len, uint64_t offset);
FileIOResult FileIO_Pwrite(FileIODescriptor *fd, const void *buf, uint64_t len, uint64_t offset);

/* The new position, or -1. */
int64_t FileIO_Seek(FileIODescriptor *fd, int64_t distance, FileIOSeekOrigin origin);
/* Keeps the file position. */
bool FileIO_Truncate(FileIODescriptor *fd, uint64_t newSize);
int FileIO_Sync(FileIODescriptor *fd);
/* FALSE on success; the descriptor is invalid afterwards in every case. */
bool FileIO_Close(FileIODescriptor *fd);
bool FileIO_CloseAndUnlink(FileIODescriptor *fd);

FileIOResult FileIO_GetSizes(FileIODescriptor *fd, int64_t *size, int64_t *allocatedSize);
int64_t FileIO_GetSize(FileIODescriptor *fd);
FileIOResult FileIO_GetSizesByPath(const char *pathName, int64_t *size, int64_t *allocatedSize);
int64_t FileIO_GetSizeByPath(const char *pathName);

#define FILEIO_ACCESS_EXEC 4
#define FILEIO_ACCESS_WRITE_CHECK 2
#define FILEIO_ACCESS_EXISTS 8
FileIOResult FileIO_Access(const char *pathName, int accessMode);
/* Seconds since 1970-01-01 UTC, or -1. */
int64_t FileIO_GetModTime(FileIODescriptor *fd);
bool FileIO_SupportsFileSize(FileIODescriptor *fd, uint64_t size);
bool FileIO_GetVolumeSectorSize(const char *pathName, uint32_t *sectorSize);
/* Always FALSE: Windows volumes are not asked. */
bool FileIO_SupportsPrealloc(const char *pathName, bool fsCheck);
/* A stream on a duplicate of the handle (closed with fclose), or NULL. */
FILE *FileIO_DescriptorToStream(FileIODescriptor *fd, bool textMode);

const char *FileIO_MsgError(FileIOResult result);
/* The same text without its message id; owned by the library. */
const char *FileIO_MsgErrorText(FileIOResult result);

FileIOResult FileIO_Lock(FileIODescriptor *fd, uint32_t access);
FileIOResult FileIO_Unlock(FileIODescriptor *fd);

/* Inside the library: the lock bits with the platform's answer to "best" and "mandatory". */
uint32_t FileIOResolveLockBits(uint32_t access);

FileIOResult FileIO_AtomicTempFile(FileIODescriptor *fileFD, FileIODescriptor *tempFD);
bool FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD);

#ifdef __cplusplus
}
#endif

#endif
