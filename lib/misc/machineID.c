/*
 * Derives a per-machine pair of values: a djb2 hash of the host name and a 64-bit hardware ID
 * taken from the six-byte address of a network adapter reported by GetAdaptersInfo.
 * Hostinfo_MachineID computes each value on first use and stores it in a heap cell published by
 * atomic compare-exchange. Later calls answer from those cells. ObtainHardwareID loads
 * IpHlpApi.dll on each call and uses FindEthernetAdapter to pick the adapter. Failures fall back
 * to zero with a warning.
 */
#include "lib/misc/hostinfo.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <iphlpapi.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32u.h"

/* Each cell stays NULL until its first value is published, and is then never replaced or freed, so
   a pointer read from it stays valid. */
static uint32_t *hostNameHashCell;
static uint64_t *hardwareIdCell;

uint32_t
HashDjb2(const char *text)
{
   /* Each byte does hash*33+byte modulo 2^32: "a" gives 5381*33+97 = 177670, and the empty string
      gives 5381. Bytes are read unsigned, so values above 127 add 128 to 255 rather than
      negatives. */
   uint32_t hash = 5381;
   const unsigned char *p;

   for (p = (const unsigned char *)text; *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   return hash;
}

/* Returns the first adapter with a six-byte address whose description is empty, or whose
   containing pattern equals wanted; returns NULL if none qualifies. With wanted false, that is the
   first six-byte adapter that does not mention pattern. */
const IP_ADAPTER_INFO *
FindEthernetAdapter(const IP_ADAPTER_INFO *adapters, const char *pattern, bool wanted)
{
   const IP_ADAPTER_INFO *adapter;

   for (adapter = adapters; adapter != NULL; adapter = adapter->Next) {
      bool hasPattern;

      if (adapter->AddressLength != 6) {
         continue;
      }
      if (adapter->Description[0] == '\0') {
         return adapter;
      }
      hasPattern = strstr(adapter->Description, pattern) != NULL;
      if (hasPattern == wanted) {
         return adapter;
      }
   }
   return NULL;
}

/* Returns 0 with *hardwareID filled, or EINVAL or ENOMEM. A host with no adapters, or without
   GetAdaptersInfo support, counts as success with ID 0. */
int
ObtainHardwareID(uint64_t *hardwareID)
{
   typedef DWORD (WINAPI *GetAdaptersInfoFn)(IP_ADAPTER_INFO *, ULONG *);
   HMODULE icmp = Win32U_LoadLibrary("icmp.dll");
   HMODULE iphlpapi;
   GetAdaptersInfoFn getAdaptersInfo;
   IP_ADAPTER_INFO *adapters;
   const IP_ADAPTER_INFO *adapter;
   ULONG size = 0;
   DWORD result;

   if (icmp == NULL) {
      Warning("%s Failed to load icmp.dll.\n", "ObtainHardwareID");
      return EINVAL;
   }
   FreeLibrary(icmp);
   iphlpapi = Win32U_LoadLibrary("IpHlpApi.dll");
   if (iphlpapi == NULL) {
      Warning("%s Failed to load iphlpapi.dll.\n", "ObtainHardwareID");
      return EINVAL;
   }
   getAdaptersInfo = (GetAdaptersInfoFn)(void *)GetProcAddress(iphlpapi, "GetAdaptersInfo");
   if (getAdaptersInfo == NULL) {
      Warning("%s Failed to find GetAdaptersInfo.\n", "ObtainHardwareID");
      FreeLibrary(iphlpapi);
      return EINVAL;
   }
   /* The first call passes no buffer only to learn the size in bytes; ERROR_BUFFER_OVERFLOW is the
      normal answer here. */
   result = getAdaptersInfo(NULL, &size);
   if (result == ERROR_NOT_SUPPORTED || result == ERROR_NO_DATA) {
      if (result == ERROR_NOT_SUPPORTED) {
         Warning("%s GetAdaptersInfo is not supported.\n", "ObtainHardwareID");
      }
      *hardwareID = 0;
      FreeLibrary(iphlpapi);
      return 0;
   }
   if (result != ERROR_SUCCESS && result != ERROR_BUFFER_OVERFLOW) {
      Warning("%s GetAdaptersInfo failure %d: %d.\n", "ObtainHardwareID", 177, (int)result);
      FreeLibrary(iphlpapi);
      return EINVAL;
   }
   adapters = malloc(size == 0 ? 1 : size);
   if (adapters == NULL) {
      FreeLibrary(iphlpapi);
      return ENOMEM;
   }
   result = getAdaptersInfo(adapters, &size);
   if (result != ERROR_SUCCESS) {
      Warning("%s GetAdaptersInfo failure %d: %d.\n", "ObtainHardwareID", 199, (int)result);
      free(adapters);
      FreeLibrary(iphlpapi);
      return EINVAL;
   }
   /* The maker's own virtual adapters would name no real machine. */
   adapter = FindEthernetAdapter(adapters, "Dariri", false);
   *hardwareID = 0;
   if (adapter != NULL) {
      /* The six address bytes fill the first six bytes of the value's memory, and the two bytes
         left over keep the zero just stored. */
      memcpy(hardwareID, adapter->Address, 6);
   }
   free(adapters);
   FreeLibrary(iphlpapi);
   return 0;
}

void
Hostinfo_MachineID(uint32_t *hostNameHash, uint64_t *hostHardwareID)
{
   uint32_t *hashCell = Atomic_ReadPtr((void *const *)&hostNameHashCell);
   uint64_t *idCell = Atomic_ReadPtr((void *const *)&hardwareIdCell);

   if (hashCell == NULL) {
      char *name = Hostinfo_HostName();
      uint32_t *fresh = malloc(sizeof *fresh);

      if (fresh == NULL) {
         Mem_AllocFailure();
      }
      /* A failed lookup here, or an ObtainHardwareID error below, is cached as 0, and later calls
         do not retry it. */
      if (name == NULL) {
         Warning("%s Hostinfo_HostName failure; providing default.\n", "Hostinfo_MachineID");
         *fresh = 0;
      } else {
         *fresh = HashDjb2(name);
         free(name);
      }
      /* Threads may compute at once, but only the first value is published; each loser frees its
         copy and uses the published one, so all callers agree. */
      hashCell = Atomic_CompareExchangePtr((void **)&hostNameHashCell, NULL, fresh);
      if (hashCell != NULL) {
         free(fresh);
      } else {
         hashCell = fresh;
      }
   }
   if (idCell == NULL) {
      uint64_t *fresh = malloc(sizeof *fresh);
      int error;

      if (fresh == NULL) {
         Mem_AllocFailure();
      }
      error = ObtainHardwareID(fresh);
      if (error != 0) {
         Warning("%s ObtainHardwareID failure (%s); providing default.\n", "Hostinfo_MachineID",
                 strerror(error));
         *fresh = 0;
      }
      idCell = Atomic_CompareExchangePtr((void **)&hardwareIdCell, NULL, fresh);
      if (idCell != NULL) {
         free(fresh);
      } else {
         idCell = fresh;
      }
   }
   *hostNameHash = *hashCell;
   *hostHardwareID = *idCell;
}
