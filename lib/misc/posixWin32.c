#include "lib/misc/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

#define POSIX_ENAMETOOLONG 38
#define POSIX_ENOSYS 40

/* Converts and applies the long-path rule; NULL (errno set) on refusal. */
static wchar_t *
posix_wide_path(const char *path)
{
   wchar_t *wide;
   size_t length;

   if (path == NULL) {
      errno = EFAULT;
      return NULL;
   }
   wide = Unicode_EncodeUtf16Alloc(path);
   if (wide == NULL) {
      errno = EINVAL;
      return NULL;
   }
   length = wcslen(wide);
   if (length >= MAX_PATH && wcsncmp(wide, L"\\\\?\\", 4) != 0) {
      free(wide);
      errno = POSIX_ENAMETOOLONG;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return NULL;
   }
   return wide;
}

static wchar_t *
posix_wide_text(const char *text)
{
   return text == NULL ? NULL : Unicode_EncodeUtf16Alloc(text);
}

int
Posix_Open(const char *path, int flags, ...)
{
   wchar_t *wide = posix_wide_path(path);
   int mode = 0;
   int fd;

   if (flags & _O_CREAT) {
      va_list args;

      va_start(args, flags);
      mode = va_arg(args, int);
      va_end(args);
   }
   if (wide == NULL) {
      return -1;
   }
   fd = _wopen(wide, flags, mode);
   free(wide);
   return fd;
}

int
Posix_Creat(const char *path, int mode)
{
   return Posix_Open(path, _O_CREAT | _O_TRUNC | _O_WRONLY, mode);
}

static FILE *
posix_fopen(const char *path, const char *mode, FILE *stream, bool reopen)
{
   wchar_t *widePath = posix_wide_path(path);
   wchar_t *wideMode;
   FILE *file;

   if (widePath == NULL) {
      return NULL;
   }
   wideMode = posix_wide_text(mode);
   if (wideMode == NULL) {
      free(widePath);
      errno = EINVAL;
      return NULL;
   }
   file = reopen ? _wfreopen(widePath, wideMode, stream) : _wfopen(widePath, wideMode);
   free(widePath);
   free(wideMode);
   return file;
}

FILE *
Posix_Fopen(const char *path, const char *mode)
{
   return posix_fopen(path, mode, NULL, false);
}

FILE *
Posix_Freopen(const char *path, const char *mode, FILE *stream)
{
   return posix_fopen(path, mode, stream, true);
}

FILE *
Posix_Popen(const char *command, const char *mode)
{
   wchar_t *wideCommand = posix_wide_text(command);
   wchar_t *wideMode = posix_wide_text(mode);
   FILE *pipe = NULL;

   if (wideCommand != NULL && wideMode != NULL) {
      pipe = _wpopen(wideCommand, wideMode);
   } else {
      errno = EINVAL;
   }
   free(wideCommand);
   free(wideMode);
   return pipe;
}

#define POSIX_PATH_CALL(call)                  \
   do {                                        \
      wchar_t *wide = posix_wide_path(path);   \
      int result;                              \
      if (wide == NULL) {                      \
         return -1;                            \
      }                                        \
      result = (call);                         \
      free(wide);                              \
      return result;                           \
   } while (0)

int Posix_Chdir(const char *path) { POSIX_PATH_CALL(_wchdir(wide)); }
int Posix_Mkdir(const char *path, int mode) { POSIX_PATH_CALL(_wmkdir(wide)); }
int Posix_Unlink(const char *path) { POSIX_PATH_CALL(_wunlink(wide)); }
int Posix_Rmdir(const char *path) { POSIX_PATH_CALL(_wrmdir(wide)); }
int Posix_Chmod(const char *path, int mode) { POSIX_PATH_CALL(_wchmod(wide, mode)); }
int Posix_Access(const char *path, int mode) { POSIX_PATH_CALL(_waccess(wide, mode)); }

int
Posix_Stat(const char *path, struct _stat64i32 *statbuf)
{
   struct _stat64i32 found;

   POSIX_PATH_CALL(_wstat64i32(wide, &found) == 0 ? (*statbuf = found, 0) : -1);
}

int
Posix_Lstat(const char *path, struct _stat64i32 *statbuf)
{
   return Posix_Stat(path, statbuf);
}

int
Posix_Rename(const char *fromPath, const char *toPath)
{
   wchar_t *from = posix_wide_path(fromPath);
   wchar_t *to;
   int result;

   if (from == NULL) {
      return -1;
   }
   to = posix_wide_path(toPath);
   if (to == NULL) {
      free(from);
      return -1;
   }
   result = _wrename(from, to);
   free(from);
   free(to);
   return result;
}

int
Posix_EuidAccess(const char *path, int mode)
{
   errno = POSIX_ENOSYS;
   return -1;
}

static wchar_t **
posix_wide_argv(char *const *argv)
{
   size_t count = 0;
   wchar_t **wide;
   size_t i;

   while (argv[count] != NULL) {
      count++;
   }
   wide = calloc(count + 1, sizeof *wide);
   if (wide == NULL) {
      errno = ENOMEM;
      return NULL;
   }
   for (i = 0; i < count; i++) {
      wide[i] = posix_wide_text(argv[i]);
   }
   return wide;
}

static void
posix_free_argv(wchar_t **argv)
{
   size_t i;

   if (argv == NULL) {
      return;
   }
   for (i = 0; argv[i] != NULL; i++) {
      free(argv[i]);
   }
   free(argv);
}

static intptr_t
posix_exec(const char *path, char *const *argv, bool search)
{
   wchar_t *wide = search ? posix_wide_text(path) : posix_wide_path(path);
   wchar_t **wideArgv = NULL;
   intptr_t result;

   if (wide == NULL) {
      return -1;
   }
   if (argv != NULL) {
      wideArgv = posix_wide_argv(argv);
      if (wideArgv == NULL) {
         free(wide);
         return -1;
      }
   }
   result = search ? _wexecvp(wide, (const wchar_t *const *)wideArgv)
                   : _wexecv(wide, (const wchar_t *const *)wideArgv);
   free(wide);
   posix_free_argv(wideArgv);
   return result;
}

intptr_t
Posix_Execv(const char *path, char *const *argv)
{
   return posix_exec(path, argv, false);
}

intptr_t
Posix_Execvp(const char *file, char *const *argv)
{
   return posix_exec(file, argv, true);
}

intptr_t
Posix_Execl(const char *path, const char *firstArgument, ...)
{
   va_list args;
   size_t count = firstArgument != NULL ? 1 : 0;
   char **argv;
   intptr_t result;

   va_start(args, firstArgument);
   if (firstArgument != NULL) {
      while (va_arg(args, const char *) != NULL) {
         count++;
      }
   }
   va_end(args);
   argv = calloc(count + 1, sizeof *argv);
   if (argv == NULL) {
      errno = ENOMEM;
      return -1;
   }
   if (count > 0) {
      size_t i = 1;

      argv[0] = (char *)firstArgument;
      va_start(args, firstArgument);
      for (; i < count; i++) {
         argv[i] = va_arg(args, char *);
      }
      va_end(args);
   }
   result = Posix_Execv(path, argv);
   free(argv);
   return result;
}

typedef struct PosixEnvEntry {
   char *volatile value;
   char *volatile previous;
} PosixEnvEntry;

static HashTable *envCache;

static void
posix_env_free(void *value)
{
   NOT_REACHED();
}

const char *
Posix_Getenv(const char *name)
{
   wchar_t *wideName = posix_wide_text(name);
   const wchar_t *wideValue;
   char *value;
   HashTable *cache;

   if (wideName == NULL) {
      return NULL;
   }
   wideValue = _wgetenv(wideName);
   free(wideName);
   if (wideValue == NULL) {
      return NULL;
   }
   value = Unicode_AllocWithLength(wideValue, -1, STRING_ENCODING_UTF16_LE);
   if (value == NULL) {
      return NULL;
   }
   cache = HashTable_CreateOnce(&envCache, 128,
                                HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY,
                                posix_env_free);
   for (;;) {
      PosixEnvEntry *entry;

      if (HashTable_Find(cache, name, (void **)&entry)) {
         char *current = Atomic_ReadPtr((void *const *)&entry->value);

         if (strcmp(current, value) == 0) {
            free(value);
            return current;
         }
         if (Atomic_CompareExchangePtr((void **)&entry->value, current, value) == current) {
            char *older = Atomic_ExchangePtr((void **)&entry->previous, current);

            free(older);
            return value;
         }
         continue;
      }
      entry = Mem_CallocOrPanic(1, sizeof *entry);
      entry->value = value;
      if (HashTable_Add(cache, name, entry)) {
         return value;
      }
      free(entry);
   }
}

char *
Posix_Mktemp(const char *pathTemplate)
{
   wchar_t *wide = posix_wide_path(pathTemplate);
   char *name = NULL;

   if (wide == NULL) {
      return NULL;
   }
   if (_wmktemp_s(wide, wcslen(wide) + 1) == 0 && wide[0] != L'\0') {
      name = Unicode_AllocWithLength(wide, -1, STRING_ENCODING_UTF16_LE);
   }
   free(wide);
   return name;
}

void
Posix_Perror(const char *text)
{
   wchar_t *wide = posix_wide_text(text);

   _wperror(wide);
   free(wide);
}

int
Posix_WriteConsole(FILE *stream, const char *text)
{
   wchar_t *wide = posix_wide_text(text);
   HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
   DWORD written = 0;
   int length;

   if (wide == NULL) {
      return -1;
   }
   length = (int)wcslen(wide);
   if (!WriteConsoleW(handle, wide, (DWORD)length, &written, NULL)) {
      /* Not a console: the bytes go to the file or pipe as they are. */
      fputs(text, stream);
      written = (DWORD)length;
   }
   free(wide);
   return (int)written;
}

static int
posix_vprintf(FILE *stream, const char *fmt, va_list args)
{
   char *text = Str_SafeAllocFormatV(NULL, fmt, args);
   int written = Posix_WriteConsole(stream, text);

   free(text);
   return written;
}

int
Posix_Printf(const char *fmt, ...)
{
   va_list args;
   int written;

   va_start(args, fmt);
   written = posix_vprintf(stdout, fmt, args);
   va_end(args);
   return written;
}

int
Posix_Fprintf(FILE *stream, const char *fmt, ...)
{
   va_list args;
   int written;

   va_start(args, fmt);
   written = posix_vprintf(stream, fmt, args);
   va_end(args);
   return written;
}

int
Posix_Usleep(uint32_t microseconds)
{
   Sleep((DWORD)(((uint64_t)microseconds + 999) / 1000));
   return 0;
}

void
Posix_Sleep(uint32_t seconds)
{
   Sleep(seconds * 1000);
}
