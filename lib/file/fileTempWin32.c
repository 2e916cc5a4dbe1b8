/*
 * The process's cached safe temporary directory. Built on the library's
 * locks, cryptographic random numbers and preference hook.
 */
#include "lib/file/fileTemp.h"

#include <windows.h>
#include <shlobj.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/file/file.h"
#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/random.h"
#include "lib/misc/userlock.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"

/* Created once on first use and kept for the life of the process; it guards safeTmpDirCache. */
static MXUserExclLock *safeTmpDirLock;
/* The last safe directory found, owned here; callers receive copies. */
static char *safeTmpDirCache;

char *
FileGetTmpDir(bool usePreference)
{
   char *dir = NULL;
   wchar_t folder[MAX_PATH];
   DWORD size;

   /* Candidates in order: the tmpDirectory preference when asked for, then the system temporary
      path, then Temp under the local application data folder, created if missing. */
   if (usePreference) {
      char *preference = HostHook_PreferenceGetString(NULL, "tmpDirectory");

      dir = FileTryDir(preference);
      free(preference);
      if (dir != NULL) {
         return dir;
      }
   }
   /* Called first with no buffer to learn the size needed, in wide characters. */
   size = GetTempPathW(0, NULL);
   if (size > 0) {
      wchar_t *temp = Mem_AllocOrPanic((size_t)size * sizeof *temp);

      if (GetTempPathW(size, temp) > 0) {
         char *text = Win32U_FromWide(temp, wcslen(temp));

         dir = FileTryDir(text);
         free(text);
      }
      free(temp);
      if (dir != NULL) {
         return dir;
      }
   }
   if (SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, 0,
                                  folder))) {
      char *local = Win32U_FromWide(folder, wcslen(folder));
      char *temp = local != NULL ? Str_SafeAllocFormat(NULL, "%s\\Temp", local) : NULL;

      if (temp != NULL) {
         /* The result is ignored, because FileTryDir decides whether the folder is usable. */
         File_EnsureDirectory(temp);
         dir = FileTryDir(temp);
      }
      free(temp);
      free(local);
      if (dir != NULL) {
         return dir;
      }
   }
   Warning("%s: Couldn't get a temporary directory\n", "FileGetTmpDir");
   return NULL;
}

static bool
file_crypto_random(uint32_t *value)
{
   /* Fills all four bytes of value from the library's cryptographic source. */
   return Random_Crypto(sizeof *value, value);
}

static bool
file_cached_acceptable(const char *dir)
{
   /* The ACL mode comes from the cached path's own volume on each check. */
   return FileAcceptableSafeTmpDir(dir, File_DoesVolumeSupportAcls(dir));
}

char *
File_GetSafeTmpDir(bool useConf)
{
   /* The real acceptability test and cryptographic numbers; tests pass their own table to
      FileFindSafeTmpDir. */
   static const FileSafeTmpDirOps ops = {FileAcceptableSafeTmpDir, file_crypto_random};
   MXUserExclLock *lock = MXUser_CreateExclLockOnce(&safeTmpDirLock, "getSafeTmpDirLock",
                                                    0xF0007020);
   char *base = NULL;
   char *found = NULL;
   char *result = NULL;
   wchar_t user[258];
   /* Size in wide characters, passed in and updated by GetUserNameW. */
   DWORD userSize = 258;

   if (lock == NULL) {
      NOT_IMPLEMENTED();
   }
   MXUser_AcquireExclLock(lock);
   /* The cached directory is tested again on every call, and the test may recreate it; when it
      passes, the caller gets a copy and no search runs. */
   if (safeTmpDirCache != NULL && file_cached_acceptable(safeTmpDirCache)) {
      result = Mem_StrdupOrPanic(safeTmpDirCache);
      goto done;
   }
   base = FileGetTmpDir(useConf);
   if (base == NULL) {
      Warning("%s: FileGetTmpDir failed.\n", "File_GetSafeTmpDir");
      goto done;
   }
   if (!GetUserNameW(user, &userSize)) {
      Warning("%s: GetUserName failed.\n", "File_GetSafeTmpDir");
      goto done;
   }
   {
      char *userName = Win32U_FromWide(user, wcslen(user));

      if (userName == NULL) {
         Warning("%s: GetUserName failed.\n", "File_GetSafeTmpDir");
         goto done;
      }
      /* Whether ACLs are used depends on the base's volume. */
      found = FileFindSafeTmpDir(base, userName, File_DoesVolumeSupportAcls(base), &ops);
      free(userName);
   }
   if (found != NULL) {
      /* Only a found directory replaces the cache; a failed search keeps the old entry. */
      free(safeTmpDirCache);
      safeTmpDirCache = found;
      result = Mem_StrdupOrPanic(found);
   }

/* Every path releases the lock, and result stays NULL on any failure. */
done:
   MXUser_ReleaseExclLock(lock);
   free(base);
   return result;
}
