/*
 * Windows half of the descriptor layer: it turns FILEIO_* access bits and open actions into
 * CreateFileW arguments, runs the open with retries, and carries out reads, writes, positional
 * transfers, seeking, truncation, sizes, access checks and conversion to C streams on the handle
 * kept in the descriptor. FileIOCreateRetry fills a zeroed descriptor with a copied name, an
 * optional lock and last the handle; every failure after the name is copied goes through
 * fileio_open_failed, which undoes them and restores the Windows error. Transfers loop over short
 * results until the request is done, the end of the file is met or an error stops them.
 */
#include "lib/file/fileIO.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/file/file.h"
#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"

/* Indexed by FileIOOpenAction, so its order must match the enum's values 0 to 4; FileIOCreateRetry
   refuses any action past its end. */
static const DWORD fileIOCreateDispositions[] = {
   OPEN_EXISTING, TRUNCATE_EXISTING, OPEN_ALWAYS, CREATE_NEW, CREATE_ALWAYS,
};

/* Append-only write access asks for FILE_APPEND_DATA in place of GENERIC_WRITE, so the handle has
   no right to write data anywhere but the end. Sharing starts as read plus write and each
   exclusive bit removes one share. FILEIO_DELETE_ON_CLOSE replaces FILE_ATTRIBUTE_NORMAL rather
   than adding to it, and FILE_ATTRIBUTE_HIDDEN comes with it; FILEIO_ASYNC brings unbuffered
   access along with overlapped I/O. */
static void
fileio_windows_arguments(uint32_t access, DWORD *desired, DWORD *share, DWORD *flags)
{
   *desired = 0;
   if (access & FILEIO_ACCESS_READ) {
      *desired |= GENERIC_READ;
   }
   if (access & FILEIO_ACCESS_WRITE) {
      if (access & FILEIO_APPEND_ONLY) {
         *desired |= FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | READ_CONTROL |
                     SYNCHRONIZE;
      } else {
         *desired |= GENERIC_WRITE;
      }
   }
   *share = FILE_SHARE_READ | FILE_SHARE_WRITE;
   if (access & FILEIO_EXCLUSIVE_READ) {
      *share &= ~FILE_SHARE_READ;
   }
   if (access & FILEIO_EXCLUSIVE_WRITE) {
      *share &= ~FILE_SHARE_WRITE;
   }
   if (access & FILEIO_SHARE_DELETE) {
      *share |= FILE_SHARE_DELETE;
   }
   *flags = FILE_ATTRIBUTE_NORMAL;
   if (access & FILEIO_DELETE_ON_CLOSE) {
      *flags = FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN;
   }
   if (access & FILEIO_SYNC_WRITES) {
      *flags |= FILE_FLAG_WRITE_THROUGH;
   }
   if (access & FILEIO_UNBUFFERED) {
      *flags |= FILE_FLAG_NO_BUFFERING;
   }
   if (access & FILEIO_ASYNC) {
      *flags |= FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING;
   }
   if (access & FILEIO_SEQUENTIAL) {
      *flags |= FILE_FLAG_SEQUENTIAL_SCAN;
   }
}

/* The lock is released before the name is freed because FileIO_Unlock logs with fd->fileName; the
   error is set last so the cleanup calls cannot overwrite it, and fd ends all zero. */
static FileIOResult
fileio_open_failed(FileIODescriptor *fd, DWORD error, FileIOResult result)
{
   FileIO_Unlock(fd);
   free(fd->fileName);
   FileIO_Invalidate(fd);
   SetLastError(error);
   return result;
}

/* A sharing violation reaches this point only after the retry budget is spent, and is answered as
   FILEIO_CANCELLED. */
static FileIOResult
fileio_map_open_error(DWORD error)
{
   switch (error) {
   case ERROR_FILE_NOT_FOUND:
   case ERROR_PATH_NOT_FOUND: return FILEIO_NOT_FOUND;
   case ERROR_ACCESS_DENIED:
   case ERROR_INVALID_ACCESS:
   case ERROR_WRITE_PROTECT: return FILEIO_NO_PERMISSION;
   case ERROR_SHARING_VIOLATION:
      Log("%s: CreateFileW() returned ERROR_SHARING_VIOLATION, failing with FILEIO_CANCELLED",
          "FileIOCreateRetry");
      return FILEIO_CANCELLED;
   case ERROR_FILE_EXISTS:
   case ERROR_ALREADY_EXISTS: return FILEIO_EXISTS;
   default:
      Warning("%s: Unrecognized error code: %u\n", "FileIOCreateRetry", (unsigned)error);
      return FILEIO_ERROR;
   }
}

FileIOResult
FileIOCreateRetry(FileIODescriptor *fd, const char *pathName, uint32_t access,
                  FileIOOpenAction action, int mode, uint32_t msecMaxWaitTime)
{
   DWORD desired, share, flags, error;
   wchar_t *wide = NULL;
   uint32_t slept = 0;
   FileIOResult result;
   HANDLE handle;

   (void)mode;
   /* Zeroing first means each early return leaves an invalid descriptor with no name to free. */
   FileIO_Invalidate(fd);
   if (pathName == NULL) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FILEIO_ERROR;
   }
   if ((unsigned)action >= sizeof fileIOCreateDispositions / sizeof fileIOCreateDispositions[0]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FILEIO_ERROR;
   }
   fd->fileName = Mem_StrdupOrPanic(pathName);
   /* The lock is taken on the name before the handle exists, and the resolved bits, not the
      caller's, are what fd->flags keeps. */
   access = FileIOResolveLockBits(access);
   result = FileIO_Lock(fd, access);
   if (result != FILEIO_SUCCESS) {
      return fileio_open_failed(fd, GetLastError(), result);
   }
   fd->flags = access;
   fileio_windows_arguments(access, &desired, &share, &flags);
   if (!Win32U_ToWide(pathName, &wide)) {
      return fileio_open_failed(fd, ERROR_INVALID_NAME, FILEIO_ERROR);
   }
   /* Without the "\\?\" prefix a wide path of MAX_PATH characters or more is refused as
      FILEIO_NAME_TOO_LONG with ERROR_INVALID_PARAMETER. */
   if (wcsncmp(wide, L"\\\\?\\", 4) != 0 && wcslen(wide) >= MAX_PATH) {
      free(wide);
      return fileio_open_failed(fd, ERROR_INVALID_PARAMETER, FILEIO_NAME_TOO_LONG);
   }
   for (;;) {
      handle = CreateFileW(wide, desired, share, NULL, fileIOCreateDispositions[action], flags,
                           NULL);
      if (handle != INVALID_HANDLE_VALUE) {
         break;
      }
      error = GetLastError();
      /* Only sharing violations and access denials are retried. With a budget of 0, slept >= 0
         holds at once, so there is exactly one attempt; otherwise slept grows by what FileSleeper
         returns and the last sleep may overshoot the budget. */
      if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
          slept >= msecMaxWaitTime) {
         break;
      }
      slept += FileSleeper(10, 100);
   }
   free(wide);
   if (handle == INVALID_HANDLE_VALUE) {
      /* error holds the code of the last failed attempt whenever the loop ended without a handle. */
      return fileio_open_failed(fd, error, fileio_map_open_error(error));
   }
   fd->win32 = handle;
   return FILEIO_SUCCESS;
}

FileIODescriptor
FileIO_FromHandle(HANDLE handle, DWORD desiredAccess, DWORD flagsAndAttributes)
{
   FileIODescriptor fd;

   /* The descriptor has no name and no lock, so name-based calls such as FileIO_GetSizes with an
      allocated size fail on it. */
   FileIO_Invalidate(&fd);
   fd.win32 = handle;
   if (desiredAccess & GENERIC_READ) {
      fd.flags |= FILEIO_ACCESS_READ;
   }
   if (desiredAccess & GENERIC_WRITE) {
      fd.flags |= FILEIO_ACCESS_WRITE;
   }
   if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) {
      fd.flags |= FILEIO_SYNC_WRITES;
   }
   /* Delete-on-close is recognised only in the pair of flags that fileio_windows_arguments sets
      for it; bits such as append-only or overlapped are not recovered. */
   if ((flagsAndAttributes & (FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN)) ==
       (FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN)) {
      fd.flags |= FILEIO_DELETE_ON_CLOSE;
   }
   if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) {
      fd.flags |= FILEIO_UNBUFFERED;
   }
   return fd;
}

FileIOResult
FileIO_Read(FileIODescriptor *fd, void *buf, uint64_t requested, uint64_t *actual)
{
   uint64_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;

   /* Requests below 2^31 bytes keep each remainder within the DWORD passed to ReadFile. */
   if (requested >= 0x80000000ULL) {
      NOT_IMPLEMENTED();
   }
   while (done < requested) {
      DWORD moved = 0;

      if (!ReadFile(fd->win32, (char *)buf + done, (DWORD)(requested - done), &moved, NULL)) {
         result = GetLastError() == ERROR_HANDLE_EOF ? FILEIO_EOF : FILEIO_ERROR;
         break;
      }
      /* A synchronous read at the end of the file succeeds with 0 bytes. Example: asking 100 bytes
         with 60 left moves 60, then 0, giving FILEIO_EOF with actual 60. */
      if (moved == 0) {
         result = FILEIO_EOF;
         break;
      }
      done += moved;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}

FileIOResult
FileIO_Write(FileIODescriptor *fd, const void *buf, uint64_t requested, uint64_t *actual)
{
   uint64_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;

   if (requested >= 0x80000000ULL) {
      NOT_IMPLEMENTED();
   }
   while (done < requested) {
      DWORD moved = 0;

      if (!WriteFile(fd->win32, (const char *)buf + done, (DWORD)(requested - done), &moved,
                     NULL)) {
         result = FILEIO_ERROR;
         break;
      }
      if (moved == 0) {
         /* A writer that takes nothing would spin; the device is full or gone. */
         SetLastError(ERROR_WRITE_FAULT);
         result = FILEIO_ERROR;
         break;
      }
      done += moved;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}

/*
 * One positional call. A handle opened for overlapped I/O answers
 * ERROR_IO_PENDING; the call then waits for its own result on the handle.
 */
static bool
fileio_positional_call(HANDLE handle, bool write, void *buf, DWORD length, uint64_t offset,
                       DWORD *moved)
{
   /* The OVERLAPPED structure carries the offset split into 32-bit halves: offset 0x100000005
      gives Offset 5 and OffsetHigh 1. Zeroing it leaves hEvent NULL, so GetOverlappedResult waits
      on the handle itself. */
   OVERLAPPED overlapped;
   BOOL ok;

   memset(&overlapped, 0, sizeof overlapped);
   overlapped.Offset = (DWORD)offset;
   overlapped.OffsetHigh = (DWORD)(offset >> 32);
   *moved = 0;
   ok = write ? WriteFile(handle, buf, length, moved, &overlapped)
              : ReadFile(handle, buf, length, moved, &overlapped);
   if (!ok && GetLastError() == ERROR_IO_PENDING) {
      ok = GetOverlappedResult(handle, &overlapped, moved, TRUE);
   }
   return ok != FALSE;
}

/*
 * A short positional transfer is carried on from where it stopped; only
 * the end of the file or an error ends it early, and says so.
 */
static FileIOResult
fileio_positional(FileIODescriptor *fd, bool write, const FileIOVector *entries, int count,
                  uint64_t offset, uint64_t totalSize, uint64_t *actual)
{
   FileIOResult result = FILEIO_SUCCESS;
   uint64_t done = 0;
   int i;

   if (totalSize >= 0x80000000ULL) {
      NOT_IMPLEMENTED();
   }
   /* The outer loop stops at the first entry that does not end in success, so no later entry is
      attempted. */
   for (i = 0; i < count && result == FILEIO_SUCCESS; i++) {
      size_t entryDone = 0;

      while (entryDone < entries[i].length) {
         DWORD moved = 0;

         if (!fileio_positional_call(fd->win32, write, (char *)entries[i].base + entryDone,
                                     (DWORD)(entries[i].length - entryDone), offset, &moved)) {
            result = !write && GetLastError() == ERROR_HANDLE_EOF ? FILEIO_EOF : FILEIO_ERROR;
            break;
         }
         if (moved == 0) {
            if (write) {
               SetLastError(ERROR_WRITE_FAULT);
            }
            result = write ? FILEIO_ERROR : FILEIO_EOF;
            break;
         }
         entryDone += moved;
         done += moved;
         /* offset advances with every piece, so a read that returned 1000 of 4096 bytes continues
            at offset + 1000 into the buffer at base + 1000, and the next entry starts right after
            the previous one. */
         offset += moved;
      }
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}

FileIOResult
FileIO_PreadvActual(FileIODescriptor *fd, const FileIOVector *entries, int count,
                    uint64_t offset, uint64_t totalSize, uint64_t *actual)
{
   return fileio_positional(fd, false, entries, count, offset, totalSize, actual);
}

FileIOResult
FileIO_PwritevActual(FileIODescriptor *fd, const FileIOVector *entries, int count,
                     uint64_t offset, uint64_t totalSize, uint64_t *actual)
{
   return fileio_positional(fd, true, entries, count, offset, totalSize, actual);
}

int64_t
FileIO_Seek(FileIODescriptor *fd, int64_t distance, FileIOSeekOrigin origin)
{
   static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
   LARGE_INTEGER move, position;

   /* The unsigned cast sends negative origins to the same refusal as values past FILEIO_SEEK_END;
      the result is the new position from the file's start. */
   if ((unsigned)origin > FILEIO_SEEK_END) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
   }
   move.QuadPart = distance;
   if (!SetFilePointerEx(fd->win32, move, &position, methods[origin])) {
      return -1;
   }
   return position.QuadPart;
}

bool
FileIO_Truncate(FileIODescriptor *fd, uint64_t newSize)
{
   LARGE_INTEGER zero, current, target;
   bool ok;
   DWORD error;

   zero.QuadPart = 0;
   target.QuadPart = (LONGLONG)newSize;
   /* The position is saved, moved to newSize for SetEndOfFile and then put back; the error of
      SetEndOfFile is kept across the restoring seek. */
   if (!SetFilePointerEx(fd->win32, zero, &current, FILE_CURRENT) ||
       !SetFilePointerEx(fd->win32, target, NULL, FILE_BEGIN)) {
      return false;
   }
   ok = SetEndOfFile(fd->win32) != FALSE;
   error = GetLastError();
   SetFilePointerEx(fd->win32, current, NULL, FILE_BEGIN);
   if (!ok) {
      SetLastError(error);
   }
   return ok;
}

int
FileIO_Sync(FileIODescriptor *fd)
{
   return FlushFileBuffers(fd->win32) ? 0 : -1;
}

bool
FileIO_Close(FileIODescriptor *fd)
{
   /* true means the handle failed to close; its error survives the unlock and the freeing after
      it. */
   bool failed = false;
   DWORD error = 0;

   /* AtomicUpdate leaves INVALID_HANDLE_VALUE behind once it closed the handle itself. */
   if (fd->win32 != INVALID_HANDLE_VALUE && !CloseHandle(fd->win32)) {
      failed = true;
      error = GetLastError();
   }
   FileIO_Unlock(fd);
   free(fd->fileName);
   FileIO_Invalidate(fd);
   if (failed) {
      SetLastError(error);
   }
   return failed;
}

FileIOResult
FileIO_GetSizes(FileIODescriptor *fd, int64_t *size, int64_t *allocatedSize)
{
   if (size != NULL) {
      LARGE_INTEGER value;

      /* When the size cannot be read, allocatedSize is left untouched. */
      if (!GetFileSizeEx(fd->win32, &value)) {
         return FILEIO_ERROR;
      }
      *size = value.QuadPart;
   }
   if (allocatedSize != NULL) {
      wchar_t *wide = NULL;
      DWORD high = 0, low;

      if (fd->fileName == NULL || !Win32U_ToWide(fd->fileName, &wide)) {
         return FILEIO_ERROR;
      }
      low = GetCompressedFileSizeW(wide, &high);
      free(wide);
      /* INVALID_FILE_SIZE is also a possible low half, so it counts as failure only when the last
         error is set. */
      if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
         return FILEIO_ERROR;
      }
      *allocatedSize = (int64_t)((uint64_t)high << 32 | low);
   }
   return FILEIO_SUCCESS;
}

FileIOResult
FileIO_GetSizesByPath(const char *pathName, int64_t *size, int64_t *allocatedSize)
{
   FileIODescriptor fd;
   /* Access 0 opens the file with no read or write rights and a single attempt, enough for the
      size queries; the descriptor is closed before returning. */
   FileIOResult result = FileIOCreateRetry(&fd, pathName, 0, FILEIO_OPEN_EXISTING, 0, 0);

   if (result != FILEIO_SUCCESS) {
      return result;
   }
   result = FileIO_GetSizes(&fd, size, allocatedSize);
   FileIO_Close(&fd);
   return result;
}

FileIOResult
FileIO_Access(const char *pathName, int accessMode)
{
   wchar_t *wide = NULL;
   DWORD attributes;

   if (pathName == NULL) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FILEIO_ERROR;
   }
   if (!Win32U_ToWide(pathName, &wide)) {
      SetLastError(ERROR_INVALID_NAME);
      return FILEIO_ERROR;
   }
   attributes = GetFileAttributesW(wide);
   free(wide);
   if (attributes == INVALID_FILE_ATTRIBUTES) {
      return FILEIO_ERROR;
   }
   /* Only existence and, for FILEIO_ACCESS_WRITE_CHECK, the read-only attribute of a non-directory
      are examined; FILEIO_ACCESS_EXEC has no effect here. */
   if ((accessMode & FILEIO_ACCESS_WRITE_CHECK) && (attributes & FILE_ATTRIBUTE_READONLY) &&
       !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return FILEIO_ERROR;
   }
   return FILEIO_SUCCESS;
}

int64_t
FileIO_GetModTime(FileIODescriptor *fd)
{
   FILETIME written;

   if (!GetFileTime(fd->win32, NULL, NULL, &written)) {
      return -1;
   }
   /* The last-write FILETIME counts 100-ns units, so dividing by 10,000,000 gives seconds, and the
      subtraction moves the origin to the 1970 start the header names. */
   return (int64_t)(((uint64_t)written.dwHighDateTime << 32 | written.dwLowDateTime) /
                    10000000ULL) - 11644473600LL;
}

/* The root of a full path: "C:\" or "\\server\share\"; NULL when it has none. */
static wchar_t *
fileio_volume_root(const wchar_t *full)
{
   size_t length;
   wchar_t *root;

   /* Examples: "\\server\share\dir" gives "\\server\share\" with its trailing backslash,
      "\\server\share" alone gives NULL, and "C:\dir\f" gives its first three characters "C:\". */
   if (full[0] == L'\\' && full[1] == L'\\') {
      const wchar_t *share = wcschr(full + 2, L'\\');
      const wchar_t *end = share != NULL ? wcschr(share + 1, L'\\') : NULL;

      if (end == NULL) {
         return NULL;
      }
      length = (size_t)(end - full) + 1;
   } else {
      if (wcslen(full) < 3) {
         return NULL;
      }
      length = 3;
   }
   root = Mem_AllocOrPanic((length + 1) * sizeof *root);
   wmemcpy(root, full, length);
   root[length] = 0;
   return root;
}

bool
FileIO_GetVolumeSectorSize(const char *pathName, uint32_t *sectorSize)
{
   wchar_t *wide = NULL;
   wchar_t *root;
   wchar_t drive[MAX_PATH + 2];
   DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
   char *full;
   bool ok;

   if (pathName == NULL || !Win32U_ToWide(pathName, &wide)) {
      return false;
   }
   /* The path is first tried as a drive root: the length check leaves room in drive for the added
      backslash and the terminator, and a CD-ROM is answered with 2048 without asking the volume. */
   if (wcslen(wide) < MAX_PATH) {
      wcscpy(drive, wide);
      if (drive[0] != 0 && drive[wcslen(drive) - 1] != L'\\') {
         wcscat(drive, L"\\");
      }
      if (GetDriveTypeW(drive) == DRIVE_CDROM) {
         free(wide);
         *sectorSize = 2048;
         return true;
      }
   }
   free(wide);
   wide = NULL;
   /* A device path starting with "\\.\" is measured on the volume of the current directory. */
   if (strncmp(pathName, "\\\\.\\", 4) == 0) {
      full = File_FullPath(".");
   } else {
      full = File_FullPath(pathName);
   }
   if (full == NULL || !Win32U_ToWide(full, &wide)) {
      free(full);
      return false;
   }
   free(full);
   root = fileio_volume_root(wide);
   free(wide);
   if (root == NULL) {
      return false;
   }
   ok = GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) !=
        FALSE;
   free(root);
   /* sectorSize is written only on success. */
   if (ok) {
      *sectorSize = bytesPerSector;
   }
   return ok;
}

FILE *
FileIO_DescriptorToStream(FileIODescriptor *fd, bool textMode)
{
   static const char *const me = "FileIO_DescriptorToStream";
   bool reads = (fd->flags & FILEIO_ACCESS_READ) != 0;
   bool writes = (fd->flags & FILEIO_ACCESS_WRITE) != 0;
   int openFlags = reads && writes ? _O_RDWR : writes ? _O_WRONLY : _O_RDONLY;
   const char *streamMode = reads && writes ? "r+" : writes ? "w" : "r";
   HANDLE duplicate;
   int crtFd;
   FILE *stream;

   /* The handle is duplicated (inheritable) so closing the stream does not close the descriptor's
      own handle. */
   if (!DuplicateHandle(GetCurrentProcess(), fd->win32, GetCurrentProcess(), &duplicate, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      Log("%s: DuplicateHandle failed: %s.\n", me, ErrorText_LastError());
      return NULL;
   }
   /* From here on the CRT descriptor owns the duplicate, and after _fdopen the stream owns both,
      so each failure closes only the outermost object. */
   crtFd = _open_osfhandle((intptr_t)duplicate, openFlags);
   if (crtFd == -1) {
      Log("%s: _open_osfhandle failed: %s.\n", me, ErrorText_LastError());
      CloseHandle(duplicate);
      return NULL;
   }
   stream = _fdopen(crtFd, streamMode);
   if (stream == NULL) {
      Log("%s: fdopen failed: %s.\n", me, ErrorText_LastError());
      _close(crtFd);
      return NULL;
   }
   /* The stream is switched to text or binary mode as asked; a failure closes the stream and with
      it the duplicate. */
   if (_setmode(_fileno(stream), textMode ? _O_TEXT : _O_BINARY) == -1) {
      Log("%s: setmode failed: %s.\n", me, ErrorText_LastError());
      fclose(stream);
      return NULL;
   }
   return stream;
}
