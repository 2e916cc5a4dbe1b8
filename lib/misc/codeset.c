/*
 * The code-set layer: the engine switch, the current encoding's name, the
 * fixed-pair conversions and the ICU engine.
 */
#include "lib/misc/codeset.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/codesetOld.h"
#include "lib/misc/hostHooks.h"

#ifdef DOVUZOR_HAVE_ICU
#include <unicode/ucnv.h>
#include <unicode/udata.h>
#endif

/* Written only by the start-up calls, before other threads convert text. */
static bool useIcu;
#ifdef DOVUZOR_HAVE_ICU
/* The mapped view handed to ICU; it is non-NULL once registration has succeeded, and it is never
   unmapped. */
static const void *icuData;
#endif

static INIT_ONCE currentNameOnce = INIT_ONCE_STATIC_INIT;
/* "windows-", at most ten digits of a 32-bit code page and a NUL fit in these 20 bytes. */
static char currentName[20];


static BOOL CALLBACK
codeset_make_current_name(PINIT_ONCE once, PVOID param, PVOID *context)
{
   char digits[12];
   unsigned int codePage = GetACP();
   int count = 0;
   size_t length;

   /* Digits come out least significant first and are copied back in reverse: code page 1252 is
      stored as 2,5,2,1 and written as windows-1252. */
   do {
      digits[count++] = (char)('0' + codePage % 10);
      codePage /= 10;
   } while (codePage != 0);
   memcpy(currentName, "windows-", 8);
   length = 8;
   while (count > 0) {
      currentName[length++] = digits[--count];
   }
   currentName[length] = '\0';
   return TRUE;
}


const char *
CodeSet_GetCurrentEncodingName(void)
{
   /* InitOnceExecuteOnce runs the builder once per process, so concurrent first callers all see
      the finished name. */
   InitOnceExecuteOnce(&currentNameOnce, codeset_make_current_name, NULL, NULL);
   return currentName;
}


bool
CodeSet_IsIcuEnabled(void)
{
   return useIcu;
}


void
CodeSet_DisableIcu(void)
{
   useIcu = false;
}


#ifdef DOVUZOR_HAVE_ICU

static bool
codeset_icu_register(const void *data)
{
   UErrorCode status = U_ZERO_ERROR;

   /* The same block is registered both as ICU's common data and as the application data item
      ICU_DATA_ITEM. */
   udata_setCommonData(data, &status);
   if (U_FAILURE(status)) {
      return false;
   }
   /* ICU skips its work when status already holds a failure, so status is reset before the second
      call. */
   status = U_ZERO_ERROR;
   udata_setAppData(ICU_DATA_ITEM, data, &status);
   return U_SUCCESS(status);
}


/* The folder of the module that holds this code, with its trailing backslash. */
static wchar_t *
codeset_module_folder(void)
{
   HMODULE module = NULL;
   DWORD capacity = MAX_PATH;
   wchar_t *name = NULL;
   wchar_t *slash;

   /* Finds the module whose image holds this function. If that fails, the allocation base of the
      page holding the function is used as the module handle. */
   if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)(void *)&codeset_module_folder, &module)) {
      MEMORY_BASIC_INFORMATION info;

      if (VirtualQuery((void *)&codeset_module_folder, &info, sizeof info) == 0) {
         return NULL;
      }
      module = (HMODULE)info.AllocationBase;
   }
   for (;;) {
      DWORD length;

      /* GetModuleFileNameW returns the full capacity when it truncates, so only a length below
         capacity proves the whole name fit. Otherwise capacity doubles, 260 to 520 and so on. */
      name = Mem_ReallocOrPanic(name, capacity * sizeof *name);
      length = GetModuleFileNameW(module, name, capacity);
      if (length == 0) {
         free(name);
         return NULL;
      }
      if (length < capacity) {
         break;
      }
      capacity *= 2;
   }
   slash = wcsrchr(name, L'\\');
   if (slash == NULL) {
      free(name);
      return NULL;
   }
   /* Cutting after the last backslash leaves the folder with its separator, ready for a file name
      to be appended. */
   slash[1] = L'\0';
   return name;
}


/*
 * Maps ICU's data file and hands it to ICU; the mapping stays for the life of
 * the process. The data is registered once: later calls reuse it.
 */
static bool
codeset_icu_map_file(const wchar_t *path)
{
   HANDLE file;
   HANDLE mapping = NULL;
   const void *view = NULL;
   bool ok = false;

   file = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
   if (file == INVALID_HANDLE_VALUE) {
      return false;
   }
   /* The file is opened before the registered check, so a repeated call still succeeds only when
      this path names a readable file. */
   if (icuData != NULL) {
      CloseHandle(file);
      return true;
   }
   mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
   if (mapping != NULL) {
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
   }
   if (view != NULL && codeset_icu_register(view)) {
      icuData = view;
      ok = true;
   } else if (view != NULL) {
      UnmapViewOfFile(view);
   }
   /* The view keeps the mapping alive, so both handles can be closed once the view is taken. */
   if (mapping != NULL) {
      CloseHandle(mapping);
   }
   CloseHandle(file);
   return ok;
}


static bool
codeset_icu_beside_module(void)
{
   static const wchar_t fileName[] = L"" ICU_DATA_FILE;
   wchar_t *folder = codeset_module_folder();
   wchar_t *path;
   bool ok;

   if (folder == NULL) {
      return false;
   }
   /* The folder already ends in a backslash, so the file name is appended directly; the +1 is for
      the NUL. */
   path = Mem_AllocOrPanic((wcslen(folder) + wcslen(fileName) + 1) * sizeof *path);
   wcscpy(path, folder);
   wcscat(path, fileName);
   free(folder);
   ok = codeset_icu_map_file(path);
   free(path);
   return ok;
}


/*
 * The data file in a caller's folder. ICU looks a data file up by its own
 * release's name, so the file is mapped and handed over here rather than
 * named to ICU as a folder.
 */
static bool
codeset_icu_in_folder(const char *folder)
{
   static const wchar_t fileName[] = L"" ICU_DATA_FILE;
   int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, NULL, 0);
   wchar_t *path;
   DWORD attributes;
   bool ok = false;

   if (units <= 0) {
      return false;
   }
   /* Room for the converted folder with its NUL, one possible backslash and the file name. */
   path = Mem_AllocOrPanic((units + 1 + wcslen(fileName)) * sizeof *path);
   MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, path, units);
   /* With -1 as the length, units includes the NUL, so path[units - 2] is the last character of
      the folder. */
   if (units < 2 || path[units - 2] != L'\\') {
      wcscat(path, L"\\");
   }
   wcscat(path, fileName);
   attributes = GetFileAttributesW(path);
   /* Only an existing entry that is not a folder is mapped. */
   if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ok = codeset_icu_map_file(path);
   }
   free(path);
   return ok;
}


bool
CodeSet_Init(const char *icuDataDir)
{
   /* A given folder is searched alone; without one, the file beside the module is used. Either way
      the result picks the engine, and the call reports success. */
   bool found = icuDataDir != NULL ? codeset_icu_in_folder(icuDataDir)
                                   : codeset_icu_beside_module();

   useIcu = found;
   if (!found) {
      OutputDebugStringW(L"CodeSet_Init: no ICU\n");
   }
   return true;
}


static void
codeset_icu_set_callbacks(UConverter *source, UConverter *target, int policy,
                          UErrorCode *status)
{
   /* Each policy sets matching callbacks on both converters. STOP makes bad input fail the
      conversion, SUBSTITUTE writes a substitute and SKIP drops the bad input. Any error lands in
      status, which the caller checks before converting. */
   switch (policy) {
   case CSGTG_NORMAL:
      ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, status);
      ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_STOP, NULL, NULL, NULL, status);
      break;
   case CSGTG_TRANSLIT:
      ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_SUBSTITUTE, NULL, NULL, NULL, status);
      ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_SUBSTITUTE, NULL, NULL, NULL,
                            status);
      break;
   case CSGTG_IGNORE:
      ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_SKIP, NULL, NULL, NULL, status);
      ucnv_setFromUCallBack(target, UCNV_FROM_U_CALLBACK_SKIP, NULL, NULL, NULL, status);
      break;
   default:
      NOT_IMPLEMENTED();
   }
}


static bool
codeset_icu_convert(const char *codeIn, const char *bufIn, size_t sizeIn,
                    const char *codeOut, int policy, ByteBuffer *out)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *source;
   UConverter *target;
   UChar pivot[1024];
   UChar *pivotSource = pivot;
   UChar *pivotTarget = pivot;
   const char *in = bufIn;
   uint64_t capacity;
   uint64_t written = 0;
   bool ok = false;

   /* Empty input succeeds without touching out. */
   if (bufIn == NULL || sizeIn == 0) {
      return true;
   }
   if (policy < CSGTG_NORMAL || policy > CSGTG_IGNORE) {
      NOT_IMPLEMENTED();
   }
   source = ucnv_open(codeIn, &status);
   if (U_FAILURE(status)) {
      return false;
   }
   target = ucnv_open(codeOut, &status);
   if (U_FAILURE(status)) {
      ucnv_close(source);
      return false;
   }
   codeset_icu_set_callbacks(source, target, policy, &status);

   /* Appended after what the buffer holds, as the Windows engine does. */
   written = out->size;
   /* The first guess at the total is the bytes already held, the input size and 4 more, so 10
      input bytes into an empty buffer ask for 14. */
   capacity = written + sizeIn + 4;
   while (U_SUCCESS(status)) {
      char *outStart;
      char *outPos;

      if (out->allocated < capacity && !ByteBuffer_Enlarge(out, capacity)) {
         break;
      }
      /* Enlarge may give more than was asked, for example 1024 on a first allocation, and all of
         it is offered to ICU. */
      capacity = out->allocated;
      /* data is read again each round because enlarging can move the block; written keeps the
         offset across such moves. */
      outStart = (char *)out->data;
      outPos = outStart + written;
      /* With reset false and flush true, in, the pivot pointers and the converter state carry over
         between rounds, so after an overflow the call resumes where it stopped. */
      ucnv_convertEx(target, source, &outPos, outStart + capacity, &in, bufIn + sizeIn,
                     pivot, &pivotSource, &pivotTarget, pivot + 1024, false, true,
                     &status);
      written = (uint64_t)(outPos - outStart);
      /* An overflow means output remains: the bytes already written are kept, and the room for
         output doubles before the retry. */
      if (status == U_BUFFER_OVERFLOW_ERROR) {
         status = U_ZERO_ERROR;
         capacity *= 2;
         continue;
      }
      if (U_SUCCESS(status)) {
         /* size is set only on success. On failure out keeps its old size, though its block may
            have grown. */
         out->size = written;
         ok = true;
      }
      break;
   }
   ucnv_close(source);
   ucnv_close(target);
   return ok;
}


static bool
codeset_icu_is_supported(const char *name)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *converter = ucnv_open(name, &status);

   if (U_FAILURE(status)) {
      return false;
   }
   ucnv_close(converter);
   return true;
}


static bool
codeset_icu_is_valid(const char *buf, size_t size, const char *code)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *converter = ucnv_open(code, &status);

   /* An encoding nobody knows validates nothing, as in the Windows engine. */
   if (U_FAILURE(status)) {
      return false;
   }
   ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
   /* This is a preflight with no output. On input that converts cleanly, ICU reports only
      U_BUFFER_OVERFLOW_ERROR, while STOP turns any bad sequence into a different error. */
   ucnv_toUChars(converter, NULL, 0, buf, (int32_t)size, &status);
   ucnv_close(converter);
   return status == U_BUFFER_OVERFLOW_ERROR;
}

#else

bool
CodeSet_Init(const char *icuDataDir)
{
   useIcu = false;
   OutputDebugStringW(L"CodeSet_Init: no ICU\n");
   return true;
}

static bool
codeset_icu_convert(const char *codeIn, const char *bufIn, size_t sizeIn,
                    const char *codeOut, int policy, ByteBuffer *out)
{
   return false;
}

static bool
codeset_icu_is_supported(const char *name)
{
   return false;
}

static bool
codeset_icu_is_valid(const char *buf, size_t size, const char *code)
{
   return false;
}

#endif


bool
CodeSet_ConvertIntoBuffer(const char *codeIn, const char *bufIn, size_t sizeIn,
                          const char *codeOut, int policy, ByteBuffer *out)
{
   /* The engine is chosen on each call from useIcu, which CodeSet_Init or CodeSet_DisableIcu sets. */
   if (useIcu) {
      return codeset_icu_convert(codeIn, bufIn, sizeIn, codeOut, policy, out);
   }
   return CodeSetOld_ConvertIntoBuffer(codeIn, bufIn, sizeIn, codeOut, policy, out);
}


static bool
codeset_finish(ByteBuffer *db, bool ok, size_t terminatorBytes, char **bufOut,
               size_t *sizeOut)
{
   static const char zeros[4] = { 0, 0, 0, 0 };
   size_t size;

   /* On any failure the buffer is freed and *bufOut is left untouched. */
   if (!ok || !ByteBuffer_Append(db, zeros, terminatorBytes)) {
      ByteBuffer_Destroy(db);
      return false;
   }
   /* The zero bytes give the result a terminator, yet *sizeOut counts only the converted bytes:
      with 4 terminator bytes after 10 converted ones, size is 14 - 4 = 10. */
   size = db->size - terminatorBytes;
   *bufOut = ByteBuffer_Detach(db);
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return true;
}


bool
CodeSet_ConvertAlloc(const char *codeIn, const char *bufIn, size_t sizeIn,
                     const char *codeOut, int policy, char **bufOut, size_t *sizeOut)
{
   ByteBuffer db;

   ByteBuffer_Init(&db);
   /* Four zero bytes end the result, whatever the output encoding. */
   return codeset_finish(&db, CodeSet_ConvertIntoBuffer(codeIn, bufIn, sizeIn, codeOut,
                                                        policy, &db),
                         4, bufOut, sizeOut);
}


typedef bool (*CodeSetDirectFn)(const char *bufIn, size_t sizeIn, ByteBuffer *out);


/* A fixed pair: the Windows engine's own route, else the ICU engine by name. */
static bool
codeset_fixed_pair(CodeSetDirectFn direct, const char *codeIn, const char *codeOut,
                   const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   /* Without ICU the pair's own direct route runs; with ICU the fixed names go to the general
      converter with CSGTG_NORMAL. */
   if (!useIcu) {
      return direct(bufIn, sizeIn, out);
   }
   return CodeSet_ConvertIntoBuffer(codeIn, bufIn, sizeIn, codeOut, CSGTG_NORMAL, out);
}


static bool
codeset_utf8_to_current_direct(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   ByteBuffer wide;
   bool ok;

   ByteBuffer_Init(&wide);
   /* The text passes through UTF-16LE held in a temporary buffer, which is freed on every path;
      the second step runs only if the first succeeded. */
   ok = CodeSetOld_Utf8ToUtf16leIntoBuffer(bufIn, sizeIn, &wide) &&
        CodeSetOld_Utf16leToCurrentIntoBuffer((const char *)wide.data, wide.size, out);
   ByteBuffer_Destroy(&wide);
   return ok;
}


static bool
codeset_current_to_utf8_direct(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   ByteBuffer wide;
   bool ok;

   ByteBuffer_Init(&wide);
   ok = CodeSetOld_CurrentToUtf16leIntoBuffer(bufIn, sizeIn, &wide) &&
        CodeSetOld_Utf16leToUtf8IntoBuffer((const char *)wide.data, wide.size, out);
   ByteBuffer_Destroy(&wide);
   return ok;
}


static bool
codeset_utf16be_to_current_direct(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   char *swapped;
   size_t i;
   bool ok;

   /* UTF-16 needs whole two-byte units. */
   if (sizeIn % 2 != 0) {
      return false;
   }
   swapped = Mem_AllocOrPanic(sizeIn + 1);
   /* Swapping each pair turns big-endian units into little-endian ones: bytes 0x00 0x41 become
      0x41 0x00. */
   for (i = 0; i < sizeIn; i += 2) {
      swapped[i] = bufIn[i + 1];
      swapped[i + 1] = bufIn[i];
   }
   ok = CodeSetOld_Utf16leToCurrentIntoBuffer(swapped, sizeIn, out);
   free(swapped);
   return ok;
}


static bool
codeset_fixed_alloc(CodeSetDirectFn direct, const char *codeIn, const char *codeOut,
                    const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   ByteBuffer db;
   bool ok;

   ByteBuffer_Init(&db);
   /* NULL or empty input counts as success and gives a result of only the terminator, with a size
      of 0. */
   ok = bufIn == NULL || sizeIn == 0 ||
        codeset_fixed_pair(direct, codeIn, codeOut, bufIn, sizeIn, &db);
   /* The terminator is 4 bytes under ICU and 2 under the Windows engine. */
   return codeset_finish(&db, ok, useIcu ? 4 : 2, bufOut, sizeOut);
}


bool
CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(codeset_utf8_to_current_direct, "UTF-8",
                              CodeSet_GetCurrentEncodingName(), bufIn, sizeIn, bufOut,
                              sizeOut);
}


bool
CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(codeset_current_to_utf8_direct,
                              CodeSet_GetCurrentEncodingName(), "UTF-8", bufIn, sizeIn,
                              bufOut, sizeOut);
}


bool
CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(CodeSetOld_Utf8ToUtf16leIntoBuffer, "UTF-8", "UTF-16LE",
                              bufIn, sizeIn, bufOut, sizeOut);
}


bool
CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(CodeSetOld_Utf16leToUtf8IntoBuffer, "UTF-16LE", "UTF-8",
                              bufIn, sizeIn, bufOut, sizeOut);
}


bool
CodeSet_Utf8ToUtf16leIntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   /* Nothing is appended for empty input. */
   if (bufIn == NULL || sizeIn == 0) {
      return true;
   }
   return codeset_fixed_pair(CodeSetOld_Utf8ToUtf16leIntoBuffer, "UTF-8", "UTF-16LE",
                             bufIn, sizeIn, out);
}


bool
CodeSet_Utf16leToUtf8IntoBuffer(const char *bufIn, size_t sizeIn, ByteBuffer *out)
{
   if (bufIn == NULL || sizeIn == 0) {
      return true;
   }
   return codeset_fixed_pair(CodeSetOld_Utf16leToUtf8IntoBuffer, "UTF-16LE", "UTF-8",
                             bufIn, sizeIn, out);
}


bool
CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(CodeSetOld_CurrentToUtf16leIntoBuffer,
                              CodeSet_GetCurrentEncodingName(), "UTF-16LE", bufIn, sizeIn,
                              bufOut, sizeOut);
}


bool
CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(CodeSetOld_Utf16leToCurrentIntoBuffer, "UTF-16LE",
                              CodeSet_GetCurrentEncodingName(), bufIn, sizeIn, bufOut,
                              sizeOut);
}


bool
CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   return codeset_fixed_alloc(codeset_utf16be_to_current_direct, "UTF-16BE",
                              CodeSet_GetCurrentEncodingName(), bufIn, sizeIn, bufOut,
                              sizeOut);
}


bool
CodeSet_IsEncodingSupported(const char *name)
{
   if (useIcu) {
      return codeset_icu_is_supported(name);
   }
   return CodeSetOld_IsEncodingSupported(name);
}


bool
CodeSet_IsBufferValid(const char *buf, size_t size, const char *code)
{
   /* Sizes of 2 to the 31 and above stop here; the ICU path passes size as an int32_t. */
   if (size >= ((size_t)1 << 31)) {
      NOT_IMPLEMENTED();
   }
   /* An empty buffer is valid in any encoding, named or not. */
   if (size == 0) {
      return true;
   }
   if (useIcu) {
      return codeset_icu_is_valid(buf, size, code);
   }
   return CodeSetOld_IsBufferValid(buf, size, code);
}


char *
CodeSet_GetShortPathInCurrent(const wchar_t *widePath)
{
   wchar_t shortPath[MAX_PATH];
   DWORD length;
   char *result = NULL;

   memset(shortPath, 0, sizeof shortPath);
   /* GetShortPathNameW returns 0 on failure. When the buffer is too small it returns the size it
      needs with its NUL, which here is at least MAX_PATH. */
   length = GetShortPathNameW(widePath, shortPath, MAX_PATH);
   if (length == 0) {
      return NULL;
   }
   if (length >= MAX_PATH) {
      /* A short path too long for the buffer yields an empty string rather than NULL. */
      return Mem_StrdupOrPanic("");
   }
   /* length excludes the NUL, so only the path's characters are converted; the conversion adds its
      own terminator. */
   if (!CodeSet_Utf16leToCurrent((const char *)shortPath, length * sizeof(wchar_t), &result,
                                 NULL)) {
      return NULL;
   }
   return result;
}


bool
CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut,
                             size_t *sizeOut)
{
   NOT_IMPLEMENTED();
}


bool
CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut,
                             size_t *sizeOut)
{
   NOT_IMPLEMENTED();
}
