/*
 * Produces identity strings for the computer and for stored objects. UUID_GetHostUUID finds the
 * hardware UUID by trying, in order, a process cache, a volatile registry value, the SMBIOS
 * firmware table and WMI, and falls back to the registry machine GUID. UUID_Create hashes one of
 * these identities together with a normalized path through SHA-1 and marks the result with a style
 * byte. Results are kept in static buffers where an empty string means not found yet, so a failed
 * lookup is tried again on the next call. Byte UUIDs travel as spaced text of sixteen hex pairs
 * with a dash after the eighth.
 */
#include "lib/uuid/uuid.h"

#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/util_misc.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32uRegistry.h"
#include "lib/misc/win32util.h"
#include "lib/string/str.h"
#include "lib/uuid/sha1.h"
#include "lib/wmi/wmi.h"

#define UUID_RSMB 0x52534D42u /* 'RSMB' */
/* The key is created volatile below, so the cached host UUID lasts only until the system restarts
   and is looked up again after each boot. */
#define UUID_BOOT_KEY "SOFTWARE\\Dariri, Inc.\\volatile"

/* Process-wide caches filled on first success; 48 bytes hold the 47-character spaced form plus its
   terminator, and an empty first byte means nothing has been found yet. */
static char hostUuid[48];
static char machineGuid[47];
static char hostSid[50];
/* Set once the firmware lookup has logged its outcome, so the log gets one line per process
   however often the lookup runs. */
static bool smbiosLogged;

/* Reads spaced text such as "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff" into bytes in
   written order. %n is stored only when scanning reaches the end of the pattern, so consumed still
   at -1 means a field or separator was missing; anything after the last pair is ignored. */
bool
UUID_ParseSpacedText(uint8_t bytes[16], const char *text)
{
   unsigned v[16];
   int consumed = -1;

   if (text == NULL ||
       sscanf(text, "%2x %2x %2x %2x %2x %2x %2x %2x-%2x %2x %2x %2x %2x %2x %2x %2x%n", &v[0],
              &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
              &v[12], &v[13], &v[14], &v[15], &consumed) != 16 ||
       consumed < 0) {
      return false;
   }
   for (int i = 0; i < 16; i++) {
      if (v[i] > 255) {
         return false;
      }
      bytes[i] = (uint8_t)v[i];
   }
   return true;
}

/* Reads the dashed 8-4-4-4-12 form. The first three fields are stored low byte first and the last
   eight pairs in written order: "00112233-4455-6677-8899-aabbccddeeff" gives 33 22 11 00 55 44 77
   66 88 99 aa bb cc dd ee ff. bytes stays untouched when parsing fails. */
bool
UUID_ParseGuidText(uint8_t bytes[16], const char *text)
{
   unsigned long first;
   unsigned second, third;
   unsigned v[8];
   uint8_t out[16];
   int i;

   /* The second scan starts at offset 18, the dash after eight digits, dash, four, dash, four; the
      length check of 36 keeps that offset inside the text. */
   if (text == NULL || strlen(text) < 36 ||
       sscanf(text, "%8lx-%4x-%4x", &first, &second, &third) != 3 ||
       sscanf(text + 18, "-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
              &v[6], &v[7]) != 8) {
      return false;
   }
   /* The first three fields are numbers stored in the processor's (little-endian) order. */
   out[0] = (uint8_t)first;
   out[1] = (uint8_t)(first >> 8);
   out[2] = (uint8_t)(first >> 16);
   out[3] = (uint8_t)(first >> 24);
   out[4] = (uint8_t)second;
   out[5] = (uint8_t)(second >> 8);
   out[6] = (uint8_t)third;
   out[7] = (uint8_t)(third >> 8);
   for (i = 0; i < 8; i++) {
      if (v[i] > 255) {
         return false;
      }
      out[8 + i] = (uint8_t)v[i];
   }
   memcpy(bytes, out, 16);
   return true;
}

/* Sixteen pairs and fifteen separators make 47 characters, so 48 bytes hold the text and its
   terminator; the dash takes the place of the space after the eighth byte. */
static void
uuid_format_spaced(const uint8_t b[16], char out[48])
{
   snprintf(out, 48,
            "%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x",
            b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
            b[13], b[14], b[15]);
}

char *
UUID_FormatSpacedText(const uint8_t bytes[16])
{
   char text[48];

   uuid_format_spaced(bytes, text);
   return Mem_StrdupOrPanic(text);
}

/* Rewrites spaced text as dashed 8-4-4-4-12 hex, copying the bytes in stored order without the
   reordering of the first three fields that UUID_ParseGuidText applies. Returns NULL on unparsable
   text; the buffer needs 37 bytes, or snprintf truncates. */
char *
UUID_SpacedToGuidText(const char *text, char *buffer, size_t size)
{
   uint8_t b[16];

   if (!UUID_ParseSpacedText(b, text)) {
      return NULL;
   }
   snprintf(buffer, size,
            "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
            b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
            b[15]);
   return buffer;
}

/* Stamps a style marker over the leading bytes: TQ takes two bytes, R takes one and leaves byte 1
   as it was, and B and P put value in byte 1. Any other style reaches NOT_REACHED. */
void
UUID_SetStyle(uint8_t *bytes, int style, uint8_t value)
{
   switch (style) {
   case UUID_STYLE_TQ:
      bytes[0] = 'T';
      bytes[1] = 'Q';
      break;
   case UUID_STYLE_R:
      bytes[0] = 'R';
      break;
   case UUID_STYLE_B:
      bytes[0] = 'B';
      bytes[1] = value;
      break;
   case UUID_STYLE_P:
      bytes[0] = 'P';
      bytes[1] = value;
      break;
   default:
      NOT_REACHED();
   }
}

/* Reads back the marker written by UUID_SetStyle; 'T' counts only when followed by 'Q', and any
   other first byte means no style. */
int
UUID_GetStyle(const uint8_t *bytes)
{
   switch (bytes[0]) {
   case 'T': return bytes[1] == 'Q' ? UUID_STYLE_TQ : UUID_STYLE_NONE;
   case 'R': return UUID_STYLE_R;
   case 'B': return UUID_STYLE_B;
   case 'P': return UUID_STYLE_P;
   default: return UUID_STYLE_NONE;
   }
}

/* True only for the B and P styles, whose second byte carries the value. */
bool
UUID_IsStyleWithByte(const uint8_t *bytes, uint8_t value)
{
   int style = UUID_GetStyle(bytes);

   return (style == UUID_STYLE_B || style == UUID_STYLE_P) && bytes[1] == value;
}

/* The raw record has an eight-byte header whose bytes 4 to 7 hold the table length, with the
   structures after it. Each structure has a type byte, a formatted-area length and a string area
   ending in two zero bytes. The walk hops from one structure to the next, so each usable type-1
   UUID overwrites out and the last one wins. */
bool
UUIDFindSmbiosUuid(const uint8_t *record, size_t recordSize, char out[48])
{
   const uint8_t *table;
   const uint8_t *end;
   const uint8_t *p;
   uint32_t length;
   bool found = false;

   if (record == NULL || recordSize < 8) {
      return false;
   }
   /* memcpy reads the length in native byte order without an unaligned access. */
   memcpy(&length, record + 4, 4);
   table = record + 8;
   /* Never trust the record's own length beyond what was fetched. */
   end = table + (length < recordSize - 8 ? length : recordSize - 8);
   p = table;
   while (p + 2 <= end) {
      uint8_t type = p[0];
      uint8_t formatted = p[1];
      const uint8_t *strings;

      if (formatted < 2) {
         break;  /* a malformed header would never advance */
      }
      /* A type-1 structure needs at least 24 formatted bytes because the UUID occupies offsets 8
         to 23; a formatted length of 27 qualifies, and one of 20 is skipped. */
      if (type == 1 && formatted >= 24 && p + formatted <= end) {
         const uint8_t *id = p + 8;
         bool allSame = true;
         int i;

         /* Sixteen equal bytes, such as all 00 or all FF, mark an unset UUID and are not reported. */
         for (i = 1; i < 16; i++) {
            allSame = allSame && id[i] == id[0];
         }
         if (!allSame) {
            uuid_format_spaced(id, out);
            found = true;
         }
      }
      /* The string area starts right after the formatted bytes and ends at the first pair of zero
         bytes, and the next structure begins two bytes later; a string area that runs to the end
         stops the walk. */
      strings = p + formatted;
      while (strings + 1 < end && !(strings[0] == 0 && strings[1] == 0)) {
         strings++;
      }
      if (strings + 1 >= end) {
         break;
      }
      p = strings + 2;
   }
   return found;
}

/* GetSystemFirmwareTable is looked up at run time, so when it is absent this path only reports not
   found. */
typedef UINT (WINAPI *GetSystemFirmwareTableFn)(DWORD, DWORD, PVOID, DWORD);

/* Asks for the raw SMBIOS table in two calls: the first, with no buffer, returns the size, and the
   second fills a buffer of that size. A second result of zero or larger than the buffer counts as
   failure. */
static bool
uuid_from_firmware(char out[48])
{
   HMODULE kernel32 = LoadLibraryA("Kernel32.dll");
   GetSystemFirmwareTableFn getTable;
   bool found = false;

   if (kernel32 == NULL) {
      return false;
   }
   getTable = (GetSystemFirmwareTableFn)(void (*)(void))GetProcAddress(kernel32,
                                                                       "GetSystemFirmwareTable");
   if (getTable != NULL) {
      UINT size = getTable(UUID_RSMB, 0, NULL, 0);

      if (size > 0) {
         uint8_t *data = Mem_AllocOrPanic(size);
         UINT got = getTable(UUID_RSMB, 0, data, size);

         if (got > 0 && got <= size) {
            found = UUIDFindSmbiosUuid(data, got, out);
            if (!smbiosLogged) {
               smbiosLogged = true;
               if (found) {
                  Log("UUID: SMBIOS UUID is reported as '%s'.\n", out);
               } else {
                  Log("UUID: SMBIOS UUID could not be located.\n");
               }
            }
         }
         free(data);
      }
   }
   FreeLibrary(kernel32);
   return found;
}

/* Reads the UUID property of the computer-system product through WMI into out's 48 bytes.
   CoUninitialize runs only when CoInitialize succeeded, including the already-initialized case,
   which keeps COM's counts balanced. */
static bool
uuid_from_wmi(char out[48])
{
   HRESULT init = CoInitialize(NULL);
   char *uuid = NULL;
   bool found = WMI_GetSystemProductInfo(NULL, &uuid, NULL) && uuid != NULL;

   if (found) {
      Str_CheckedCopy(out, uuid, 48);
   }
   free(uuid);
   if (SUCCEEDED(init)) {
      CoUninitialize();
   }
   return found;
}

/* Returns static text the caller must not free. A WMI result in dashed form is converted to spaced
   form, while firmware text is already spaced and fails the dashed parse, so it passes through
   unchanged. When both hardware sources fail, the machine GUID is returned and nothing is cached. */
const char *
UUID_GetHostUUID(void)
{
   char found[48] = "";
   HKEY key;
   uint8_t bytes[16];

   if (hostUuid[0] != '\0') {
      return hostUuid;
   }
   /* The 32-bit registry view is requested so that 32-bit and 64-bit processes share one value. */
   if (Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, UUID_BOOT_KEY, 0, KEY_READ | KEY_WOW64_32KEY,
                           &key) == ERROR_SUCCESS) {
      DWORD size = sizeof found - 1;
      LSTATUS status = Win32U_RegQueryString(key, "UUIDHost", found, &size);

      RegCloseKey(key);
      if (status == ERROR_SUCCESS && found[0] != '\0') {
         found[sizeof found - 1] = '\0';
         Str_CheckedCopy(hostUuid, found, sizeof hostUuid);
         return hostUuid;
      }
      /* A failed or empty read leaves no partial text behind for the hardware lookups. */
      found[0] = '\0';
   }
   if (!uuid_from_firmware(found) && !uuid_from_wmi(found)) {
      Log("UUID: Failed to obtain host UUID\n");
      return UUID_GetMachineGuid();
   }
   if (UUID_ParseGuidText(bytes, found)) {
      uuid_format_spaced(bytes, found);
   }
   found[47] = '\0';
   Str_CheckedCopy(hostUuid, found, sizeof hostUuid);
   /*
    * Written to the same (32-bit) view that is read above, so that a 64-bit
    * process finds its own boot cache again.
    */
   if (Win32U_RegCreateKeyEx(HKEY_LOCAL_MACHINE, UUID_BOOT_KEY, 0, NULL, REG_OPTION_VOLATILE,
                             KEY_WRITE | KEY_WOW64_32KEY, NULL, &key, NULL) == ERROR_SUCCESS) {
      Win32U_RegSetString(key, "UUIDHost", hostUuid);
      RegCloseKey(key);
   }
   return hostUuid;
}

char *
UUID_CopyHostUUID(void)
{
   return Mem_StrdupOrPanic(UUID_GetHostUUID());
}

/* Returns the cached machine GUID from the registry, or an empty string (never NULL) when it
   cannot be read, in which case later calls read again. */
const char *
UUID_GetMachineGuid(void)
{
   HKEY key;

   if (machineGuid[0] != '\0') {
      return machineGuid;
   }
   if (Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                           KEY_READ, &key) == ERROR_SUCCESS) {
      char value[47] = "";
      DWORD size = sizeof value - 1;

      if (Win32U_RegQueryString(key, "MachineGuid", value, &size) == ERROR_SUCCESS) {
         Str_CheckedCopy(machineGuid, value, sizeof machineGuid);
      }
      RegCloseKey(key);
   }
   return machineGuid;
}

char *
UUID_CopyMachineGuid(void)
{
   return Mem_StrdupOrPanic(UUID_GetMachineGuid());
}

typedef BOOL (WINAPI *ConvertSidToStringSidAFn)(PSID, LPSTR *);

/* Looks up the SID for the computer's own name, converts it to text and caches it. Returns NULL on
   any failure, leaving the cache empty so later calls retry. advapi32.dll is only looked up among
   modules already loaded, not loaded here. */
const char *
UUID_GetHostSid(void)
{
   HMODULE advapi = GetModuleHandleA("advapi32.dll");
   ConvertSidToStringSidAFn convert;
   char name[MAX_COMPUTERNAME_LENGTH + 1];
   DWORD nameSize = sizeof name;
   uint8_t sid[SECURITY_MAX_SID_SIZE];
   DWORD sidSize = sizeof sid;
   char domain[256];
   DWORD domainSize = sizeof domain;
   SID_NAME_USE use;
   char *text = NULL;

   if (hostSid[0] != '\0') {
      return hostSid;
   }
   if (advapi == NULL) {
      Log("UUID: couldn't get advapi32.dll\n");
      return NULL;
   }
   convert = (ConvertSidToStringSidAFn)(void (*)(void))GetProcAddress(advapi,
                                                                     "ConvertSidToStringSidA");
   if (convert == NULL) {
      Log("UUID: couldn't get ConvertSidToStringSid\n");
      return NULL;
   }
   if (!GetComputerNameA(name, &nameSize)) {
      Log("UUID: couldn't get computer name\n");
      return NULL;
   }
   if (!LookupAccountNameA(NULL, name, sid, &sidSize, domain, &domainSize, &use)) {
      Log("UUID: couldn't obtain host SID\n");
      return NULL;
   }
   if (!convert(sid, &text)) {
      Log("UUID: failed to convert SID to string\n");
      return NULL;
   }
   /* A negative result from the bounded format clears the cache, so NULL is returned. */
   if (Str_CheckedFormat(hostSid, sizeof hostSid, "%s", text) < 0) {
      hostSid[0] = '\0';
   }
   /* The converted text was allocated by the system with LocalAlloc and is released on both
      outcomes. */
   LocalFree(text);
   return hostSid[0] != '\0' ? hostSid : NULL;
}

/* Returns the ANSI canonical form of the path, lowered one byte at a time, as a heap string the
   caller frees, or NULL. */
char *
UUIDGetLowerAnsiPath(const char *path)
{
   char *ansi = Util_GetAnsiCanonicalPath(path);
   char *p;

   if (ansi == NULL) {
      return NULL;
   }
   /* CharLowerA treats an argument whose high word is zero as a single character and returns the
      lowered character the same way, so each byte is lowered in place. */
   for (p = ansi; *p != '\0'; p++) {
      *p = (char)(uintptr_t)CharLowerA((LPSTR)(uintptr_t)(unsigned char)*p);
   }
   return ansi;
}

/* Derives a location UUID: scheme 0 hashes the machine GUID with the path as given, and schemes 1
   to 3 hash the host UUID or a substitute with the long, canonical, lower-cased path. Of the
   20-byte digest, the first 16 bytes are kept and the first two are overwritten with 'T' and 'Q',
   so each returned text starts "54 51". The result is a heap string, or NULL for an unknown
   scheme. */
char *
UUID_Create(const char *path, int scheme)
{
   const char *base;
   char *pathText;
   uint8_t digest[20];
   SHA1_CTX sha;
   char text[48];

   if (scheme < 0 || scheme > 3) {
      Warning("%s unknown scheme control value %d\n", "UUID_Create", scheme);
      return NULL;
   }
   if (scheme == 0) {
      base = UUID_GetMachineGuid();
      pathText = Mem_StrdupOrPanic(path);
   } else {
      uint8_t bytes[16];
      static const uint8_t zero[16];
      char *longPath;

      base = UUID_GetHostUUID();
      /* A host UUID that parses as all zero bytes is replaced by the host SID, then by the machine
         GUID. An identity that is not spaced text, such as the machine GUID fallback, is used as
         it is. */
      if (UUID_ParseSpacedText(bytes, base) && memcmp(bytes, zero, 16) == 0) {
         Log("UUID: host doesn't appear to have a UUID, using SID\n");
         base = UUID_GetHostSid();
         if (base == NULL) {
            Log("UUID: couldn't obtain SID, using old scheme\n");
            base = UUID_GetMachineGuid();
         }
      }
      /* Each failed path conversion falls back to the path as passed, so a UUID is still produced,
         though from different text. */
      longPath = W32Util_RobustGetLongPath(path);
      if (longPath == NULL) {
         Log("UUID: couldn't get long path name\n");
         longPath = Mem_StrdupOrPanic(path);
      }
      /* Scheme 3 uses Util_GetLowerCanonicalPath, while schemes 1 and 2 lower the ANSI canonical
         path byte by byte; changing either conversion changes the UUIDs of existing paths. */
      pathText = scheme == 3 ? Util_GetLowerCanonicalPath(longPath) : UUIDGetLowerAnsiPath(longPath);
      if (pathText == NULL) {
         Log("UUID: couldn't get canonical path\n");
         pathText = Mem_StrdupOrPanic(path);
      }
      free(longPath);
   }
   /* Identity and path are hashed back to back, with no separator and without their terminators. */
   SHA1_Init(&sha);
   SHA1_Update(&sha, base, strlen(base));
   SHA1_Update(&sha, pathText, strlen(pathText));
   SHA1_Final(digest, &sha);
   free(pathText);
   UUID_SetStyle(digest, UUID_STYLE_TQ, 0);
   uuid_format_spaced(digest, text);
   Log("UUID: location-UUID is %s\n", text);
   return Mem_StrdupOrPanic(text);
}
