/*
 * Finds the per-user safe directory below a base temporary directory in three stages: the plain
 * name base\maker-user, then any existing base\maker-user-* directory that passes the
 * acceptability test, and finally new names with a random number suffix. Both the test and the
 * random source come in through a FileSafeTmpDirOps table, so the same search runs with test
 * doubles. The default test, FileAcceptableSafeTmpDir, can create the directory as a side effect,
 * so a pass may leave a new directory behind.
 */
#include "lib/file/fileTemp.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/file/file.h"
#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/util_misc.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32util.h"
#include "lib/string/str.h"

#define MAKER_WORD "dariri"
/* Bound on random names tried before giving up. */
#define SAFE_DIR_TRIES 250

char *
FileTryDir(const char *candidate)
{
   char *expanded;
   size_t n;

   if (candidate == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(candidate);
   if (expanded == NULL) {
      return NULL;
   }
   n = strlen(expanded);
   /* Drops at most one trailing backslash, so "C:\Temp\" comes back as "C:\Temp". */
   if (n > 0 && expanded[n - 1] == '\\') {
      expanded[n - 1] = '\0';
   }
   if (!FileIsWritableDir(expanded)) {
      free(expanded);
      return NULL;
   }
   return expanded;
}

bool
FileAcceptableSafeTmpDir(const char *dir, bool useAcls)
{
   /* Without ACL support the directory only has to exist, and it is made if missing; with ACLs an
      existing one must already be safe, and a missing one is created safe. */
   if (!useAcls) {
      return File_EnsureDirectory(dir);
   }
   if (File_Exists(dir)) {
      return W32Util_IsDirectorySafe(dir);
   }
   return W32Util_MakeSafeDirectory(dir);
}

/* The first acceptable directory among "base\maker-user-*". */
static char *
file_find_existing(const char *base, const char *user, bool useAcls,
                   const FileSafeTmpDirOps *ops)
{
   char *pattern = Str_SafeAllocFormat(NULL, "%s\\%s-%s-*", base, MAKER_WORD, user);
   WIN32_FIND_DATAW data;
   HANDLE find = Win32U_FindFirstFile(pattern, &data);
   char *found = NULL;

   free(pattern);
   if (find == INVALID_HANDLE_VALUE) {
      return NULL;
   }
   do {
      char *name;
      char *dir;

      /* Files that match the pattern are skipped; only directories are candidates. */
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
         continue;
      }
      name = Win32U_FromWide(data.cFileName, wcslen(data.cFileName));
      if (name == NULL) {
         Warning("%s: Out of memory error.\n", "FileFindExistingSafeTmpDir");
         /* A name that fails conversion is skipped, and the scan goes on. */
         continue;
      }
      dir = Str_SafeAllocFormat(NULL, "%s\\%s", base, name);
      free(name);
      /* The first directory in enumeration order that passes wins; the find handle is closed
         whether or not one does. */
      if (ops->acceptable(dir, useAcls)) {
         found = dir;
         break;
      }
      free(dir);
   } while (FindNextFileW(find, &data));
   FindClose(find);
   return found;
}

static char *
file_create_numbered(const char *base, const char *user, bool useAcls,
                     const FileSafeTmpDirOps *ops)
{
   char *dir = NULL;
   int tries;

   for (tries = 0; tries < SAFE_DIR_TRIES; tries++) {
      uint32_t number;

      /* A failure of the random source ends the search at once, with no retry. */
      if (!ops->random(&number)) {
         Warning("%s: Call to Random_Crypto failed.\n", "FileCreateSafeTmpDir");
         return NULL;
      }
      /* The previous name is freed only here, so the last one survives for the final warning. */
      free(dir);
      dir = Str_SafeAllocFormat(NULL, "%s\\%s-%s-%u", base, MAKER_WORD, user, number);
      if (dir == NULL) {
         Warning("%s: malloc failure.\n", "FileCreateSafeTmpDir");
         return NULL;
      }
      /* A number already taken by an unacceptable directory just fails this test, and another
         number is drawn. */
      if (ops->acceptable(dir, useAcls)) {
         return dir;
      }
   }
   Warning("%s: Failed to create a safe temporary directory, path \"%s\". The maximum number "
           "of attempts was exceeded.\n", "FileCreateSafeTmpDir", dir);
   free(dir);
   return NULL;
}

char *
FileFindSafeTmpDir(const char *base, const char *user, bool useAcls,
                   const FileSafeTmpDirOps *ops)
{
   char *dir = Str_SafeAllocFormat(NULL, "%s\\%s-%s", base, MAKER_WORD, user);

   if (ops->acceptable(dir, useAcls)) {
      return dir;
   }
   free(dir);
   dir = file_find_existing(base, user, useAcls, ops);
   if (dir != NULL) {
      return dir;
   }
   return file_create_numbered(base, user, useAcls, ops);
}
