/*
 * Lets callers pass UTF-8 to the C runtime's wide-character calls. Each wrapper converts its path
 * through posix_path, which also refuses long paths, then calls the _w form and releases the
 * copies through posix_free, so errno and the last error remain those of the runtime call. The
 * exec wrappers first build a wide, NULL-terminated argument array. Posix_Getenv keeps a
 * process-wide hash table of UTF-8 values, so the pointers it returns outlive the call. Console
 * output is converted to UTF-16, and the raw bytes are written instead when the stream is not a
 * console.
 */
#include "lib/misc/posixInt.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <direct.h>
#include <process.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"

#ifndef ENAMETOOLONG
/* Defined only when the runtime headers lack it, so posix_path can always set this errno. */
#define ENAMETOOLONG 38
#endif

/*
 * The path in UTF-16, or false with errno set: invalid text is EINVAL, a
 * long path without the "\\?\" prefix is refused before any call.
 */
static bool
posix_path(const char *path, wchar_t **wide)
{
   *wide = NULL;
   /* A null path gets its own errno, EFAULT, distinct from the EINVAL of text that fails to
      convert. */
   if (path == NULL) {
      errno = EFAULT;
      return false;
   }
   if (!Win32U_ToWide(path, wide)) {
      errno = EINVAL;
      return false;
   }
   /* The prefix is checked first, so a "\\?\" path of any length passes. Otherwise, with MAX_PATH
      at 260, a path of 259 units passes and one of 260 is refused. */
   if (wcsncmp(*wide, L"\\\\?\\", 4) != 0 && wcslen(*wide) >= MAX_PATH) {
      free(*wide);
      *wide = NULL;
      errno = ENAMETOOLONG;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
   }
   return true;
}

/* Frees after the call without disturbing its errno and last error. */
static void
posix_free(void *a, void *b)
{
   int savedErrno = errno;
   DWORD savedError = GetLastError();

   free(a);
   free(b);
   errno = savedErrno;
   SetLastError(savedError);
}

int
Posix_Open(const char *path, int flags, ...)
{
   wchar_t *wide;
   int mode = 0;
   int fd;

   /* The mode is read only with _O_CREAT; without it the caller passes no third argument, and
      va_arg would read one that is not there. */
   if (flags & _O_CREAT) {
      va_list args;

      va_start(args, flags);
      mode = va_arg(args, int);
      va_end(args);
   }
   if (!posix_path(path, &wide)) {
      return -1;
   }
   fd = _wopen(wide, flags, mode);
   posix_free(wide, NULL);
   return fd;
}

int
Posix_Creat(const char *path, int mode)
{
   /* Same meaning as POSIX creat: open for writing, create the file if it is missing, and truncate
      it if it exists. */
   return Posix_Open(path, _O_CREAT | _O_TRUNC | _O_WRONLY, mode);
}

static FILE *
posix_open_stream(const char *path, const char *mode, FILE *stream, bool pipe)
{
   wchar_t *wide;
   wchar_t *wideMode = NULL;
   FILE *result = NULL;

   if (!posix_path(path, &wide)) {
      return NULL;
   }
   /* A null or unconvertible mode gives EINVAL and a NULL result, and both copies are still freed
      below. */
   if (mode == NULL || !Win32U_ToWide(mode, &wideMode)) {
      errno = EINVAL;
   } else if (pipe) {
      result = _wpopen(wide, wideMode);
   } else if (stream != NULL) {
      result = _wfreopen(wide, wideMode, stream);
   } else {
      result = _wfopen(wide, wideMode);
   }
   posix_free(wide, wideMode);
   return result;
}

FILE *
Posix_Fopen(const char *path, const char *mode)
{
   return posix_open_stream(path, mode, NULL, false);
}

FILE *
Posix_Popen(const char *command, const char *mode)
{
   return posix_open_stream(command, mode, NULL, true);
}

FILE *
Posix_Freopen(const char *path, const char *mode, FILE *stream)
{
   return posix_open_stream(path, mode, stream, false);
}

/* Declares its own locals and returns, so it must form the whole body of a function whose
   parameter is named path. */
#define POSIX_PATH_CALL(call)            \
   wchar_t *wide;                        \
   int result;                           \
   if (!posix_path(path, &wide)) {       \
      return -1;                         \
   }                                     \
   result = (call);                      \
   posix_free(wide, NULL);               \
   return result

int
Posix_Chdir(const char *path)
{
   POSIX_PATH_CALL(_wchdir(wide));
}

int
Posix_Mkdir(const char *path, int mode)
{
   (void)mode;
   /* The mode is ignored; _wmkdir takes none. */
   POSIX_PATH_CALL(_wmkdir(wide));
}

int
Posix_Stat(const char *path, struct _stat64i32 *statbuf)
{
   /* The call fills a local, and fields are copied out only on success, so the caller's buffer is
      untouched on failure. */
   struct _stat64i32 st;
   wchar_t *wide;
   int result;

   if (!posix_path(path, &wide)) {
      return -1;
   }
   result = _wstat64i32(wide, &st);
   posix_free(wide, NULL);
   if (result == 0) {
      statbuf->st_dev = st.st_dev;
      statbuf->st_ino = st.st_ino;
      statbuf->st_mode = st.st_mode;
      statbuf->st_nlink = st.st_nlink;
      statbuf->st_uid = st.st_uid;
      statbuf->st_gid = st.st_gid;
      statbuf->st_rdev = st.st_rdev;
      statbuf->st_size = st.st_size;
      statbuf->st_atime = st.st_atime;
      statbuf->st_mtime = st.st_mtime;
      statbuf->st_ctime = st.st_ctime;
   }
   return result;
}

int
Posix_Lstat(const char *path, struct _stat64i32 *statbuf)
{
   /* Identical to Posix_Stat: links are not told apart. */
   return Posix_Stat(path, statbuf);
}

int
Posix_Rename(const char *fromPath, const char *toPath)
{
   wchar_t *from;
   wchar_t *to;
   int result;

   if (!posix_path(fromPath, &from)) {
      return -1;
   }
   if (!posix_path(toPath, &to)) {
      /* The first conversion is released when the second fails, and errno stays the one posix_path
         set. */
      posix_free(from, NULL);
      return -1;
   }
   result = _wrename(from, to);
   posix_free(from, to);
   return result;
}

int
Posix_Unlink(const char *path)
{
   POSIX_PATH_CALL(_wunlink(wide));
}

int
Posix_Rmdir(const char *path)
{
   POSIX_PATH_CALL(_wrmdir(wide));
}

int
Posix_Chmod(const char *path, int mode)
{
   POSIX_PATH_CALL(_wchmod(wide, mode));
}

int
Posix_Access(const char *path, int mode)
{
   POSIX_PATH_CALL(_waccess(wide, mode));
}

int
Posix_EuidAccess(const char *path, int mode)
{
   (void)path;
   (void)mode;
   /* Always fails with ENOSYS, whatever the arguments. */
   errno = ENOSYS;
   return -1;
}

static void
posix_free_argv(wchar_t **argv)
{
   size_t i;

   if (argv != NULL) {
      /* Frees entries up to the first NULL slot, which calloc guarantees exists. */
      for (i = 0; argv[i] != NULL; i++) {
         free(argv[i]);
      }
      free(argv);
   }
}

/* NULL with errno set when the array cannot be made; *ok tells NULL argv from failure. */
static wchar_t **
posix_convert_argv(char *const *argv, bool *ok)
{
   size_t n = 0;
   size_t i;
   wchar_t **wide;

   *ok = true;
   if (argv == NULL) {
      return NULL;
   }
   while (argv[n] != NULL) {
      n++;
   }
   /* calloc zeroes every slot, so a half-converted array is still NULL-terminated at the first
      unconverted entry, letting posix_free_argv release it on failure. */
   wide = calloc(n + 1, sizeof *wide);
   if (wide == NULL) {
      errno = ENOMEM;
      *ok = false;
      return NULL;
   }
   for (i = 0; i < n; i++) {
      if (!Win32U_ToWide(argv[i], &wide[i])) {
         posix_free_argv(wide);
         errno = EINVAL;
         *ok = false;
         return NULL;
      }
   }
   return wide;
}

static intptr_t
posix_exec(const char *path, char *const *argv, bool searchPath)
{
   wchar_t *wide;
   wchar_t **wideArgv;
   bool ok;
   intptr_t result;

   if (!posix_path(path, &wide)) {
      return -1;
   }
   wideArgv = posix_convert_argv(argv, &ok);
   /* A NULL argv comes back as NULL with ok still true and is passed on as is; only a real failure
      stops here. */
   if (!ok) {
      posix_free(wide, NULL);
      return -1;
   }
   /* The exec functions return only when they fail, so the code after this line runs only on
      failure. */
   result = searchPath ? _wexecvp(wide, (const wchar_t *const *)wideArgv)
                       : _wexecv(wide, (const wchar_t *const *)wideArgv);
   {
      int savedErrno = errno;

      posix_free_argv(wideArgv);
      free(wide);
      errno = savedErrno;
   }
   return result;
}

intptr_t
Posix_Execl(const char *path, const char *firstArgument, ...)
{
   va_list args;
   /* n counts firstArgument, every later non-NULL argument and the terminating NULL. For ("a",
      "b", NULL), n starts at 1, becomes 2 on "b", and the final increment makes it 3. calloc(4)
      then fills argv[0]="a" and argv[1]="b", and leaves the rest NULL. */
   size_t n = 1;
   char **argv;
   intptr_t result;
   size_t i;

   if (firstArgument != NULL) {
      va_start(args, firstArgument);
      while (va_arg(args, const char *) != NULL) {
         n++;
      }
      va_end(args);
      n++;
   }
   argv = calloc(n + 1, sizeof *argv);
   if (argv == NULL) {
      errno = ENOMEM;
      return -1;
   }
   /* The array only borrows the caller's strings, so only the array itself is freed afterwards. */
   if (firstArgument != NULL) {
      argv[0] = (char *)firstArgument;
      va_start(args, firstArgument);
      for (i = 1; i < n - 1; i++) {
         argv[i] = va_arg(args, char *);
      }
      va_end(args);
   }
   result = posix_exec(path, argv, false);
   free(argv);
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

/* value is the current UTF-8 copy. previous is the copy it replaced, kept alive until the next
   change. */
typedef struct EnvEntry {
   char *value;
   char *previous;
} EnvEntry;

/* Created once on the first Posix_Getenv and never destroyed. */
static HashTable *posixEnvCache;

static void
posix_env_free(void *entry)
{
   (void)entry;
   /* Entries are never removed from the table, so this free function is not meant to run. */
   NOT_REACHED();
}

static bool
posix_equal(const char *a, const char *b)
{
   /* Two NULLs are equal, and a NULL never equals a string. */
   return (a == NULL && b == NULL) || (a != NULL && b != NULL && strcmp(a, b) == 0);
}

const char *
Posix_Getenv(const char *name)
{
   wchar_t *wideName;
   const wchar_t *wideValue;
   char *value = NULL;
   HashTable *cache;

   if (name == NULL || !Win32U_ToWide(name, &wideName)) {
      return NULL;
   }
   wideValue = _wgetenv(wideName);
   free(wideName);
   if (wideValue != NULL) {
      /* A fresh UTF-8 copy is made on every call. It is either kept in the table or freed below. */
      value = Win32U_FromWide(wideValue, wcslen(wideValue));
   }
   cache = HashTable_CreateOnce(&posixEnvCache, 128,
                                HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY,
                                posix_env_free);
   for (;;) {
      EnvEntry *entry;

      if (HashTable_Find(cache, name, (void **)&entry)) {
         for (;;) {
            char *current = Atomic_ReadPtr((void *const *)&entry->value);
            char *older;

            /* An unchanged value returns the cached pointer and drops the fresh copy, so repeated
               calls yield the same pointer. */
            if (posix_equal(current, value)) {
               free(value);
               return current;
            }
            if (Atomic_CompareExchangePtr((void **)&entry->value, current, value) != current) {
               continue;  /* another thread changed it first: compare again */
            }
            /* The replaced value stays readable for one more change. */
            older = Atomic_ExchangePtr((void **)&entry->previous, current);
            /* Frees the copy from two changes back. With values A, B, C in turn, setting C moves B
               into previous and frees A, which is why a returned pointer survives one further
               change. */
            free(older);
            return value;
         }
      }
      /* No entry yet: a new one holding the fresh copy is offered to the table. */
      entry = Mem_AllocOrPanic(sizeof *entry);
      entry->value = value;
      entry->previous = NULL;
      if (HashTable_Add(cache, name, entry)) {
         return value;
      }
      free(entry);  /* lost the race: look again */
   }
}

char *
Posix_Mktemp(const char *pathTemplate)
{
   wchar_t *wide;
   char *result = NULL;

   if (!posix_path(pathTemplate, &wide)) {
      return NULL;
   }
   /* _wmktemp_s rewrites the wide copy in place, and its size counts the terminator. An empty
      result also counts as failure. The caller's template is never changed. */
   if (_wmktemp_s(wide, wcslen(wide) + 1) == 0 && wide[0] != L'\0') {
      result = Win32U_FromWide(wide, wcslen(wide));
   }
   posix_free(wide, NULL);
   return result;
}

void
Posix_Perror(const char *text)
{
   wchar_t *wide = NULL;

   Win32U_ToWide(text, &wide);
   _wperror(wide);
   free(wide);
}

int
Posix_WriteConsole(FILE *stream, const char *text)
{
   wchar_t *wide;
   size_t units;
   DWORD written = 0;
   HANDLE h;

   if (text == NULL || !Win32U_ToWide(text, &wide)) {
      return -1;
   }
   units = wcslen(wide);
   /* The stream's underlying OS handle. WriteConsoleW fails on a handle that is not a console,
      such as a redirected one. */
   h = (HANDLE)_get_osfhandle(_fileno(stream));
   if (h == INVALID_HANDLE_VALUE || !WriteConsoleW(h, wide, (DWORD)units, &written, NULL)) {
      /* Not a console: the bytes as they are. */
      fputs(text, stream);
      /* The fallback writes bytes but reports UTF-16 units: "é" is 2 bytes and is reported as 1. */
      written = (DWORD)units;
   }
   free(wide);
   return (int)written;
}

static int
posix_vfprintf(FILE *stream, const char *format, va_list args)
{
   /* Formats into a new string. The result is Posix_WriteConsole's unit count, or -1 if the text
      was NULL or did not convert. */
   char *text = Str_SafeAllocFormatV(NULL, format, args);
   int result = Posix_WriteConsole(stream, text);

   free(text);
   return result;
}

int
Posix_Printf(const char *format, ...)
{
   va_list args;
   int result;

   va_start(args, format);
   result = posix_vfprintf(stdout, format, args);
   va_end(args);
   return result;
}

int
Posix_Fprintf(FILE *stream, const char *format, ...)
{
   va_list args;
   int result;

   va_start(args, format);
   result = posix_vfprintf(stream, format, args);
   va_end(args);
   return result;
}

int
Posix_Usleep(uint32_t microseconds)
{
   /* Rounds up to whole milliseconds: 1 µs sleeps 1 ms, 1000 µs sleeps 1 ms, 1001 µs sleeps 2 ms,
      and 0 sleeps 0. The 64-bit add keeps UINT32_MAX from wrapping. Always returns 0. */
   Sleep((DWORD)((microseconds + 999ULL) / 1000));
   return 0;
}

void
Posix_Sleep(uint32_t seconds)
{
   /* Computed in 64 bits and capped one below INFINITE, so a huge count never sleeps forever. 5 s
      becomes 5000 ms, while 4294968 s (4294968000 ms) is capped. */
   Sleep((DWORD)((uint64_t)seconds * 1000 > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint64_t)seconds * 1000));
}
