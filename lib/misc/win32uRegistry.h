/*
 * UTF-8 wrappers of the wide registry functions. Key paths, value names,
 * class names and string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) pass as
 * UTF-8; other data passes as raw bytes.
 *
 * Results are Windows error codes. The wrappers add ERROR_MORE_DATA (a
 * caller buffer is too small for the UTF-8 text or data) and
 * ERROR_INVALID_DATA (a value has the wrong type, or text read or handed in
 * is not valid UTF-16 or UTF-8). Caller text buffers have an in/out size in
 * bytes that comes back as the UTF-8 length without the NUL written after
 * the text, also when it did not fit (then it is the needed length).
 */
#ifndef LIB_MISC_WIN32UREGISTRY_H
#define LIB_MISC_WIN32UREGISTRY_H

#include <stdbool.h>
#include <stddef.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

LSTATUS Win32U_RegOpenKeyEx(HKEY key, const char *subKey, DWORD options, REGSAM access,
                            HKEY *result);
LSTATUS Win32U_RegOpenKey(HKEY key, const char *subKey, HKEY *result);
LSTATUS Win32U_RegCreateKeyEx(HKEY key, const char *subKey, DWORD reserved,
                              const char *className, DWORD options, REGSAM access,
                              SECURITY_ATTRIBUTES *security, HKEY *result,
                              DWORD *disposition);
LSTATUS Win32U_RegDeleteKey(HKEY key, const char *subKey);
LSTATUS Win32U_RegLoadKey(HKEY key, const char *subKey, const char *file);
LSTATUS Win32U_RegUnLoadKey(HKEY key, const char *subKey);
LSTATUS Win32U_RegSaveKey(HKEY key, const char *file, SECURITY_ATTRIBUTES *security);
LSTATUS Win32U_RegRestoreKey(HKEY key, const char *file, DWORD flags);
LSTATUS Win32U_RegDeleteValue(HKEY key, const char *valueName);
LSTATUS Win32U_RegQueryInfoKey(HKEY key, char *className, DWORD *classSize,
                               DWORD *reserved, DWORD *subKeys, DWORD *maxSubKeyLength,
                               DWORD *maxClassLength, DWORD *values,
                               DWORD *maxValueNameLength, DWORD *maxValueLength,
                               DWORD *securityDescriptorSize, FILETIME *lastWriteTime);

LSTATUS Win32U_RegSetValueEx(HKEY key, const char *valueName, DWORD reserved, DWORD type,
                             const BYTE *data, DWORD size);
LSTATUS Win32U_RegSetString(HKEY key, const char *valueName, const char *text);
/* A list of NUL-terminated texts ended by an empty text, of size bytes. */
LSTATUS Win32U_RegSetMultiString(HKEY key, const char *valueName, const char *list,
                                 DWORD size);
LSTATUS Win32U_RegSetDword(HKEY key, const char *valueName, DWORD value);

LSTATUS Win32U_RegQueryValueEx(HKEY key, const char *valueName, DWORD *reserved,
                               DWORD *type, BYTE *data, DWORD *size);
/* A new block (strings as UTF-8 with their terminators) the caller frees. */
LSTATUS Win32U_RegQueryValueAlloc(HKEY key, const char *valueName, DWORD *reserved,
                                  DWORD *type, void **data, DWORD *size);
LSTATUS Win32U_RegQueryDword(HKEY key, const char *valueName, DWORD *value);
LSTATUS Win32U_RegQueryBinary(HKEY key, const char *valueName, BYTE *data, DWORD *size);
LSTATUS Win32U_RegQueryString(HKEY key, const char *valueName, char *data, DWORD *size);
LSTATUS Win32U_RegQueryMultiString(HKEY key, const char *valueName, char *data,
                                   DWORD *size);

LSTATUS Win32U_RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *nameSize,
                            DWORD *reserved, char *className, DWORD *classSize,
                            FILETIME *lastWriteTime);
/* The name as a new text; *length (optional) is its byte length. */
LSTATUS Win32U_RegEnumKeyAlloc(HKEY key, DWORD index, char **name, DWORD *length);
LSTATUS Win32U_RegEnumValue(HKEY key, DWORD index, char *name, DWORD *nameSize,
                            DWORD *reserved, DWORD *type, BYTE *data, DWORD *dataSize);

/* Deletes the key with everything below it; TRUE also when it does not exist. */
BOOL Win32U_RegDeleteKeyRecursive(HKEY key, const char *path);

/* The conversions behind the wrappers. */
bool Win32U_RegTextToUtf8(const wchar_t *text, DWORD byteLength, char *buffer, DWORD *size);
LSTATUS Win32U_RegDataToUtf8(const BYTE *data, DWORD dataSize, BYTE *buffer, DWORD *size,
                             DWORD type, LSTATUS error);

#ifdef __cplusplus
}
#endif

#endif
