/*
 * Copies and moves files and directory trees on Windows over UTF-8 paths, and reports each failure
 * through the host message hook while keeping the Windows error as the thread's last error for the
 * caller. Single-file copies all funnel into File_CopyFromFdToFd through copy_into, which closes
 * the destination and removes it when anything failed; a guard by volume serial and file index
 * refuses to copy a file onto itself. File_Move tries a rename first and otherwise copies to a
 * temporary name beside the destination, then swaps it in only once the old file is marked for
 * deletion. Tree copies recurse through FileCopyTreeBody and FileCopyTreeEntry, copying links as
 * links unless told to follow them, and File_MoveTree builds on them with a rename-first path.
 */
#include "lib/file/fileCopy.h"

#include <windows.h>
#include <winioctl.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "lib/file/file.h"
#include "lib/file/filePath.h"
#include "lib/file/fileTemp.h"
#include "lib/file/fileTree.h"
#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/posixInt.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"

/* Size of the stack buffer for each read and write pass of a copy. */
#define FILE_COPY_BUFFER_BYTES 8192
/* Upper bound on the reparse data read from or written to a link; link_read passes it to the
   system as the output buffer size. */
#define FILE_COPY_LINK_BYTES (16 * 1024)
/* How many random temporary names move_temp_beside tries while each one already exists. */
#define FILE_COPY_TEMP_ATTEMPTS 100
#define FILE_SHARE_ALL (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)

/* Streams srcFD to dstFD from their current positions until end of file; false on the first read
   or write failure, after posting a message. */
bool
File_CopyFromFdToFd(FileIODescriptor *srcFD, FileIODescriptor *dstFD)
{
   char buffer[FILE_COPY_BUFFER_BYTES];

   for (;;) {
      uint64_t actual = 0;
      FileIOResult readResult = FileIO_Read(srcFD, buffer, sizeof buffer, &actual);
      FileIOResult writeResult;
      DWORD error;

      /* FILEIO_EOF may come with a final partial chunk, so it passes here and the bytes are
         written before returning. */
      if (readResult != FILEIO_SUCCESS && readResult != FILEIO_EOF) {
         /* The last error is saved before posting and restored after, because the message hook may
            change it and callers read it. */
         error = GetLastError();
         HostHook_MsgAppend("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                            FileIO_MsgError(readResult));
         SetLastError(error);
         return false;
      }
      /* Only the bytes actually read are written, e.g. a 10000-byte file gives passes of 8192 and
         1808 bytes. */
      if (actual > 0) {
         writeResult = FileIO_Write(dstFD, buffer, actual, NULL);
         if (writeResult != FILEIO_SUCCESS) {
            error = GetLastError();
            HostHook_MsgAppend(
               "@&!*@*@(msg.File.CopyFromFdToFd.write.failure)Write error: %s.\n\n",
               FileIO_MsgError(writeResult));
            SetLastError(error);
            return false;
         }
      }
      if (readResult == FILEIO_EOF) {
         return true;
      }
   }
}

/* Copies into an open destination, closes it, and deletes it unless all went well. */
static bool
copy_into(FileIODescriptor *srcFD, FileIODescriptor *dstFD, const char *dstName)
{
   /* The copy's error is taken before the close, so a successful close does not overwrite it; a
      failed close replaces it. */
   bool ok = File_CopyFromFdToFd(srcFD, dstFD);
   DWORD error = GetLastError();

   if (FileIO_Close(dstFD)) {
      error = GetLastError();
      HostHook_MsgAppend(
         "@&!*@*@(msg.File.CopyFromFdToName.close.failure)Unable to close the '%s' file: %s.\n\n",
         dstName, ErrorText_FromCode(error));
      ok = false;
   }
   if (!ok) {
      /* A partial or unclosed destination is removed; with overwrite its former contents were
         already truncated by the open. */
      File_Unlink(dstName);
   }
   SetLastError(error);
   return ok;
}

/*
 * Whether dstName names the file open in srcFD, however it is spelt (case,
 * short name, relative, "/", through a link): opening it for the copy
 * would empty the source.
 */
static bool
copy_onto_source(const FileIODescriptor *srcFD, const char *dstName)
{
   BY_HANDLE_FILE_INFORMATION src;
   BY_HANDLE_FILE_INFORMATION dst;
   wchar_t *wide;
   HANDLE handle;
   bool same;

   /* Any failure to read either identity counts as "not the same", so the copy then proceeds and
      fails or succeeds on its own. */
   if (!GetFileInformationByHandle(srcFD->win32, &src) || !Win32U_ToWide(dstName, &wide)) {
      return false;
   }
   /* Access 0 only queries identity without conflicting with other openers; backup semantics lets
      a directory open too, and without the reparse flag a link is followed to its target. */
   handle = CreateFileW(wide, 0, FILE_SHARE_ALL, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                        NULL);
   free(wide);
   if (handle == INVALID_HANDLE_VALUE) {
      return false;
   }
   /* Two names are the same file only when both the volume serial and the 64-bit file index, split
      into high and low parts, match. */
   same = GetFileInformationByHandle(handle, &dst) &&
          src.dwVolumeSerialNumber == dst.dwVolumeSerialNumber &&
          src.nFileIndexHigh == dst.nFileIndexHigh && src.nFileIndexLow == dst.nFileIndexLow;
   CloseHandle(handle);
   return same;
}

/* True when the copy must stop because the destination is the source; it then posts a message and
   leaves ERROR_INVALID_PARAMETER as the last error. */
static bool
refuse_copy_onto_source(const FileIODescriptor *srcFD, const char *dstName)
{
   if (!copy_onto_source(srcFD, dstName)) {
      return false;
   }
   HostHook_MsgAppend("@&!*@*@(msg.File.CopyFromFdToName.sameFile)The file '%s' cannot be "
                      "copied onto itself.\n\n",
                      dstName);
   SetLastError(ERROR_INVALID_PARAMETER);
   return true;
}

/* Posts the failure to create dstName while keeping the last error the failed open left. */
static void
post_create_failure(const char *dstName, FileIOResult result)
{
   DWORD error = GetLastError();

   HostHook_MsgAppend("@&!*@*@(msg.File.CopyFromFdToName.create.failure)Unable to create a new "
                      "'%s' file: %s.\n\n",
                      dstName, FileIO_MsgError(result));
   SetLastError(error);
}

/* Must run before the open: opening the source itself for writing with truncation would destroy
   the data about to be read. */
bool
File_CopyFromFdToName(FileIODescriptor *srcFD, const char *dstName, bool overwrite)
{
   FileIODescriptor dstFD;
   FileIOResult result;

   FileIO_Invalidate(&dstFD);
   if (refuse_copy_onto_source(srcFD, dstName)) {
      return false;
   }
   result = FileIO_Open(&dstFD, dstName, FILEIO_ACCESS_WRITE,
                        overwrite ? FILEIO_CREATE_OR_TRUNCATE : FILEIO_CREATE_NEW);
   if (result != FILEIO_SUCCESS) {
      post_create_failure(dstName, result);
      return false;
   }
   return copy_into(srcFD, &dstFD, dstName);
}

/* Answers presetAnswer straight away unless it is FILE_PROMPT_ASK; otherwise asks the user, with
   FILE_PROMPT_CANCEL as the default, and returns the chosen answer. */
static int
prompt_answer(const char *path, int presetAnswer)
{
   /* The button list ends with NULL as the end marker for the question hook. */
   const char *buttons[] = {
      "@&!*@*@(button.file.create.retry)Retry",
      "@&!*@*@(button.file.create.overwrite)Overwrite",
      "@&!*@*@(button.cancel)Cancel",
      NULL,
   };

   if (presetAnswer != FILE_PROMPT_ASK) {
      return presetAnswer;
   }
   return (int)HostHook_MsgQuestion(
      buttons, FILE_PROMPT_CANCEL,
      "@&!*@*@(msg.File.CreatePrompt.question)The file '%s' already exists.\n"
      "To overwrite the content of the file, select Overwrite.\n"
      "To retry the operation after you have moved the file to another location, select "
      "Retry.\n"
      "To cancel the operation, select Cancel.\n",
      path);
}

/* Opens path for writing (plus any access bits given) as a new file, asking what to do each time
   it already exists; any result other than FILEIO_EXISTS is returned at once. */
FileIOResult
File_CreatePrompt(FileIODescriptor *fd, const char *path, uint32_t access, int presetAnswer)
{
   FileIOOpenAction action = FILEIO_CREATE_NEW;
   FileIOResult result = FILEIO_EXISTS;
   int attempt;

   for (attempt = 0; attempt < FILE_PROMPT_MAX_ATTEMPTS; attempt++) {
      int answer;

      /* The first pass uses FILEIO_CREATE_NEW; after Overwrite the next pass truncates, which
         cannot report FILEIO_EXISTS and so ends the loop. */
      result = FileIO_Open(fd, path, access | FILEIO_ACCESS_WRITE, action);
      if (result != FILEIO_EXISTS) {
         return result;
      }
      /* A Retry answer changes nothing and the same create-new open is tried again, so it succeeds
         only if the file was moved meanwhile; a preset Retry just spends all attempts. */
      answer = prompt_answer(path, presetAnswer);
      if (answer == FILE_PROMPT_CANCEL) {
         return FILEIO_CANCELLED;
      }
      if (answer == FILE_PROMPT_OVERWRITE) {
         action = FILEIO_CREATE_OR_TRUNCATE;
      }
   }
   /* Nobody moved the file away: give up rather than ask for ever. */
   return result;
}

/* Like File_CopyFromFdToName, but an existing destination is settled by File_CreatePrompt; a
   cancel returns false without posting a create failure. */
bool
File_CopyFromFdToNamePrompt(FileIODescriptor *srcFD, const char *dstName, int presetAnswer)
{
   FileIODescriptor dstFD;
   FileIOResult result;

   FileIO_Invalidate(&dstFD);
   if (refuse_copy_onto_source(srcFD, dstName)) {
      return false;
   }
   result = File_CreatePrompt(&dstFD, dstName, 0, presetAnswer);
   if (result == FILEIO_CANCELLED) {
      return false;
   }
   if (result != FILEIO_SUCCESS) {
      post_create_failure(dstName, result);
      return false;
   }
   return copy_into(srcFD, &dstFD, dstName);
}

/* The texts of one by-name copy: the open and the close of the source. */
typedef struct CopyTexts {
   /* A format taking the source name and the open's error text. */
   const char *openFailure;
   /* A format taking the source name and the close's error text. */
   const char *closeFailure;
} CopyTexts;

/* Opens srcName for reading, copies it by either the prompting or the plain path, then closes it;
   for the plain path answer is the overwrite flag, nonzero meaning overwrite. */
static bool
copy_by_name(const char *srcName, const char *dstName, bool prompt, int answer,
             const CopyTexts *texts)
{
   FileIODescriptor srcFD;
   FileIOResult result;
   bool ok;
   DWORD error;

   FileIO_Invalidate(&srcFD);
   result = FileIO_Open(&srcFD, srcName, FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING);
   if (result != FILEIO_SUCCESS) {
      error = GetLastError();
      HostHook_MsgAppend(texts->openFailure, srcName, FileIO_MsgError(result));
      SetLastError(error);
      return false;
   }
   ok = prompt ? File_CopyFromFdToNamePrompt(&srcFD, dstName, answer)
               : File_CopyFromFdToName(&srcFD, dstName, answer != 0);
   /* The copy's error is kept unless closing the source fails, in which case the close error and a
      false result win. */
   error = GetLastError();
   if (FileIO_Close(&srcFD)) {
      error = GetLastError();
      HostHook_MsgAppend(texts->closeFailure, srcName, ErrorText_FromCode(error));
      ok = false;
   }
   SetLastError(error);
   return ok;
}

/* Copies srcName to dstName, overwriting an existing destination only when overwrite is set; the
   result and last error are those of copy_by_name. */
bool
File_Copy(const char *srcName, const char *dstName, bool overwrite)
{
   static const CopyTexts texts = {
      "@&!*@*@(msg.File.Copy.open.failure)Unable to open the '%s' file for read access: "
      "%s.\n\n",
      "@&!*@*@(msg.File.Copy.close.failure)Unable to close the '%s' file: %s.\n\n",
   };

   return copy_by_name(srcName, dstName, false, overwrite, &texts);
}

/* Copies srcName to dstName, settling an existing destination through presetAnswer or by asking. */
bool
File_CopyWithPrompt(const char *srcName, const char *dstName, int presetAnswer)
{
   static const CopyTexts texts = {
      "@&!*@*@(msg.File.CopyFromNameToName.open.failure)Unable to open the '%s' file for read "
      "access: %s.\n\n",
      "@&!*@*@(msg.File.CopyFromNameToName.close.failure)Unable to close the '%s' file: "
      "%s.\n\n",
   };

   return copy_by_name(srcName, dstName, true, presetAnswer, &texts);
}

/*
 * A new file beside path for the copy that is renamed onto it at the end,
 * open for writing; NULL with the open's result when none could be made.
 */
static char *
move_temp_beside(const char *path, FileIODescriptor *fd, FileIOResult *result)
{
   /* The later of the last backslash and the last forward slash ends the directory part, so mixed
      separators such as "a/b\c" split before "c". */
   const char *slash = strrchr(path, '\\');
   const char *other = strrchr(path, '/');
   size_t dirLength;
   int attempt;

   if (other != NULL && (slash == NULL || other > slash)) {
      slash = other;
   }
   if (slash != NULL) {
      dirLength = (size_t)(slash - path) + 1;
   } else {
      /* With no separator, a drive prefix such as "D:" stays as the directory, e.g. "D:x.txt"
         gives dirLength 2, and a bare name gives 0. */
      dirLength = path[0] != '\0' && path[1] == ':' ? 2 : 0;
   }
   *result = FILEIO_ERROR;
   for (attempt = 0; attempt < FILE_COPY_TEMP_ATTEMPTS; attempt++) {
      /* E.g. "C:\dir\a.txt" with dirLength 7 and random 0x1a2b gives "C:\dir\~a.txt.00001a2b.tmp",
         on the same volume as the destination so the final rename can work. */
      char *temp = Str_SafeAllocFormat(NULL, "%.*s~%s.%08x.tmp", (int)dirLength, path,
                                       path + dirLength, FileSimpleRandom());

      *result = FileIO_Open(fd, temp, FILEIO_ACCESS_WRITE, FILEIO_CREATE_NEW);
      if (*result == FILEIO_SUCCESS) {
         return temp;
      }
      free(temp);
      /* Only a name clash is worth another random name; any other open failure ends the search
         with that result. */
      if (*result != FILEIO_EXISTS) {
         break;
      }
   }
   return NULL;
}

/* Sets or clears the pending deletion of an open file. */
static bool
move_mark_deleted(HANDLE handle, bool deleted)
{
   /* Deletion marked this way takes effect when the last handle to the file closes, and clearing
      it before then cancels it. */
   FILE_DISPOSITION_INFO disposition;

   disposition.DeleteFile = deleted;
   return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition) != FALSE;
}

/*
 * Copies the old file to a new temporary name beside newFile: the name the
 * copy has while it is incomplete. NULL after a failure, which is posted
 * and leaves nothing behind.
 */
static char *
move_copy_beside(const char *oldFile, const char *newFile)
{
   /* Both descriptors start invalid so the closes done later are harmless on paths that never
      opened them. */
   FileIODescriptor srcFD;
   FileIODescriptor tempFD;
   FileIOResult result;
   char *temp;
   DWORD error;

   FileIO_Invalidate(&srcFD);
   FileIO_Invalidate(&tempFD);
   result = FileIO_Open(&srcFD, oldFile, FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING);
   if (result != FILEIO_SUCCESS) {
      error = GetLastError();
      HostHook_MsgAppend("@&!*@*@(msg.File.Copy.open.failure)Unable to open the '%s' file for "
                         "read access: %s.\n\n",
                         oldFile, FileIO_MsgError(result));
      SetLastError(error);
      return NULL;
   }
   temp = move_temp_beside(newFile, &tempFD, &result);
   if (temp == NULL) {
      /* The create failure is reported against newFile, the name the user knows, not the temporary
         name. */
      post_create_failure(newFile, result);
   } else if (!copy_into(&srcFD, &tempFD, temp)) {
      free(temp);
      temp = NULL;
   }
   error = GetLastError();
   /* The source is only read, so its close is done with the copy's last error kept for the caller. */
   FileIO_Close(&srcFD);
   SetLastError(error);
   return temp;
}

/*
 * Puts the complete copy in newFile's place while the old file goes: the
 * old file is marked for deletion through a handle of our own first, so
 * that the rename happens only when the old file is sure to go, and the
 * mark is taken back when the rename fails. The copy goes on any failure.
 */
static bool
move_commit(const char *oldFile, const char *temp, const char *newFile)
{
   /* A nonzero error records the first failed step; zero at the end means the copy is in place and
      the old file goes when its handle closes. */
   wchar_t *wide = NULL;
   HANDLE old = INVALID_HANDLE_VALUE;
   DWORD error = 0;

   if (!Win32U_ToWide(oldFile, &wide)) {
      error = ERROR_INVALID_NAME;
   } else {
      /* Only DELETE access is asked, sharing everything, so other openers of the old file do not
         block the mark. */
      old = CreateFileW(wide, DELETE, FILE_SHARE_ALL, NULL, OPEN_EXISTING, 0, NULL);
      if (old == INVALID_HANDLE_VALUE || !move_mark_deleted(old, true)) {
         /* Wine refuses to delete a read-only file without an error code. */
         error = GetLastError() != 0 ? GetLastError() : ERROR_ACCESS_DENIED;
      } else if (File_Rename(temp, newFile) != 0) {
         error = GetLastError();
         /* The rename failed, so the deletion mark is cleared before the handle closes and the old
            file stays. */
         move_mark_deleted(old, false);
      }
   }
   if (old != INVALID_HANDLE_VALUE) {
      /* Closing the handle carries out the pending deletion when the rename succeeded. */
      CloseHandle(old);
   }
   free(wide);
   if (error != 0) {
      /* On any failure the temporary copy is removed; newFile was not touched, because the rename
         is the last step. */
      File_Unlink(temp);
   }
   SetLastError(error);
   return error == 0;
}

/*
 * The move where no rename can do it (another volume). Every step that
 * fails undoes the ones before it, so a failure leaves the old file and any
 * existing destination as they were.
 */
static bool
move_by_copy(const char *oldFile, const char *newFile)
{
   /* The temporary copy is made in full before any change to the old file or the destination. */
   char *temp = move_copy_beside(oldFile, newFile);
   bool ok;

   if (temp == NULL) {
      return false;
   }
   ok = move_commit(oldFile, temp, newFile);
   free(temp);
   return ok;
}

/* Moves oldFile to newFile, by rename where possible and otherwise by copy and delete; asRename,
   when given, tells whether the rename did it. */
bool
File_Move(const char *oldFile, const char *newFile, bool *asRename)
{
   DWORD error;

   if (asRename != NULL) {
      *asRename = false;
   }
   /* A successful rename ends the move with the last error cleared to 0. */
   if (File_Rename(oldFile, newFile) == 0) {
      if (asRename != NULL) {
         *asRename = true;
      }
      SetLastError(0);
      return true;
   }
   /* The rename's error is kept so it can be reported if the names turn out to be the same file. */
   error = GetLastError();
   /* Another spelling of the same file: a copy would only empty it. */
   if (File_IsSameFile(oldFile, newFile)) {
      SetLastError(error);
      return false;
   }
   return move_by_copy(oldFile, newFile);
}

/* Posts a message formatted with one path while keeping the last error as it was. */
static void
post_path(const char *fmt, const char *path)
{
   DWORD error = GetLastError();

   HostHook_MsgAppend(fmt, path);
   SetLastError(error);
}

/* Frees the first count names of a directory list and then the array itself. */
static void
free_list(char **ids, int count)
{
   int i;

   for (i = 0; i < count; i++) {
      free(ids[i]);
   }
   free(ids);
}

/* Copies one source entry; directories recursively. */
static bool FileCopyTreeBody(const char *srcName, const char *dstName, bool overwriteExisting,
                             bool followSymlinks);

/* The reparse data of a link itself, at most FILE_COPY_LINK_BYTES. */
static DWORD
link_read(const wchar_t *path, BYTE *data, DWORD *size)
{
   /* FILE_FLAG_OPEN_REPARSE_POINT opens the link itself rather than its target; backup semantics
      lets directory links open. */
   HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_ALL, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
   DWORD error = 0;

   if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError();
   }
   /* size receives the number of bytes of reparse data, which link_write passes back unchanged. */
   if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, NULL, 0, data, FILE_COPY_LINK_BYTES,
                        size, NULL)) {
      error = GetLastError();
   }
   CloseHandle(handle);
   return error;
}

/* Makes a new link at path from reparse data; nothing stays when it fails. */
static DWORD
link_write(const wchar_t *path, bool dir, BYTE *data, DWORD size)
{
   HANDLE handle;
   DWORD written;
   DWORD error = 0;

   /* An empty directory or file is made first as the placeholder that the reparse data is then set
      on; CREATE_NEW and CreateDirectoryW both fail if dst already exists. */
   if (dir) {
      if (!CreateDirectoryW(path, NULL)) {
         return GetLastError();
      }
   } else {
      handle = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
      if (handle == INVALID_HANDLE_VALUE) {
         return GetLastError();
      }
      CloseHandle(handle);
   }
   /* The placeholder is opened as itself and exclusively so that the reparse data goes onto it and
      not through it. */
   handle = CreateFileW(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
   if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
   } else {
      if (!DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data, size, NULL, 0, &written,
                           NULL)) {
         error = GetLastError();
      }
      CloseHandle(handle);
   }
   if (error != 0) {
      /* The placeholder is removed the same way it was made, so a failed write leaves no empty
         file or directory at path. */
      if (dir) {
         RemoveDirectoryW(path);
      } else {
         DeleteFileW(path);
      }
   }
   return error;
}

/*
 * Copies a junction or link as a link, leading where the old one leads;
 * nothing is read through it. Where the volume or the system cannot make
 * links (Wine) the copy fails rather than take in what lies outside the
 * tree.
 */
static bool
copy_link(const char *src, const char *dst)
{
   wchar_t *wideSrc = NULL;
   wchar_t *wideDst = NULL;
   /* The heap buffer holds the reparse data, sized by FILE_COPY_LINK_BYTES, and is freed on every
      path below. */
   BYTE *data = Mem_AllocOrPanic(FILE_COPY_LINK_BYTES);
   DWORD size = 0;
   DWORD error;

   if (!Win32U_ToWide(src, &wideSrc) || !Win32U_ToWide(dst, &wideDst)) {
      error = ERROR_INVALID_NAME;
   } else {
      error = link_read(wideSrc, data, &size);
   }
   if (error == 0) {
      /* The new link is a directory placeholder when the source link carries the directory
         attribute, so a directory link stays a directory link. */
      error = link_write(wideDst, (GetFileAttributesW(wideSrc) & FILE_ATTRIBUTE_DIRECTORY) != 0,
                         data, size);
   }
   free(data);
   free(wideSrc);
   free(wideDst);
   /* The error of the first failed step, or 0, becomes the last error the caller reads. */
   SetLastError(error);
   return error == 0;
}

/* Copies one entry of a tree: a link as a link unless links are followed, a directory by
   recursion, anything else as a file; failures of the link and file copies are posted with their
   error. */
static bool
FileCopyTreeEntry(const char *src, const char *dst, bool overwriteExisting, bool followSymlinks)
{
   struct _stat64i32 st;
   DWORD error;

   if (!followSymlinks && File_IsLink(src)) {
      /* Also one whose target is gone: it is copied as it stands. */
      if (copy_link(src, dst)) {
         return true;
      }
   } else if ((followSymlinks ? Posix_Stat(src, &st) : Posix_Lstat(src, &st)) != 0) {
      post_path("@&!*@*@(msg.File.CopyTree.stat.failure)Unable to get information on '%s' when "
                "copying files.\n\n",
                src);
      return false;
   } else if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
      return FileCopyTreeBody(src, dst, overwriteExisting, followSymlinks);
   } else if (File_Copy(src, dst, overwriteExisting)) {
      return true;
   }
   error = GetLastError();
   HostHook_MsgAppend("@&!*@*@(msg.File.CopyTree.copy.failure)Unable to copy '%s' to '%s': %s\n\n",
                      src, dst, ErrorText_FromCode(error));
   SetLastError(error);
   return false;
}

static bool
FileCopyTreeBody(const char *srcName, const char *dstName, bool overwriteExisting,
                 bool followSymlinks)
{
   /* Lists srcName, makes dstName, and copies each entry into it, stopping at the first entry that
      fails; a negative count means the listing itself failed. */
   char **ids = NULL;
   int count = File_ListDirectory(srcName, &ids);
   bool ok = true;
   int i;

   if (count < 0) {
      post_path("@&!*@*@(msg.File.CopyTree.walk.failure)Unable to access '%s' when copying "
                "files.\n\n",
                srcName);
      return false;
   }
   /* It may be there already; a real problem shows when its entries are copied. */
   File_CreateDirectory(dstName);
   /* ok is part of the loop test, so one failure stops the walk and leaves the entries already
      copied in place. */
   for (i = 0; i < count && ok; i++) {
      char *src = File_JoinPath(srcName, ids[i]);
      char *dst = File_JoinPath(dstName, ids[i]);

      ok = FileCopyTreeEntry(src, dst, overwriteExisting, followSymlinks);
      free(src);
      free(dst);
   }
   free_list(ids, count);
   return ok;
}

/* Copies the contents of srcName into dstName; both must already be directories, checked before
   any copying starts. */
bool
File_CopyTree(const char *srcName, const char *dstName, bool overwriteExisting,
              bool followSymlinks)
{
   if (!File_IsDirectory(srcName)) {
      post_path("@&!*@*@(msg.File.CopyTree.source.notDirectory)The source path '%s' is not a "
                "directory.\n\n",
                srcName);
      return false;
   }
   if (!File_IsDirectory(dstName)) {
      post_path("@&!*@*@(msg.File.CopyTree.dest.notDirectory)The destination path '%s' is not a "
                "directory.\n\n",
                dstName);
      return false;
   }
   return FileCopyTreeBody(srcName, dstName, overwriteExisting, followSymlinks);
}

/*
 * Makes sure the destination of a tree move is a directory. created tells
 * whether it was made here.
 */
static bool
FileMoveTreeDestination(const char *dstName, bool *created)
{
   FileData data;
   DWORD error;

   *created = false;
   /* Any lookup failure other than a missing file or path is reported with its Windows error
      number and ends the move. */
   if (FileAttributesRetry(dstName, 0, &data) != 0) {
      error = GetLastError();
      /* A missing parent is as missing as the folder itself: the hierarchy makes both. */
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
         HostHook_MsgAppend("@&!*@*@(msg.File.MoveTree.statFailed)%d:Failed to stat destination "
                            "'%s'.\n\n",
                            (int)error, dstName);
         SetLastError(error);
         return false;
      }
      if (!File_CreateDirectoryHierarchy(dstName)) {
         post_path("@&!*@*@(msg.File.MoveTree.dst.couldntCreate)Could not create '%s'.\n\n",
                   dstName);
         return false;
      }
      *created = true;
      return true;
   }
   /* An existing destination that is not a directory cannot receive the tree. */
   if (data.fileType != FILE_TYPE_DIRECTORY) {
      post_path("@&!*@*@(msg.File.MoveTree.dest.notDirectory)The destination path '%s' is not a "
                "directory.\n\n",
                dstName);
      return false;
   }
   return true;
}

/* Moves the directory srcName to dstName, by rename when the system allows it and otherwise by a
   tree copy with links copied as links, then deletion of the source. */
bool
File_MoveTree(const char *srcName, const char *dstName, bool overwriteExisting)
{
   bool created;
   DWORD error;

   if (!File_IsDirectory(srcName)) {
      post_path("@&!*@*@(msg.File.MoveTree.source.notDirectory)The source path '%s' is not a "
                "directory.\n\n",
                srcName);
      return false;
   }
   /* A rename moves the whole tree at once; only when it fails is the destination looked up and
      the copy used. */
   if (File_Rename(srcName, dstName) == 0) {
      return true;
   }
   if (!FileMoveTreeDestination(dstName, &created)) {
      return false;
   }
   if (File_CopyTree(srcName, dstName, overwriteExisting, false)) {
      /* The copy is complete at this point, so a source that cannot be removed is reported but the
         move still counts as done. */
      if (!File_DeleteDirectoryTree(srcName)) {
         HostHook_MsgAppend("@&!*@*@(msg.File.MoveTree.cleanupFailed)Forced to copy '%s' into "
                            "'%s' but unable to remove source directory.\n\n",
                            srcName, dstName);
      }
      return true;
   }
   error = GetLastError();
   HostHook_MsgAppend("@&!*@*@(msg.File.MoveTree.copyFailed)Could not rename and failed to copy "
                      "source directory '%s'.\n\n",
                      srcName);
   if (created) {
      /* A destination made by this call is removed again so the failed move leaves no half-copied
         tree; an existing one keeps whatever was copied into it. */
      File_DeleteDirectoryTree(dstName);
   }
   SetLastError(error);
   return false;
}

/* The size of the file at path from an open read handle, or -1 for a NULL path or a file that
   cannot be opened for reading. */
int64_t
File_GetSize(const char *path)
{
   FileIODescriptor fd;
   int64_t size;

   FileIO_Invalidate(&fd);
   if (path == NULL ||
       FileIO_Open(&fd, path, FILEIO_ACCESS_READ, FILEIO_OPEN_EXISTING) != FILEIO_SUCCESS) {
      return -1;
   }
   size = FileIO_GetSize(&fd);
   FileIO_Close(&fd);
   return size;
}

/* The size found by path without this code opening the file, or -1 for a NULL path. */
int64_t
File_GetSizeByPath(const char *path)
{
   return path == NULL ? -1 : FileIO_GetSizeByPath(path);
}

/* Makes a new temporary file and returns the descriptor from File_MakeTempEx, with its name
   through presult. */
int
File_MakeTemp(const char *tag, char **presult)
{
   char *dir = NULL;
   char *prefix = NULL;
   int fd;

   /* A full-path tag names both the directory and the name prefix, split at its last component. */
   if (tag != NULL && File_IsFullPath(tag)) {
      File_SplitDirAndBase(tag, &dir, &prefix);
   } else {
      /* Any other tag is only a prefix placed in the safe temporary directory; a NULL tag takes a
         fixed default prefix. */
      dir = File_GetSafeTmpDir(true);
      prefix = Mem_StrdupOrPanic(tag != NULL ? tag : "dariri");
   }
   fd = File_MakeTempEx(dir, prefix, presult);
   /* Both parts are copies made here, so they are freed once File_MakeTempEx has used them. */
   free(dir);
   free(prefix);
   return fd;
}
