/*
 * UTF-8 wrappers of the wide Win32 functions: convert the text arguments,
 * call the wide function, convert the text results back.
 */
#include "lib/misc/win32u.h"

#include <shlobj.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hostHooks.h"
#include "lib/unicode/unicodeBase.h"

/* True for a pointer with no bits set above the low 16, which is how Win32 passes an integer
   resource or class ID in place of a string pointer. */
#define WIN32U_IS_INT_RESOURCE(p) (((ULONG_PTR)(p) >> 16) == 0)


/* A NULL input succeeds with a NULL output, so optional arguments reach the wide function as NULL;
   the caller frees the output with free. */
bool
Win32U_ToWide(const char *utf8, wchar_t **wide)
{
   char *converted = NULL;

   *wide = NULL;
   if (utf8 == NULL) {
      return true;
   }
   /* A conversion failure is reported as ERROR_INVALID_DATA through SetLastError, so callers that
      return the wide function's error convention still leave a meaningful last error. */
   if (!CodeSet_Utf8ToUtf16le(utf8, strlen(utf8), &converted, NULL)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
   }
   *wide = (wchar_t *)converted;
   return true;
}


/* Converts two arguments; on failure neither conversion is left allocated. */
static bool
win32u_to_wide_pair(const char *first, wchar_t **wideFirst, const char *second, wchar_t **wideSecond)
{
   if (!Win32U_ToWide(first, wideFirst)) {
      return false;
   }
   if (!Win32U_ToWide(second, wideSecond)) {
      free(*wideFirst);
      *wideFirst = NULL;
      return false;
   }
   return true;
}


/* Converts exactly units UTF-16 units, so the wide text need not be NUL-terminated at that point;
   the byte count passed on is units times the size of wchar_t. */
char *
Win32U_FromWide(const wchar_t *wide, size_t units)
{
   char *converted = NULL;

   if (wide == NULL) {
      return NULL;
   }
   if (!CodeSet_Utf16leToUtf8((const char *)wide, units * sizeof *wide, &converted, NULL)) {
      SetLastError(ERROR_INVALID_DATA);
      return NULL;
   }
   return converted;
}


/* Used where the wide result is known to be NUL-terminated but its length is not reported. */
static char *
win32u_from_wide_sz(const wchar_t *wide)
{
   return wide == NULL ? NULL : Win32U_FromWide(wide, wcslen(wide));
}


/* Resource names below 0x10000 are numbers and pass through unchanged. */
static bool
win32u_resource_to_wide(const char *name, wchar_t **wide)
{
   /* An integer ID is stored as the wide pointer unchanged and nothing is allocated, which is why
      release must go through win32u_free_resource and not free. */
   if (WIN32U_IS_INT_RESOURCE(name)) {
      *wide = (wchar_t *)name;
      return true;
   }
   return Win32U_ToWide(name, wide);
}


static void
win32u_free_resource(const char *name, wchar_t *wide)
{
   if (!WIN32U_IS_INT_RESOURCE(name)) {
      free(wide);
   }
}


/* Only message lookup by ID or system source into a system-allocated buffer is handled: the caller
   may not ask for its own allocation, format from a string, pass inserts, or use a language other
   than 0, 1024 or 1033. */
char *
Win32U_FormatMessage(DWORD flags, const void *source, DWORD messageId, DWORD languageId,
                     va_list *arguments)
{
   wchar_t *text = NULL;
   char *result;
   DWORD length;

   if ((flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) != 0 ||
       arguments != NULL || (languageId != 0 && languageId != 1024 && languageId != 1033)) {
      NOT_IMPLEMENTED();
   }
   /* FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the buffer argument is
      the address of the pointer and the text must later go to LocalFree. */
   length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, messageId,
                           languageId, (wchar_t *)&text, 0, NULL);
   /* FormatMessageW returns the number of characters stored, excluding the NUL, so zero means the
      lookup failed. */
   if (length == 0 || text == NULL) {
      return NULL;
   }
   result = Win32U_FromWide(text, length);
   LocalFree(text);
   return result;
}


HMODULE
Win32U_LoadLibraryEx(const char *fileName, HANDLE file, DWORD flags)
{
   wchar_t *wide;
   HMODULE module;

   if (!Win32U_ToWide(fileName, &wide)) {
      return NULL;
   }
   module = LoadLibraryExW(wide, file, flags);
   free(wide);
   return module;
}


HMODULE
Win32U_LoadLibrary(const char *fileName)
{
   return Win32U_LoadLibraryEx(fileName, NULL, 0);
}


HMODULE
Win32U_GetModuleHandle(const char *moduleName)
{
   wchar_t *wide;
   HMODULE module;

   if (!Win32U_ToWide(moduleName, &wide)) {
      return NULL;
   }
   module = GetModuleHandleW(wide);
   free(wide);
   return module;
}


/* GetModuleFileNameW truncates without an error when the buffer is short and then returns the full
   capacity, so only a length below capacity proves the name is complete. */
char *
Win32U_GetModuleFileName(HMODULE module)
{
   DWORD capacity = MAX_PATH;
   wchar_t *buffer = NULL;
   char *result;

   for (;;) {
      DWORD length;

      buffer = Mem_ReallocOrPanic(buffer, capacity * sizeof *buffer);
      length = GetModuleFileNameW(module, buffer, capacity);
      if (length == 0) {
         free(buffer);
         return NULL;
      }
      if (length < capacity) {
         result = Win32U_FromWide(buffer, length);
         free(buffer);
         return result;
      }
      /* The buffer doubles until the name fits: 260, 520, 1040 and so on; the realloc at the top
         keeps the same allocation growing. */
      capacity *= 2;
   }
}


/*
 * Runs a wide call that reports the size it needs in characters (the NUL
 * included) when the buffer is too small, and its length otherwise.
 */
typedef DWORD (*Win32USizedFn)(const wchar_t *argument, wchar_t *buffer, DWORD capacity,
                               void *context);


/* Calls call with ever larger buffers until it reports a length below capacity, then converts that
   many units. A zero from call is failure and yields NULL. When the buffer is short, call returns
   the size it needs with the NUL, so the next try uses that plus one: a 300-character result with
   capacity 260 returns 301, the retry uses 302 and then gets 300. */
static char *
win32u_sized_alloc(Win32USizedFn call, const wchar_t *argument, DWORD capacity,
                   void *context)
{
   wchar_t *buffer = NULL;
   char *result;

   for (;;) {
      DWORD length;

      buffer = Mem_ReallocOrPanic(buffer, capacity * sizeof *buffer);
      length = call(argument, buffer, capacity, context);
      if (length == 0) {
         free(buffer);
         return NULL;
      }
      if (length < capacity) {
         result = Win32U_FromWide(buffer, length);
         free(buffer);
         return result;
      }
      capacity = length + 1;
   }
}


/* The file-part output of GetFullPathNameW is not requested; Win32U_GetFullPathName finds the file
   part in the UTF-8 result itself. */
static DWORD
win32u_call_full_path(const wchar_t *path, wchar_t *buffer, DWORD capacity, void *context)
{
   return GetFullPathNameW(path, capacity, buffer, NULL);
}


char *
Win32U_GetFullPathName(const char *path, char **filePart)
{
   wchar_t *wide;
   char *result;

   /* The file part is cleared first so the caller never sees a stale pointer when the call fails. */
   if (filePart != NULL) {
      *filePart = NULL;
   }
   if (!Win32U_ToWide(path, &wide)) {
      return NULL;
   }
   result = win32u_sized_alloc(win32u_call_full_path, wide, MAX_PATH, NULL);
   free(wide);
   /* The file part points into the returned string just after its last backslash, or at its start
      when there is none, so it stays valid only as long as the result is not freed. */
   if (result != NULL && filePart != NULL) {
      char *slash = strrchr(result, '\\');

      *filePart = slash != NULL ? slash + 1 : result;
   }
   return result;
}


static DWORD
win32u_call_temp_path(const wchar_t *unused, wchar_t *buffer, DWORD capacity, void *context)
{
   return GetTempPathW(capacity, buffer);
}


static DWORD
win32u_call_environment(const wchar_t *name, wchar_t *buffer, DWORD capacity, void *context)
{
   return GetEnvironmentVariableW(name, buffer, capacity);
}


/* ExpandEnvironmentStrings counts the NUL in every result. */
static DWORD
win32u_call_expand(const wchar_t *text, wchar_t *buffer, DWORD capacity, void *context)
{
   /* ExpandEnvironmentStringsW counts the NUL both when the text fits and when it reports the size
      it needs. */
   DWORD length = ExpandEnvironmentStringsW(text, buffer, capacity);

   if (length == 0) {
      return 0;
   }
   /* Subtracting one only when the text fits turns a fitting result into a length below capacity,
      the form win32u_sized_alloc takes as success: with capacity 260 and "abc", 4 comes back and 3
      is returned; a needed 300 is passed on unchanged as too small. */
   return length <= capacity ? length - 1 : length;
}


static DWORD
win32u_call_system_directory(const wchar_t *unused, wchar_t *buffer, DWORD capacity,
                             void *context)
{
   return GetSystemDirectoryW(buffer, capacity);
}


static DWORD
win32u_call_long_path(const wchar_t *path, wchar_t *buffer, DWORD capacity, void *context)
{
   return GetLongPathNameW(path, buffer, capacity);
}


static DWORD
win32u_call_current_directory(const wchar_t *unused, wchar_t *buffer, DWORD capacity,
                              void *context)
{
   return GetCurrentDirectoryW(capacity, buffer);
}


char *
Win32U_GetTempPathAlloc(void)
{
   return win32u_sized_alloc(win32u_call_temp_path, NULL, MAX_PATH, NULL);
}


char *
Win32U_GetSystemDirectoryAlloc(void)
{
   return win32u_sized_alloc(win32u_call_system_directory, NULL, MAX_PATH, NULL);
}


char *
Win32U_GetCurrentDirectory(void)
{
   return win32u_sized_alloc(win32u_call_current_directory, NULL, MAX_PATH, NULL);
}


/* Converts the one text argument, runs win32u_sized_alloc on it and frees the wide copy whether or
   not the call succeeds. */
static char *
win32u_sized_alloc_text(Win32USizedFn call, const char *argument, DWORD capacity)
{
   wchar_t *wide;
   char *result;

   if (!Win32U_ToWide(argument, &wide)) {
      return NULL;
   }
   result = win32u_sized_alloc(call, wide, capacity, NULL);
   free(wide);
   return result;
}


/* The first buffer holds 1024 characters; longer values go through the retry in
   win32u_sized_alloc. */
char *
Win32U_GetEnvironmentVariableAlloc(const char *name)
{
   return win32u_sized_alloc_text(win32u_call_environment, name, 1024);
}


char *
Win32U_ExpandEnvironmentStringsAlloc(const char *text)
{
   return win32u_sized_alloc_text(win32u_call_expand, text, MAX_PATH);
}


char *
Win32U_GetLongPathNameAlloc(const char *path)
{
   return win32u_sized_alloc_text(win32u_call_long_path, path, MAX_PATH);
}


/* The buffer forms, from the allocating ones. */
static DWORD
win32u_fill(char *text, char *buffer, DWORD size)
{
   /* Copies the allocated text into the caller's buffer in the ANSI-style convention and always
      frees text. A NULL text, meaning the call failed, returns 0. */
   size_t length;

   if (text == NULL) {
      return 0;
   }
   length = strlen(text);
   /* A missing, empty or short buffer gets the byte count needed with the NUL, so a 10-byte text
      with size 8 returns 11 and writes nothing; on success the length without the NUL is returned. */
   if (buffer == NULL || size == 0 || length + 1 > size) {
      free(text);
      return (DWORD)(length + 1);
   }
   memcpy(buffer, text, length + 1);
   free(text);
   return (DWORD)length;
}


DWORD
Win32U_GetTempPath(DWORD size, char *buffer)
{
   return win32u_fill(Win32U_GetTempPathAlloc(), buffer, size);
}


DWORD
Win32U_GetEnvironmentVariable(const char *name, char *buffer, DWORD size)
{
   return win32u_fill(Win32U_GetEnvironmentVariableAlloc(name), buffer, size);
}


DWORD
Win32U_ExpandEnvironmentStrings(const char *text, char *buffer, DWORD size)
{
   return win32u_fill(Win32U_ExpandEnvironmentStringsAlloc(text), buffer, size);
}


DWORD
Win32U_GetSystemDirectory(char *buffer, UINT size)
{
   return win32u_fill(Win32U_GetSystemDirectoryAlloc(), buffer, size);
}


DWORD
Win32U_GetLongPathName(const char *path, char *buffer, DWORD size)
{
   return win32u_fill(Win32U_GetLongPathNameAlloc(path), buffer, size);
}


/* Starts with room for 257 characters and grows to the size GetUserNameW asks for. */
char *
Win32U_GetUserNameAlloc(void)
{
   DWORD capacity = 257;
   wchar_t *buffer = NULL;
   char *result;

   for (;;) {
      DWORD size = capacity;

      buffer = Mem_ReallocOrPanic(buffer, capacity * sizeof *buffer);
      if (GetUserNameW(buffer, &size)) {
         result = win32u_from_wide_sz(buffer);
         free(buffer);
         return result;
      }
      /* Growth is retried only when the call says the buffer is short and asks for more than it
         had; any other failure, or a request no larger than the current capacity, returns NULL. */
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= capacity) {
         free(buffer);
         return NULL;
      }
      capacity = size;
   }
}


BOOL
Win32U_GetUserName(char *buffer, DWORD *size)
{
   char *name = Win32U_GetUserNameAlloc();
   size_t length;

   if (name == NULL) {
      return FALSE;
   }
   length = strlen(name);
   /* The size is set to the byte count with the NUL in both outcomes: the room needed when it
      fails with ERROR_INSUFFICIENT_BUFFER, and the bytes written when it succeeds. */
   if (buffer == NULL || *size == 0 || length + 1 > *size) {
      *size = (DWORD)(length + 1);
      free(name);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
   }
   memcpy(buffer, name, length + 1);
   *size = (DWORD)(length + 1);
   free(name);
   return TRUE;
}


char *
Win32U_GetComputerNameEx(COMPUTER_NAME_FORMAT nameType)
{
   DWORD size = 0;
   wchar_t *buffer;
   char *result;

   /* The first call with no buffer is expected to fail with ERROR_MORE_DATA and report the size;
      success or any other error here returns NULL. */
   if (GetComputerNameExW(nameType, NULL, &size) || GetLastError() != ERROR_MORE_DATA) {
      return NULL;
   }
   /* One extra character beyond the reported size gives room for the NUL; the second call then
      sets size to the name's length, which is what is converted. */
   buffer = Mem_AllocOrPanic((size + 1) * sizeof *buffer);
   if (!GetComputerNameExW(nameType, buffer, &size)) {
      free(buffer);
      return NULL;
   }
   result = Win32U_FromWide(buffer, size);
   free(buffer);
   return result;
}


char *
Win32U_GetComputerName(void)
{
   return Win32U_GetComputerNameEx(ComputerNameNetBIOS);
}


char *
Win32U_GetTempFileName(const char *path, const char *prefix, UINT unique)
{
   wchar_t *widePath;
   wchar_t *widePrefix;
   /* GetTempFileNameW writes into a fixed MAX_PATH buffer, so no growth loop is used here. */
   wchar_t buffer[MAX_PATH];
   char *result = NULL;

   if (!win32u_to_wide_pair(path, &widePath, prefix, &widePrefix)) {
      return NULL;
   }
   if (GetTempFileNameW(widePath, widePrefix, unique, buffer) != 0) {
      result = win32u_from_wide_sz(buffer);
   }
   free(widePath);
   free(widePrefix);
   return result;
}


/* LoadStringW truncates silently to capacity minus one characters, so a count of exactly capacity
   minus one may be cut off and the buffer doubles: 255 characters read into 256 triggers a retry
   with 512. */
char *
Win32U_LoadStringAlloc(HMODULE module, UINT id)
{
   int capacity = 256;
   wchar_t *buffer = NULL;
   char *result;

   for (;;) {
      int count;

      buffer = Mem_ReallocOrPanic(buffer, (size_t)capacity * sizeof *buffer);
      count = LoadStringW(module, id, buffer, capacity);
      /* A zero count means the string was not found, or is empty; both return NULL. */
      if (count <= 0) {
         free(buffer);
         return NULL;
      }
      if (count < capacity - 1) {
         result = Win32U_FromWide(buffer, (size_t)count);
         free(buffer);
         return result;
      }
      capacity *= 2;
   }
}


void
Win32U_LoadString(HMODULE module, UINT id, char *buffer, int size)
{
   char *text;

   /* Only a positive buffer size is handled; when the string cannot be loaded the caller's buffer
      is left untouched. */
   if (size <= 0) {
      NOT_IMPLEMENTED();
   }
   text = Win32U_LoadStringAlloc(module, id);
   if (text != NULL) {
      Unicode_CopyBytes(buffer, text, (size_t)size, NULL, STRING_ENCODING_UTF8);
      free(text);
   }
}



HANDLE
Win32U_CreateFile(const char *fileName, DWORD access, DWORD share,
                  SECURITY_ATTRIBUTES *security, DWORD disposition, DWORD flags,
                  HANDLE templateFile)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(fileName, &wide)) {
      return INVALID_HANDLE_VALUE;
   }
   handle = CreateFileW(wide, access, share, security, disposition, flags, templateFile);
   free(wide);
   return handle;
}


BOOL
Win32U_DeleteFile(const char *fileName)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(fileName, &wide)) {
      return FALSE;
   }
   ok = DeleteFileW(wide);
   free(wide);
   return ok;
}


BOOL
Win32U_CreateDirectory(const char *path, SECURITY_ATTRIBUTES *security)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   ok = CreateDirectoryW(wide, security);
   free(wide);
   return ok;
}


BOOL
Win32U_RemoveDirectory(const char *path)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   ok = RemoveDirectoryW(wide);
   free(wide);
   return ok;
}


BOOL
Win32U_CopyFile(const char *from, const char *to, BOOL failIfExists)
{
   wchar_t *wideTo;
   BOOL ok;
   wchar_t *wideFrom;

   if (!win32u_to_wide_pair(from, &wideFrom, to, &wideTo)) {
      return FALSE;
   }
   ok = CopyFileW(wideFrom, wideTo, failIfExists);
   free(wideFrom);
   free(wideTo);
   return ok;
}


BOOL
Win32U_MoveFileEx(const char *from, const char *to, DWORD flags)
{
   wchar_t *wideTo;
   BOOL ok;
   wchar_t *wideFrom;

   if (!win32u_to_wide_pair(from, &wideFrom, to, &wideTo)) {
      return FALSE;
   }
   ok = MoveFileExW(wideFrom, wideTo, flags);
   free(wideFrom);
   free(wideTo);
   return ok;
}


DWORD
Win32U_GetFileAttributes(const char *path)
{
   DWORD attributes;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return INVALID_FILE_ATTRIBUTES;
   }
   attributes = GetFileAttributesW(wide);
   free(wide);
   return attributes;
}


BOOL
Win32U_SetFileAttributes(const char *path, DWORD attributes)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   ok = SetFileAttributesW(wide, attributes);
   free(wide);
   return ok;
}


BOOL
Win32U_SetCurrentDirectory(const char *path)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   ok = SetCurrentDirectoryW(wide);
   free(wide);
   return ok;
}


UINT
Win32U_GetDriveType(const char *root)
{
   UINT type;
   wchar_t *wide;

   if (!Win32U_ToWide(root, &wide)) {
      return DRIVE_UNKNOWN;
   }
   type = GetDriveTypeW(wide);
   free(wide);
   return type;
}


BOOL
Win32U_GetDiskFreeSpaceEx(const char *folder, ULARGE_INTEGER *available,
                          ULARGE_INTEGER *total, ULARGE_INTEGER *freeBytes)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(folder, &wide)) {
      return FALSE;
   }
   ok = GetDiskFreeSpaceExW(wide, available, total, freeBytes);
   free(wide);
   return ok;
}


HANDLE
Win32U_FindFirstFile(const char *pattern, WIN32_FIND_DATAW *findData)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(pattern, &wide)) {
      return INVALID_HANDLE_VALUE;
   }
   handle = FindFirstFileW(wide, findData);
   free(wide);
   return handle;
}


/* The path gets the "\\?\" prefix before conversion, which lets the wide call take paths longer
   than MAX_PATH; a NULL path is passed straight to the wide function. */
HANDLE
Win32U_FindFirstChangeNotification(const char *path, BOOL watchSubtree, DWORD filter)
{
   char *longPath;
   wchar_t *wide;
   bool converted;
   HANDLE handle;

   if (path == NULL) {
      return FindFirstChangeNotificationW(NULL, watchSubtree, filter);
   }
   longPath = Unicode_Concat("\\\\?\\", path, (const char *)NULL);
   converted = Win32U_ToWide(longPath, &wide);
   free(longPath);
   /* Only the concatenated text is freed before this check, so a failed conversion leaves nothing
      allocated. */
   if (!converted) {
      return INVALID_HANDLE_VALUE;
   }
   handle = FindFirstChangeNotificationW(wide, watchSubtree, filter);
   free(wide);
   return handle;
}


HANDLE
Win32U_CreateMutex(SECURITY_ATTRIBUTES *security, BOOL initialOwner, const char *name)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = CreateMutexW(security, initialOwner, wide);
   free(wide);
   return handle;
}


HANDLE
Win32U_CreateSemaphore(SECURITY_ATTRIBUTES *security, LONG initial, LONG maximum,
                       const char *name)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = CreateSemaphoreW(security, initial, maximum, wide);
   free(wide);
   return handle;
}


HANDLE
Win32U_OpenSemaphore(DWORD access, BOOL inherit, const char *name)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = OpenSemaphoreW(access, inherit, wide);
   free(wide);
   return handle;
}


HANDLE
Win32U_OpenEvent(DWORD access, BOOL inherit, const char *name)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = OpenEventW(access, inherit, wide);
   free(wide);
   return handle;
}


HANDLE
Win32U_CreateFileMapping(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect,
                         DWORD sizeHigh, DWORD sizeLow, const char *name)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = CreateFileMappingW(file, security, protect, sizeHigh, sizeLow, wide);
   free(wide);
   return handle;
}


HANDLE
Win32U_CreateNamedPipe(const char *name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                       DWORD outSize, DWORD inSize, DWORD timeout,
                       SECURITY_ATTRIBUTES *security)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return INVALID_HANDLE_VALUE;
   }
   handle = CreateNamedPipeW(wide, openMode, pipeMode, maxInstances, outSize, inSize,
                             timeout, security);
   free(wide);
   return handle;
}


BOOL
Win32U_WaitNamedPipe(const char *name, DWORD timeout)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return FALSE;
   }
   ok = WaitNamedPipeW(wide, timeout);
   free(wide);
   return ok;
}


/* Name and type may each be an integer resource ID or a UTF-8 string; when the type cannot be
   converted the name is released before returning so nothing leaks. */
HRSRC
Win32U_FindResource(HMODULE module, const char *name, const char *type)
{
   wchar_t *wideName;
   wchar_t *wideType;
   HRSRC resource;

   if (!win32u_resource_to_wide(name, &wideName)) {
      return NULL;
   }
   if (!win32u_resource_to_wide(type, &wideType)) {
      win32u_free_resource(name, wideName);
      return NULL;
   }
   resource = FindResourceW(module, wideName, wideType);
   win32u_free_resource(name, wideName);
   win32u_free_resource(type, wideType);
   return resource;
}


int
Win32U_MessageBox(HWND window, const char *text, const char *caption, UINT type)
{
   wchar_t *wideCaption;
   int result;
   wchar_t *wideText;

   if (!win32u_to_wide_pair(text, &wideText, caption, &wideCaption)) {
      return 0;
   }
   result = MessageBoxW(window, wideText, wideCaption, type);
   free(wideText);
   free(wideCaption);
   return result;
}


BOOL
Win32U_SetEnvironmentVariable(const char *name, const char *value)
{
   wchar_t *wideValue;
   BOOL ok;
   wchar_t *wideName;

   if (!win32u_to_wide_pair(name, &wideName, value, &wideValue)) {
      return FALSE;
   }
   ok = SetEnvironmentVariableW(wideName, wideValue);
   free(wideName);
   free(wideValue);
   return ok;
}


HRESULT
Win32U_SHGetFolderPath(HWND window, int csidl, HANDLE token, DWORD flags, char **path)
{
   wchar_t buffer[MAX_PATH];
   HRESULT result;

   *path = NULL;
   result = SHGetFolderPathW(window, csidl, token, flags, buffer);
   if (SUCCEEDED(result)) {
      *path = win32u_from_wide_sz(buffer);
      if (*path == NULL) {
         return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      }
   }
   return result;
}


/*
 * Libraries and functions bound at run time: each pointer is published once
 * by compare-and-swap; a thread that loses the race drops its own handle.
 */
static HMODULE
win32u_bind_library(HMODULE *slot, const char *name)
{
   /* Reads the published handle first, so after the first successful load the library is loaded no
      more times. */
   HMODULE module = Atomic_ReadPtr((void *const *)slot);

   if (module == NULL) {
      HMODULE loaded = LoadLibraryA(name);

      if (loaded == NULL) {
         return NULL;
      }
      /* The exchange stores loaded only if the slot is still NULL and returns the value it found;
         a non-NULL result means another thread published first, and this thread's extra reference
         is released. */
      module = Atomic_CompareExchangePtr((void **)slot, NULL, loaded);
      if (module != NULL) {
         FreeLibrary(loaded);
      } else {
         module = loaded;
      }
   }
   return module;
}


/* Returns the cached function address when present; otherwise it binds the library and resolves
   function in the module that is published in the slot. A NULL return means either the library
   could not be loaded or the function is not exported; nothing is cached then, so a later call
   retries. */
static void *
win32u_bind(HMODULE *librarySlot, const char *library, void **functionSlot,
            const char *function)
{
   void *address = Atomic_ReadPtr(functionSlot);
   HMODULE module;

   if (address != NULL) {
      return address;
   }
   module = win32u_bind_library(librarySlot, library);
   if (module == NULL) {
      return NULL;
   }
   address = (void *)GetProcAddress(module, function);
   if (address != NULL) {
      /* Racing threads resolve the name in the same published module and so store the same
         address; the result of the exchange is not needed. */
      Atomic_CompareExchangePtr(functionSlot, NULL, address);
   }
   return address;
}


/* Slots for libraries and functions bound at run time; each starts NULL and is filled by
   win32u_bind the first time it succeeds. */
static HMODULE shlwapiModule;
static HMODULE kernel32Module;
static void *shCopyKeyFn;
static void *shDeleteKeyFn;
static void *pathUnExpandFn;
static void *wow64DisableFn;
static void *wow64RevertFn;

/* Signatures of the wide functions reached through the slots above; the address from
   GetProcAddress is cast to one of these before it is called. */
typedef LSTATUS (WINAPI *SHCopyKeyWFn)(HKEY, LPCWSTR, HKEY, DWORD);
typedef LSTATUS (WINAPI *SHDeleteKeyWFn)(HKEY, LPCWSTR);
typedef BOOL (WINAPI *PathUnExpandEnvStringsWFn)(LPCWSTR, LPWSTR, UINT);
typedef BOOL (WINAPI *Wow64DisableFn)(PVOID *);
typedef BOOL (WINAPI *Wow64RevertFn)(PVOID);


HRESULT
Win32U_SHCopyKey(HKEY source, const char *subKey, HKEY dest, DWORD reserved)
{
   wchar_t *wide;
   SHCopyKeyWFn copyKey = (SHCopyKeyWFn)win32u_bind(&shlwapiModule, "shlwapi.dll",
                                                    &shCopyKeyFn, "SHCopyKeyW");
   HRESULT result;

   /* E_UNEXPECTED stands for the function being unavailable, kept apart from the
      ERROR_INVALID_DATA result of a text that does not convert. */
   if (copyKey == NULL) {
      return E_UNEXPECTED;
   }
   if (!Win32U_ToWide(subKey, &wide)) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
   }
   result = copyKey(source, wide, dest, reserved);
   free(wide);
   return result;
}


HRESULT
Win32U_SHDeleteKey(HKEY key, const char *subKey)
{
   wchar_t *wide;
   SHDeleteKeyWFn deleteKey = (SHDeleteKeyWFn)win32u_bind(&shlwapiModule, "shlwapi.dll",
                                                          &shDeleteKeyFn, "SHDeleteKeyW");
   HRESULT result;

   if (deleteKey == NULL) {
      return E_UNEXPECTED;
   }
   if (!Win32U_ToWide(subKey, &wide)) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
   }
   result = deleteKey(key, wide);
   free(wide);
   return result;
}


char *
Win32U_PathUnExpandEnvStrings(const char *path)
{
   wchar_t *wide;
   PathUnExpandEnvStringsWFn unExpand =
      (PathUnExpandEnvStringsWFn)win32u_bind(&shlwapiModule, "shlwapi.dll", &pathUnExpandFn,
                                             "PathUnExpandEnvStringsW");
   wchar_t buffer[MAX_PATH];
   char *result = NULL;

   if (unExpand == NULL) {
      return NULL;
   }
   if (!Win32U_ToWide(path, &wide)) {
      return NULL;
   }
   /* The wide result is written into a fixed MAX_PATH buffer; NULL is returned when the call or
      the conversion fails. */
   if (unExpand(wide, buffer, MAX_PATH)) {
      result = win32u_from_wide_sz(buffer);
   }
   free(wide);
   return result;
}


/* Returns FALSE when the function cannot be bound, without calling it, so oldValue is only written
   when the call is made. */
BOOL
Win32U_Wow64DisableWow64FsRedirection(void **oldValue)
{
   Wow64DisableFn disable = (Wow64DisableFn)win32u_bind(
      &kernel32Module, "kernel32.dll", &wow64DisableFn, "Wow64DisableWow64FsRedirection");

   return disable != NULL && disable(oldValue);
}


BOOL
Win32U_Wow64RevertWow64FsRedirection(void *oldValue)
{
   Wow64RevertFn revert = (Wow64RevertFn)win32u_bind(
      &kernel32Module, "kernel32.dll", &wow64RevertFn, "Wow64RevertWow64FsRedirection");

   return revert != NULL && revert(oldValue);
}


/* The first call passes no buffers only to learn the SID and domain sizes; the returned SID
   belongs to the caller, who frees it, and the domain name is discarded. */
PSID
Win32U_LookupAccountName(const char *account)
{
   DWORD sidSize = 0;
   DWORD domainSize = 0;
   SID_NAME_USE use;
   PSID sid;
   wchar_t *domain;
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(account, &wide)) {
      return NULL;
   }
   LookupAccountNameW(NULL, wide, NULL, &sidSize, NULL, &domainSize, &use);
   /* A zero SID size after the sizing call means the account was not found. */
   if (sidSize == 0) {
      free(wide);
      return NULL;
   }
   sid = Mem_AllocOrPanic(sidSize);
   domain = Mem_AllocOrPanic((domainSize + 1) * sizeof *domain);
   ok = LookupAccountNameW(NULL, wide, sid, &sidSize, domain, &domainSize, &use);
   free(wide);
   free(domain);
   if (!ok) {
      free(sid);
      return NULL;
   }
   return sid;
}


/* Sizing call first, then a second call into buffers of those sizes plus one. Both outputs are new
   UTF-8 strings owned by the caller; when either conversion fails, both are freed and set to NULL
   and the call returns FALSE with ERROR_INVALID_DATA. */
BOOL
Win32U_LookupAccountSidAlloc(const char *systemName, PSID sid, char **name, char **domain,
                             SID_NAME_USE *use)
{
   DWORD nameSize = 0;
   DWORD domainSize = 0;
   wchar_t *wideName;
   wchar_t *wideDomain;
   BOOL ok;
   wchar_t *wideSystem;

   if (!Win32U_ToWide(systemName, &wideSystem)) {
      return FALSE;
   }
   /* Success with no buffers is not handled; the expected outcome is failure with
      ERROR_INSUFFICIENT_BUFFER. */
   if (LookupAccountSidW(wideSystem, sid, NULL, &nameSize, NULL, &domainSize, use)) {
      NOT_IMPLEMENTED();
   }
   if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      free(wideSystem);
      return FALSE;
   }
   wideName = Mem_AllocOrPanic((nameSize + 1) * sizeof *wideName);
   wideDomain = Mem_AllocOrPanic((domainSize + 1) * sizeof *wideDomain);
   ok = LookupAccountSidW(wideSystem, sid, wideName, &nameSize, wideDomain, &domainSize, use);
   if (ok) {
      *name = win32u_from_wide_sz(wideName);
      *domain = win32u_from_wide_sz(wideDomain);
      if (*name == NULL || *domain == NULL) {
         free(*name);
         free(*domain);
         *name = NULL;
         *domain = NULL;
         SetLastError(ERROR_INVALID_DATA);
         ok = FALSE;
      }
   }
   free(wideSystem);
   free(wideName);
   free(wideDomain);
   return ok;
}


void
Win32U_OutputDebugString(const char *text)
{
   const unsigned char *p;
   char *escaped;
   char *message;

   /* Stops at the first byte of 0x80 or above; text made only of ASCII bytes reaches the ANSI call
      as is. */
   for (p = (const unsigned char *)text; *p != '\0'; p++) {
      if (*p >= 0x80) {
         break;
      }
   }
   if (*p == '\0') {
      OutputDebugStringA(text);
      return;
   }
   /* Any non-ASCII text is sent in escaped form after a fixed prefix naming this function, instead
      of as the original bytes. */
   escaped = Unicode_EscapeBuffer(text, -1, STRING_ENCODING_UTF8);
   message = Unicode_Concat("Win32U_OutputDebugString", ": String with invalid encoding: ",
                            escaped, (const char *)NULL);
   OutputDebugStringA(message);
   free(escaped);
   free(message);
}


BOOL
Win32U_CopyFileEx(const char *from, const char *to, LPPROGRESS_ROUTINE progress, void *data,
                  BOOL *cancel, DWORD flags)
{
   wchar_t *wideTo;
   BOOL ok;
   wchar_t *wideFrom;

   if (!win32u_to_wide_pair(from, &wideFrom, to, &wideTo)) {
      return FALSE;
   }
   ok = CopyFileExW(wideFrom, wideTo, progress, data, cancel, flags);
   free(wideFrom);
   free(wideTo);
   return ok;
}


BOOL
Win32U_GetDiskFreeSpace(const char *root, DWORD *sectorsPerCluster, DWORD *bytesPerSector,
                        DWORD *freeClusters, DWORD *totalClusters)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(root, &wide)) {
      return FALSE;
   }
   ok = GetDiskFreeSpaceW(wide, sectorsPerCluster, bytesPerSector, freeClusters,
                          totalClusters);
   free(wide);
   return ok;
}


/* INVALID_FILE_SIZE is returned for a path that does not convert, the same value the wide call
   uses for failure. */
DWORD
Win32U_GetCompressedFileSize(const char *path, DWORD *sizeHigh)
{
   DWORD size;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return INVALID_FILE_SIZE;
   }
   size = GetCompressedFileSizeW(wide, sizeHigh);
   free(wide);
   return size;
}


BOOL
Win32U_GetFileSecurity(const char *path, SECURITY_INFORMATION requested,
                       PSECURITY_DESCRIPTOR descriptor, DWORD length, DWORD *needed)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   ok = GetFileSecurityW(wide, requested, descriptor, length, needed);
   free(wide);
   return ok;
}


SC_HANDLE
Win32U_OpenSCManager(const char *machine, const char *database, DWORD access)
{
   wchar_t *wideDatabase;
   SC_HANDLE handle;
   wchar_t *wideMachine;

   if (!win32u_to_wide_pair(machine, &wideMachine, database, &wideDatabase)) {
      return NULL;
   }
   handle = OpenSCManagerW(wideMachine, wideDatabase, access);
   free(wideMachine);
   free(wideDatabase);
   return handle;
}


SC_HANDLE
Win32U_OpenService(SC_HANDLE manager, const char *name, DWORD access)
{
   SC_HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(name, &wide)) {
      return NULL;
   }
   handle = OpenServiceW(manager, wide, access);
   free(wide);
   return handle;
}


/* A list of texts ended by an empty text, converted as one block. */
static bool
win32u_multi_to_wide(const char *list, wchar_t **wide)
{
   /* Walks over each text and its NUL until it meets the empty text, so "a\0b\0\0" gives p - list
      = 4 and 5 bytes are converted, the final NUL among them. */
   const char *p = list;
   char *converted = NULL;

   *wide = NULL;
   if (list == NULL) {
      return true;
   }
   while (*p != '\0') {
      p += strlen(p) + 1;
   }
   if (!CodeSet_Utf8ToUtf16le(list, (size_t)(p - list) + 1, &converted, NULL)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
   }
   *wide = (wchar_t *)converted;
   return true;
}


/* Zeroes the characters before freeing so the converted password does not stay in freed memory; a
   NULL secret does nothing. */
static void
win32u_free_secret(wchar_t *secret)
{
   if (secret != NULL) {
      SecureZeroMemory(secret, wcslen(secret) * sizeof *secret);
      free(secret);
   }
}


/* The six plain texts are converted in order and the loop stops at the first failure, leaving the
   rest NULL; the dependency list is converted only when all of them succeed. Cleanup frees every
   slot unconditionally, since free on NULL does nothing. */
SC_HANDLE
Win32U_CreateService(SC_HANDLE manager, const char *name, const char *displayName,
                     DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                     const char *binaryPath, const char *loadOrderGroup, DWORD *tagId,
                     const char *dependencies, const char *account, const char *password)
{
   wchar_t *wide[6] = { NULL };
   wchar_t *wideDependencies = NULL;
   const char *texts[6] = { name, displayName, binaryPath, loadOrderGroup, account, password };
   SC_HANDLE handle = NULL;
   bool ok = true;
   int i;

   for (i = 0; i < 6 && ok; i++) {
      ok = Win32U_ToWide(texts[i], &wide[i]);
   }
   if (ok && win32u_multi_to_wide(dependencies, &wideDependencies)) {
      handle = CreateServiceW(manager, wide[0], wide[1], access, serviceType, startType,
                              errorControl, wide[2], wide[3], tagId, wideDependencies,
                              wide[4], wide[5]);
   }
   for (i = 0; i < 5; i++) {
      free(wide[i]);
   }
   /* The password, the last slot, is released through the zeroing path, not plain free like the
      other five. */
   win32u_free_secret(wide[5]);
   free(wideDependencies);
   return handle;
}


BOOL
Win32U_CryptAcquireContext(HCRYPTPROV *provider, const char *container,
                           const char *providerName, DWORD providerType, DWORD flags)
{
   wchar_t *wideProvider;
   BOOL ok;
   wchar_t *wideContainer;

   if (!win32u_to_wide_pair(container, &wideContainer, providerName, &wideProvider)) {
      return FALSE;
   }
   ok = CryptAcquireContextW(provider, wideContainer, wideProvider, providerType, flags);
   free(wideContainer);
   free(wideProvider);
   return ok;
}


HANDLE
Win32U_RegisterEventSource(const char *server, const char *source)
{
   wchar_t *wideSource;
   HANDLE handle;
   wchar_t *wideServer;

   if (!win32u_to_wide_pair(server, &wideServer, source, &wideSource)) {
      return NULL;
   }
   handle = RegisterEventSourceW(wideServer, wideSource);
   free(wideServer);
   free(wideSource);
   return handle;
}


BOOL
Win32U_ReportEvent(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                   WORD numStrings, DWORD dataSize, const char **strings, void *data)
{
   /* The table is zero-filled, so entries after a failed conversion stay NULL; with no strings, no
      table is allocated and the event is still reported. */
   wchar_t **wide = NULL;
   BOOL ok = FALSE;
   WORD converted = 0;

   if (numStrings > 0) {
      wide = Mem_CallocOrPanic(numStrings, sizeof *wide);
      for (; converted < numStrings; converted++) {
         if (!Win32U_ToWide(strings[converted], &wide[converted])) {
            break;
         }
      }
   }
   /* The event is reported only when every string converted; either way the converted strings are
      freed from the last one back. */
   if (converted == numStrings) {
      ok = ReportEventW(eventLog, type, category, eventId, user, numStrings, dataSize,
                        (const wchar_t **)wide, data);
   }
   while (converted > 0) {
      free(wide[--converted]);
   }
   free(wide);
   return ok;
}


HCURSOR
Win32U_LoadCursor(HINSTANCE instance, const char *cursorName)
{
   wchar_t *wide;
   HCURSOR cursor;

   if (!win32u_resource_to_wide(cursorName, &wide)) {
      return NULL;
   }
   cursor = LoadCursorW(instance, wide);
   win32u_free_resource(cursorName, wide);
   return cursor;
}


/* The class name may be an integer atom, handled like a resource ID, while the window name is
   always text; a failed window-name conversion releases the class argument first. */
HWND
Win32U_CreateWindowEx(DWORD exStyle, const char *className, const char *windowName,
                      DWORD style, int x, int y, int width, int height, HWND parent,
                      HMENU menu, HINSTANCE instance, void *param)
{
   wchar_t *wideClass;
   wchar_t *wideName;
   HWND window;

   if (!win32u_resource_to_wide(className, &wideClass)) {
      return NULL;
   }
   if (!Win32U_ToWide(windowName, &wideName)) {
      win32u_free_resource(className, wideClass);
      return NULL;
   }
   window = CreateWindowExW(exStyle, wideClass, wideName, style, x, y, width, height, parent,
                            menu, instance, param);
   win32u_free_resource(className, wideClass);
   free(wideName);
   return window;
}


BOOL
Win32U_SetWindowText(HWND window, const char *text)
{
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(text, &wide)) {
      return FALSE;
   }
   ok = SetWindowTextW(window, wide);
   free(wide);
   return ok;
}


HANDLE
Win32U_BeginUpdateResource(const char *fileName, BOOL deleteExisting)
{
   HANDLE handle;
   wchar_t *wide;

   if (!Win32U_ToWide(fileName, &wide)) {
      return NULL;
   }
   handle = BeginUpdateResourceW(wide, deleteExisting);
   free(wide);
   return handle;
}


BOOL
Win32U_UpdateResource(HANDLE update, const char *type, const char *name, WORD language,
                      void *data, DWORD size)
{
   wchar_t *wideType;
   wchar_t *wideName;
   BOOL ok;

   if (!win32u_resource_to_wide(type, &wideType)) {
      return FALSE;
   }
   if (!win32u_resource_to_wide(name, &wideName)) {
      win32u_free_resource(type, wideType);
      return FALSE;
   }
   ok = UpdateResourceW(update, wideType, wideName, language, data, size);
   win32u_free_resource(type, wideType);
   win32u_free_resource(name, wideName);
   return ok;
}


/* The name is read into a fixed MAX_PATH buffer and the returned count, which excludes the NUL, is
   the number of units converted; zero is failure. */
char *
Win32U_GetClassName(HWND window)
{
   wchar_t buffer[MAX_PATH];
   int length = GetClassNameW(window, buffer, MAX_PATH);

   return length > 0 ? Win32U_FromWide(buffer, (size_t)length) : NULL;
}


/* Same pattern as the class name, with a 64-character buffer. */
char *
Win32U_GetClipboardFormatName(UINT format)
{
   wchar_t buffer[64];
   int length = GetClipboardFormatNameW(format, buffer, 64);

   return length > 0 ? Win32U_FromWide(buffer, (size_t)length) : NULL;
}


char *
Win32U_DragQueryFile(HDROP drop, UINT index)
{
   UINT length;
   wchar_t *buffer;
   char *result = NULL;

   /* The all-ones index is not handled here; only a single file name is returned. */
   if (index == 0xFFFFFFFF) {
      NOT_IMPLEMENTED();
   }
   /* Called first with no buffer to get the name's length without the NUL, then again with that
      length plus one. */
   length = DragQueryFileW(drop, index, NULL, 0);
   if (length == 0) {
      return NULL;
   }
   buffer = Mem_AllocOrPanic(((size_t)length + 1) * sizeof *buffer);
   length = DragQueryFileW(drop, index, buffer, length + 1);
   if (length > 0) {
      result = Win32U_FromWide(buffer, length);
   }
   free(buffer);
   return result;
}


typedef BOOL (WINAPI *Win32UPathIntoFn)(LPCWSTR, LPWSTR, DWORD);


/* The wide buffer holds size units plus one and is zero-filled, so it is NUL-terminated whatever
   the call writes. After conversion the UTF-8 text is copied into the caller's buffer, whose byte
   size is the same size; FALSE is returned when the call or the conversion fails. */
static BOOL
win32u_path_into(Win32UPathIntoFn call, const char *path, char *buffer, DWORD size)
{
   wchar_t *wideBuffer;
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(path, &wide)) {
      return FALSE;
   }
   wideBuffer = Mem_CallocOrPanic((size_t)size + 1, sizeof *wideBuffer);
   ok = call(wide, wideBuffer, size);
   if (ok) {
      char *text = win32u_from_wide_sz(wideBuffer);

      if (text == NULL) {
         ok = FALSE;
      } else {
         Unicode_CopyBytes(buffer, text, size, NULL, STRING_ENCODING_UTF8);
         free(text);
      }
   }
   free(wide);
   free(wideBuffer);
   return ok;
}


BOOL
Win32U_GetVolumePathName(const char *path, char *buffer, DWORD size)
{
   return win32u_path_into(GetVolumePathNameW, path, buffer, size);
}


BOOL
Win32U_GetVolumeNameForVolumeMountPoint(const char *mountPoint, char *buffer, DWORD size)
{
   return win32u_path_into(GetVolumeNameForVolumeMountPointW, mountPoint, buffer, size);
}


BOOL
Win32U_GetVolumeInformation(const char *root, char **volumeName, DWORD *serial,
                            DWORD *maxComponentLength, DWORD *flags, char **fileSystemName)
{
   wchar_t wideVolume[MAX_PATH + 1];
   wchar_t wideFileSystem[MAX_PATH + 1];
   BOOL ok;
   wchar_t *wide;

   if (!Win32U_ToWide(root, &wide)) {
      return FALSE;
   }
   ok = GetVolumeInformationW(wide, wideVolume, MAX_PATH + 1, serial, maxComponentLength,
                              flags, wideFileSystem, MAX_PATH + 1);
   free(wide);
   /* Each requested output is a new UTF-8 string on success and NULL on failure. */
   if (volumeName != NULL) {
      *volumeName = ok ? win32u_from_wide_sz(wideVolume) : NULL;
   }
   if (fileSystemName != NULL) {
      *fileSystemName = ok ? win32u_from_wide_sz(wideFileSystem) : NULL;
   }
   return ok;
}


/* Splits a wide list of texts, ended by an empty text, into new UTF-8 texts. */
static int
win32u_split_list(const wchar_t *list, char ***out)
{
   /* Counts the texts first, then fills an array with one extra zeroed slot, so the list ends with
      NULL. When a conversion fails, the i texts made so far are handed to Unicode_FreeList and -1
      is returned; *out is written only on success. */
   const wchar_t *p;
   char **texts;
   int count = 0;
   int i;

   for (p = list; *p != L'\0'; p += wcslen(p) + 1) {
      count++;
   }
   texts = Mem_CallocOrPanic((size_t)count + 1, sizeof *texts);
   for (i = 0, p = list; i < count; i++, p += wcslen(p) + 1) {
      texts[i] = win32u_from_wide_sz(p);
      if (texts[i] == NULL) {
         Unicode_FreeList(texts, i);
         return -1;
      }
   }
   *out = texts;
   return count;
}


int
Win32U_GetLogicalDriveStrings(char ***drives)
{
   /* The call with no buffer returns the size the drive list needs; the zero-filled buffer gets
      one unit more. */
   DWORD units = GetLogicalDriveStringsW(0, NULL);
   wchar_t *buffer;
   int count;

   if (units == 0) {
      return -1;
   }
   buffer = Mem_CallocOrPanic((size_t)units + 1, sizeof *buffer);
   if (GetLogicalDriveStringsW(units, buffer) == 0) {
      free(buffer);
      return -1;
   }
   count = win32u_split_list(buffer, drives);
   free(buffer);
   return count;
}


/* The capacity doubles whenever the call reports a short buffer, either by
   ERROR_INSUFFICIENT_BUFFER or by filling it completely. Any other failure leaves the count at -1;
   a NULL device converts to a NULL wide argument and goes to QueryDosDeviceW as such. */
int
Win32U_QueryDosDeviceList(const char *device, char ***targets)
{
   DWORD capacity = MAX_PATH;
   wchar_t *buffer = NULL;
   int count = -1;
   wchar_t *wide;

   if (!Win32U_ToWide(device, &wide)) {
      return -1;
   }
   for (;;) {
      DWORD length;

      buffer = Mem_ReallocOrPanic(buffer, ((size_t)capacity + 1) * sizeof *buffer);
      length = QueryDosDeviceW(wide, buffer, capacity);
      if ((length == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) ||
          (length != 0 && length >= capacity)) {
         capacity *= 2;
         continue;
      }
      if (length != 0) {
         /* The spare unit allocated past capacity receives an extra NUL, so the list read by
            win32u_split_list is closed even when the call's own end mark is missing. */
         buffer[length] = L'\0';
         count = win32u_split_list(buffer, targets);
      }
      break;
   }
   free(wide);
   free(buffer);
   return count;
}


DWORD
Win32U_QueryDosDevice(const char *device, char *buffer, DWORD size)
{
   char **targets = NULL;
   int count = Win32U_QueryDosDeviceList(device, &targets);
   /* Starts at one for the list's final NUL; targets "ab" and "c" need 1 + 3 + 2 = 6 bytes. */
   size_t used = 1;
   int i;

   if (count < 0) {
      return 0;
   }
   for (i = 0; i < count; i++) {
      used += strlen(targets[i]) + 1;
   }
   if (used > size) {
      Unicode_FreeList(targets, count);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
   }
   used = 0;
   for (i = 0; i < count; i++) {
      size_t length = strlen(targets[i]) + 1;

      memcpy(buffer + used, targets[i], length);
      used += length;
   }
   /* The added NUL closes the list, and the returned count includes it, so the example above
      returns 6. */
   buffer[used++] = '\0';
   Unicode_FreeList(targets, count);
   SetLastError(ERROR_SUCCESS);
   return (DWORD)used;
}


typedef int (WINAPI *Win32UFormatTimeFn)(LCID, DWORD, const SYSTEMTIME *, LPCWSTR, LPWSTR,
                                         int);


/* Only the user default locale is handled, and flags with bit 0x40000000 set are rejected. The
   first call with no buffer returns the size with the NUL, the second fills a buffer of that size,
   and the units without the NUL are converted. */
static char *
win32u_time_format(Win32UFormatTimeFn call, LCID locale, DWORD flags, const SYSTEMTIME *time,
                   const char *picture)
{
   wchar_t *wide;
   wchar_t *buffer;
   int units;
   char *result = NULL;

   if (locale != LOCALE_USER_DEFAULT || (flags & 0x40000000) != 0) {
      NOT_IMPLEMENTED();
   }
   if (!Win32U_ToWide(picture, &wide)) {
      return NULL;
   }
   units = call(locale, flags, time, wide, NULL, 0);
   if (units > 0) {
      buffer = Mem_AllocOrPanic((size_t)units * sizeof *buffer);
      units = call(locale, flags, time, wide, buffer, units);
      if (units > 0) {
         result = Win32U_FromWide(buffer, (size_t)units - 1);
      }
      free(buffer);
   }
   free(wide);
   return result;
}


char *
Win32U_GetTimeFormatAlloc(LCID locale, DWORD flags, const SYSTEMTIME *time,
                          const char *picture)
{
   return win32u_time_format(GetTimeFormatW, locale, flags, time, picture);
}


char *
Win32U_GetDateFormatAlloc(LCID locale, DWORD flags, const SYSTEMTIME *time,
                          const char *picture)
{
   return win32u_time_format(GetDateFormatW, locale, flags, time, picture);
}


/* Always returns the byte count with the NUL when text exists, and copies only when it fits; a
   NULL or zero-size buffer therefore just reports the size needed. A NULL text, meaning failure,
   returns 0. */
static int
win32u_fill_format(char *text, char *buffer, int size)
{
   size_t length;

   if (text == NULL) {
      return 0;
   }
   length = strlen(text);
   if (buffer != NULL && size > 0 && length + 1 <= (size_t)size) {
      memcpy(buffer, text, length + 1);
   }
   free(text);
   return (int)length + 1;
}


int
Win32U_GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME *time, const char *picture,
                     char *buffer, int size)
{
   return win32u_fill_format(Win32U_GetTimeFormatAlloc(locale, flags, time, picture), buffer,
                             size);
}


int
Win32U_GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME *time, const char *picture,
                     char *buffer, int size)
{
   return win32u_fill_format(Win32U_GetDateFormatAlloc(locale, flags, time, picture), buffer,
                             size);
}


BOOL
Win32U_LookupAccountSid(const char *systemName, PSID sid, char *name, DWORD *nameSize,
                        char *domain, DWORD *domainSize, SID_NAME_USE *use)
{
   char *foundName = NULL;
   char *foundDomain = NULL;
   size_t nameNeeded;
   size_t domainNeeded;
   BOOL fits = TRUE;

   if (!Win32U_LookupAccountSidAlloc(systemName, sid, &foundName, &foundDomain, use)) {
      return FALSE;
   }
   nameNeeded = strlen(foundName) + 1;
   domainNeeded = strlen(foundDomain) + 1;
   /* Both sizes are checked independently; whichever is short is updated to the size needed with
      the NUL, and nothing is copied unless both fit. On success the sizes are left as passed in. */
   if (name == NULL || nameNeeded > *nameSize) {
      *nameSize = (DWORD)nameNeeded;
      fits = FALSE;
   }
   if (domain == NULL || domainNeeded > *domainSize) {
      *domainSize = (DWORD)domainNeeded;
      fits = FALSE;
   }
   if (fits) {
      memcpy(name, foundName, nameNeeded);
      memcpy(domain, foundDomain, domainNeeded);
   } else {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
   }
   free(foundName);
   free(foundDomain);
   return fits;
}


BOOL
Win32U_GetVersionEx(OSVERSIONINFOA *info)
{
   OSVERSIONINFOEXW wide;
   char *servicePack;
   size_t length;

   /* Only the basic and the extended ANSI sizes are handled. */
   if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
       info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA)) {
      NOT_IMPLEMENTED();
   }
   /* The query always uses the extended wide form, so the extended fields are available whichever
      form the caller passed. */
   memset(&wide, 0, sizeof wide);
   wide.dwOSVersionInfoSize = sizeof wide;
   if (!GetVersionExW((OSVERSIONINFOW *)&wide)) {
      return FALSE;
   }
   info->dwMajorVersion = wide.dwMajorVersion;
   info->dwMinorVersion = wide.dwMinorVersion;
   info->dwBuildNumber = wide.dwBuildNumber;
   info->dwPlatformId = wide.dwPlatformId;
   servicePack = win32u_from_wide_sz(wide.szCSDVersion);
   if (servicePack == NULL) {
      return FALSE;
   }
   length = strlen(servicePack);
   /* The service-pack text must fit in the caller's fixed field with its NUL; a longer converted
      text is not handled. */
   if (length >= sizeof info->szCSDVersion) {
      NOT_IMPLEMENTED();
   }
   memcpy(info->szCSDVersion, servicePack, length + 1);
   free(servicePack);
   /* The extended fields are written only when the caller's size says its structure has room for
      them. */
   if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
      OSVERSIONINFOEXA *extended = (OSVERSIONINFOEXA *)info;

      extended->wServicePackMajor = wide.wServicePackMajor;
      extended->wServicePackMinor = wide.wServicePackMinor;
      extended->wSuiteMask = wide.wSuiteMask;
      extended->wProductType = wide.wProductType;
      extended->wReserved = wide.wReserved;
   }
   return TRUE;
}


/* Five texts are converted, among them the desktop and title from the startup information, and the
   loop stops at the first failure. The ANSI startup structure, possibly its extended form, is
   copied into a zeroed wide one of the same layout and its text pointers replaced, so the wide
   copies must stay alive until CreateProcessW returns. */
BOOL
Win32U_CreateProcess(const char *application, const char *commandLine,
                     SECURITY_ATTRIBUTES *processAttributes,
                     SECURITY_ATTRIBUTES *threadAttributes, BOOL inherit, DWORD creationFlags,
                     void *environment, const char *directory, STARTUPINFOA *startupInfo,
                     PROCESS_INFORMATION *processInfo)
{
   const char *texts[5] = { application, commandLine, directory, startupInfo->lpDesktop,
                            startupInfo->lpTitle };
   wchar_t *wide[5] = { NULL };
   /* Room for the extended form too: its attribute list is passed on as given. */
   STARTUPINFOEXW wideInfo;
   BOOL ok = FALSE;
   bool converted = true;
   int i;

   /* Startup information larger than 112 bytes, or than the wide extended structure, is not
      handled. */
   if (startupInfo->cb > 112 || startupInfo->cb > sizeof wideInfo) {
      NOT_IMPLEMENTED();
   }
   /* A NULL environment, meaning the caller's own is inherited, is marked as Unicode; a supplied
      block must already be flagged as Unicode. */
   if (environment == NULL) {
      creationFlags |= CREATE_UNICODE_ENVIRONMENT;
   } else if ((creationFlags & CREATE_UNICODE_ENVIRONMENT) == 0) {
      NOT_IMPLEMENTED();
   }
   for (i = 0; i < 5 && converted; i++) {
      converted = Win32U_ToWide(texts[i], &wide[i]);
   }
   if (converted) {
      memset(&wideInfo, 0, sizeof wideInfo);
      memcpy(&wideInfo, startupInfo, startupInfo->cb);
      /* The size is set to the extended structure when the caller passed more than the basic one,
         and to the basic structure otherwise. */
      wideInfo.StartupInfo.cb = startupInfo->cb > sizeof wideInfo.StartupInfo
                                   ? sizeof wideInfo : sizeof wideInfo.StartupInfo;
      /* The reserved field is cleared rather than passed on from the ANSI structure. */
      wideInfo.StartupInfo.lpReserved = NULL;
      wideInfo.StartupInfo.lpDesktop = wide[3];
      wideInfo.StartupInfo.lpTitle = wide[4];
      ok = CreateProcessW(wide[0], wide[1], processAttributes, threadAttributes, inherit,
                          creationFlags, environment, wide[2], &wideInfo.StartupInfo,
                          processInfo);
   }
   for (i = 0; i < 5; i++) {
      free(wide[i]);
   }
   return ok;
}


static HMODULE shell32Module;
static void *setFolderPathFn;

typedef HRESULT (WINAPI *SetFolderPathWFn)(int, HANDLE, DWORD, LPCWSTR);


HRESULT
Win32U_SetFolderPath(int csidl, HANDLE token, DWORD flags, const char *path)
{
   wchar_t *wide;
   /* The function is resolved from shell32.dll by ordinal, not by name, and cached in its own slot
      like the other bound functions. */
   SetFolderPathWFn setFolderPath = (SetFolderPathWFn)win32u_bind(
      &shell32Module, "shell32.dll", &setFolderPathFn, MAKEINTRESOURCEA(232));
   HRESULT result;

   if (setFolderPath == NULL) {
      return E_UNEXPECTED;
   }
   if (!Win32U_ToWide(path, &wide)) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
   }
   result = setFolderPath(csidl, token, flags, wide);
   free(wide);
   return result;
}
