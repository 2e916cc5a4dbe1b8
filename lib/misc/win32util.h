/*
 * Windows helpers of the runtime library: security identifiers, safe
 * directories, tokens, long paths, command lines, overlapped I/O with a
 * time-out, consoles, event-log sources, volume dismounting and conversions.
 * Failures are reported through the Log hook; returned strings, SIDs and
 * blocks are new heap memory that the caller frees.
 */
#ifndef LIB_MISC_WIN32UTIL_H
#define LIB_MISC_WIN32UTIL_H

#include <windows.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Links of an element of a circular doubly linked list; the head's prev is the tail. */
typedef struct CircList {
   struct CircList *prev;
   struct CircList *next;
} CircList;

void CircList_Queue(CircList *element, CircList **list);
void CircList_Remove(CircList *element, CircList **list);
CircList *CircList_Next(CircList *element, CircList *head);
int CircList_Size(CircList *head);

typedef struct DismountHandle {
   uint16_t drive;
   CircList *volumes;
} DismountHandle;

bool W32Util_GetCurrentUserSid(PSID *sid);
bool W32Util_GetLocalAdminGroupSid(PSID *sid);
bool W32Util_GetDaririGroupSid(PSID *sid);
bool W32Util_CreateWellKnownSid(int type, PSID domainSid, PSID *sid);
bool W32Util_IsDirectorySafe(const char *path);
bool W32Util_MakeSafeDirectory(const char *path);
bool W32Util_CheckAdminOrDaririGroup(HANDLE token, bool useTokenAsIs, char **error,
                                     bool *isMember);
bool W32Util_GetLinkedToken(HANDLE token, HANDLE *linked);
bool W32Util_CheckForPrivilegeHeld(HANDLE token, const char *privilege);
bool W32Util_SetObjectSecurity(HANDLE handle, PSECURITY_DESCRIPTOR descriptor);
HANDLE W32Util_DuplicateCurrentThread(void);
char *W32Util_RobustGetLongPath(const char *path);
char *W32Util_GetMakerAppDataDir(void);
char *W32Util_PipeName(const char *name);
HMODULE W32Util_ModuleFromAddress(const void *address);
char *W32Util_QuoteCommandLine(const char *const *argv);
char **W32Util_SplitCommandLine(char *commandLine, int maxCount, const char *firstArg,
                                int *count);
BOOL W32Util_CreateProcessArgv(const char *program, const char *const *argv,
                               SECURITY_ATTRIBUTES *processAttributes,
                               SECURITY_ATTRIBUTES *threadAttributes, BOOL inherit,
                               DWORD creationFlags, void *environment, const char *directory,
                               STARTUPINFOA *startupInfo, PROCESS_INFORMATION *processInfo);
bool W32Util_ReadWithTimeout(HANDLE handle, void *buffer, DWORD count, DWORD *transferred,
                             DWORD timeoutMs);
bool W32Util_WriteWithTimeout(HANDLE handle, const void *buffer, DWORD count,
                              DWORD *transferred, DWORD timeoutMs);
bool W32Util_AllocConsole(void);
bool W32Util_FreeConsole(void);
bool W32Util_RegisterEventLog(const char *source, bool isVolatile, DWORD typesSupported,
                              const char *eventMessageFile, const char *categoryMessageFile,
                              DWORD categoryCount, const char *parameterMessageFile);
bool W32Util_UnregisterEventLog(const char *source);
bool W32Util_DismountVolumes(uint16_t drive, uint64_t offset, uint64_t size,
                             DismountHandle **handle);
bool W32Util_CloseDismountHandle(DismountHandle *handle);
char *W32Util_WideToMultiByte(const wchar_t *text, UINT codePage);
wchar_t *W32Util_MultiByteToWide(const char *text, UINT codePage);
char *W32Util_WideToUtf8(const wchar_t *text);
wchar_t *W32Util_Utf8ToWide(const char *text);
bool Msg_HasId(const char *text);

/*
 * The volume I/O the dismounting performs, replaceable so that its logic can
 * be driven without real disks. NULL puts the system's calls back.
 */
typedef struct W32UtilVolumeOps {
   HANDLE (WINAPI *findFirstVolume)(LPWSTR name, DWORD length);
   BOOL (WINAPI *findNextVolume)(HANDLE find, LPWSTR name, DWORD length);
   BOOL (WINAPI *findVolumeClose)(HANDLE find);
   HANDLE (WINAPI *createFile)(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile);
   BOOL (WINAPI *deviceIoControl)(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                  LPVOID out, DWORD outSize, LPDWORD returned,
                                  LPOVERLAPPED overlapped);
   BOOL (WINAPI *closeHandle)(HANDLE handle);
} W32UtilVolumeOps;

void W32UtilSetVolumeOps(const W32UtilVolumeOps *ops);

#ifdef __cplusplus
}
#endif

#endif
