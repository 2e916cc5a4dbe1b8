/*
 * UTF-8 wrappers of the wide Win32 functions the runtime library needs. Each
 * takes and returns UTF-8 text, passes every other argument through, and
 * returns the wide function's own result with its last-error value.
 *
 * Text results are new strings the caller frees, or NULL. Text handed in
 * that is not valid UTF-8, or text the system hands back that is not valid
 * UTF-16, fails the call with ERROR_INVALID_DATA.
 */
#ifndef LIB_MISC_WIN32U_H
#define LIB_MISC_WIN32U_H

#include <stdbool.h>
#include <stddef.h>
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winsvc.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Flags may not hold FORMAT_MESSAGE_ALLOCATE_BUFFER or _FROM_STRING, no
 * arguments may be given and the language must be 0, 1024 or 1033: anything
 * else ends the program through Panic.
 */
char *Win32U_FormatMessage(DWORD flags, const void *source, DWORD messageId,
                           DWORD languageId, va_list *arguments);
HMODULE Win32U_LoadLibrary(const char *fileName);
HMODULE Win32U_LoadLibraryEx(const char *fileName, HANDLE file, DWORD flags);
HMODULE Win32U_GetModuleHandle(const char *moduleName);
char *Win32U_GetModuleFileName(HMODULE module);
char *Win32U_GetFullPathName(const char *path, char **filePart);
HANDLE Win32U_CreateFile(const char *fileName, DWORD access, DWORD share,
                         SECURITY_ATTRIBUTES *security, DWORD disposition, DWORD flags,
                         HANDLE templateFile);
BOOL Win32U_DeleteFile(const char *fileName);
BOOL Win32U_CreateDirectory(const char *path, SECURITY_ATTRIBUTES *security);
BOOL Win32U_RemoveDirectory(const char *path);
BOOL Win32U_CopyFile(const char *from, const char *to, BOOL failIfExists);
BOOL Win32U_MoveFileEx(const char *from, const char *to, DWORD flags);
DWORD Win32U_GetFileAttributes(const char *path);
BOOL Win32U_SetFileAttributes(const char *path, DWORD attributes);
BOOL Win32U_SetCurrentDirectory(const char *path);
char *Win32U_GetCurrentDirectory(void);
UINT Win32U_GetDriveType(const char *root);
BOOL Win32U_GetDiskFreeSpaceEx(const char *folder, ULARGE_INTEGER *available,
                               ULARGE_INTEGER *total, ULARGE_INTEGER *freeBytes);
HANDLE Win32U_FindFirstFile(const char *pattern, WIN32_FIND_DATAW *findData);
HANDLE Win32U_FindFirstChangeNotification(const char *path, BOOL watchSubtree,
                                          DWORD filter);
HANDLE Win32U_CreateMutex(SECURITY_ATTRIBUTES *security, BOOL initialOwner,
                          const char *name);
HANDLE Win32U_CreateSemaphore(SECURITY_ATTRIBUTES *security, LONG initial, LONG maximum,
                              const char *name);
HANDLE Win32U_OpenSemaphore(DWORD access, BOOL inherit, const char *name);
HANDLE Win32U_OpenEvent(DWORD access, BOOL inherit, const char *name);
HANDLE Win32U_CreateFileMapping(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect,
                                DWORD sizeHigh, DWORD sizeLow, const char *name);
HANDLE Win32U_CreateNamedPipe(const char *name, DWORD openMode, DWORD pipeMode,
                              DWORD maxInstances, DWORD outSize, DWORD inSize,
                              DWORD timeout, SECURITY_ATTRIBUTES *security);
BOOL Win32U_WaitNamedPipe(const char *name, DWORD timeout);
HRSRC Win32U_FindResource(HMODULE module, const char *name, const char *type);
int Win32U_MessageBox(HWND window, const char *text, const char *caption, UINT type);
BOOL Win32U_SetEnvironmentVariable(const char *name, const char *value);

/* The allocating forms: a new text, or NULL on failure. */
char *Win32U_GetTempPathAlloc(void);
char *Win32U_GetEnvironmentVariableAlloc(const char *name);
char *Win32U_ExpandEnvironmentStringsAlloc(const char *text);
char *Win32U_GetSystemDirectoryAlloc(void);
char *Win32U_GetLongPathNameAlloc(const char *path);
char *Win32U_GetUserNameAlloc(void);
char *Win32U_GetComputerNameEx(COMPUTER_NAME_FORMAT nameType);
char *Win32U_GetComputerName(void);
char *Win32U_GetTempFileName(const char *path, const char *prefix, UINT unique);
char *Win32U_LoadStringAlloc(HMODULE module, UINT id);

/*
 * The buffer forms (size in bytes): 0 on failure; the needed size, NUL
 * included, when buffer is NULL or size 0; else the bytes written without
 * the NUL. A text that does not fit writes nothing and also gives the
 * needed size.
 */
DWORD Win32U_GetTempPath(DWORD size, char *buffer);
DWORD Win32U_GetEnvironmentVariable(const char *name, char *buffer, DWORD size);
DWORD Win32U_ExpandEnvironmentStrings(const char *text, char *buffer, DWORD size);
DWORD Win32U_GetSystemDirectory(char *buffer, UINT size);
DWORD Win32U_GetLongPathName(const char *path, char *buffer, DWORD size);
/* Success sets *size to the bytes written plus 1. */
BOOL Win32U_GetUserName(char *buffer, DWORD *size);
/* Cut on a character boundary; writes nothing when the string does not exist. */
void Win32U_LoadString(HMODULE module, UINT id, char *buffer, int size);

HRESULT Win32U_SHGetFolderPath(HWND window, int csidl, HANDLE token, DWORD flags,
                               char **path);
HRESULT Win32U_SHCopyKey(HKEY source, const char *subKey, HKEY dest, DWORD reserved);
HRESULT Win32U_SHDeleteKey(HKEY key, const char *subKey);
char *Win32U_PathUnExpandEnvStrings(const char *path);
BOOL Win32U_Wow64DisableWow64FsRedirection(void **oldValue);
BOOL Win32U_Wow64RevertWow64FsRedirection(void *oldValue);

/* A new copy of the account's SID, or NULL. */
PSID Win32U_LookupAccountName(const char *account);
BOOL Win32U_LookupAccountSidAlloc(const char *systemName, PSID sid, char **name,
                                  char **domain, SID_NAME_USE *use);

BOOL Win32U_CopyFileEx(const char *from, const char *to, LPPROGRESS_ROUTINE progress,
                       void *data, BOOL *cancel, DWORD flags);
BOOL Win32U_GetDiskFreeSpace(const char *root, DWORD *sectorsPerCluster,
                             DWORD *bytesPerSector, DWORD *freeClusters,
                             DWORD *totalClusters);
DWORD Win32U_GetCompressedFileSize(const char *path, DWORD *sizeHigh);
BOOL Win32U_GetFileSecurity(const char *path, SECURITY_INFORMATION requested,
                            PSECURITY_DESCRIPTOR descriptor, DWORD length, DWORD *needed);
SC_HANDLE Win32U_OpenSCManager(const char *machine, const char *database, DWORD access);
SC_HANDLE Win32U_OpenService(SC_HANDLE manager, const char *name, DWORD access);
/* dependencies: UTF-8 texts ended by an empty text. */
SC_HANDLE Win32U_CreateService(SC_HANDLE manager, const char *name, const char *displayName,
                               DWORD access, DWORD serviceType, DWORD startType,
                               DWORD errorControl, const char *binaryPath,
                               const char *loadOrderGroup, DWORD *tagId,
                               const char *dependencies, const char *account,
                               const char *password);
BOOL Win32U_CryptAcquireContext(HCRYPTPROV *provider, const char *container,
                                const char *providerName, DWORD providerType, DWORD flags);
HANDLE Win32U_RegisterEventSource(const char *server, const char *source);
BOOL Win32U_ReportEvent(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                        WORD numStrings, DWORD dataSize, const char **strings, void *data);
HCURSOR Win32U_LoadCursor(HINSTANCE instance, const char *cursorName);
HWND Win32U_CreateWindowEx(DWORD exStyle, const char *className, const char *windowName,
                           DWORD style, int x, int y, int width, int height, HWND parent,
                           HMENU menu, HINSTANCE instance, void *param);
BOOL Win32U_SetWindowText(HWND window, const char *text);
HANDLE Win32U_BeginUpdateResource(const char *fileName, BOOL deleteExisting);
BOOL Win32U_UpdateResource(HANDLE update, const char *type, const char *name, WORD language,
                           void *data, DWORD size);
char *Win32U_GetClassName(HWND window);
char *Win32U_GetClipboardFormatName(UINT format);
/* The query of the file count (index 0xFFFFFFFF) ends the program. */
char *Win32U_DragQueryFile(HDROP drop, UINT index);

/* Copies cut on a character boundary; the wide call's BOOL. */
BOOL Win32U_GetVolumePathName(const char *path, char *buffer, DWORD size);
BOOL Win32U_GetVolumeNameForVolumeMountPoint(const char *mountPoint, char *buffer,
                                             DWORD size);
/* Each out text is a new text, or NULL when the call failed. */
BOOL Win32U_GetVolumeInformation(const char *root, char **volumeName, DWORD *serial,
                                 DWORD *maxComponentLength, DWORD *flags,
                                 char **fileSystemName);
/* A new array of new texts and its count, or -1. */
int Win32U_GetLogicalDriveStrings(char ***drives);
int Win32U_QueryDosDeviceList(const char *device, char ***targets);
/*
 * The targets as UTF-8 texts each ended by a NUL, plus a final NUL: the bytes
 * used, with ERROR_SUCCESS; 0 with ERROR_INSUFFICIENT_BUFFER when they do not
 * fit; 0 when the query fails.
 */
DWORD Win32U_QueryDosDevice(const char *device, char *buffer, DWORD size);

/* Only the user's default locale (1024) and flags without 0x40000000. */
char *Win32U_GetTimeFormatAlloc(LCID locale, DWORD flags, const SYSTEMTIME *time,
                                const char *picture);
char *Win32U_GetDateFormatAlloc(LCID locale, DWORD flags, const SYSTEMTIME *time,
                                const char *picture);
/* The bytes written plus 1, or the needed size when buffer is NULL or too small. */
int Win32U_GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME *time,
                         const char *picture, char *buffer, int size);
int Win32U_GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME *time,
                         const char *picture, char *buffer, int size);

/*
 * TRUE when both texts fit (sizes unchanged); else FALSE with
 * ERROR_INSUFFICIENT_BUFFER and each text's size that did not fit set to
 * the bytes it needs, NUL included.
 */
BOOL Win32U_LookupAccountSid(const char *systemName, PSID sid, char *name, DWORD *nameSize,
                             char *domain, DWORD *domainSize, SID_NAME_USE *use);

/* dwOSVersionInfoSize must be that of OSVERSIONINFOA or OSVERSIONINFOEXA. */
BOOL Win32U_GetVersionEx(OSVERSIONINFOA *info);
/*
 * The STARTUPINFOA's desktop and title are converted, the rest copied. An
 * environment block must already be wide (CREATE_UNICODE_ENVIRONMENT).
 */
BOOL Win32U_CreateProcess(const char *application, const char *commandLine,
                          SECURITY_ATTRIBUTES *processAttributes,
                          SECURITY_ATTRIBUTES *threadAttributes, BOOL inherit,
                          DWORD creationFlags, void *environment, const char *directory,
                          STARTUPINFOA *startupInfo, PROCESS_INFORMATION *processInfo);
/* shell32's unnamed export 232; E_UNEXPECTED when it cannot be bound. */
HRESULT Win32U_SetFolderPath(int csidl, HANDLE token, DWORD flags, const char *path);

/* Pure US-ASCII goes out as it is; anything else is sent escaped. */
void Win32U_OutputDebugString(const char *text);

/*
 * Text conversions of the wrappers, usable by the library's other Win32
 * layers: FALSE (or NULL) with ERROR_INVALID_DATA for text that is not valid.
 * NULL converts to NULL.
 */
bool Win32U_ToWide(const char *utf8, wchar_t **wide);
char *Win32U_FromWide(const wchar_t *wide, size_t units);

#ifdef __cplusplus
}
#endif

#endif
