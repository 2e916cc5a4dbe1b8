#include "lib/file/fileCopy.h"

#include <windows.h>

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

#define FILE_COPY_BUFFER_BYTES 8192

bool
File_CopyFromFdToFd(FileIODescriptor *srcFD, FileIODescriptor *dstFD)
{
   char buffer[FILE_COPY_BUFFER_BYTES];

   for (;;) {
      uint64_t actual = 0;
      FileIOResult readResult = FileIO_Read(srcFD, buffer, sizeof buffer, &actual);
      FileIOResult writeResult;
      DWORD error;

      if (readResult != FILEIO_SUCCESS && readResult != FILEIO_EOF) {
         error = GetLastError();
         HostHook_MsgAppend("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                            FileIO_MsgError(readResult));
         SetLastError(error);
         return false;
      }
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
      File_Unlink(dstName);
   }
   SetLastError(error);
   return ok;
}

static void
post_create_failure(const char *dstName, FileIOResult result)
{
   DWORD error = GetLastError();

   HostHook_MsgAppend("@&!*@*@(msg.File.CopyFromFdToName.create.failure)Unable to create a new "
                      "'%s' file: %s.\n\n",
                      dstName, FileIO_MsgError(result));
   SetLastError(error);
}

bool
File_CopyFromFdToName(FileIODescriptor *srcFD, const char *dstName, bool overwrite)
{
   FileIODescriptor dstFD;
   FileIOResult result;

   FileIO_Invalidate(&dstFD);
   result = FileIO_Open(&dstFD, dstName, FILEIO_ACCESS_WRITE,
                        overwrite ? FILEIO_CREATE_OR_TRUNCATE : FILEIO_CREATE_NEW);
   if (result != FILEIO_SUCCESS) {
      post_create_failure(dstName, result);
      return false;
   }
   return copy_into(srcFD, &dstFD, dstName);
}

static int
prompt_answer(const char *path, int presetAnswer)
{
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

FileIOResult
File_CreatePrompt(FileIODescriptor *fd, const char *path, uint32_t access, int presetAnswer)
{
   FileIOOpenAction action = FILEIO_CREATE_NEW;
   FileIOResult result = FILEIO_EXISTS;
   int attempt;

   for (attempt = 0; attempt < FILE_PROMPT_MAX_ATTEMPTS; attempt++) {
      int answer;

      result = FileIO_Open(fd, path, access | FILEIO_ACCESS_WRITE, action);
      if (result != FILEIO_EXISTS) {
         return result;
      }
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

bool
File_CopyFromFdToNamePrompt(FileIODescriptor *srcFD, const char *dstName, int presetAnswer)
{
   FileIODescriptor dstFD;
   FileIOResult result;

   FileIO_Invalidate(&dstFD);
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
   const char *openFailure;
   const char *closeFailure;
} CopyTexts;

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
   error = GetLastError();
   if (FileIO_Close(&srcFD)) {
      error = GetLastError();
      HostHook_MsgAppend(texts->closeFailure, srcName, ErrorText_FromCode(error));
      ok = false;
   }
   SetLastError(error);
   return ok;
}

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

bool
File_Move(const char *oldFile, const char *newFile, bool *asRename)
{
   DWORD error;

   if (asRename != NULL) {
      *asRename = false;
   }
   if (File_Rename(oldFile, newFile) == 0) {
      if (asRename != NULL) {
         *asRename = true;
      }
      SetLastError(0);
      return true;
   }
   if (!File_Copy(oldFile, newFile, true)) {
      return false;
   }
   if (File_Unlink(oldFile) != 0) {
      /* Both copies would be left behind; undo the copy and keep the original. */
      error = GetLastError();
      File_Unlink(newFile);
      SetLastError(error);
      return false;
   }
   SetLastError(0);
   return true;
}

static void
post_path(const char *fmt, const char *path)
{
   DWORD error = GetLastError();

   HostHook_MsgAppend(fmt, path);
   SetLastError(error);
}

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

static bool
FileCopyTreeEntry(const char *src, const char *dst, bool overwriteExisting, bool followSymlinks)
{
   struct _stat64i32 st;
   DWORD error;
   int statResult = followSymlinks ? Posix_Stat(src, &st) : Posix_Lstat(src, &st);

   if (statResult != 0) {
      post_path("@&!*@*@(msg.File.CopyTree.stat.failure)Unable to get information on '%s' when "
                "copying files.\n\n",
                src);
      return false;
   }
   if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
      return FileCopyTreeBody(src, dst, overwriteExisting, followSymlinks);
   }
   if (File_Copy(src, dst, overwriteExisting)) {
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
   if (data.fileType != FILE_TYPE_DIRECTORY) {
      post_path("@&!*@*@(msg.File.MoveTree.dest.notDirectory)The destination path '%s' is not a "
                "directory.\n\n",
                dstName);
      return false;
   }
   return true;
}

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
   if (File_Rename(srcName, dstName) == 0) {
      return true;
   }
   if (!FileMoveTreeDestination(dstName, &created)) {
      return false;
   }
   if (File_CopyTree(srcName, dstName, overwriteExisting, false)) {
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
      File_DeleteDirectoryTree(dstName);
   }
   SetLastError(error);
   return false;
}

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

int64_t
File_GetSizeByPath(const char *path)
{
   return path == NULL ? -1 : FileIO_GetSizeByPath(path);
}

int
File_MakeTemp(const char *tag, char **presult)
{
   char *dir = NULL;
   char *prefix = NULL;
   int fd;

   if (tag != NULL && File_IsFullPath(tag)) {
      File_SplitDirAndBase(tag, &dir, &prefix);
   } else {
      dir = File_GetSafeTmpDir(true);
      prefix = Mem_StrdupOrPanic(tag != NULL ? tag : "dariri");
   }
   fd = File_MakeTempEx(dir, prefix, presult);
   free(dir);
   free(prefix);
   return fd;
}
