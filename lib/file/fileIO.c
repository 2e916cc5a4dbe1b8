/*
 * Platform-neutral half of the descriptor layer: message texts for results, advisory locking
 * through the lock library, and thin wrappers that reduce vector, positional and size calls to the
 * platform primitives. FileIO_Open picks a retry budget and hands the open to FileIOCreateRetry,
 * which resolves the lock bits and calls FileIO_Lock before it opens the handle; FileIO_Close
 * releases the lock again. The atomic pair works in order: FileIO_AtomicTempFile creates the "~"
 * sibling of a descriptor's file, the caller fills it, and FileIO_AtomicUpdate renames it over the
 * original and reopens the descriptor.
 */
#include "lib/file/fileIO.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "lib/file/file.h"
#include "lib/file/fileLock.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"

#ifndef ENAMETOOLONG
/* Fallback so the switch in FileIO_Lock can name this code when errno.h does not define it. */
#define ENAMETOOLONG 38
#endif
#ifndef EROFS
#define EROFS 30
#endif

/* Indexed by FileIOResult, so the entries must stay in the enum's order; each text starts with a
   marker and a message id in parentheses, which FileIO_MsgErrorText strips. */
static const char *const fileIOMessages[FILEIO_ERROR_LAST] = {
   "@&!*@*@(msg.fileio.success)Success",
   "@&!*@*@(msg.fileio.cancel)The operation was canceled by the user",
   "@&!*@*@(msg.fileio.generic)Error",
   "@&!*@*@(msg.fileio.exists)The file already exists",
   "@&!*@*@(msg.fileio.lock)Failed to lock the file",
   "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file",
   "@&!*@*@(msg.fileio.notfound)Could not find the file",
   "@&!*@*@(msg.fileio.noPerm)Insufficient permission to access the file",
   "@&!*@*@(msg.fileio.namelong)The file name is too long",
   "@&!*@*@(msg.fileio.fBig)The file is too large",
   "@&!*@*@(msg.fileio.noSpc)There is no space left on the device",
   "@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
};

/* Returned for any code outside the table, including negative values. */
static const char fileIOUnknown[] = "@&!*@*@(msg.fileio.unknown)Unknown error";

void
FileIO_Invalidate(FileIODescriptor *fd)
{
   memset(fd, 0, sizeof *fd);
}

bool
FileIO_IsValid(const FileIODescriptor *fd)
{
   return fd->win32 != 0;
}

uint32_t
FileIO_GetFlags(const FileIODescriptor *fd)
{
   return fd->flags;
}

const char *
FileIO_GetFileName(const FileIODescriptor *fd)
{
   return fd->fileName;
}

const char *
FileIO_MsgError(FileIOResult result)
{
   /* FILEIO_ERROR_LAST only ends the enum, so asking for its text stops in NOT_IMPLEMENTED instead
      of yielding the unknown text. */
   if (result == FILEIO_ERROR_LAST) {
      NOT_IMPLEMENTED();
   }
   /* The unsigned cast makes a negative code fail the same bound as one that is too large. */
   if ((unsigned)result >= FILEIO_ERROR_LAST) {
      Warning("%s: bad code %d\n", "FileIO_MsgError", (int)result);
      return fileIOUnknown;
   }
   return fileIOMessages[result];
}

const char *
FileIO_MsgErrorText(FileIOResult result)
{
   /* Example: for FILEIO_EXISTS the text after the id's ')' is "The file already exists". */
   const char *text = FileIO_MsgError(result);
   const char *end;

   /* The id sits between the marker and the first ')'. */
   if (strncmp(text, "@&!*@*@(", 8) == 0 && (end = strchr(text + 8, ')')) != NULL) {
      return end + 1;
   }
   /* A text without the marker, or with no ')' after it, comes back whole. */
   return text;
}

/* The platform never offers mandatory locks, so "best" means advisory. */
uint32_t
FileIOResolveLockBits(uint32_t access)
{
   /* Only the request bits are rewritten; a caller that already set FILEIO_LOCK_MANDATORY or
      FILEIO_LOCK_ADVISORY keeps it, and both can end up set. */
   if (access & FILEIO_LOCK_MANDATORY_REQUEST) {
      access &= ~FILEIO_LOCK_MANDATORY_REQUEST;
      access |= FILEIO_LOCK_MANDATORY;
   }
   if (access & FILEIO_LOCK_BEST) {
      access &= ~FILEIO_LOCK_BEST;
      access |= FILEIO_LOCK_ADVISORY;
   }
   return access;
}

FileIOResult
FileIO_Lock(FileIODescriptor *fd, uint32_t access)
{
   int err = 0;

   /* Mandatory locking fails outright, and without an advisory bit nothing is locked and the call
      succeeds; otherwise the token from the lock library is kept for FileIO_Unlock, with the
      second argument true for a descriptor lacking write access. */
   access = FileIOResolveLockBits(access);
   if (access & FILEIO_LOCK_MANDATORY) {
      return FILEIO_LOCK_FAILED;
   }
   if (!(access & FILEIO_LOCK_ADVISORY)) {
      return FILEIO_SUCCESS;
   }
   fd->lockToken = FileLock_Lock(fd->fileName, (access & FILEIO_ACCESS_WRITE) == 0, 2500, &err,
                                 NULL);
   if (fd->lockToken != NULL) {
      return FILEIO_SUCCESS;
   }
   /* A NULL token with err still 0 is reported as a time-out and, like a read-only volume, maps to
      FILEIO_LOCK_FAILED. */
   Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", fd->fileName,
           err == 0 ? "Lock timed out" : strerror(err));
   switch (err) {
   case 0:
   case EROFS: return FILEIO_LOCK_FAILED;
   case ENOENT: return FILEIO_NOT_FOUND;
   case EACCES: return FILEIO_NO_PERMISSION;
   case ENAMETOOLONG: return FILEIO_NAME_TOO_LONG;
   default: return FILEIO_ERROR;
   }
}

FileIOResult
FileIO_Unlock(FileIODescriptor *fd)
{
   int err = 0;
   bool ok;

   /* No token means nothing was locked, so there is nothing to release. */
   if (fd->lockToken == NULL) {
      return FILEIO_SUCCESS;
   }
   ok = FileLock_Unlock(fd->lockToken, &err, NULL);
   /* The token is dropped even when unlocking fails, so a later FileIO_Close does not try it
      again. */
   fd->lockToken = NULL;
   if (!ok) {
      Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock", fd->fileName, strerror(err));
      return FILEIO_ERROR;
   }
   return FILEIO_SUCCESS;
}

FileIOResult
FileIO_Open(FileIODescriptor *fd, const char *pathName, uint32_t access, FileIOOpenAction action)
{
   /* The budget is decided on the raw bits: exclusive sharing or FILEIO_LOCK_BEST gives 2000 ms of
      retries, while an access that names FILEIO_LOCK_ADVISORY directly gets a single attempt. */
   uint32_t budget = (access & (FILEIO_EXCLUSIVE_READ | FILEIO_EXCLUSIVE_WRITE |
                                FILEIO_LOCK_BEST)) != 0 ? 2000 : 0;

   return FileIOCreateRetry(fd, pathName, access, action, 0, budget);
}

/* One vector transfer: entry after entry until all moved or one stops short. */
static FileIOResult
fileio_transfer_vector(FileIODescriptor *fd, const FileIOVector *entries, int count,
                       uint64_t totalSize, uint64_t *actual, bool writing)
{
   uint64_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;
   int i;

   if (totalSize >= 0x80000000ULL) {
      NOT_IMPLEMENTED();
   }
   for (i = 0; i < count; i++) {
      uint64_t moved = 0;

      result = writing ? FileIO_Write(fd, entries[i].base, entries[i].length, &moved)
                       : FileIO_Read(fd, entries[i].base, entries[i].length, &moved);
      /* Bytes of the entry that stopped are counted too. Example: entries of 10 and 20 bytes where
         the second read meets the end after 5 give FILEIO_EOF with actual 15. */
      done += moved;
      if (result != FILEIO_SUCCESS) {
         break;
      }
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}

FileIOResult
FileIO_Readv(FileIODescriptor *fd, const FileIOVector *entries, int count, uint64_t totalSize,
             uint64_t *actual)
{
   return fileio_transfer_vector(fd, entries, count, totalSize, actual, false);
}

FileIOResult
FileIO_Writev(FileIODescriptor *fd, const FileIOVector *entries, int count, uint64_t totalSize,
              uint64_t *actual)
{
   return fileio_transfer_vector(fd, entries, count, totalSize, actual, true);
}

FileIOResult
FileIO_Pread(FileIODescriptor *fd, void *buf, uint64_t len, uint64_t offset)
{
   /* len is both the single entry's length, cast to size_t, and the total checked against the 2^31
      bound. */
   FileIOVector entry = {buf, (size_t)len};

   return FileIO_Preadv(fd, &entry, 1, offset, len);
}

FileIOResult
FileIO_Pwrite(FileIODescriptor *fd, const void *buf, uint64_t len, uint64_t offset)
{
   FileIOVector entry = {(void *)buf, (size_t)len};

   return FileIO_Pwritev(fd, &entry, 1, offset, len);
}

FileIOResult
FileIO_Preadv(FileIODescriptor *fd, const FileIOVector *entries, int count, uint64_t offset,
              uint64_t totalSize)
{
   return FileIO_PreadvActual(fd, entries, count, offset, totalSize, NULL);
}

FileIOResult
FileIO_Pwritev(FileIODescriptor *fd, const FileIOVector *entries, int count, uint64_t offset,
               uint64_t totalSize)
{
   return FileIO_PwritevActual(fd, entries, count, offset, totalSize, NULL);
}

int64_t
FileIO_GetSize(FileIODescriptor *fd)
{
   int64_t size;

   /* Any failure of FileIO_GetSizes gives -1; the allocated size is not asked for. */
   return FileIO_GetSizes(fd, &size, NULL) == FILEIO_SUCCESS ? size : -1;
}

int64_t
FileIO_GetSizeByPath(const char *pathName)
{
   int64_t size;

   return FileIO_GetSizesByPath(pathName, &size, NULL) == FILEIO_SUCCESS ? size : -1;
}

bool
FileIO_CloseAndUnlink(FileIODescriptor *fd)
{
   /* The name is copied first because FileIO_Close frees fd->fileName and zeroes the descriptor. */
   char *path = fd->fileName != NULL ? strdup(fd->fileName) : NULL;
   bool failed = FileIO_Close(fd);

   /* As with FileIO_Close, true means failure: a failed close, a descriptor without a name or a
      failed unlink all count. */
   if (path == NULL || File_Unlink(path) != 0) {
      failed = true;
   }
   free(path);
   return failed;
}

bool
FileIO_SupportsFileSize(FileIODescriptor *fd, uint64_t size)
{
   /* Sizes up to this bound are accepted without asking the file system, but only for a named
      descriptor; an unnamed one is refused for every size. */
   if (size <= 0x7FFFFFF && fd->fileName != NULL) {
      return true;
   }
   if (fd->fileName == NULL) {
      return false;
   }
   return File_SupportsFileSize(fd->fileName, size);
}

bool
FileIO_SupportsPrealloc(const char *pathName, bool fsCheck)
{
   (void)pathName;
   (void)fsCheck;
   return false;
}

static char *
FileIOAtomicTempPath(const char *name)
{
   char *full = File_FullPath(name);
   char *temp;

   if (full == NULL) {
      Log("%s: File_FullPath of '%s' failed.\n", "FileIOAtomicTempPath", name);
      return NULL;
   }
   /* The full path with "~" appended, so "C:\data\dict" gives "C:\data\dict~" in the same folder. */
   temp = Str_SafeAllocFormat(NULL, "%s~", full);
   free(full);
   return temp;
}

FileIOResult
FileIO_AtomicTempFile(FileIODescriptor *fileFD, FileIODescriptor *tempFD)
{
   char *tempPath = FileIOAtomicTempPath(fileFD->fileName);
   FileIOResult result;

   if (tempPath == NULL) {
      return FILEIO_ERROR;
   }
   /* A leftover from an earlier run is removed so the exclusive create below can succeed. */
   File_UnlinkIfExists(tempPath);
   result = FileIO_Open(tempFD, tempPath, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                        FILEIO_CREATE_NEW);
   if (result != FILEIO_SUCCESS) {
      Log("%s: Failed to create temporary file, err: %d\n", "FileIO_AtomicTempFile",
          (int)GetLastError());
      if (FileIO_IsValid(tempFD)) {
         FileIO_Close(tempFD);
      }
      /* Every open failure collapses to FILEIO_ERROR; the Windows error is only logged. */
      result = FILEIO_ERROR;
   }
   free(tempPath);
   return result;
}

bool
FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD)
{
   /* Both names are copied because each FileIO_Close below frees the descriptor's own name;
      allocation failure panics. */
   char *newName = strdup(newFD->fileName);
   char *currName = strdup(currFD->fileName);
   uint32_t flags = currFD->flags;
   bool renamed;
   FileIOResult reopened;

   if (newName == NULL || currName == NULL) {
      Panic("MEM_ALLOC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
   }
   FileIO_Close(newFD);
   /* The current handle is closed directly and marked INVALID_HANDLE_VALUE so the rename can
      replace its file and the FileIO_Close that follows only releases the lock and the name. */
   CloseHandle(currFD->win32);
   currFD->win32 = INVALID_HANDLE_VALUE;
   renamed = File_RenameRetry(newName, currName, 10) == 0;
   FileIO_Close(currFD);
   /* The descriptor is reopened on currName with its earlier flags whether or not the rename
      happened, so it sees the new contents on success and the old ones otherwise; failing to
      reopen panics. */
   reopened = FileIO_Open(currFD, currName, flags, FILEIO_OPEN_EXISTING);
   if (reopened != FILEIO_SUCCESS) {
      Panic("Failed to reopen dictionary file.\n");
   }
   free(newName);
   free(currName);
   return renamed;
}
