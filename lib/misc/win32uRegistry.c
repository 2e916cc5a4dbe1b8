/*
 * UTF-8 wrappers of the wide registry functions, with string data converted
 * in both directions and caller buffers sized in UTF-8 bytes.
 */
#include "lib/misc/win32uRegistry.h"

#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"
#include "lib/unicode/unicodeBase.h"

/* Capacity, in UTF-16 units, of the stack buffers for key and class names: 255 characters, the
   registry's limit for a key name, plus the terminator. */
#define REG_NAME_UNITS 256
/* Capacity, in UTF-16 units, of the heap buffer for value names: 16383 characters, the registry's
   limit for a value name, plus the terminator. */
#define REG_VALUE_NAME_UNITS 16384


static bool
reg_is_string_type(DWORD type)
{
   /* Only these three types are converted between UTF-16 and UTF-8 in either direction; every
      other type passes through as raw bytes. */
   return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}


/* Text converted by the caller's rules: fits, does not fit, or is not text. */
static LSTATUS
reg_text_to_utf8(const wchar_t *text, DWORD byteLength, char *buffer, DWORD *size)
{
   char *utf8 = NULL;
   size_t length = 0;

   /* byteLength counts bytes, not units. A conversion failure is reported as ERROR_INVALID_DATA,
      apart from a short buffer, so callers can tell bad text from too little room. */
   if (!CodeSet_Utf16leToUtf8((const char *)text, byteLength, &utf8, &length)) {
      return ERROR_INVALID_DATA;
   }
   /* *size comes in as the capacity in bytes and must leave room for the NUL added below: 5 UTF-8
      bytes need *size of at least 6. A NULL buffer is a size query that takes the ERROR_MORE_DATA
      path. The size that comes back never counts the NUL, so a retry must allow one byte more. A
      non-NULL buffer requires a non-NULL size. */
   if (buffer != NULL && *size >= length + 1) {
      memcpy(buffer, utf8, length);
      buffer[length] = '\0';
      *size = (DWORD)length;
      free(utf8);
      return ERROR_SUCCESS;
   }
   *size = (DWORD)length;
   free(utf8);
   return ERROR_MORE_DATA;
}


bool
Win32U_RegTextToUtf8(const wchar_t *text, DWORD byteLength, char *buffer, DWORD *size)
{
   /* A short buffer and invalid UTF-16 both come back as false. */
   return reg_text_to_utf8(text, byteLength, buffer, size) == ERROR_SUCCESS;
}


LSTATUS
Win32U_RegDataToUtf8(const BYTE *data, DWORD dataSize, BYTE *buffer, DWORD *size, DWORD type,
                     LSTATUS error)
{
   /* With a buffer and no earlier failure, the text is converted into the caller's buffer. A size
      query, or an incoming error such as ERROR_MORE_DATA, leaves no complete text to convert, so
      only an upper bound is reported and the incoming error is returned unchanged. */
   if (reg_is_string_type(type)) {
      /* Example of the bound: 10 bytes of UTF-16 are 5 units, at most 15 UTF-8 bytes, and the
         estimate is 20. */
      if (buffer == NULL || error != ERROR_SUCCESS) {
         /* Every UTF-16 unit becomes at most three bytes, every pair four. */
         if (size != NULL) {
            *size = dataSize * 2;
         }
         return error;
      }
      return reg_text_to_utf8((const wchar_t *)data, dataSize, (char *)buffer, size);
   }
   /* Non-string data is copied only when the read succeeded and the whole value fits; a partial
      copy never happens. */
   if (buffer != NULL && error == ERROR_SUCCESS) {
      if (*size < dataSize) {
         error = ERROR_MORE_DATA;
      } else {
         memcpy(buffer, data, dataSize);
      }
   }
   /* The needed size is reported whether or not the copy happened, so after ERROR_MORE_DATA *size
      is the exact byte count to retry with. */
   if (size != NULL) {
      *size = dataSize;
   }
   return error;
}



LSTATUS
Win32U_RegOpenKeyEx(HKEY key, const char *subKey, DWORD options, REGSAM access,
                    HKEY *result)
{
   LSTATUS error;
   wchar_t *wide;

   /* A path that does not convert gives ERROR_INVALID_DATA without touching the registry; the wide
      copy is freed whatever the API returned. The wrappers below follow the same pattern. */
   if (!Win32U_ToWide(subKey, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegOpenKeyExW(key, wide, options, access, result);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegOpenKey(HKEY key, const char *subKey, HKEY *result)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(subKey, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegOpenKeyW(key, wide, result);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegCreateKeyEx(HKEY key, const char *subKey, DWORD reserved, const char *className,
                      DWORD options, REGSAM access, SECURITY_ATTRIBUTES *security,
                      HKEY *result, DWORD *disposition)
{
   wchar_t *wideClass;
   LSTATUS error;
   wchar_t *wideKey;

   if (!Win32U_ToWide(subKey, &wideKey)) {
      return ERROR_INVALID_DATA;
   }
   /* If the class name fails to convert, the key path converted above is released first, so
      neither copy leaks. */
   if (!Win32U_ToWide(className, &wideClass)) {
      free(wideKey);
      return ERROR_INVALID_DATA;
   }
   error = RegCreateKeyExW(key, wideKey, reserved, wideClass, options, access, security,
                           result, disposition);
   free(wideKey);
   free(wideClass);
   return error;
}


LSTATUS
Win32U_RegDeleteKey(HKEY key, const char *subKey)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(subKey, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegDeleteKeyW(key, wide);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegLoadKey(HKEY key, const char *subKey, const char *file)
{
   wchar_t *wideFile;
   LSTATUS error;
   wchar_t *wideKey;

   if (!Win32U_ToWide(subKey, &wideKey)) {
      return ERROR_INVALID_DATA;
   }
   if (!Win32U_ToWide(file, &wideFile)) {
      free(wideKey);
      return ERROR_INVALID_DATA;
   }
   error = RegLoadKeyW(key, wideKey, wideFile);
   free(wideKey);
   free(wideFile);
   return error;
}


LSTATUS
Win32U_RegUnLoadKey(HKEY key, const char *subKey)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(subKey, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegUnLoadKeyW(key, wide);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegSaveKey(HKEY key, const char *file, SECURITY_ATTRIBUTES *security)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(file, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegSaveKeyW(key, wide, security);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegRestoreKey(HKEY key, const char *file, DWORD flags)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(file, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegRestoreKeyW(key, wide, flags);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegDeleteValue(HKEY key, const char *valueName)
{
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(valueName, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegDeleteValueW(key, wide);
   free(wide);
   return error;
}


LSTATUS
Win32U_RegQueryInfoKey(HKEY key, char *className, DWORD *classSize, DWORD *reserved,
                       DWORD *subKeys, DWORD *maxSubKeyLength, DWORD *maxClassLength,
                       DWORD *values, DWORD *maxValueNameLength, DWORD *maxValueLength,
                       DWORD *securityDescriptorSize, FILETIME *lastWriteTime)
{
   wchar_t wideClass[REG_NAME_UNITS];
   /* One unit is held back from the count given to the API, which on success replaces the count
      with the class length in units, without the terminator. */
   DWORD wideUnits = REG_NAME_UNITS - 1;
   LSTATUS error;

   /* Without a class buffer the call goes straight through and classSize is left untouched. */
   if (className == NULL) {
      return RegQueryInfoKeyW(key, NULL, NULL, reserved, subKeys, maxSubKeyLength,
                              maxClassLength, values, maxValueNameLength, maxValueLength,
                              securityDescriptorSize, lastWriteTime);
   }
   error = RegQueryInfoKeyW(key, wideClass, &wideUnits, reserved, subKeys, maxSubKeyLength,
                            maxClassLength, values, maxValueNameLength, maxValueLength,
                            securityDescriptorSize, lastWriteTime);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   /* The counts and times above are already filled in even when this conversion then returns
      ERROR_MORE_DATA or ERROR_INVALID_DATA. */
   return reg_text_to_utf8(wideClass, wideUnits * sizeof(wchar_t), className, classSize);
}


LSTATUS
Win32U_RegSetValueEx(HKEY key, const char *valueName, DWORD reserved, DWORD type,
                     const BYTE *data, DWORD size)
{
   char *wideData = NULL;
   size_t wideSize = 0;
   LSTATUS error;
   wchar_t *wideName;

   if (!Win32U_ToWide(valueName, &wideName)) {
      return ERROR_INVALID_DATA;
   }
   /* Non-string types, and string types with no data, reach the wide API unchanged, with size as
      the raw byte count. */
   if (!reg_is_string_type(type) || data == NULL) {
      error = RegSetValueExW(key, wideName, reserved, type, data, size);
      free(wideName);
      return error;
   }
   /* size covers any terminators the caller included (Win32U_RegSetString passes strlen + 1), and
      the whole range goes to the converter. A size of 0 skips conversion and writes an empty value
      with a NULL pointer and zero length. */
   if (size != 0 && !CodeSet_Utf8ToUtf16le((const char *)data, size, &wideData, &wideSize)) {
      free(wideName);
      return ERROR_INVALID_DATA;
   }
   error = RegSetValueExW(key, wideName, reserved, type, (const BYTE *)wideData,
                          (DWORD)wideSize);
   free(wideName);
   free(wideData);
   return error;
}


LSTATUS
Win32U_RegSetString(HKEY key, const char *valueName, const char *text)
{
   /* The + 1 stores the terminator along with the text; text must not be NULL, since strlen reads
      it. */
   return Win32U_RegSetValueEx(key, valueName, 0, REG_SZ, (const BYTE *)text,
                               (DWORD)strlen(text) + 1);
}


LSTATUS
Win32U_RegSetMultiString(HKEY key, const char *valueName, const char *list, DWORD size)
{
   /* size must cover the final empty text: the list "a", "b" is "a\0b\0\0", 5 bytes. */
   return Win32U_RegSetValueEx(key, valueName, 0, REG_MULTI_SZ, (const BYTE *)list, size);
}


LSTATUS
Win32U_RegSetDword(HKEY key, const char *valueName, DWORD value)
{
   /* The parameter's own copy is stored by address: 4 bytes of type REG_DWORD. */
   return Win32U_RegSetValueEx(key, valueName, 0, REG_DWORD, (const BYTE *)&value,
                               sizeof value);
}


/* The byte count of a REG_SZ up to its first 16-bit NUL. */
static DWORD
reg_cut_at_nul(const BYTE *data, DWORD size)
{
   const wchar_t *units = (const wchar_t *)data;
   DWORD i;

   /* Only whole units are scanned, so an odd trailing byte is never read. The units a, b, NUL
      followed by more data give 4. */
   for (i = 0; i < size / sizeof(wchar_t); i++) {
      if (units[i] == L'\0') {
         return i * sizeof(wchar_t);
      }
   }
   return size;
}


LSTATUS
Win32U_RegQueryValueEx(HKEY key, const char *valueName, DWORD *reserved, DWORD *type,
                       BYTE *data, DWORD *size)
{
   BYTE *wideData = NULL;
   DWORD wideSize = 0;
   DWORD valueType = REG_NONE;
   LSTATUS error;
   wchar_t *wideName;

   if (!Win32U_ToWide(valueName, &wideName)) {
      return ERROR_INVALID_DATA;
   }
   /* The wide buffer gets twice the caller's UTF-8 capacity, because each UTF-8 byte stands for at
      most two bytes of UTF-16; any text that fits the caller's buffer fits here. The 2 extra bytes
      hold the terminator written below. */
   if (data != NULL && size != NULL) {
      wideSize = *size * 2;
      wideData = Mem_AllocOrPanic((size_t)wideSize + 2);
   }
   /* When size is NULL no buffer was allocated, so only existence and type are queried and data is
      ignored. */
   error = RegQueryValueExW(key, wideName, reserved, &valueType, wideData,
                            size != NULL ? &wideSize : NULL);
   free(wideName);
   /* Only REG_SZ is cut at its first NUL, so stored bytes after an early terminator never reach
      the UTF-8 length; REG_EXPAND_SZ and REG_MULTI_SZ keep all their bytes. */
   if (error == ERROR_SUCCESS && wideData != NULL && valueType == REG_SZ) {
      /* These writes use the 2 spare bytes, giving the scan a 16-bit NUL past the data even when
         the stored value lacks one. */
      wideData[wideSize] = 0;
      wideData[wideSize + 1] = 0;
      wideSize = reg_cut_at_nul(wideData, wideSize);
   }
   if (size != NULL) {
      /* An API failure, such as ERROR_MORE_DATA for text beyond twice the caller's capacity, is
         passed in so the conversion only estimates and keeps that error. */
      error = Win32U_RegDataToUtf8(wideData, wideSize, data, size, valueType, error);
   }
   free(wideData);
   /* The type is reported even on failure, and stays REG_NONE when the API did not set it. */
   if (type != NULL) {
      *type = valueType;
   }
   return error;
}


/* Where a string value's own data ends, its terminator included; 0 if nowhere. */
static DWORD
reg_own_end(const BYTE *data, DWORD size, DWORD type)
{
   const wchar_t *units = (const wchar_t *)data;
   DWORD count = size / sizeof(wchar_t);
   DWORD i;

   /* For the units a, NUL, b, NUL, NUL this returns 4 for REG_SZ (just after the first NUL) and 10
      for REG_MULTI_SZ (just after the double NUL). */
   for (i = 0; i < count; i++) {
      if (units[i] != L'\0') {
         continue;
      }
      if (type != REG_MULTI_SZ) {
         return (i + 1) * sizeof(wchar_t);
      }
      /* A NUL at unit 0 ends an empty list at once; after that, only a NUL that directly follows
         another NUL ends the list. */
      if (i == 0 || units[i - 1] == L'\0') {
         return (i + 1) * sizeof(wchar_t);
      }
   }
   return 0;
}


LSTATUS
Win32U_RegQueryValueAlloc(HKEY key, const char *valueName, DWORD *reserved, DWORD *type,
                          void **data, DWORD *size)
{
   DWORD valueType = REG_NONE;
   DWORD capacity = 0;
   BYTE *raw = NULL;
   DWORD rawSize;
   LSTATUS error;
   wchar_t *wideName;

   if (!Win32U_ToWide(valueName, &wideName)) {
      return ERROR_INVALID_DATA;
   }
   *data = NULL;
   /* The first call only asks for the size; if it fails or reports 0, 256 bytes are tried first
      and the loop finds the real size. */
   if (RegQueryValueExW(key, wideName, reserved, NULL, NULL, &capacity) != ERROR_SUCCESS ||
       capacity == 0) {
      capacity = 256;
   }
   /* The value can grow between calls, so the read repeats with twice the room until it stops
      returning ERROR_MORE_DATA. rawSize is reset on each pass because the API overwrites it. */
   for (;;) {
      raw = Mem_ReallocOrPanic(raw, capacity);
      rawSize = capacity;
      error = RegQueryValueExW(key, wideName, reserved, &valueType, raw, &rawSize);
      if (error != ERROR_MORE_DATA) {
         break;
      }
      capacity *= 2;
   }
   free(wideName);
   /* Any other failure, such as a value that has gone, frees the block and leaves *data NULL. */
   if (error != ERROR_SUCCESS) {
      free(raw);
      return error;
   }

   if (reg_is_string_type(valueType)) {
      char *utf8 = NULL;
      size_t length = 0;

      /* If the whole block is not valid UTF-16, only the part up to the value's own terminator is
         converted, dropping whatever follows. With no terminator, or one that ends at the last
         byte, a second try would see the same bytes, so the value is rejected. */
      if (!CodeSet_Utf16leToUtf8((const char *)raw, rawSize, &utf8, &length)) {
         DWORD end = reg_own_end(raw, rawSize, valueType);

         if (end == 0 || end == rawSize ||
             !CodeSet_Utf16leToUtf8((const char *)raw, end, &utf8, &length)) {
            free(raw);
            return ERROR_INVALID_DATA;
         }
      }
      /* The UTF-16 block gives way to the converted text, and the size reported becomes its UTF-8
         byte count. */
      free(raw);
      *data = utf8;
      rawSize = (DWORD)length;
   } else {
      *data = raw;
   }
   if (size != NULL) {
      *size = rawSize;
   }
   if (type != NULL) {
      *type = valueType;
   }
   return ERROR_SUCCESS;
}


LSTATUS
Win32U_RegQueryDword(HKEY key, const char *valueName, DWORD *value)
{
   DWORD type = REG_NONE;
   DWORD result = 0;
   DWORD size = sizeof result;
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(valueName, &wide)) {
      return ERROR_INVALID_DATA;
   }
   /* The read goes into a 4-byte local, so a longer value makes the API fail, and that error is
      returned before the type is checked. *value changes only on full success. */
   error = RegQueryValueExW(key, wide, NULL, &type, (BYTE *)&result, &size);
   free(wide);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   if (type != REG_DWORD) {
      return ERROR_INVALID_DATA;
   }
   *value = result;
   return ERROR_SUCCESS;
}


LSTATUS
Win32U_RegQueryBinary(HKEY key, const char *valueName, BYTE *data, DWORD *size)
{
   DWORD type = REG_NONE;
   LSTATUS error;
   wchar_t *wide;

   if (!Win32U_ToWide(valueName, &wide)) {
      return ERROR_INVALID_DATA;
   }
   error = RegQueryValueExW(key, wide, NULL, &type, data, size);
   free(wide);
   /* The type is checked only on success, so ERROR_MORE_DATA comes back with the API's needed byte
      count in *size, whatever the type. */
   if (error == ERROR_SUCCESS && type != REG_BINARY) {
      return ERROR_INVALID_DATA;
   }
   return error;
}


static LSTATUS
reg_query_text(HKEY key, const char *valueName, char *data, DWORD *size, bool multi)
{
   void *text = NULL;
   DWORD type = REG_NONE;
   DWORD length = 0;
   /* The whole value is first read into a new block, so the caller's buffer is never used as
      scratch space. */
   LSTATUS error = Win32U_RegQueryValueAlloc(key, valueName, NULL, &type, &text, &length);

   if (error != ERROR_SUCCESS) {
      return error;
   }
   /* Multi lookups accept only REG_MULTI_SZ, single lookups REG_SZ or REG_EXPAND_SZ; the latter is
      returned without expanding its variables. */
   if (multi ? type != REG_MULTI_SZ : (type != REG_SZ && type != REG_EXPAND_SZ)) {
      free(text);
      return ERROR_INVALID_DATA;
   }
   /* Unlike reg_text_to_utf8, no NUL is appended here and no room is kept for one: a fit needs
      *size >= length exactly, and a NULL data pointer is a size query that succeeds. */
   if (data != NULL && size != NULL) {
      if (*size < length) {
         *size = length;
         free(text);
         return ERROR_MORE_DATA;
      }
      memcpy(data, text, length);
   }
   if (size != NULL) {
      *size = length;
   }
   free(text);
   return ERROR_SUCCESS;
}


LSTATUS
Win32U_RegQueryString(HKEY key, const char *valueName, char *data, DWORD *size)
{
   return reg_query_text(key, valueName, data, size, false);
}


LSTATUS
Win32U_RegQueryMultiString(HKEY key, const char *valueName, char *data, DWORD *size)
{
   return reg_query_text(key, valueName, data, size, true);
}


LSTATUS
Win32U_RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *reserved,
                    char *className, DWORD *classSize, FILETIME *lastWriteTime)
{
   /* Both buffers hold 256 units; any API failure, including a class too long for its buffer, is
      returned before any conversion. */
   wchar_t wideName[REG_NAME_UNITS];
   wchar_t wideClass[REG_NAME_UNITS];
   DWORD nameUnits = REG_NAME_UNITS;
   DWORD classUnits = REG_NAME_UNITS;
   LSTATUS error;
   LSTATUS nameError;
   LSTATUS classError = ERROR_SUCCESS;

   /* The class is requested only when the caller gave a class buffer; otherwise classSize is left
      untouched. */
   error = RegEnumKeyExW(key, index, wideName, &nameUnits, reserved,
                         className != NULL ? wideClass : NULL,
                         className != NULL ? &classUnits : NULL, lastWriteTime);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   /* The API returns the name length in units without the terminator, hence the conversion to
      bytes. */
   nameError = reg_text_to_utf8(wideName, nameUnits * sizeof(wchar_t), name, nameSize);
   if (className != NULL) {
      classError = reg_text_to_utf8(wideClass, classUnits * sizeof(wchar_t), className,
                                    classSize);
   }
   /* Invalid text outranks a short buffer, and between two short buffers the name's result is
      reported. Both sizes have already been updated, so one retry can fix both. */
   if (nameError == ERROR_INVALID_DATA || classError == ERROR_INVALID_DATA) {
      return ERROR_INVALID_DATA;
   }
   return nameError != ERROR_SUCCESS ? nameError : classError;
}


LSTATUS
Win32U_RegEnumKeyAlloc(HKEY key, DWORD index, char **name, DWORD *length)
{
   /* The first pass allows a name of up to 254 UTF-8 bytes plus the NUL; longer names are possible
      because one unit can become three bytes. */
   DWORD capacity = 255;
   char *buffer = NULL;

   *name = NULL;
   for (;;) {
      DWORD size = capacity;
      LSTATUS error;

      buffer = Mem_ReallocOrPanic(buffer, capacity);
      error = Win32U_RegEnumKeyEx(key, index, buffer, &size, NULL, NULL, NULL, NULL);
      if (error == ERROR_SUCCESS) {
         *name = buffer;
         if (length != NULL) {
            *length = size;
         }
         return ERROR_SUCCESS;
      }
      if (error != ERROR_MORE_DATA) {
         free(buffer);
         return error;
      }
      /* After ERROR_MORE_DATA, size is the needed length without the NUL. A size of 300 becomes a
         capacity of 601, enough for the name and its terminator on the next pass. */
      capacity = size * 2 + 1;
   }
}


LSTATUS
Win32U_RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *reserved,
                    DWORD *type, BYTE *data, DWORD *dataSize)
{
   /* The value-name buffer, 32768 bytes, is allocated on the heap rather than on the stack. */
   wchar_t *wideName = Mem_AllocOrPanic(REG_VALUE_NAME_UNITS * sizeof *wideName);
   DWORD nameUnits = REG_VALUE_NAME_UNITS;
   BYTE *wideData = NULL;
   DWORD wideSize = 0;
   DWORD valueType = REG_NONE;
   LSTATUS error;

   /* As in Win32U_RegQueryValueEx, the wide data buffer is twice the caller's UTF-8 capacity plus
      2 spare bytes, but here REG_SZ data is not cut at its first NUL. */
   if (data != NULL && dataSize != NULL) {
      wideSize = *dataSize * 2;
      wideData = Mem_AllocOrPanic((size_t)wideSize + 2);
   }
   error = RegEnumValueW(key, index, wideName, &nameUnits, reserved, &valueType, wideData,
                         dataSize != NULL ? &wideSize : NULL);
   /* Only these two wrote the name; any other failure is the caller's answer. */
   if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      LSTATUS nameError = reg_text_to_utf8(wideName, nameUnits * sizeof(wchar_t), name,
                                           nameSize);

      /* A short name buffer turns an otherwise successful call into ERROR_MORE_DATA, which also
         makes the data step below report only an estimate. */
      if (nameError == ERROR_INVALID_DATA) {
         error = ERROR_INVALID_DATA;
      } else if (nameError == ERROR_MORE_DATA) {
         error = ERROR_MORE_DATA;
      }
      /* Invalid name text skips the data step, leaving *dataSize as the caller passed it. */
      if (dataSize != NULL && error != ERROR_INVALID_DATA) {
         LSTATUS dataError = Win32U_RegDataToUtf8(wideData, wideSize, data, dataSize,
                                                  valueType, error);

         /* A data-side error is taken only when nothing failed before it, so an earlier
            ERROR_MORE_DATA is never replaced. */
         if (error == ERROR_SUCCESS) {
            error = dataError;
         }
      }
   }
   free(wideName);
   free(wideData);
   if (type != NULL) {
      *type = valueType;
   }
   return error;
}


BOOL
Win32U_RegDeleteKeyRecursive(HKEY key, const char *path)
{
   HKEY opened;
   LSTATUS error;
   BOOL deleted;

   /* A key with no children is deleted in one step, with no enumeration. */
   if (Win32U_RegDeleteKey(key, path) == ERROR_SUCCESS) {
      return TRUE;
   }
   error = Win32U_RegOpenKeyEx(key, path, 0, KEY_READ, &opened);
   /* A key that does not exist counts as already deleted. */
   if (error == ERROR_FILE_NOT_FOUND) {
      return TRUE;
   }
   if (error != ERROR_SUCCESS) {
      return FALSE;
   }
   /* Index 0 is always enumerated, because each deletion shifts the remaining children down. The
      loop ends when enumeration fails, normally at ERROR_NO_MORE_ITEMS, or when a child cannot be
      deleted; index 0 would otherwise keep finding that same child. */
   for (;;) {
      char *child = NULL;
      char *childPath;
      BOOL childDeleted;

      if (Win32U_RegEnumKeyAlloc(opened, 0, &child, NULL) != ERROR_SUCCESS) {
         break;
      }
      /* The child path is relative to the original key, not the opened handle, so the recursive
         call opens and deletes it from the same root. */
      childPath = Unicode_Concat(path, "\\", child, (const char *)NULL);
      free(child);
      childDeleted = Win32U_RegDeleteKeyRecursive(key, childPath);
      free(childPath);
      if (!childDeleted) {
         break;
      }
   }
   /* The handle is closed before the final delete, and that delete alone decides the result, so
      any child left behind makes it FALSE. */
   RegCloseKey(opened);
   deleted = Win32U_RegDeleteKey(key, path) == ERROR_SUCCESS;
   return deleted;
}
