/*
 * Implements the library's file primitives on Win32: UTF-8 paths are converted to UTF-16, the wide
 * API is called, and failures come back as errno values. Operations that can hit passing sharing
 * or access errors go through file_retry, which calls a small callback in a loop with random
 * sleeps from FileSleeper until a time budget is spent; the wrappers in this file pass a budget of
 * zero, which means a single attempt. FileMapErrorToErrno turns the final Windows code into an
 * errno and leaves that code as the thread's last error, so callers can read either one.
 * Attributes, listings, volume facts, times and identity are read straight from the API, and POSIX
 * modes are reduced to the read-only attribute. Returned strings and arrays are heap-allocated and
 * the caller frees them.
 */
#include "lib/file/file.h"

#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/file/filePath.h"
#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/random.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"

#ifndef ENAMETOOLONG
/* Supplied only where errno.h does not define it, so the ERROR_FILENAME_EXCED_RANGE case below
   always has a value to return. */
#define ENAMETOOLONG 38
#endif

/* Returns 0 for ERROR_SUCCESS and EIO for any code not listed, logging the unlisted code with
   functionName. It ends by setting windowsError as the last error again, because Log may have
   changed it and callers read GetLastError after a failure. */
int
FileMapErrorToErrno(const char *functionName, uint32_t windowsError)
{
   int result;

   switch (windowsError) {
   case ERROR_SUCCESS: result = 0; break;
   case ERROR_INVALID_FUNCTION:
   case ERROR_INVALID_ACCESS:
   case ERROR_INVALID_PARAMETER:
   case ERROR_INVALID_NAME:
   case ERROR_BAD_ARGUMENTS: result = EINVAL; break;
   case ERROR_FILE_NOT_FOUND:
   case ERROR_PATH_NOT_FOUND:
   case ERROR_DELETE_PENDING: result = ENOENT; break;
   case ERROR_TOO_MANY_OPEN_FILES: result = EMFILE; break;
   case ERROR_ACCESS_DENIED:
   case ERROR_SHARING_VIOLATION:
   case ERROR_CANNOT_MAKE: result = EACCES; break;
   case ERROR_INVALID_HANDLE: result = EBADF; break;
   case ERROR_NOT_ENOUGH_MEMORY:
   case ERROR_OUTOFMEMORY: result = ENOMEM; break;
   case ERROR_CURRENT_DIRECTORY:
   case ERROR_PATH_BUSY: result = EBUSY; break;
   case ERROR_WRITE_PROTECT: result = EROFS; break;
   case ERROR_SECTOR_NOT_FOUND:
   case ERROR_WRITE_FAULT:
   case ERROR_READ_FAULT:
   case ERROR_GEN_FAILURE: result = EIO; break;
   case ERROR_NOT_SUPPORTED: result = ENOSYS; break;
   case ERROR_FILE_EXISTS:
   case ERROR_ALREADY_EXISTS: result = EEXIST; break;
   case ERROR_DISK_FULL: result = ENOSPC; break;
   case ERROR_DIR_NOT_EMPTY: result = ENOTEMPTY; break;
   case ERROR_FILENAME_EXCED_RANGE: result = ENAMETOOLONG; break;
   case ERROR_DIRECTORY: result = ENOTDIR; break;
   case ERROR_INVALID_ADDRESS: result = EFAULT; break;
   default:
      Log("FILE: %s unmapped error code %d\n", functionName, (int)windowsError);
      result = EIO;
      break;
   }
   SetLastError(windowsError);
   return result;
}

/*
 * The library's fast generator, seeded with the process id and published
 * once. Its state is not safe for two threads at once, and the retry paths
 * run on any thread, so each draw is taken under a lock.
 */
static rqContext *fileRandom;
static SRWLOCK fileRandomLock = SRWLOCK_INIT;

/* The first callers create the generator lazily and race to publish it with a compare-exchange; a
   losing thread discards its own context and uses the winner's, so exactly one context stays
   published for the life of the process. */
uint32_t
FileSimpleRandom(void)
{
   rqContext *r = Atomic_ReadPtr((void *const *)&fileRandom);
   uint32_t value;

   if (r == NULL) {
      rqContext *mine = Random_TT800Create(GetCurrentProcessId());

      if (mine == NULL) {
         Panic("%s: out of memory\n", "FileSimpleRandom");
      }
      r = Atomic_CompareExchangePtr((void **)&fileRandom, NULL, mine);
      if (r != NULL) {
         free(mine);  /* another thread published first */
      } else {
         r = mine;
      }
   }
   AcquireSRWLockExclusive(&fileRandomLock);
   value = Random_TT800Next(r);
   ReleaseSRWLockExclusive(&fileRandomLock);
   return value;
}

/* Sleeps for a random time in [msecMin, msecMax) and returns the milliseconds requested. For
   example, with 10 and 100 and a draw of 2^31, the fraction is 0.5 and the wait is 10 + 45 = 55.
   When msecMax is not above msecMin, it sleeps exactly msecMin. */
uint32_t
FileSleeper(uint32_t msecMin, uint32_t msecMax)
{
   uint32_t msec = msecMin;

   if (msecMax > msecMin) {
      msec += (uint32_t)((float)FileSimpleRandom() * (1.0f / 4294967296.0f) *
                         (float)(msecMax - msecMin));
      /* Float rounding can make the fraction reach 1.0, which would give exactly msecMax; the cap
         keeps the upper bound exclusive. */
      if (msec >= msecMax) {
         msec = msecMax - 1;
      }
   }
   Sleep(msec);
   return msec;
}

/* Performs one attempt and returns a Win32 error code, 0 on success. path2 is NULL for operations
   on a single path, and data is passed through unchanged for the callback's input or output. */
typedef DWORD (*FileRetryCall)(const wchar_t *path, const wchar_t *path2, void *data);

/*
 * The retry loop shared by the primitives: sharing and access errors are
 * tried again after 10-100 ms until the budget has been slept.
 */
static int
file_retry(const char *function, const char *path, const char *path2, uint32_t msecMaxWaitTime,
           FileRetryCall call, void *data, const char *listPath)
{
   wchar_t *wide = NULL;
   wchar_t *wide2 = NULL;
   uint32_t slept = 0;
   DWORD error;

   /* Both paths are converted once, before the loop, so each retry reuses the same wide strings. */
   if (path == NULL || (path2 == NULL && call == NULL)) {
      return FileMapErrorToErrno(function, ERROR_INVALID_ADDRESS);
   }
   if (!Win32U_ToWide(path, &wide) || (path2 != NULL && !Win32U_ToWide(path2, &wide2))) {
      free(wide);
      return FileMapErrorToErrno(function, ERROR_INVALID_NAME);
   }
   /* The call always runs at least once. Only ERROR_SHARING_VIOLATION and ERROR_ACCESS_DENIED lead
      to a sleep and another try, and one more call is made after the sleeps pass the budget. For
      example, with a budget of 200, sleeps of 55, 80 and 70 reach 205, and the fourth call is the
      last. */
   for (;;) {
      error = call(wide, wide2, data);
      if (slept >= msecMaxWaitTime ||
          (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
         break;
      }
      slept += FileSleeper(10, 100);
   }
   free(wide);
   free(wide2);
   /* A budget of zero never logs here, since a single try is what was asked for. */
   if (msecMaxWaitTime != 0 && slept >= msecMaxWaitTime) {
      if (listPath != NULL) {
         Log("FILE: %s: retry time expired (%s); last error %d\n", function, listPath,
             (int)error);
      } else {
         Log("FILE: %s: retry time expired; last error %d\n", function, (int)error);
      }
   }
   return FileMapErrorToErrno(function, error);
}

static DWORD
call_delete(const wchar_t *path, const wchar_t *unused, void *data)
{
   (void)unused;
   (void)data;
   /* Returns 0 on success, or the Win32 error on failure, as every call_ callback here does. */
   return DeleteFileW(path) ? 0 : GetLastError();
}

/* Returns an errno, 0 on success. handleLink is ignored, so links and files take the same
   DeleteFileW path. */
int
FileDeletionRetry(const char *path, bool handleLink, uint32_t msecMaxWaitTime)
{
   (void)handleLink;
   return file_retry("FileDeletionRetry", path, NULL, msecMaxWaitTime, call_delete, NULL, NULL);
}

static DWORD
call_move(const wchar_t *from, const wchar_t *to, void *data)
{
   (void)data;
   /* MOVEFILE_REPLACE_EXISTING makes an existing file at the target be overwritten instead of
      failing with ERROR_ALREADY_EXISTS. */
   return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

int
File_RenameRetry(const char *fromPath, const char *toPath, uint32_t msecMaxWaitTime)
{
   /* This is checked here because file_retry treats a NULL second path as a single-path operation. */
   if (toPath == NULL) {
      return FileMapErrorToErrno("File_RenameRetry", ERROR_INVALID_ADDRESS);
   }
   return file_retry("File_RenameRetry", fromPath, toPath, msecMaxWaitTime, call_move, NULL,
                     NULL);
}

static DWORD
call_mkdir(const wchar_t *path, const wchar_t *unused, void *data)
{
   (void)unused;
   (void)data;
   /* Paths without the extended-length prefix are refused at MAX_PATH characters or more with a
      name-too-long error, before CreateDirectoryW is tried. */
   if (wcsncmp(path, L"\\\\?\\", 4) != 0 && wcslen(path) >= MAX_PATH) {
      return ERROR_FILENAME_EXCED_RANGE;
   }
   return CreateDirectoryW(path, NULL) ? 0 : GetLastError();
}

/* mode is ignored; the directory gets default security. */
int
FileCreateDirectoryRetry(const char *path, int mode, uint32_t msecMaxWaitTime)
{
   (void)mode;
   return file_retry("FileCreateDirectoryRetry", path, NULL, msecMaxWaitTime, call_mkdir, NULL,
                     NULL);
}

static DWORD
call_rmdir(const wchar_t *path, const wchar_t *unused, void *data)
{
   (void)unused;
   (void)data;
   return RemoveDirectoryW(path) ? 0 : GetLastError();
}

int
FileRemoveDirectoryRetry(const char *path, uint32_t msecMaxWaitTime)
{
   return file_retry("FileRemoveDirectoryRetry", path, NULL, msecMaxWaitTime, call_rmdir, NULL,
                     NULL);
}

/* Joins the two 32-bit halves into one count of 100-nanosecond ticks, the unit used by every time
   this file reports. */
static uint64_t
file_time(FILETIME t)
{
   return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

static DWORD
call_attributes(const wchar_t *path, const wchar_t *unused, void *data)
{
   (void)unused;
   /* data must point to a WIN32_FILE_ATTRIBUTE_DATA, which this call fills. */
   return GetFileAttributesExW(path, GetFileExInfoStandard, data) ? 0 : GetLastError();
}

/* Returns an errno, 0 on success, and fills fileData only on success. Both sharing violations and
   access denials map to EACCES, so the loop below retries either of them until msecMaxWaitTime has
   been slept. */
int
FileAttributesRetry(const char *path, uint32_t msecMaxWaitTime, FileData *fileData)
{
   WIN32_FILE_ATTRIBUTE_DATA info;
   int err;

   /* The budget running out is an answer here, not worth a log line. */
   err = file_retry("FileAttributesRetry", path, NULL, 0, call_attributes, &info, NULL);
   if (err != 0 && msecMaxWaitTime != 0) {
      uint32_t slept = 0;

      while (err == EACCES && slept < msecMaxWaitTime) {
         slept += FileSleeper(10, 100);
         err = file_retry("FileAttributesRetry", path, NULL, 0, call_attributes, &info, NULL);
      }
   }
   if (err == 0 && fileData != NULL) {
      bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

      fileData->fileAccessTime = file_time(info.ftLastAccessTime);
      fileData->fileCreationTime = file_time(info.ftCreationTime);
      fileData->fileModificationTime = file_time(info.ftLastWriteTime);
      fileData->fileSize = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
      fileData->fileType = dir ? FILE_TYPE_DIRECTORY : FILE_TYPE_REGULAR;
      /* The mode is made up from attributes alone: 0777 for a directory, 0666 otherwise, and the
         read-only attribute clears every write bit. For example, a read-only file gets 0666 &
         ~0222 = 0444. */
      fileData->fileMode = dir ? 0777 : 0666;
      if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
         fileData->fileMode &= ~0222;
      }
      fileData->fileOwner = 0;
      fileData->fileGroup = 0;
   }
   return err;
}

/* Carries the search handle opened by call_find_first, together with the first entry it found, so
   that the listing loop can go on from that entry with FindNextFileW. */
typedef struct FindData {
   HANDLE find;
   WIN32_FIND_DATAW data;
} FindData;

static DWORD
call_find_first(const wchar_t *pattern, const wchar_t *unused, void *data)
{
   FindData *f = data;

   (void)unused;
   f->find = FindFirstFileW(pattern, &f->data);
   return f->find != INVALID_HANDLE_VALUE ? 0 : GetLastError();
}

/* Returns the number of entries other than "." and "..", or -1 with the last error set. When ids
   is given, it receives a NULL-terminated array of UTF-8 names; the caller frees each name and
   then the array. */
int
FileListDirectoryRetry(const char *path, uint32_t msecMaxWaitTime, char ***ids)
{
   static const char *const me = "FileListDirectoryRetry";
   char *pattern;
   FindData f;
   char **names = NULL;
   size_t capacity = 0;
   int count = 0;
   DWORD error;
   bool ok = true;

   if (path == NULL) {
      FileMapErrorToErrno(me, ERROR_INVALID_ADDRESS);
      return -1;
   }
   /* The "*.*" pattern matches every entry. path is passed as listPath so that an expired retry
      budget logs the directory's name. */
   pattern = Str_SafeAllocFormat(NULL, "%s\\*.*", path);
   if (file_retry(me, pattern, NULL, msecMaxWaitTime, call_find_first, &f, path) != 0) {
      /* The last error is saved around free so the caller still sees why the search failed. */
      error = GetLastError();
      free(pattern);
      SetLastError(error);
      return -1;
   }
   free(pattern);
   /* The do-while begins with the entry that FindFirstFileW returned. A continue jumps straight to
      FindNextFileW, so skipped entries are not counted. */
   do {
      if (wcscmp(f.data.cFileName, L".") == 0 || wcscmp(f.data.cFileName, L"..") == 0) {
         continue;
      }
      if (ids != NULL) {
         char *name = Win32U_FromWide(f.data.cFileName, wcslen(f.data.cFileName));

         if (name == NULL) {
            continue;  /* a name that is not valid UTF-16 cannot be handed out */
         }
         /* Growing whenever count + 1 reaches capacity always leaves one slot for the terminating
            NULL. For example, with capacity 16 and count 15, the array doubles to 32 before the
            16th name is stored. */
         if ((size_t)count + 1 >= capacity) {
            capacity = capacity == 0 ? 16 : capacity * 2;
            names = Mem_ReallocOrPanic(names, capacity * sizeof *names);
         }
         names[count] = name;
      }
      count++;
   } while (FindNextFileW(f.find, &f.data));
   error = GetLastError();
   if (!FindClose(f.find)) {
      Log("FILE: %s: FindClose failure (%d) on (%s)\n", me, (int)GetLastError(), path);
   }
   /* Only ERROR_NO_MORE_FILES means the search reached its end; any other error throws away the
      partial list. */
   if (error != ERROR_NO_MORE_FILES) {
      Log("FILE: %s: FindNextFile failure (%d) on (%s)\n", me, (int)error, path);
      ok = false;
   }
   if (!ok) {
      int i;

      for (i = 0; names != NULL && i < count; i++) {
         free(names[i]);
      }
      free(names);
      SetLastError(error);
      return -1;
   }
   if (ids != NULL) {
      /* An empty directory still gets a one-slot array, so the caller always receives a valid
         NULL-terminated list. */
      if (names == NULL) {
         names = Mem_AllocOrPanic(sizeof *names);
      }
      names[count] = NULL;
      *ids = names;
   }
   SetLastError(ERROR_NO_MORE_FILES);
   return count;
}

int
File_Rename(const char *fromPath, const char *toPath)
{
   return File_RenameRetry(fromPath, toPath, 0);
}

int
File_Unlink(const char *path)
{
   /* Turns the errno from the retry primitive into the 0 or -1 convention, with a single attempt. */
   return FileDeletionRetry(path, false, 0) == 0 ? 0 : -1;
}

int
File_UnlinkNoFollow(const char *path)
{
   /* FileDeletionRetry ignores its handleLink flag, so this runs the same deletion as File_Unlink. */
   return FileDeletionRetry(path, true, 0) == 0 ? 0 : -1;
}

int
File_UnlinkIfExists(const char *path)
{
   int err = FileDeletionRetry(path, false, 0);

   /* A missing file counts as success, so callers can clean up without checking first. */
   return err == 0 || err == ENOENT ? 0 : -1;
}

bool
File_CreateDirectory(const char *path)
{
   return FileCreateDirectoryRetry(path, 0777, 0) == 0;
}

bool
File_EnsureDirectory(const char *path)
{
   int err = FileCreateDirectoryRetry(path, 0777, 0);

   /* An existing path of any kind counts as success, since only the EEXIST result is checked. */
   return err == 0 || err == EEXIST;
}

bool
File_DeleteEmptyDirectory(const char *path)
{
   /* On the first failure, the write bit is set, which clears the read-only attribute, and the
      removal is tried once more. */
   if (FileRemoveDirectoryRetry(path, 0) == 0) {
      return true;
   }
   /* A read-only directory cannot be removed. */
   File_SetFilePermissions(path, 0200);
   return FileRemoveDirectoryRetry(path, 0) == 0;
}

bool
File_Exists(const char *path)
{
   /* A plain attribute query with no retry; any path that resolves, file or directory, counts as
      existing. */
   return path != NULL && Win32U_GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool
File_IsDirectory(const char *path)
{
   FileData data;

   return FileAttributesRetry(path, 0, &data) == 0 && data.fileType == FILE_TYPE_DIRECTORY;
}

bool
File_IsFile(const char *path)
{
   FileData data;

   return FileAttributesRetry(path, 0, &data) == 0 && data.fileType == FILE_TYPE_REGULAR;
}

bool
File_IsEmptyDirectory(const char *path)
{
   /* A listing that counts zero entries besides "." and ".." means empty. A listing failure
      returns -1, so the answer is false. */
   return File_IsDirectory(path) && FileListDirectoryRetry(path, 0, NULL) == 0;
}

bool
File_GetFilePermissions(const char *path, int *mode)
{
   FileData data;

   if (FileAttributesRetry(path, 0, &data) != 0) {
      return false;
   }
   *mode = data.fileMode;
   return true;
}

int
File_ListDirectory(const char *path, char ***ids)
{
   return FileListDirectoryRetry(path, 0, ids);
}

bool
File_SupportsMandatoryLock(const char *path)
{
   (void)path;
   /* Windows offers no mandatory locking this library uses, so every path answers false. */
   return false;
}

/* Resolves path against the current directory, or the current directory itself when path is NULL.
   Returns a new UTF-8 string, or NULL after logging a warning. */
char *
File_FullPath(const char *path)
{
   wchar_t *wide = NULL;
   wchar_t *full;
   char *result;

   if (path != NULL && !Win32U_ToWide(path, &wide)) {
      Warning("FILE: %s:  _wfullpath failed on (%s): %d\n", "File_FullPath", path,
              (int)GetLastError());
      return NULL;
   }
   full = _wfullpath(NULL, wide != NULL ? wide : L".", 0);
   free(wide);
   if (full == NULL) {
      Warning("FILE: %s:  _wfullpath failed on (%s): %d\n", "File_FullPath",
              path != NULL ? path : "", (int)GetLastError());
      return NULL;
   }
   result = Win32U_FromWide(full, wcslen(full));
   free(full);
   return result;
}

bool
File_IsFullPath(const char *path)
{
   if (path == NULL) {
      return false;
   }
   /* A leading backslash counts as full, which covers UNC paths and also root-relative names such
      as "\dir". */
   if (path[0] == '\\') {
      return true;
   }
   /* A drive letter must be followed by ":\"; a drive-relative path such as "C:dir" is not full. */
   return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
          path[1] == ':' && path[2] == '\\';
}

/* Returns 0 for a NULL or empty path, 1 to 26 for a leading drive letter, and -1 otherwise. For
   example, 'C' | 0x20 gives 'c', and 'c' - 'a' + 1 = 3. */
int
FileDriveNumber(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return 0;
   }
   if (path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
      return (path[0] | 0x20) - 'a' + 1;
   }
   return -1;
}

/* Returns the working directory of the drive named by drive, where 0 means the current drive. With
   no drive letter, or if the lookup fails, it falls back to the full path of ".". */
char *
File_Cwd(const char *drive)
{
   int number = FileDriveNumber(drive);
   wchar_t buffer[MAX_PATH];

   if (number >= 0 && _wgetdcwd(number, buffer, MAX_PATH) != NULL) {
      return Win32U_FromWide(buffer, wcslen(buffer));
   }
   Warning("FILE: %s failed for drive %d\n", "File_Cwd", number);
   return File_FullPath(NULL);
}

char *
File_GetVolumePath(const char *path)
{
   wchar_t *wide;
   wchar_t volume[MAX_PATH];
   char *result = NULL;

   if (path == NULL || !Win32U_ToWide(path, &wide)) {
      return NULL;
   }
   /* Writes the volume's mount point, for example a drive root with its trailing backslash. On
      failure the result stays NULL. */
   if (GetVolumePathNameW(wide, volume, MAX_PATH)) {
      result = Win32U_FromWide(volume, wcslen(volume));
   }
   free(wide);
   return result;
}

/* All three outputs are set to -1 first and keep that value when any step fails. The API fills
   them in the order free-to-caller, total, then total free. */
void
File_GetFreeSpace(const char *path, int64_t *freeToCaller, int64_t *total, int64_t *free_)
{
   char *volume = File_GetVolumePath(path);
   wchar_t *wide = NULL;
   ULARGE_INTEGER a, b, c;

   *freeToCaller = *total = *free_ = -1;
   if (volume != NULL && Win32U_ToWide(volume, &wide) && GetDiskFreeSpaceExW(wide, &a, &b, &c)) {
      *freeToCaller = (int64_t)a.QuadPart;
      *total = (int64_t)b.QuadPart;
      *free_ = (int64_t)c.QuadPart;
   }
   free(wide);
   free(volume);
}

int64_t
File_GetFreeBytes(const char *path)
{
   int64_t a, b, c;

   File_GetFreeSpace(path, &a, &b, &c);
   return a;
}

int64_t
File_GetCapacity(const char *path)
{
   int64_t a, b, c;

   File_GetFreeSpace(path, &a, &b, &c);
   return b;
}

/* Name, flags and serial number of the volume of path. */
static bool
file_volume_information(const char *path, char **volume, wchar_t *fsName, DWORD *flags,
                        DWORD *serial)
{
   wchar_t *wide = NULL;
   bool ok;

   *volume = File_GetVolumePath(path);
   if (*volume == NULL || !Win32U_ToWide(*volume, &wide)) {
      free(*volume);
      *volume = NULL;
      return false;
   }
   ok = GetVolumeInformationW(wide, NULL, 0, serial, NULL, flags, fsName, MAX_PATH) != FALSE;
   free(wide);
   return ok;
}

char *
File_GetVolumeId(const char *path)
{
   char *volume;
   wchar_t fsName[MAX_PATH];
   DWORD flags, serial;
   char *result;

   if (!file_volume_information(path, &volume, fsName, &flags, &serial)) {
      free(volume);
      return NULL;
   }
   /* A volume path that starts with two backslashes (UNC) is returned as the id itself. Otherwise
      the serial number is printed as a signed decimal, so for example a serial of 0x80000000
      prints as -2147483648. */
   if (strncmp(volume, "\\\\", 2) == 0) {
      return volume;
   }
   free(volume);
   result = Str_SafeAllocFormat(NULL, "%d", (int)serial);
   return result;
}

bool
File_DoesVolumeSupportAcls(const char *path)
{
   char *volume = NULL;
   char *root;
   wchar_t *wide = NULL;
   DWORD flags = 0;
   bool ok;

   File_SplitPath(path != NULL ? path : "", &volume, NULL, NULL);
   /* The split-off volume gets a backslash appended, for example "C:" becomes "C:\", because
      GetVolumeInformationW wants a root with a trailing separator. */
   root = Str_SafeAllocFormat(NULL, "%s\\", volume);
   free(volume);
   ok = Win32U_ToWide(root, &wide) &&
        GetVolumeInformationW(wide, NULL, 0, NULL, NULL, &flags, NULL, 0);
   free(wide);
   free(root);
   if (!ok) {
      Log("FILE: %s: GetVolumeInformation failed: %d\n", "File_DoesVolumeSupportAcls",
          (int)GetLastError());
      return false;
   }
   return (flags & FILE_PERSISTENT_ACLS) != 0;
}

/* Answers whether a file of size bytes fits on a file system with the given name. FAT and FAT32
   allow up to 2^32 - 1 bytes, and exFAT allows any size. An unknown name allows only sizes below
   2^31, and so does an NTFS UNC mount that does not report all three listed feature flags. */
bool
FileSupportsSizeOn(const char *fileSystem, uint32_t flags, bool uncMountPoint, uint64_t size)
{
   bool fallback = size < 0x80000000ULL;

   if (_stricmp(fileSystem, "NTFS") == 0) {
      const uint32_t needed = FILE_CASE_SENSITIVE_SEARCH | FILE_NAMED_STREAMS |
                              FILE_PERSISTENT_ACLS;

      if (uncMountPoint && (flags & needed) != needed) {
         return fallback;
      }
      return size <= 0xFFFFFFF0000ULL;
   }
   if (_stricmp(fileSystem, "FAT") == 0 || _stricmp(fileSystem, "FAT32") == 0) {
      return size <= 0xFFFFFFFFULL;
   }
   if (_stricmp(fileSystem, "exFAT") == 0) {
      return true;
   }
   return fallback;
}

bool
File_SupportsFileSize(const char *path, uint64_t size)
{
   char *volume;
   wchar_t fsName[MAX_PATH];
   DWORD flags, serial;
   char *fs;
   bool answer;

   /* Without volume information, the same cautious limit of sizes below 2^31 is used. */
   if (!file_volume_information(path, &volume, fsName, &flags, &serial)) {
      free(volume);
      return size < 0x80000000ULL;
   }
   fs = Win32U_FromWide(fsName, wcslen(fsName));
   answer = FileSupportsSizeOn(fs != NULL ? fs : "", flags, strncmp(volume, "\\\\", 2) == 0,
                               size);
   free(fs);
   free(volume);
   return answer;
}

bool
File_SupportsLargeFiles(const char *path)
{
   /* Asks about 2^32 bytes, one more than FAT32 allows, so only file systems that accept larger
      files answer true. */
   return File_SupportsFileSize(path, 0x100000000ULL);
}

bool
File_IsRemote(const char *path)
{
   char *full;
   char *slash;
   wchar_t *root = NULL;
   bool remote;

   /* Raw physical-drive paths are treated as local without being resolved. */
   if (path != NULL && _strnicmp(path, "\\\\.\\PhysicalDrive", 17) == 0) {
      return false;
   }
   full = File_FullPath(path);
   if (full == NULL) {
      Warning("FILE: %s: No backslash in file %s\n", "File_IsRemote", path != NULL ? path : "");
      return false;
   }
   if (strncmp(full, "\\\\", 2) == 0) {
      free(full);
      return true;
   }
   slash = strchr(full, '\\');
   if (slash == NULL) {
      Warning("FILE: %s: No backslash in file %s\n", "File_IsRemote", full);
      free(full);
      return false;
   }
   /* For example, "C:\dir\f" becomes "C:\". */
   slash[1] = '\0';  /* the drive's root: GetDriveType wants the separator */
   remote = Win32U_ToWide(full, &root) && GetDriveTypeW(root) == DRIVE_REMOTE;
   free(root);
   free(full);
   return remote;
}

/* Opens an existing path with the given access, sharing and flags. On a NULL or unconvertible path
   it returns INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER set, so callers can log
   GetLastError in every case. The caller closes the handle. */
static HANDLE
file_open_for(const char *path, DWORD access, DWORD share, DWORD flags)
{
   wchar_t *wide;
   HANDLE h;

   if (path == NULL || !Win32U_ToWide(path, &wide)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
   }
   h = CreateFileW(wide, access, share, NULL, OPEN_EXISTING, flags, NULL);
   free(wide);
   return h;
}

bool
File_GetTimes(const char *path, int64_t *createTime, int64_t *accessTime, int64_t *writeTime,
              int64_t *attrChangeTime)
{
   static const char *const me = "File_GetTimes";
   /* FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well as files. The outputs are
      written only on success, and attrChangeTime is always -1 because there is no such Windows
      time. */
   HANDLE h = file_open_for(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            FILE_FLAG_BACKUP_SEMANTICS);
   FILETIME c, a, w;
   bool ok;

   if (h == INVALID_HANDLE_VALUE) {
      Log("FILE: %s: could not open \"%s\", error %u\n", me, path, (unsigned)GetLastError());
      return false;
   }
   ok = GetFileTime(h, &c, &a, &w) != FALSE;
   if (!ok) {
      Log("FILE: %s: failed to get file timestame, error %u\n", me, (unsigned)GetLastError());
   } else {
      *createTime = (int64_t)file_time(c);
      *accessTime = (int64_t)file_time(a);
      *writeTime = (int64_t)file_time(w);
      *attrChangeTime = -1;
   }
   if (!CloseHandle(h)) {
      Log("FILE: %s: could not close file, error %u\n", me, (unsigned)GetLastError());
   }
   return ok;
}

bool
File_SetTimes(const char *path, int64_t createTime, int64_t accessTime, int64_t writeTime,
              int64_t attrChangeTime)
{
   static const char *const me = "File_SetTimes";
   HANDLE h;
   FILETIME c, a, w;
   bool ok;

   (void)attrChangeTime;
   h = file_open_for(path, FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     FILE_FLAG_BACKUP_SEMANTICS);
   if (h == INVALID_HANDLE_VALUE) {
      Log("FILE: %s: could not open \"%s\", error %u\n", me, path, (unsigned)GetLastError());
      return false;
   }
   c.dwLowDateTime = (DWORD)createTime;
   c.dwHighDateTime = (DWORD)((uint64_t)createTime >> 32);
   a.dwLowDateTime = (DWORD)accessTime;
   a.dwHighDateTime = (DWORD)((uint64_t)accessTime >> 32);
   w.dwLowDateTime = (DWORD)writeTime;
   w.dwHighDateTime = (DWORD)((uint64_t)writeTime >> 32);
   /* A time of 0 or less is passed as NULL, which leaves that time unchanged on the file. */
   ok = SetFileTime(h, createTime > 0 ? &c : NULL, accessTime > 0 ? &a : NULL,
                    writeTime > 0 ? &w : NULL) != FALSE;
   if (!ok) {
      Log("FILE: %s: failed to set file timestame, error %u\n", me, (unsigned)GetLastError());
   }
   if (!CloseHandle(h)) {
      Log("FILE: %s: could not close file, error %u\n", me, (unsigned)GetLastError());
   }
   return ok;
}

/* Only the owner-write bit 0200 matters: with it the read-only attribute is cleared, without it
   the attribute is set. For example, 0644 makes the file writable and 0444 makes it read-only.
   Other attributes are kept as they are. */
bool
File_SetFilePermissions(const char *path, int mode)
{
   static const char *const me = "File_SetFilePermissions";
   DWORD attributes = Win32U_GetFileAttributes(path);
   wchar_t *wide;
   bool ok;

   if (attributes == INVALID_FILE_ATTRIBUTES) {
      Log("FILE: %s: failed to get file attributes, error %u\n", me, (unsigned)GetLastError());
      return false;
   }
   if (mode & 0200) {
      attributes &= ~(DWORD)FILE_ATTRIBUTE_READONLY;
   } else {
      attributes |= FILE_ATTRIBUTE_READONLY;
   }
   ok = Win32U_ToWide(path, &wide) && SetFileAttributesW(wide, attributes);
   if (!ok) {
      Log("FILE: %s: failed to modify file attributes, error %u\n", me, (unsigned)GetLastError());
   }
   free(wide);
   return ok;
}

bool
File_Replace(const char *oldName, const char *newName)
{
   wchar_t *from = NULL;
   wchar_t *to = NULL;
   bool ok;
   DWORD error;

   if (oldName == NULL || newName == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
   }
   /* newName's file is moved onto the oldName path, replacing whatever is there. */
   ok = Win32U_ToWide(newName, &from) && Win32U_ToWide(oldName, &to) &&
        MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
   /* The error is captured before the frees so the caller sees the move's failure as the last
      error. */
   error = ok ? ERROR_SUCCESS : GetLastError();
   free(from);
   free(to);
   SetLastError(error);
   return ok;
}

/* Access 0 is enough to query the volume serial and file index, and directories need backup
   semantics to be opened at all. */
static bool
file_identity(const char *path, bool dir, BY_HANDLE_FILE_INFORMATION *info)
{
   /* Shared every way: a file that another holds open is still itself. */
   HANDLE h = file_open_for(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            dir ? FILE_FLAG_BACKUP_SEMANTICS : 0);
   bool ok;

   if (h == INVALID_HANDLE_VALUE) {
      return false;
   }
   ok = GetFileInformationByHandle(h, info) != FALSE;
   CloseHandle(h);
   return ok;
}

bool
File_IsSameFile(const char *path1, const char *path2)
{
   FileData d1, d2;
   BY_HANDLE_FILE_INFORMATION i1, i2;

   if (path1 == NULL || path2 == NULL) {
      return false;
   }
   /* Identical strings count as the same file without any disk access, even when the path does not
      exist. */
   if (strcmp(path1, path2) == 0) {
      return true;
   }
   if (FileAttributesRetry(path1, 0, &d1) != 0 || FileAttributesRetry(path2, 0, &d2) != 0 ||
       d1.fileType != d2.fileType) {
      return false;
   }
   if (!file_identity(path1, d1.fileType == FILE_TYPE_DIRECTORY, &i1) ||
       !file_identity(path2, d2.fileType == FILE_TYPE_DIRECTORY, &i2)) {
      return false;
   }
   /* The volume serial together with the 64-bit file index identifies one file, whatever path
      reached it. */
   return i1.dwVolumeSerialNumber == i2.dwVolumeSerialNumber &&
          i1.nFileIndexHigh == i2.nFileIndexHigh && i1.nFileIndexLow == i2.nFileIndexLow;
}

bool
File_IsLink(const char *path)
{
   wchar_t *wide;
   DWORD attributes;
   WIN32_FIND_DATAW data;
   HANDLE find;
   DWORD tag = 0;

   if (path == NULL || !Win32U_ToWide(path, &wide)) {
      return false;
   }
   /* Without following: the attributes of the link itself. */
   attributes = GetFileAttributesW(wide);
   if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      free(wide);
      return false;
   }
   /* The reparse tag is read from the directory entry. If this lookup fails, the tag stays 0, and
      the path still counts as a link. */
   find = FindFirstFileExW(wide, FindExInfoBasic, &data, FindExSearchNameMatch, NULL, 0);
   if (find != INVALID_HANDLE_VALUE) {
      tag = data.dwReserved0;
      FindClose(find);
   }
   free(wide);
   /* Bit 29 of the tag marks a reparse point that names another place. */
   return tag == 0 || (tag & 0x20000000) != 0;
}

/* Returns an errno, 0 on success. A directory-style link is removed with RemoveDirectoryW and any
   other with DeleteFileW, so the target is never touched. */
int
File_RemoveLink(const char *path)
{
   wchar_t *wide;
   DWORD attributes;
   DWORD error = 0;

   if (path == NULL || !Win32U_ToWide(path, &wide)) {
      return FileMapErrorToErrno("File_RemoveLink", ERROR_INVALID_NAME);
   }
   attributes = GetFileAttributesW(wide);
   if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = GetLastError();
   } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryW(wide)) {
         error = GetLastError();
      } else if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) {
         /* Claimed but not done (some emulations remove only a real directory). */
         error = ERROR_DIR_NOT_EMPTY;
      }
   } else if (!DeleteFileW(wide)) {
      error = GetLastError();
   }
   free(wide);
   return FileMapErrorToErrno("File_RemoveLink", error);
}

/* Answers through an access check of the current token against the directory's security
   descriptor, not through a test write. */
bool
FileIsWritableDir(const char *dirName)
{
   static const char *const me = "FileIsWritableDir";
   HANDLE token = NULL;
   wchar_t *wide = NULL;
   SECURITY_DESCRIPTOR *sd = NULL;
   DWORD size = 512;
   DWORD needed = 0;
   GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                              FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE};
   PRIVILEGE_SET privileges;
   DWORD privilegesSize = sizeof privileges;
   DWORD access = FILE_GENERIC_WRITE;
   DWORD granted = 0;
   BOOL status = FALSE;
   BOOL present = FALSE, defaulted = FALSE;
   PACL dacl = NULL;
   PSID group = NULL;
   bool result = false;

   if (!File_IsDirectory(dirName)) {
      return false;
   }
   /* AccessCheck needs an impersonation token. When the thread has none, the process impersonates
      itself just long enough to open one, then reverts. */
   if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      DWORD error = GetLastError();

      /* A system without token support is treated as allowing the write. */
      if (error == ERROR_CALL_NOT_IMPLEMENTED) {
         return true;
      }
      if (error != ERROR_NO_TOKEN) {
         Warning("FILE: %s: Cannot get the thread access token (error %d).\n", me, (int)error);
         return false;
      }
      if (!ImpersonateSelf(SecurityImpersonation)) {
         Warning("FILE: %s: Unable to impersonate self (error %d).\n", me, (int)GetLastError());
         return false;
      }
      if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
         Warning("FILE: %s: Cannot get the process access token (error %d).\n", me,
                 (int)GetLastError());
         RevertToSelf();
         return false;
      }
      RevertToSelf();
   }
   if (!Win32U_ToWide(dirName, &wide)) {
      goto done;
   }
   /* Starts with 512 bytes and grows to the size the call reports it needs. A failure that does
      not ask for more room ends the check with false. */
   for (;;) {
      sd = Mem_ReallocOrPanic(sd, size);
      if (GetFileSecurityW(wide, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                    DACL_SECURITY_INFORMATION, sd, size, &needed)) {
         break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
         Warning("FILE: %s: Cannot get the directory's security descriptor.Directory is "
                 "\"%S\", error is %d.\n", me, wide, (int)GetLastError());
         goto done;
      }
      size = needed;
   }
   GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
   GetSecurityDescriptorGroup(sd, &group, &defaulted);
   /* No DACL present and no group means nothing restricts access, so the directory counts as
      writable. */
   if (!present && group == NULL) {
      result = true;
      goto done;
   }
   /* The generic write right is mapped to the file-specific rights that AccessCheck compares
      against the DACL. */
   MapGenericMask(&access, &mapping);
   if (!AccessCheck(sd, token, access, &mapping, &privileges, &privilegesSize, &granted,
                    &status)) {
      Warning("FILE: %s: Unable to check access rights (error %d).\n", me, (int)GetLastError());
      goto done;
   }
   result = status != FALSE;

done:
   free(sd);
   free(wide);
   CloseHandle(token);
   return result;
}

bool
File_IsCharDevice(const char *path)
{
   /* Opened with no access and no sharing, only to ask for the handle's device type. */
   HANDLE h = file_open_for(path, 0, 0, 0);
   bool isChar;

   if (h == INVALID_HANDLE_VALUE) {
      return false;
   }
   isChar = GetFileType(h) == FILE_TYPE_CHAR;
   CloseHandle(h);
   return isChar;
}

int64_t
File_GetSizeByFind(const char *path)
{
   char *trimmed;
   wchar_t *wide = NULL;
   WIN32_FIND_DATAW data;
   HANDLE find;

   if (path == NULL) {
      return -1;
   }
   /* Trailing separators are removed so the search names the entry itself, which lets the size
      come from the directory entry without opening the file. */
   trimmed = File_TrimTrailingSeparators(path);
   if (!Win32U_ToWide(trimmed, &wide)) {
      free(trimmed);
      return -1;
   }
   free(trimmed);
   find = FindFirstFileW(wide, &data);
   free(wide);
   if (find == INVALID_HANDLE_VALUE) {
      return -1;
   }
   FindClose(find);
   return (int64_t)((uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow);
}

/* Returns 0 once deletion is registered for the next reboot, or -1; the path is not removed now. */
int
FileUnlinkDelayedSingle(const char *path)
{
   wchar_t *wide;

   if (path == NULL || !Win32U_ToWide(path, &wide)) {
      return -1;
   }
   /* Every supported Windows has MOVEFILE_DELAY_UNTIL_REBOOT: no WININIT.INI fallback. */
   if (!MoveFileExW(wide, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      Log("FILE: %s: MoveFileExW failed on %s, code %d\n", "FileUnlinkDelayedSingle", path,
          (int)GetLastError());
      free(wide);
      return -1;
   }
   free(wide);
   return 0;
}

/* Works through a directory depth first, registering each child before the directory itself, so
   the directory is empty by the time its own deletion runs. After the first failure it stops
   registering but still frees every listed name. */
int
File_UnlinkDelayed(const char *path)
{
   if (File_IsDirectory(path)) {
      char **ids = NULL;
      int count = File_ListDirectory(path, &ids);
      int result = count < 0 ? -1 : 0;
      int i;

      for (i = 0; i < count; i++) {
         if (result == 0) {
            char *child = Str_SafeAllocFormat(NULL, "%s\\%s", path, ids[i]);

            result = File_UnlinkDelayed(child);
            free(child);
         }
         free(ids[i]);
      }
      free(ids);
      return result == 0 ? FileUnlinkDelayedSingle(path) : -1;
   }
   return FileUnlinkDelayedSingle(path);
}
