/*
 * Works on whole directory trees and on names derived from a file: recursive delete and size,
 * creating each missing directory of a path, finding a file along a ";" search list, log-style
 * rotation and unique temporary names. The recursive helpers list a directory with
 * File_ListDirectory, join each entry back onto the parent and free the list with tree_free_list.
 * Rotation has two schemes, shifting a fixed chain of numbered copies or giving the file the next
 * free number, and File_Rotate chooses between them. Temporary names come from a caller's name
 * function, fed a growing number until an exclusive create succeeds.
 */
#include "lib/file/fileTree.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/file/file.h"
#include "lib/file/filePath.h"
#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/posixInt.h"
#include "lib/misc/timeutil.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"

static void
tree_free_list(char **ids, int count)
{
   int i;

   for (i = 0; i < count; i++) {
      free(ids[i]);
   }
   free(ids);
}

/* Deletes a file, clearing its read-only attribute for a second try. */
static bool
tree_unlink(const char *path)
{
   if (File_Unlink(path) == 0) {
      return true;
   }
   File_SetFilePermissions(path, 0600);
   return File_Unlink(path) == 0;
}

bool
File_DeleteDirectoryTree(const char *path)
{
   char **ids = NULL;
   int count;
   /* Only a missing path, or one whose parent is not a directory, counts as already deleted; any
      other error goes on to the link test and the listing. */
   int err = FileAttributesRetry(path, 0, NULL);
   bool ok = true;
   int i;

   if (err == ENOENT || err == ENOTDIR) {
      return true;
   }
   /*
    * A junction or link leads out of the tree: it goes as a link, and what
    * it leads to stays.
    */
   if (File_IsLink(path)) {
      return File_RemoveLink(path) == 0;
   }
   count = File_ListDirectory(path, &ids);
   if (count < 0) {
      return false;
   }
   /* A failed entry does not stop the loop: ok records it, and the remaining entries are still
      tried. */
   for (i = 0; i < count; i++) {
      char *child = File_JoinPath(path, ids[i]);

      if (File_IsLink(child)) {
         /* ok is put last so each removal still runs after an earlier failure. */
         ok = File_RemoveLink(child) == 0 && ok;
      } else if (File_IsDirectory(child)) {
         ok = File_DeleteDirectoryTree(child) && ok;
      } else {
         ok = tree_unlink(child) && ok;
      }
      free(child);
   }
   tree_free_list(ids, count);
   /* The directory itself is removed only when every entry went. */
   if (ok && !File_DeleteEmptyDirectory(path)) {
      ok = false;
   }
   return ok;
}

bool
File_CreateDirectoryHierarchy(const char *path)
{
   char *volume = NULL;
   size_t volumeLength;
   size_t i;
   bool ok = true;

   if (path == NULL || path[0] == '\0') {
      return true;
   }
   /* Directories up to the volume's end are never created; the loop starts one byte past the
      volume, skipping its separator. */
   File_SplitPath(path, &volume, NULL, NULL);
   volumeLength = strlen(volume);
   free(volume);
   /* A path that is all volume, such as "C:" or \\srv\share, is only checked, not created. */
   if (volumeLength >= strlen(path)) {
      return File_IsDirectory(path);
   }
   for (i = volumeLength + 1; ok; i++) {
      /* Each separator and the end mark a prefix: "C:\a\b" tries "C:\a", then "C:\a\b". */
      if (path[i] == '\\' || path[i] == '/' || path[i] == '\0') {
         char *prefix = Mem_StrndupOrPanic(path, i);

         /* Existing directories are passed over, and the first failed creation stops the loop
            through ok. */
         if (prefix[0] != '\0' && !File_IsDirectory(prefix) && !File_CreateDirectory(prefix)) {
            ok = false;
         }
         free(prefix);
         if (path[i] == '\0') {
            break;
         }
      }
   }
   return ok;
}

static bool
tree_found(char *candidate, char **result)
{
   /* Takes ownership of candidate and frees it on every path; existence is judged by attributes
      alone, so a directory also counts. */
   if (Win32U_GetFileAttributes(candidate) == INVALID_FILE_ATTRIBUTES) {
      free(candidate);
      return false;
   }
   if (result != NULL) {
      *result = File_FullPath(candidate);
      free(candidate);
      /* A failed expansion to a full path turns a found file into a miss. */
      return *result != NULL;
   }
   free(candidate);
   return true;
}

bool
File_FindFileInSearchPath(const char *file, const char *searchPath, const char *cwd,
                          char **result)
{
   char *base = NULL;
   char *list;
   char *element;
   char *context = NULL;
   bool found = false;

   if (result != NULL) {
      *result = NULL;
   }
   if (file == NULL || cwd == NULL) {
      return false;
   }
   /* The file is first tried as given, with a relative name taken below cwd, before any element of
      the search path. */
   if (tree_found(File_IsFullPath(file) ? Mem_StrdupOrPanic(file)
                                        : Str_SafeAllocFormat(NULL, "%s\\%s", cwd, file),
                  result)) {
      return true;
   }
   if (searchPath == NULL) {
      return false;
   }
   /* Only the base name is looked up in the elements, and any directory part of file is dropped. */
   File_SplitPath(file, NULL, NULL, &base);
   list = Mem_StrdupOrPanic(searchPath);
   /* strtok_s skips empty elements such as the one in "a;;b", and the loop stops at the first hit,
      leaving its full path in result. */
   for (element = strtok_s(list, ";", &context); element != NULL && !found;
        element = strtok_s(NULL, ";", &context)) {
      char *candidate;

      if (File_IsFullPath(element)) {
         candidate = Str_SafeAllocFormat(NULL, "%s\\%s", element, base);
      } else if (_stricmp(element, ".") == 0) {
         candidate = Str_SafeAllocFormat(NULL, "%s\\%s", cwd, base);
      } else {
         candidate = Str_SafeAllocFormat(NULL, "%s\\%s\\%s", cwd, element, base);
      }
      found = tree_found(candidate, result);
   }
   free(list);
   free(base);
   return found;
}

int64_t
File_GetSizeEx(const char *path)
{
   FileData data;
   char **ids = NULL;
   int count;
   int64_t total = 0;
   int i;

   /* The 64-bit size of the attributes, not the 32-bit field of the stat record. */
   if (FileAttributesRetry(path, 0, &data) != 0) {
      return -1;
   }
   if (data.fileType != FILE_TYPE_DIRECTORY) {
      return (int64_t)data.fileSize;
   }
   count = File_ListDirectory(path, &ids);
   if (count < 0) {
      return -1;
   }
   /* Once total turns -1 the sum stops, so one unreadable entry makes the whole tree -1. */
   for (i = 0; i < count && total >= 0; i++) {
      char *child = File_JoinPath(path, ids[i]);
      int64_t size = File_GetSizeEx(child);

      total = size < 0 ? -1 : total + size;
      free(child);
   }
   tree_free_list(ids, count);
   return total;
}

int64_t
File_GetModTime(const char *path)
{
   struct _stat64i32 st;

   /* The modification time in seconds as the stat record keeps it, or -1 when stat fails. */
   return Posix_Stat(path, &st) == 0 ? (int64_t)st.st_mtime : -1;
}

char *
File_GetModTimeString(const char *path)
{
   int64_t t = File_GetModTime(path);

   return t < 0 ? NULL : Time_FormatLocal(t, true, true);
}

/* Base (up to the last ".") and extension (from it) of the name. */
static void
tree_split_extension(const char *fileName, char **base, char **ext)
{
   /* Uses the last dot in the whole name, so "a.b.log" splits into "a.b" and ".log". */
   const char *dot = strrchr(fileName, '.');

   if (dot == NULL) {
      *base = Mem_StrdupOrPanic(fileName);
      *ext = Mem_StrdupOrPanic("");
   } else {
      *base = Mem_StrndupOrPanic(fileName, (size_t)(dot - fileName));
      *ext = Mem_StrdupOrPanic(dot);
   }
}

static void
FileRotateByRename(const char *fileName, const char *base, const char *ext, int n,
                   char **newFileName)
{
   static const char *const me = "FileRotateByRename";
   char *previous = NULL;
   bool lastOk = true;
   int k;

   /* Walks from the oldest slot down: slot k is base-(k-1)ext, and slot 0 is the file itself. With
      n 2 and "x.log", x-1.log is deleted, x-0.log becomes x-1.log, and x.log becomes x-0.log. */
   for (k = n; k >= 0; k--) {
      char *name = k == 0 ? Mem_StrdupOrPanic(fileName)
                          : Str_SafeAllocFormat(NULL, "%s-%d%s", base, k - 1, ext);

      if (previous == NULL) {
         /* A missing oldest copy is normal; other failures are only logged. */
         if (File_Unlink(name) != 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
            Log("FILE: %s: failed to remove %s: %s\n", me, name, ErrorText_LastError());
         }
      } else {
         int err = File_Rename(name, previous);

         /* A missing source is not an error, so gaps in the chain are passed over; only the last
            rename, of the file itself, decides newFileName. */
         lastOk = err == 0 || err == ENOENT;
         if (!lastOk) {
            Log("FILE: %s: failed to rename %s -> %s: %s\n", me, name, previous,
                ErrorText_LastError());
         }
      }
      free(previous);
      previous = name;
   }
   if (newFileName != NULL) {
      /* previous is the file itself; its number-0 name is what it now has. */
      *newFileName = lastOk && n > 0 ? Str_SafeAllocFormat(NULL, "%s-%d%s", base, 0, ext) : NULL;
   }
   free(previous);
}

static int
tree_compare_ints(const void *a, const void *b)
{
   int x = *(const int *)a, y = *(const int *)b;

   /* Gives -1, 0 or 1 without subtracting, which could overflow for ints far apart. */
   return x < y ? -1 : x > y;
}

static void
FileRotateByRenumber(const char *fileName, const char *baseName, const char *ext, int n,
                     char **newFileName)
{
   static const char *const me = "FileRotateByRenumber";
   /* The full path of the extension-less name gives the directory to scan, even for a relative
      fileName. */
   char *full = File_FullPath(baseName);
   char *dir = NULL;
   char *base = NULL;
   char *scan = NULL;
   char **ids = NULL;
   int *numbers = NULL;
   int count;
   int found = 0;
   char *target = NULL;
   int i;

   if (full == NULL) {
      Log("FILE: %s: failed to get full path for '%s'.\n", me, baseName);
      return;
   }
   File_SplitDirAndBase(full, &dir, &base);
   if (dir[0] == '\0' || base[0] == '\0') {
      Log("FILE: %s: failed to get base dir for path '%s'.\n", me, full);
      goto done;
   }
   count = File_ListDirectory(dir, &ids);
   if (count < 0) {
      Log("FILE: %s: failed to read the directory '%s'.\n", me, dir);
      goto done;
   }
   /* Builds an sscanf pattern such as "x-%d.log%n"; the %n count has to reach the end of the
      entry, so names with more text after the extension are not taken. */
   scan = Str_SafeAllocFormat(NULL, "%s-%%d%s%%n", base, ext);
   /* At least one slot, so the allocation size is never zero. */
   numbers = Mem_AllocOrPanic((size_t)(count > 0 ? count : 1) * sizeof *numbers);
   for (i = 0; i < count; i++) {
      int number;
      int consumed = -1;

      if (sscanf(ids[i], scan, &number, &consumed) == 1 && consumed >= 0 &&
          ids[i][consumed] == '\0') {
         numbers[found++] = number;
      }
   }
   tree_free_list(ids, count);
   qsort(numbers, (size_t)found, sizeof *numbers, tree_compare_ints);
   /* The new number is one past the highest found, or 1 when none: with x-3.log and x-7.log
      present, the file becomes x-8.log. */
   target = Str_SafeAllocFormat(NULL, "%s/%s-%d%s", dir, base,
                                found > 0 ? numbers[found - 1] + 1 : 1, ext);
   if (File_Rename(fileName, target) != 0) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) {
         Log("FILE: %s: failed to rename %s -> %s failed: %s\n", me, fileName, target,
             ErrorText_LastError());
      }
   } else if (newFileName != NULL) {
      *newFileName = target;
      target = NULL;
   }
   /* numbers was gathered before the rename, so the new copy is not in it; the oldest found - n +
      1 copies go, lowest numbers first. With n 3 and three old copies, one is removed, leaving n
      numbered copies. */
   if (found >= n) {
      for (i = 0; i < found - n + 1; i++) {
         char *old = Str_SafeAllocFormat(NULL, "%s/%s-%d%s", dir, base, numbers[i], ext);

         if (Posix_Unlink(old) != 0) {
            Log("FILE: %s: failed to remove %s: %s\n", me, old, strerror(errno));
         }
         free(old);
      }
   }

done:
   free(target);
   free(numbers);
   free(scan);
   free(dir);
   free(base);
   free(full);
}

void
File_Rotate(const char *fileName, int n, bool noRename, char **newFileName)
{
   char *base;
   char *ext;

   if (newFileName != NULL) {
      *newFileName = NULL;
   }
   tree_split_extension(fileName, &base, &ext);
   /* noRename leaves existing copies untouched and gives the file a new number; otherwise the
      fixed chain shifts. */
   if (noRename) {
      FileRotateByRenumber(fileName, base, ext, n, newFileName);
   } else {
      FileRotateByRename(fileName, base, ext, n, newFileName);
   }
   free(base);
   free(ext);
}


static char *
tree_default_name(uint32_t num, void *data)
{
   return Str_SafeAllocFormat(NULL, "%s%u", (const char *)data, num);
}

int
File_MakeTempEx2(const char *dir, bool createTempFile, File_MakeTempCreateNameFunc nameFunc,
                 void *nameFuncData, char **presult)
{
   uint32_t v = 0;
   uint32_t tries;
   const char *kind = createTempFile ? "file" : "directory";
   char *path = NULL;

   if (presult != NULL) {
      *presult = NULL;
   }
   if (dir == NULL || nameFunc == NULL) {
      errno = EFAULT;
      return -1;
   }
   /* Bound on tries before the name space counts as full. */
   for (tries = 0; tries < 0x3FFFFFFF; tries++) {
      char *name;
      int fd;

      /* v grows by a random step of 0 to 255, and its low bit is then set for files and cleared
         for directories, so file numbers are odd and directory numbers even. */
      v = (v + ((FileSimpleRandom() >> 8) & 0xFF)) & ~1u;
      v |= createTempFile ? 1u : 0u;
      name = nameFunc(v, nameFuncData);
      free(path);
      path = Str_SafeAllocFormat(NULL, "%s\\%s", dir, name);
      free(name);
      if (createTempFile) {
         fd = Posix_Open(path, _O_BINARY | _O_EXCL | _O_CREAT | _O_RDWR, 0600);
      } else {
         /* For a directory, fd holds the mkdir result, and that value is what a success returns. */
         fd = Posix_Mkdir(path, 0700);
      }
      if (fd >= 0) {
         if (presult != NULL) {
            *presult = path;
         } else {
            free(path);
         }
         return fd;
      }
      /* Only a name clash leads to another number; any other failure is logged and returns -1. */
      if (errno != EEXIST) {
         Log("FILE: Failed to create temporary %s \"%s\": %s.\n", kind, path, strerror(errno));
         free(path);
         return -1;
      }
   }
   Warning("FILE: Failed to create temporary %s \"%s\": The name space is full.\n", kind, path);
   free(path);
   errno = EAGAIN;
   return -1;
}

int
File_MakeTempEx(const char *dir, const char *prefix, char **presult)
{
   /* The prefix serves as the name function's data, so names are the prefix plus a number, and a
      file is always created. */
   return File_MakeTempEx2(dir, true, tree_default_name, (void *)prefix, presult);
}
