/*
 * Collects Windows helpers: intrusive circular lists, code-page conversions, SID lookups, creation
 * and checking of directories whose DACL grants only the administrators group and the current
 * user, token and privilege queries, long-path normalization, command-line quoting and splitting,
 * overlapped I/O with timeouts, console allocation and event-log source registration. The sections
 * stand apart except where one helper calls another. W32Util_MakeSafeDirectory builds the owner,
 * DACL and protection flag that W32Util_IsDirectorySafe later demands, and
 * W32Util_CreateProcessArgv quotes through W32Util_QuoteCommandLine. The event-log functions go
 * through the UTF-8 registry wrappers. Returned SIDs are Mem blocks that callers release with
 * free, and many failures are logged before a false or NULL return.
 */
#include "lib/misc/win32util.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32uRegistry.h"
#include "lib/string/str.h"

#define DARIRI_GROUP_ACCOUNT L"__dariri__"
#define DARIRI_GROUP_DISPLAY L"Dariri User Group"
#define MAKER_FOLDER "Dariri"

/* ---- Circular lists ---- */

void
CircList_Queue(CircList *element, CircList **list)
{
   /* The list is an intrusive ring and *list points at its head; an element queued onto an empty
      list links to itself on both sides. */
   CircList *head = *list;

   if (head == NULL) {
      element->prev = element->next = element;
      *list = element;
      return;
   }
   /* Inserting just before the head puts the element at the tail, so a walk from the head yields
      elements in the order they were queued. */
   element->prev = head->prev;
   element->next = head;
   head->prev->next = element;
   head->prev = element;
}

void
CircList_Remove(CircList *element, CircList **list)
{
   /* Only a lone element links to itself, so removing it empties the list. */
   if (element->next == element) {
      *list = NULL;
   } else {
      element->prev->next = element->next;
      element->next->prev = element->prev;
      /* Removing the head moves *list to the following element, so the list pointer never refers
         to an unlinked element. */
      if (*list == element) {
         *list = element->next;
      }
   }
   element->prev = element->next = NULL;
}

CircList *
CircList_Next(CircList *element, CircList *head)
{
   /* The walk stops when the next element would be the head again, so each element is visited
      once; a NULL element or head also ends it. */
   if (element == NULL || head == NULL || element->next == head) {
      return NULL;
   }
   return element->next;
}

int
CircList_Size(CircList *head)
{
   int n = 0;
   CircList *e;

   /* Counts by walking from the head, so an empty list gives 0 and each call takes time
      proportional to the list's length. */
   for (e = head; e != NULL; e = CircList_Next(e, head)) {
      n++;
   }
   return n;
}

/* ---- Conversions ---- */

char *
W32Util_WideToMultiByte(const wchar_t *text, UINT codePage)
{
   int size;
   char *out;

   if (text == NULL) {
      return NULL;
   }
   /* A length of -1 makes the API count the terminator, so size includes it and the second call
      writes a terminated string. A result of 0 means the text cannot be converted in this code
      page. */
   size = WideCharToMultiByte(codePage, 0, text, -1, NULL, 0, NULL, NULL);
   if (size <= 0) {
      return NULL;
   }
   out = Mem_AllocOrPanic((size_t)size);
   if (WideCharToMultiByte(codePage, 0, text, -1, out, size, NULL, NULL) <= 0) {
      free(out);
      return NULL;
   }
   return out;
}

wchar_t *
W32Util_MultiByteToWide(const char *text, UINT codePage)
{
   int size;
   wchar_t *out;

   if (text == NULL) {
      return NULL;
   }
   /* Same two-pass sizing as the narrowing conversion above, counted in wide characters rather
      than bytes. */
   size = MultiByteToWideChar(codePage, 0, text, -1, NULL, 0);
   if (size <= 0) {
      return NULL;
   }
   out = Mem_AllocOrPanic((size_t)size * sizeof *out);
   if (MultiByteToWideChar(codePage, 0, text, -1, out, size) <= 0) {
      free(out);
      return NULL;
   }
   return out;
}

char *
W32Util_WideToUtf8(const wchar_t *text)
{
   return W32Util_WideToMultiByte(text, CP_UTF8);
}

wchar_t *
W32Util_Utf8ToWide(const char *text)
{
   return W32Util_MultiByteToWide(text, CP_UTF8);
}

bool
Msg_HasId(const char *text)
{
   /* True only for a text that starts with a fixed 8-character prefix and has a ')' somewhere
      after it; NULL gives false. */
   return text != NULL && strncmp(text, "@&!*@*@(", 8) == 0 && strchr(text + 8, ')') != NULL;
}

/* ---- SIDs ---- */

static PSID
sid_copy(PSID sid)
{
   /* The SID is copied into a Mem block so every SID this file hands out can be released with
      free, whatever allocated the source. */
   DWORD length = GetLengthSid(sid);
   PSID copy = Mem_AllocOrPanic(length);

   CopySid(length, copy, sid);
   return copy;
}

bool
W32Util_GetCurrentUserSid(PSID *sid)
{
   static const char *const me = "W32Util_GetCurrentUserSid";
   HANDLE token;
   DWORD size = 0;
   TOKEN_USER *user;
   bool ok = false;

   /* The thread's impersonation token comes first, with the access check made against the
      process's own identity (TRUE). Only ERROR_NO_TOKEN, meaning the thread is not impersonating,
      falls back to the process token; any other error fails. */
   if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      if (GetLastError() != ERROR_NO_TOKEN) {
         Log("%s: OpenThreadToken: %d\n", me, (int)GetLastError());
         return false;
      }
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
         Log("%s: OpenProcessToken: %d\n", me, (int)GetLastError());
         return false;
      }
   }
   /* This sizing call fails by design and only fills size; a size of 0 means the query itself
      failed. */
   GetTokenInformation(token, TokenUser, NULL, 0, &size);
   user = size != 0 ? Mem_AllocOrPanic(size) : NULL;
   /* The SID inside the TOKEN_USER block is copied out because that block is freed below. */
   if (user == NULL || !GetTokenInformation(token, TokenUser, user, size, &size)) {
      Log("%s: GetTokenInformation: %d\n", me, (int)GetLastError());
   } else {
      *sid = sid_copy(user->User.Sid);
      ok = true;
   }
   free(user);
   CloseHandle(token);
   return ok;
}

bool
W32Util_GetLocalAdminGroupSid(PSID *sid)
{
   SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
   PSID admins;

   /* Builds the built-in administrators group SID: the NT authority with two subauthorities, the
      built-in domain and the administrators alias. */
   if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                 0, 0, 0, 0, 0, &admins)) {
      Log("%s: AllocateAndInitializeSid: %d\n", "W32Util_GetLocalAdminGroupSid",
          (int)GetLastError());
      return false;
   }
   *sid = sid_copy(admins);
   /* The original must go back through FreeSid, while callers release the copy with free. */
   FreeSid(admins);
   return true;
}

bool
W32Util_GetDaririGroupSid(PSID *sid)
{
   static const char *const me = "W32Util_GetDaririGroupSid";
   PSID block = Mem_CallocOrPanic(1, 128);
   DWORD sidSize = 128;
   wchar_t domain[1024];
   DWORD domainSize = 1024;
   SID_NAME_USE use;

   if (!LookupAccountNameW(NULL, DARIRI_GROUP_ACCOUNT, block, &sidSize, domain, &domainSize,
                           &use)) {
      Log("%s: LookupAccountNameW: %d\n", me, (int)GetLastError());
      free(block);
      return false;
   }
   if (use != SidTypeAlias) {
      Log("%s: Bad account type for %S group\n", me, DARIRI_GROUP_DISPLAY);
      free(block);
      return false;
   }
   *sid = block;
   return true;
}

typedef BOOL (WINAPI *CreateWellKnownSidFn)(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD *);
typedef BOOL (WINAPI *SetSecurityDescriptorControlFn)(PSECURITY_DESCRIPTOR,
                                                      SECURITY_DESCRIPTOR_CONTROL,
                                                      SECURITY_DESCRIPTOR_CONTROL);

static FARPROC
advapi32_proc(const char *name)
{
   /* Resolves an advapi32 export at run time; NULL means the library did not load or has no such
      export. */
   HMODULE advapi = LoadLibraryA("advapi32.dll");

   return advapi != NULL ? GetProcAddress(advapi, name) : NULL;
}

bool
W32Util_CreateWellKnownSid(int type, PSID domainSid, PSID *sid)
{
   static const char *const me = "W32Util_CreateWellKnownSid";
   static CreateWellKnownSidFn create;
   DWORD size = SECURITY_MAX_SID_SIZE;
   PSID block;

   /* The pointer is cached in a static after the first successful lookup; a failed lookup is tried
      again on the next call. */
   if (create == NULL) {
      create = (CreateWellKnownSidFn)(void (*)(void))advapi32_proc("CreateWellKnownSid");
      if (create == NULL) {
         Log("%s: GetProcAddress: %d\n", me, (int)GetLastError());
         return false;
      }
   }
   /* SECURITY_MAX_SID_SIZE holds any SID, so one call with this block is enough; size passes in as
      its capacity. */
   block = Mem_CallocOrPanic(1, SECURITY_MAX_SID_SIZE);
   if (!create((WELL_KNOWN_SID_TYPE)type, domainSid, block, &size)) {
      Log("%s: CreateWellKnownSid: %d\n", me, (int)GetLastError());
      free(block);
      return false;
   }
   *sid = block;
   return true;
}

/* ---- Safe directories ---- */

bool
W32Util_IsDirectorySafe(const char *path)
{
   static const char *const me = "W32Util_IsDirectorySafe";
   DWORD attributes = Win32U_GetFileAttributes(path);
   PSID admins = NULL;
   PSID user = NULL;
   PSID owner = NULL;
   PACL dacl = NULL;
   PSECURITY_DESCRIPTOR descriptor = NULL;
   EXPLICIT_ACCESS_W *entries = NULL;
   ULONG count = 0;
   SECURITY_DESCRIPTOR_CONTROL control;
   DWORD revision;
   wchar_t *widePath = NULL;
   bool adminOk = false;
   bool userOk = false;
   bool safe = false;
   DWORD status;
   ULONG i;

   /* A missing path, a plain file or a reparse point such as a junction or symbolic link fails at
      once, before any security query. */
   if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
       (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      Log("%s: Failed directory attributes check, \"%s\"\n", me, path);
      return false;
   }
   /* Both SIDs feed the owner and entry comparisons below; the cleanup at done frees them
      whichever check fails. */
   if (!W32Util_GetLocalAdminGroupSid(&admins) || !W32Util_GetCurrentUserSid(&user)) {
      Log("%s: Couldn't get local admin or user SID\n", me);
      goto done;
   }
   if (!Win32U_ToWide(path, &widePath)) {
      goto done;
   }
   /* owner and dacl point into descriptor, which is the only block released, through LocalFree;
      they must not be freed on their own. */
   status = GetNamedSecurityInfoW(widePath, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  NULL, &dacl, NULL, &descriptor);
   if (status != ERROR_SUCCESS) {
      Log("%s: GetNamedSecurityInfoW failed: %d\n", me, (int)status);
      goto done;
   }
   if (dacl == NULL) {
      Log("%s: Failed DACL presence check, \"%s\"\n", me, path);
      goto done;
   }
   if (owner != NULL && !EqualSid(owner, user) && !EqualSid(owner, admins)) {
      Log("%s: Failed owner SID match, \"%s\"\n", me, path);
      goto done;
   }
   if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      Log("%s: GetSecurityDescriptorControl failed: %d\n", me, (int)GetLastError());
      goto done;
   }
   /* The DACL must be protected, taking no inherited entries from the parent, so only the explicit
      entries checked below can apply. */
   if (!(control & SE_DACL_PROTECTED)) {
      Log("%s: Failed DACL inherit check, \"%s\"\n", me, path);
      goto done;
   }
   status = GetExplicitEntriesFromAclW(dacl, &count, &entries);
   if (status != ERROR_SUCCESS) {
      Log("%s: GetExplicitEntriesFromAclW failed: %d\n", me, (int)status);
      goto done;
   }
   /* With exactly two entries, the loop below needs one granting READ_CONTROL to the
      administrators group and one granting it to the current user; a deny entry or any third
      trustee leaves one of them missing. This is the shape W32Util_MakeSafeDirectory builds. */
   if (count != 2) {
      Log("%s: Failed DACL num entries check, \"%s\"\n", me, path);
      goto done;
   }
   for (i = 0; i < count; i++) {
      PSID trustee = (PSID)entries[i].Trustee.ptstrName;
      bool grants = entries[i].grfAccessMode == GRANT_ACCESS &&
                    (entries[i].grfAccessPermissions & READ_CONTROL);

      /* A trustee given by name rather than by SID cannot be compared here, so it fails the check
         outright. */
      if (entries[i].Trustee.TrusteeForm != TRUSTEE_IS_SID) {
         Log("%s: Failed trustee SID identity check, \"%s\"\n", me, path);
         goto done;
      }
      if (grants && EqualSid(trustee, admins)) {
         adminOk = true;
      }
      if (grants && EqualSid(trustee, user)) {
         userOk = true;
      }
   }
   if (!adminOk || !userOk) {
      Log("%s: Failed cur user and admin ACE presence check, \"%s\"\n", me, path);
      goto done;
   }
   safe = true;

/* Reached from every path after the attribute check; each pointer starts NULL, so only what was
   obtained is released. */
done:
   if (entries != NULL) {
      LocalFree(entries);
   }
   if (descriptor != NULL) {
      LocalFree(descriptor);
   }
   free(widePath);
   free(admins);
   free(user);
   return safe;
}

bool
W32Util_MakeSafeDirectory(const char *path)
{
   static const char *const me = "W32Util_MakeSafeDirectory";
   static SetSecurityDescriptorControlFn setControl;
   static bool setControlLooked;
   PSID admins = NULL;
   PSID user = NULL;
   PACL acl = NULL;
   SECURITY_DESCRIPTOR sd;
   SECURITY_ATTRIBUTES sa;
   DWORD aclSize;
   bool ok = false;

   if (!W32Util_GetLocalAdminGroupSid(&admins) || !W32Util_GetCurrentUserSid(&user)) {
      Log("%s: Couldn't get local admin or user SID\n", me);
      goto done;
   }
   /* The ACL is sized from the two SID lengths plus a constant, and the two adds below fail if it
      proves too small. */
   aclSize = 24 + GetLengthSid(admins) + GetLengthSid(user);
   acl = Mem_CallocOrPanic(1, aclSize);
   if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
      Log("%s: Couldn't init ACL\n", me);
      goto done;
   }
   /* Both SIDs get the same access mask, which yields the two grant entries that
      W32Util_IsDirectorySafe requires. */
   if (!AddAccessAllowedAce(acl, ACL_REVISION, 0x101F0000, admins) ||
       !AddAccessAllowedAce(acl, ACL_REVISION, 0x101F0000, user)) {
      Log("%s: Couldn't add SID to DACL\n", me);
      goto done;
   }
   if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
      Log("%s: InitializeSecurityDescriptor failed: %d\n", me, (int)GetLastError());
      goto done;
   }
   /* The DACL and owner are attached by pointer, so acl and user must stay allocated until the
      directory has been created; they are freed only at done. */
   if (!SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
       !SetSecurityDescriptorOwner(&sd, user, FALSE)) {
      Log("%s: SetSecurityDescriptorOwner failed: %d\n", me, (int)GetLastError());
      goto done;
   }
   /* The lookup runs once per process, and a missing export is remembered, so the protected flag
      is then skipped on every call. */
   if (!setControlLooked) {
      setControl = (SetSecurityDescriptorControlFn)(void (*)(void))advapi32_proc(
         "SetSecurityDescriptorControl");
      setControlLooked = true;
   }
   /* SE_DACL_PROTECTED keeps the parent's inheritable entries out of the new directory's DACL. */
   if (setControl != NULL && !setControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      Log("%s: SetSecurityDescriptorControl failed: %d\n", me, (int)GetLastError());
      goto done;
   }
   sa.nLength = sizeof sa;
   sa.lpSecurityDescriptor = &sd;
   sa.bInheritHandle = FALSE;
   /* CreateDirectory fails when the path already exists, so an existing directory is never
      re-secured by this call. */
   if (!Win32U_CreateDirectory(path, &sa)) {
      Log("%s: CreateDirectoryW failed: %d\n", me, (int)GetLastError());
      goto done;
   }
   ok = true;

done:
   free(acl);
   free(admins);
   free(user);
   return ok;
}

/* ---- Tokens ---- */

bool
W32Util_GetLinkedToken(HANDLE token, HANDLE *linked)
{
   TOKEN_ELEVATION_TYPE type;
   TOKEN_LINKED_TOKEN link;
   DWORD size;

   *linked = NULL;
   /* Before major version 6 no token has a linked token, so the answer is true with a NULL handle. */
   if (Hostinfo_VersionPart(0) < 6) {
      return true;
   }
   if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) {
      return false;
   }
   /* Only a limited (filtered) token has a linked full token; full and default tokens return NULL.
      The caller closes a returned handle. */
   if (type != TokenElevationTypeLimited) {
      return true;
   }
   if (!GetTokenInformation(token, TokenLinkedToken, &link, sizeof link, &size)) {
      return false;
   }
   *linked = link.LinkedToken;
   return true;
}

static void
set_error(char **error, const char *fmt, ...)
{
   va_list args;

   /* A NULL error pointer means the caller wants no message; otherwise any earlier message is
      freed and replaced. */
   if (error == NULL) {
      return;
   }
   free(*error);
   va_start(args, fmt);
   *error = Str_SafeAllocFormatV(NULL, fmt, args);
   va_end(args);
}

bool
W32Util_CheckAdminOrDaririGroup(HANDLE token, bool useTokenAsIs, char **error, bool *isMember)
{
   HANDLE chosen = token;
   HANDLE linked = NULL;
   HANDLE impersonation = NULL;
   PSID sid = NULL;
   BOOL member = FALSE;
   bool ok = false;

   /* Unless the token is to be used as is, a filtered token is swapped for its linked full token,
      so membership that UAC filtering hides still counts. */
   if (!useTokenAsIs && Hostinfo_VersionPart(0) >= 6) {
      if (!W32Util_GetLinkedToken(token, &linked)) {
         set_error(error, "Can't check for linked token: %d\n", (int)GetLastError());
         return false;
      }
      if (linked != NULL) {
         chosen = linked;
      }
   }
   /* CheckTokenMembership needs an impersonation token, so the chosen token is first duplicated at
      identification level. */
   if (!DuplicateToken(chosen, SecurityIdentification, &impersonation)) {
      set_error(error, "Can't get impersonation token: %d\n", (int)GetLastError());
      goto done;
   }
   if (!W32Util_GetLocalAdminGroupSid(&sid)) {
      set_error(error, "Can't look up Admin group: %d\n", (int)GetLastError());
      goto done;
   }
   if (!CheckTokenMembership(impersonation, sid, &member)) {
      set_error(error, "Unable to check Admin group membership: %d\n", (int)GetLastError());
      goto done;
   }
   /* The second group is consulted only when the token is not an administrator; membership in
      either one makes *isMember true. */
   if (!member) {
      free(sid);
      sid = NULL;
      if (!W32Util_GetDaririGroupSid(&sid)) {
         set_error(error, "Can't look up %S group: %d\n", DARIRI_GROUP_DISPLAY,
                   (int)GetLastError());
         goto done;
      }
      if (!CheckTokenMembership(impersonation, sid, &member)) {
         set_error(error, "Unable to check %S group membership: %d\n", DARIRI_GROUP_DISPLAY,
                   (int)GetLastError());
         goto done;
      }
   }
   *isMember = member != FALSE;
   ok = true;

/* Cleanup closes only the duplicated and linked handles, never the caller's token; *isMember is
   written only on success. */
done:
   free(sid);
   if (impersonation != NULL) {
      CloseHandle(impersonation);
   }
   if (linked != NULL) {
      CloseHandle(linked);
   }
   return ok;
}

bool
W32Util_CheckForPrivilegeHeld(HANDLE token, const char *privilege)
{
   static const char *const me = "W32Util_CheckForPrivilegeHeld";
   HANDLE own = NULL;
   DWORD size = 0;
   TOKEN_PRIVILEGES *list;
   LUID luid;
   bool held = false;
   DWORD i;

   /* With no token given, the process token is opened here and closed again before the function
      returns. */
   if (token == NULL) {
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
         Log("Error %d calling OpenProcessToken.", (int)GetLastError());
         return false;
      }
      token = own;
   }
   /* This sizing call fails by design and fills size with the number of bytes the privilege list
      needs. */
   GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
   list = LocalAlloc(LPTR, size);
   if (list == NULL) {
      Log("Out of memory trying to allocate %d bytes in %s.\n", (int)size, me);
   } else if (!GetTokenInformation(token, TokenPrivileges, list, size, &size)) {
      /* The handle is shown as "0x..." ("%0x%x" asked for one value more than it had). */
      Log("Error %d during GetTokenInformation(\"0x%x\").", (int)GetLastError(),
          (unsigned)(uintptr_t)token);
   } else if (!LookupPrivilegeValueA(NULL, privilege, &luid)) {
      Log("Error %d during LookupPrivilegeValue(\"%s\").", (int)GetLastError(), privilege);
   } else {
      /* A privilege counts as held when its LUID is present in the token at all; its enabled or
         disabled state in the attributes is not examined. */
      for (i = 0; i < list->PrivilegeCount; i++) {
         if (list->Privileges[i].Luid.LowPart == luid.LowPart &&
             list->Privileges[i].Luid.HighPart == luid.HighPart) {
            held = true;
         }
      }
   }
   if (list != NULL) {
      LocalFree(list);
   }
   if (own != NULL) {
      CloseHandle(own);
   }
   return held;
}

bool
W32Util_SetObjectSecurity(HANDLE handle, PSECURITY_DESCRIPTOR descriptor)
{
   /* Sets the owner and DACL from descriptor; its group and SACL are not applied. */
   return SetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  descriptor) != FALSE;
}

HANDLE
W32Util_DuplicateCurrentThread(void)
{
   HANDLE copy = NULL;

   /* GetCurrentThread gives a pseudo-handle that means whichever thread uses it; the duplicate
      names this thread from any thread. The caller closes it. */
   if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      return NULL;
   }
   return copy;
}

/* ---- Paths ---- */

typedef struct WideBuf {
   /* text stays NUL-terminated after each append, length counts units without the terminator and
      capacity counts allocated units. */
   wchar_t *text;
   size_t length;
   size_t capacity;
} WideBuf;

static void
wide_append(WideBuf *b, const wchar_t *text, size_t n)
{
   /* Growth doubles the capacity, but never below what this append needs: 260 units asked to hold
      600 become 600, then 1200 on the next growth. */
   if (b->length + n + 1 > b->capacity) {
      size_t grown = b->capacity * 2;

      b->capacity = grown > b->length + n + 1 ? grown : b->length + n + 1;
      b->text = Mem_ReallocOrPanic(b->text, b->capacity * sizeof *b->text);
   }
   memcpy(b->text + b->length, text, n * sizeof *text);
   b->length += n;
   b->text[b->length] = L'\0';
}

static bool
wide_is_sep(wchar_t c)
{
   return c == L'\\' || c == L'/';
}

char *
W32Util_RobustGetLongPath(const char *path)
{
   /* The walk below works on the full path from Win32U_GetFullPathName, so every component it
      looks up is absolute. */
   char *full = Win32U_GetFullPathName(path, NULL);
   wchar_t *wide = NULL;
   WideBuf out = {NULL, 0, 0};
   const wchar_t *rest;
   const wchar_t *colon;
   bool unc = false;
   int component = 0;
   char *result = NULL;

   if (full == NULL) {
      Log("%s: Win32U_GetFullPathName failed\n", "W32Util_RobustGetLongPath");
      return NULL;
   }
   if (!Win32U_ToWide(full, &wide)) {
      free(full);
      return NULL;
   }
   free(full);
   out.capacity = 260;
   out.text = Mem_AllocOrPanic(out.capacity * sizeof *out.text);
   out.text[0] = L'\0';

   /* The first colon splits off a drive prefix: "c:\x" keeps "c:", uppercased to "C:", and walks
      "\x", while "c:x" gives NULL. Without a colon the path must start with a separator, and a
      second separator marks a UNC path. */
   colon = wcschr(wide, L':');
   if (colon != NULL) {
      if (!wide_is_sep(colon[1])) {
         goto done;
      }
      wide_append(&out, wide, (size_t)(colon - wide) + 1);
      if (colon - wide == 1) {
         out.text[0] = towupper(out.text[0]);
      }
      rest = colon + 1;
   } else {
      if (!wide_is_sep(wide[0])) {
         goto done;
      }
      unc = wide_is_sep(wide[1]);
      rest = wide;
   }

   while (*rest != L'\0') {
      const wchar_t *start = rest;
      const wchar_t *name;
      size_t nameStart;

      while (wide_is_sep(*rest)) {
         rest++;
      }
      name = rest;
      while (*rest != L'\0' && !wide_is_sep(*rest)) {
         rest++;
      }
      /* nameStart is where this component's name begins in out, after the separators copied with
         it, so a lookup result can replace just the name. */
      nameStart = out.length + (size_t)(name - start);
      wide_append(&out, start, (size_t)(rest - start));
      component++;
      /* Empty components from repeated or trailing separators are kept as written without a
         lookup. So are the first three of a UNC path: "\\srv\share\dir" counts "\\srv", "\share"
         and "\dir" as components 1 to 3. */
      if (name == rest || (unc && component <= 3)) {
         continue;
      }
      {
         WIN32_FIND_DATAW found;
         /* FindFirstFileW on the path built so far returns the component as stored on disk, in its
            long form and real case. If the lookup fails, the component stays as written and the
            walk goes on. */
         HANDLE find = FindFirstFileW(out.text, &found);

         if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            out.length = nameStart;
            out.text[out.length] = L'\0';
            wide_append(&out, found.cFileName, wcslen(found.cFileName));
         }
      }
   }
   result = Win32U_FromWide(out.text, out.length);

done:
   free(out.text);
   free(wide);
   return result;
}

char *
W32Util_GetMakerAppDataDir(void)
{
   wchar_t folder[MAX_PATH];
   char *base;
   char *dir;

   /* CSIDL_FLAG_CREATE creates the roaming application-data folder if it is missing; any failure
      gives NULL. */
   if (FAILED(SHGetFolderPathW(NULL, CSIDL_APPDATA | CSIDL_FLAG_CREATE, NULL, 0, folder))) {
      return NULL;
   }
   base = Win32U_FromWide(folder, wcslen(folder));
   if (base == NULL) {
      return NULL;
   }
   dir = Str_SafeAllocFormat(NULL, "%s\\%s", base, MAKER_FOLDER);
   free(base);
   Win32U_CreateDirectory(dir, NULL);  /* it may exist already */
   /* The path is returned whether or not the sub-folder could be created, and the caller frees it. */
   return dir;
}

char *
W32Util_PipeName(const char *name)
{
   /* Leading backslashes are dropped, so "foo" and "\\foo" both give "\\.\pipe\foo"; an empty or
      all-backslash name gives NULL. */
   while (*name == '\\') {
      name++;
   }
   if (*name == '\0') {
      return NULL;
   }
   return Str_SafeAllocFormat(NULL, "\\\\.\\pipe\\%s", name);
}

typedef BOOL (WINAPI *GetModuleHandleExWFn)(DWORD, LPCWSTR, HMODULE *);

HMODULE
W32Util_ModuleFromAddress(const void *address)
{
   /* GetModuleHandleExW is resolved afresh on each call and is skipped when kernel32 has no such
      export. */
   HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
   GetModuleHandleExWFn getEx = kernel32 != NULL
      ? (GetModuleHandleExWFn)(void (*)(void))GetProcAddress(kernel32, "GetModuleHandleExW")
      : NULL;
   HMODULE module = NULL;
   MEMORY_BASIC_INFORMATION info;

   /* The first choice is the loader's own lookup of the module containing the address. */
   if (getEx != NULL && getEx(6, (LPCWSTR)address, &module)) {
      return module;
   }
   /* The fallback is the allocation base of the region holding the address, which for code or data
      inside a loaded image is the module's base. An unmapped address gives NULL. */
   if (VirtualQuery(address, &info, sizeof info) != 0 && info.AllocationBase != NULL) {
      return (HMODULE)info.AllocationBase;
   }
   return NULL;
}

/* ---- Command lines ---- */

typedef struct CharBuf {
   /* Same layout and rules as WideBuf, counted in bytes. */
   char *text;
   size_t length;
   size_t capacity;
} CharBuf;

static void
char_append(CharBuf *b, const char *text, size_t n)
{
   /* Growing to twice the needed size keeps reallocations few when many single bytes are appended,
      as char_repeat does. */
   if (b->length + n + 1 > b->capacity) {
      b->capacity = (b->length + n + 1) * 2;
      b->text = Mem_ReallocOrPanic(b->text, b->capacity);
   }
   memcpy(b->text + b->length, text, n);
   b->length += n;
   b->text[b->length] = '\0';
}

static void
char_repeat(CharBuf *b, char c, size_t n)
{
   while (n-- > 0) {
      char_append(b, &c, 1);
   }
}

char *
W32Util_QuoteCommandLine(const char *const *argv)
{
   CharBuf b = {NULL, 0, 0};
   size_t i;

   /* The empty append allocates the buffer, so an empty argv still returns an empty, non-NULL
      string. */
   char_append(&b, "", 0);
   for (i = 0; argv[i] != NULL; i++) {
      const char *arg = argv[i];
      const char *p;
      size_t slashes = 0;

      /* A non-empty argument without blanks or quotes goes out bare. Each argument is followed by
         a space, so the result ends with one. */
      if (arg[0] != '\0' && strpbrk(arg, " \t\"") == NULL) {
         char_append(&b, arg, strlen(arg));
         char_append(&b, " ", 1);
         continue;
      }
      char_append(&b, "\"", 1);
      for (p = arg; *p != '\0'; p++) {
         /* Backslashes are counted rather than copied, because how many are written depends on
            whether a quote follows them. */
         if (*p == '\\') {
            slashes++;
            continue;
         }
         if (*p == '"') {
            /* Before a quote, each backslash is doubled and one more escapes the quote: the
               argument a\"b is written as "a\\\"b". */
            char_repeat(&b, '\\', 2 * slashes + 1);
         } else {
            char_repeat(&b, '\\', slashes);
         }
         slashes = 0;
         char_append(&b, p, 1);
      }
      /* Trailing backslashes are doubled so the closing quote stays unescaped: the argument "a b\"
         is written as "a b\\". */
      char_repeat(&b, '\\', 2 * slashes);
      char_append(&b, "\" ", 2);
   }
   return b.text;
}

char **
W32Util_SplitCommandLine(char *commandLine, int maxCount, const char *firstArg, int *count)
{
   /* argv holds maxCount entries plus the NULL terminator, at least two slots. Slot 0 is firstArg,
      so at most maxCount - 1 parts come from the text. */
   char **argv = Mem_CallocOrPanic((size_t)(maxCount > 1 ? maxCount : 1) + 1, sizeof *argv);
   char *p = commandLine;
   int n = 1;

   /* The text is split in place: terminators are written into commandLine and argv points into it,
      so it must stay alive and writable while argv is in use. */
   argv[0] = (char *)firstArg;
   while (n < maxCount) {
      char *start;
      char *end;
      size_t len;

      while (*p == ' ') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      start = p;
      end = strchr(start, ' ');
      len = end != NULL ? (size_t)(end - start) : strlen(start);
      /* A part that starts with a quote but whose blank-delimited span does not end with one runs
         to the next quote, so '"a b" c' gives "a b" and then "c". A missing closing quote takes
         the rest of the line. */
      if (start[0] == '"' && (len == 1 || start[len - 1] != '"')) {
         /* A quoted argument with blanks runs to the next quote. */
         char *close = strchr(start + 1, '"');

         if (close != NULL) {
            *close = '\0';
            p = close + 1;
         } else {
            p = start + strlen(start);
         }
         argv[n++] = start + 1;
         continue;
      }
      p = start + len;
      if (*p != '\0') {
         *p++ = '\0';
      }
      /* A part that starts and ends with a quote, such as "ab", loses both quotes; quotes inside a
         part are kept. */
      if (start[0] == '"' && len >= 2) {
         start[len - 1] = '\0';
         start++;
      }
      argv[n++] = start;
   }
   /* *count includes firstArg, so a command line with no parts gives 1. */
   argv[n] = NULL;
   *count = n;
   return argv;
}

BOOL
W32Util_CreateProcessArgv(const char *program, const char *const *argv,
                          SECURITY_ATTRIBUTES *processAttributes,
                          SECURITY_ATTRIBUTES *threadAttributes, BOOL inherit,
                          DWORD creationFlags, void *environment, const char *directory,
                          STARTUPINFOA *startupInfo, PROCESS_INFORMATION *processInfo)
{
   char *commandLine = W32Util_QuoteCommandLine(argv);
   BOOL ok = Win32U_CreateProcess(program, commandLine, processAttributes, threadAttributes,
                                  inherit, creationFlags, environment, directory, startupInfo,
                                  processInfo);
   /* The error is saved before free so the caller sees the process-creation error and not whatever
      free may leave behind. */
   DWORD error = GetLastError();

   free(commandLine);
   SetLastError(error);
   return ok;
}

/* ---- Overlapped I/O ---- */

static bool
W32Util_OverlappedIO(HANDLE handle, bool write, void *buffer, DWORD count, DWORD *transferred,
                     DWORD timeoutMs)
{
   OVERLAPPED ov;
   BOOL ok;
   DWORD done = 0;

   memset(&ov, 0, sizeof ov);
   /* The event is manual-reset and starts unsignalled; the handle must have been opened for
      overlapped I/O for the timeout to apply. */
   ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
   if (ov.hEvent == NULL) {
      return false;
   }
   /* An immediate completion returns TRUE with done already set and skips the wait. */
   ok = write ? WriteFile(handle, buffer, count, &done, &ov)
              : ReadFile(handle, buffer, count, &done, &ov);
   if (!ok && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(ov.hEvent, timeoutMs) == WAIT_OBJECT_0) {
         ok = GetOverlappedResult(handle, &ov, &done, FALSE);
      } else {
         CancelIo(handle);
         /* The kernel may still write into ov and buffer until the cancel completes. */
         ok = GetOverlappedResult(handle, &ov, &done, TRUE);
         /* A cancelled transfer is reported as WAIT_TIMEOUT so callers can tell a timeout from
            other failures; done still holds any bytes moved before the cancel. */
         if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) {
            SetLastError(WAIT_TIMEOUT);
         }
      }
   }
   if (transferred != NULL) {
      *transferred = done;
   }
   {
      /* CloseHandle may overwrite the last error, so the I/O result's error is saved and put back. */
      DWORD error = GetLastError();

      CloseHandle(ov.hEvent);
      SetLastError(error);
   }
   return ok != FALSE;
}

bool
W32Util_ReadWithTimeout(HANDLE handle, void *buffer, DWORD count, DWORD *transferred,
                        DWORD timeoutMs)
{
   return W32Util_OverlappedIO(handle, false, buffer, count, transferred, timeoutMs);
}

bool
W32Util_WriteWithTimeout(HANDLE handle, const void *buffer, DWORD count, DWORD *transferred,
                         DWORD timeoutMs)
{
   return W32Util_OverlappedIO(handle, true, (void *)buffer, count, transferred, timeoutMs);
}

/* ---- Console ---- */

bool
W32Util_AllocConsole(void)
{
   /* Rows follow stdin, stdout, stderr order and are matched to those streams by index in the loop
      below. */
   static const struct {
      DWORD id;
      const char *error;
      FILE *(*stream)(void);
      const char *mode;
   } streams[] = {
      {STD_INPUT_HANDLE, "Error in GetStdHandle(STD_INPUT_HANDLE). %d\n", NULL, "r"},
      {STD_OUTPUT_HANDLE, "Error in GetStdHandle(STD_OUTPUT_HANDLE). %d\n", NULL, "w"},
      {STD_ERROR_HANDLE, "Error in GetStdHandle(STD_ERROR_HANDLE). %d\n", NULL, "w"},
   };
   int i;

   if (!AllocConsole()) {
      Log("Error in AllocConsole(). %d\n", (int)GetLastError());
      return false;
   }
   /* Each standard handle of the new console is wrapped in a CRT descriptor and a stream opened
      with the row's mode. */
   for (i = 0; i < 3; i++) {
      HANDLE h = GetStdHandle(streams[i].id);
      FILE *stream = i == 0 ? stdin : i == 1 ? stdout : stderr;
      int fd;
      FILE *opened;

      if (h == INVALID_HANDLE_VALUE || h == NULL) {
         Log(streams[i].error, (int)GetLastError());
         return false;
      }
      fd = _open_osfhandle((intptr_t)h, 0);
      if (fd < 0) {
         break;
      }
      opened = _fdopen(fd, streams[i].mode);
      if (opened == NULL) {
         break;
      }
      fclose(stream);
      *stream = *opened;
   }
   return true;
}

bool
W32Util_FreeConsole(void)
{
   if (!FreeConsole()) {
      Log("Error in FreeConsole(): %d.\n", (int)GetLastError());
      return false;
   }
   return true;
}

/* ---- Event log ---- */

#define EVENTLOG_KEY "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"

bool
W32Util_UnregisterEventLog(const char *source)
{
   /* Deletes the source's key under the Application event log; an absent key is reported as a
      failure. */
   char *path = Str_SafeAllocFormat(NULL, "%s%s", EVENTLOG_KEY, source);
   LSTATUS status = Win32U_RegDeleteKey(HKEY_LOCAL_MACHINE, path);

   free(path);
   if (status != ERROR_SUCCESS) {
      Log("%s: Could not delete registry key. Error %d.\n", "W32Util_UnregisterEventLog",
          (int)status);
      return false;
   }
   return true;
}

static bool
eventlog_set(HKEY key, const char *name, const char *value, const char *error)
{
   wchar_t *wideValue = NULL;
   wchar_t *wideName = NULL;
   LSTATUS status;

   /* The three file values are optional: NULL means nothing is written, and that counts as
      success. */
   if (value == NULL) {
      return true;
   }
   if (!Win32U_ToWide(value, &wideValue) || !Win32U_ToWide(name, &wideName)) {
      free(wideValue);
      Log(error, "W32Util_RegisterEventLog", (int)ERROR_INVALID_DATA);
      return false;
   }
   /* Stored as REG_EXPAND_SZ so message-file paths may hold environment variables such as
      %SystemRoot%; the size includes the terminator. The error format takes the function name and
      then a code. */
   status = RegSetValueExW(key, wideName, 0, REG_EXPAND_SZ, (const BYTE *)wideValue,
                           (DWORD)((wcslen(wideValue) + 1) * sizeof(wchar_t)));
   free(wideValue);
   free(wideName);
   if (status != ERROR_SUCCESS) {
      Log(error, "W32Util_RegisterEventLog", (int)status);
      return false;
   }
   return true;
}

bool
W32Util_RegisterEventLog(const char *source, bool isVolatile, DWORD typesSupported,
                         const char *eventMessageFile, const char *categoryMessageFile,
                         DWORD categoryCount, const char *parameterMessageFile)
{
   static const char *const me = "W32Util_RegisterEventLog";
   char *path = Str_SafeAllocFormat(NULL, "%s%s", EVENTLOG_KEY, source);
   HKEY key;
   LSTATUS status;
   bool ok = false;

   /* Created or opened with set-value access only; a volatile key lives in memory and is gone
      after a restart. */
   status = Win32U_RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, NULL,
                                  isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, NULL, &key, NULL);
   free(path);
   if (status != ERROR_SUCCESS) {
      Log("%s: Could not open registry key. Error %d.\n", me, (int)status);
      return false;
   }
   /* TypesSupported is written first. The three file values follow in order, and the && chain
      stops at the first failure, which eventlog_set has already logged. */
   status = Win32U_RegSetDword(key, "TypesSupported", typesSupported);
   if (status != ERROR_SUCCESS) {
      Log("%s: Could not set TypesSupported key. Error %d.\n", me, (int)status);
   } else if (eventlog_set(key, "EventMessageFile", eventMessageFile,
                           "%s: Could not set EventMessageFile key. Error %d.\n") &&
              eventlog_set(key, "CategoryMessageFile", categoryMessageFile,
                           "%s: Could not set CategoryMessageFile key. Error %d.\n") &&
              eventlog_set(key, "ParameterMessageFile", parameterMessageFile,
                           "%s: Could not set ParameterMessageFile key. Error %d.\n")) {
      ok = true;
      /* CategoryCount is written only when nonzero, so a zero leaves any existing value as it was. */
      if (categoryCount != 0) {
         status = Win32U_RegSetDword(key, "CategoryCount", categoryCount);
         if (status != ERROR_SUCCESS) {
            Log("%s: Could not set CategoryCount key. Error %d.\n", me, (int)status);
            ok = false;
         }
      }
   }
   RegCloseKey(key);
   /* Any failure deletes the whole source key, even one that existed before this call, so no
      partial registration is left behind. */
   if (!ok) {
      W32Util_UnregisterEventLog(source);
   }
   return ok;
}
