/*
 * Works out which Windows is running and turns it into the library's type number, family number,
 * short name and long name, kept for the process. HostinfoOSVersionGet publishes one version
 * record by compare-exchange for Hostinfo_VersionPart and Hostinfo_PlatformIsNT.
 * HostinfoComputeOSNames gathers the raw OSVERSIONINFOEXA, the native bitness, the GetProductInfo
 * type and registry facts. It hands them to HostinfoComputeOSNamesFrom, which builds names from
 * those facts alone through the per-version helpers and names_refine. The first successful result
 * is stored in osNames under an InterlockedExchange spin lock, and the public queries call
 * os_names_ready before reading it.
 */
#include "lib/misc/hostinfo.h"

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"

/* Version numbers cached for the process. build keeps only the low 16 bits, and spMajor is only
   set when the extended query answers. */
typedef struct HostinfoOSVersion {
   uint32_t major;
   uint32_t minor;
   uint32_t build;
   uint32_t spMajor;
   uint32_t platform;
} HostinfoOSVersion;

/* Null until the first successful publish, then fixed for the process. */
static HostinfoOSVersion *osVersion;

/* lock is taken by exchanging in 1 and released by exchanging in 0. cached changes only from false
   to true, and only under the lock. */
static struct {
   volatile LONG lock;
   bool cached;
   HostinfoOSNames names;
} osNames;

static const HostinfoOSVersion *
HostinfoOSVersionGet(void)
{
   HostinfoOSVersion *version = Atomic_ReadPtr((void *const *)&osVersion);

   if (version == NULL) {
      OSVERSIONINFOA info;
      OSVERSIONINFOEXA extended;
      /* The record is allocated before the query and published only if osVersion is still null. */
      HostinfoOSVersion *fresh = Mem_CallocOrPanic(1, sizeof *fresh);

      memset(&info, 0, sizeof info);
      info.dwOSVersionInfoSize = sizeof info;
      /* A failed basic query leaves nothing to record, so Warning logs it and NOT_IMPLEMENTED
         takes over. */
      if (!GetVersionExA(&info)) {
         Warning("Unable to get OS version.\n");
         NOT_IMPLEMENTED();
      }
      fresh->major = info.dwMajorVersion;
      fresh->minor = info.dwMinorVersion;
      /* A dwBuildNumber of 0x04000950 is kept as 2384. */
      fresh->build = info.dwBuildNumber & 0xFFFF;
      fresh->platform = info.dwPlatformId;
      memset(&extended, 0, sizeof extended);
      extended.dwOSVersionInfoSize = sizeof extended;
      if (GetVersionExA((OSVERSIONINFOA *)&extended)) {
         fresh->spMajor = extended.wServicePackMajor;
      }
      /* Compare-exchange returns the previous value. A non-null value means another thread
         published first, so this copy is freed and the winner's record is returned; every caller
         ends up with the same pointer. */
      version = Atomic_CompareExchangePtr((void **)&osVersion, NULL, fresh);
      if (version != NULL) {
         free(fresh);
      } else {
         version = fresh;
      }
   }
   return version;
}

uint32_t
Hostinfo_VersionPart(uint32_t index)
{
   const HostinfoOSVersion *version = HostinfoOSVersionGet();

   switch (index) {
   case 0: return version->major;
   case 1: return version->minor;
   case 2: return version->build;
   case 3: return version->spMajor;
   default: return 0;
   }
}

bool
Hostinfo_PlatformIsNT(void)
{
   return HostinfoOSVersionGet()->platform == VER_PLATFORM_WIN32_NT;
}

bool
Hostinfo_IsWow64(void)
{
   typedef BOOL (WINAPI *IsWow64Fn)(HANDLE, BOOL *);
   /* The export is looked up at run time, so a Windows without it gives NULL rather than a load
      failure. GetModuleHandleW takes no reference, so nothing is released. */
   HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
   IsWow64Fn isWow64 = kernel == NULL ? NULL
                       : (IsWow64Fn)(void *)GetProcAddress(kernel, "IsWow64Process");
   BOOL wow64 = FALSE;

   /* FALSE when the export is absent, the call fails or the process is not under WOW64; the
      short-circuit keeps a null pointer from being called. */
   return isWow64 != NULL && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

int
Hostinfo_OSBitness(void)
{
   typedef void (WINAPI *SystemInfoFn)(SYSTEM_INFO *);
   HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
   SystemInfoFn native = kernel == NULL ? NULL
                         : (SystemInfoFn)(void *)GetProcAddress(kernel, "GetNativeSystemInfo");
   SYSTEM_INFO info;

   /* Under WOW64, GetSystemInfo reports the emulated x86, so the native query is needed to see a
      64-bit OS. */
   if (Hostinfo_IsWow64() && native != NULL) {
      native(&info);
   } else {
      GetSystemInfo(&info);
   }
   /* -1 for any other architecture. Callers only compare against 64, so they name such a system
      32-bit. */
   switch (info.wProcessorArchitecture) {
   case PROCESSOR_ARCHITECTURE_AMD64: return 64;
   case PROCESSOR_ARCHITECTURE_INTEL: return 32;
   default: return -1;
   }
}

uint32_t
Hostinfo_ProductType(void)
{
   typedef BOOL (WINAPI *ProductInfoFn)(DWORD, DWORD, DWORD, DWORD, DWORD *);
   HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
   ProductInfoFn productInfo = kernel == NULL ? NULL
                               : (ProductInfoFn)(void *)GetProcAddress(kernel, "GetProductInfo");
   DWORD type = 0;

   /* Product type as reported for version 6.0 with no service pack; 0 when the export is missing
      or the call fails. */
   if (productInfo == NULL || !productInfo(6, 0, 0, 0, &type)) {
      return 0;
   }
   return type;
}

/* Overwrites both names and the type; Str_BoundedFormat with "%s" keeps each copy inside its
   array. */
static void
names_set(HostinfoOSNames *names, const char *longName, const char *shortName, uint32_t type)
{
   Str_BoundedFormat(names->longName, sizeof names->longName, "%s", longName);
   Str_BoundedFormat(names->shortName, sizeof names->shortName, "%s", shortName);
   names->type = type;
}

/* Appends at the current end, shrinking the space by the existing length, so a full longName takes
   nothing more. */
static void
names_append_long(HostinfoOSNames *names, const char *text)
{
   size_t length = strlen(names->longName);

   Str_BoundedFormat(names->longName + length, sizeof names->longName - length, "%s", text);
}

static const char *
bitness_suffix(const HostinfoOSFacts *facts)
{
   return facts->bitness == 64 ? ", 64-bit" : ", 32-bit";
}

/* The type is left as the caller set it. For example, 6.3 on 64-bit gives "Windows Unknown Version
   6.3 , 64-bit" and "windowsUnknown-64". */
static void
HostinfoNamesUnknown(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   Str_BoundedFormat(names->longName, sizeof names->longName, "%s Version %d.%d ",
                     "Windows Unknown", (int)facts->version.dwMajorVersion,
                     (int)facts->version.dwMinorVersion);
   names_append_long(names, bitness_suffix(facts));
   Str_BoundedFormat(names->shortName, sizeof names->shortName, "%s",
                     facts->bitness == 64 ? "windowsUnknown-64" : "windowsUnknown");
}

static void
HostinfoNamesWindows8(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   /* names->type is 23 only for a version 6.2 that is not a workstation, and such a system always
      gets the 64-bit server short name. */
   if (names->type == 23) {
      names_set(names, "Windows 8 Server", "windows8srv-64", 23);
   } else {
      names_set(names, "Windows 8", facts->bitness == 64 ? "windows8-64" : "windows8", 22);
   }
   names_append_long(names, bitness_suffix(facts));
}

/* GetProductInfo types that name a client edition of version 6.0. */
static bool
vista_client(uint32_t productType)
{
   return (productType >= 1 && productType <= 6) || productType == 11 ||
          (productType >= 26 && productType <= 28);
}

static void
HostinfoNamesVista(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   /* Server editions of 6.0. Each lists one or two GetProductInfo types, with 0 filling an unused
      second slot. */
   static const struct { uint32_t types[2]; const char *stem; const char *name; } servers[] = {
      {{7, 0}, "winServer2008Standard", "Windows Server 2008 Standard Edition"},
      {{8, 37}, "winServer2008Datacenter", "Windows Server 2008 Datacenter Edition"},
      {{9, 0}, "winServer2008SmallBusiness", "Windows Server 2008 Small Business Server"},
      {{10, 38}, "winServer2008Enterprise", "Windows Server 2008 Enterprise Edition"},
      {{12, 39}, "winServer2008DatacenterCore",
       "Windows Server 2008 Datacenter Edition (core installation)"},
      {{13, 0}, "winServer2008StandardCore",
       "Windows Server 2008 Standard Edition (core installation)"},
      {{14, 41}, "winServer2008EnterpriseCore",
       "Windows Server 2008 Enterprise Edition (core installation)"},
      {{15, 0}, "winServer2008EnterpriseItanium",
       "Windows Server 2008 Enterprise Edition for Itanium-based Systems"},
      {{17, 0}, "winServer2008Web", "Windows Server 2008 Web Server Edition"},
      {{18, 0}, "winServer2008Cluster", "Windows Server 2008 Cluster Server Edition"},
      {{20, 0}, "winServer2008StorageExpress", "Windows Server 2008 Storage Server Express"},
      {{21, 0}, "winServer2008StorageStandard", "Windows Server 2008 Storage Server Standard"},
      {{22, 0}, "winServer2008StorageWorkgroup", "Windows Server 2008 Storage Server Workgroup"},
      {{23, 0}, "winServer2008StorageEnterprise",
       "Windows Server 2008 Storage Server Enterprise"},
      {{24, 35}, "winServer2008ForSmallBusiness",
       "Windows Server 2008 for Windows Essential Server Solutions"},
      {{25, 0}, "winServer2008SmallBusinessPremium",
       "Windows Server 2008 Small Business Server Premium Edition"},
      {{30, 0}, "winServer2008MediumManagement",
       "Windows Essential Business Server Management Server"},
      {{31, 0}, "winServer2008MediumSecurity", "Windows Essential Business Server Security Server"},
      {{32, 0}, "winServer2008MediumMessaging",
       "Windows Essential Business Server Messaging Server"},
   };
   /* In these facts, productType holds the GetProductInfo answer, not the product type from the
      version information. */
   uint32_t productType = facts->productType;
   bool known = vista_client(productType);
   size_t i;

   for (i = 0; !known && i < sizeof servers / sizeof servers[0]; i++) {
      known = productType == servers[i].types[0] || productType == servers[i].types[1];
   }
   /* A type that is neither a client one nor listed falls back on the type the caller set: 18 (a
      workstation) becomes 2, and anything else becomes 7. */
   if (!known) {
      productType = names->type == 18 ? 2 : 7;
   }
   /* Client editions share one name, and names->type stays 18 or 19. */
   if (vista_client(productType)) {
      names_set(names, facts->bitness == 64 ? "Windows Vista x64 Edition" : "Windows Vista",
                facts->bitness == 64 ? "winVista-64" : "winVista", names->type);
      return;
   }
   /* Example: type 10 on 32-bit gives "winServer2008Enterprise-32" and "Windows Server 2008
      Enterprise Edition, 32-bit". */
   for (i = 0; i < sizeof servers / sizeof servers[0]; i++) {
      if (productType == servers[i].types[0] || productType == servers[i].types[1]) {
         Str_BoundedFormat(names->shortName, sizeof names->shortName, "%s%s", servers[i].stem,
                           facts->bitness == 64 ? "-64" : "-32");
         Str_BoundedFormat(names->longName, sizeof names->longName, "%s%s", servers[i].name,
                           bitness_suffix(facts));
         return;
      }
   }
}

static void
HostinfoNamesSeven(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   /* Version 6.1 editions with up to four GetProductInfo types each, where 0 ends a shorter list.
      Server rows also change the short name. */
   static const struct { uint32_t types[4]; const char *name; bool server; } editions[] = {
      {{1}, "Windows 7 Ultimate", false},
      {{2}, "Windows 7 Home Basic", false},
      {{3}, "Windows 7 Home Premium", false},
      {{4}, "Windows 7 Enterprise", false},
      {{6, 16}, "Windows 7 Professional", false},
      {{11}, "Windows 7 Starter", false},
      {{7, 13, 36, 40}, "Windows Server 2008 R2 Standard Edition", true},
      {{8, 12, 37, 39}, "Windows Server 2008 R2 Datacenter Edition", true},
      {{10, 14, 38, 41}, "Windows Server 2008 R2 Enterprise Edition", true},
      {{17, 29}, "Windows Web Server 2008 R2 Edition", true},
      {{33}, "Windows Server 2008 R2 Foundation Edition", true},
   };
   size_t i;
   size_t j;

   /* The generic names are set first, so an unlisted product type ends as "Windows 7" plus the
      bitness. */
   names_set(names, "Windows 7", facts->bitness == 64 ? "windows7-64" : "windows7", names->type);
   for (i = 0; i < sizeof editions / sizeof editions[0]; i++) {
      for (j = 0; j < 4 && editions[i].types[j] != 0; j++) {
         if (editions[i].types[j] == facts->productType) {
            Str_BoundedFormat(names->longName, sizeof names->longName, "%s", editions[i].name);
            if (editions[i].server) {
               Str_BoundedFormat(names->shortName, sizeof names->shortName, "%s",
                                 "windows7srv-64");
            }
         }
      }
   }
   /* Example: type 6 on 64-bit gives "Windows 7 Professional, 64-bit" and "windows7-64". Type 33
      gives "windows7srv-64" whatever the bitness. */
   names_append_long(names, bitness_suffix(facts));
}

/* Replaces the generic version-5 names for non-workstations; only minors 0 and 2 change anything. */
static void
names_refine_server(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   uint32_t minor = facts->version.dwMinorVersion;
   WORD suite = facts->version.wSuiteMask;

   if (minor == 0) {
      if (suite & 0x0080) {
         names_set(names, "Windows 2000 Data Center Server", "win2000DataCentServ", 7);
      } else if (suite & 0x0002) {
         names_set(names, "Windows 2000 Advanced Server", "win2000AdvServ", 8);
      } else {
         names_set(names, "Windows 2000 Server", "win2000Serv", 7);
      }
   } else if (minor == 2) {
      /* Suite bits are tested in a fixed order and the first set bit wins, so a mask with both
         0x0080 and 0x0002 names Datacenter. The small-business case needs both 0x0001 and 0x0020. */
      if (suite & 0x0080) {
         names_set(names, "Windows Server 2003 Datacenter Edition", "winNetDatacenter", 17);
      } else if (suite & 0x0002) {
         names_set(names, "Windows Server 2003 Enterprise Edition", "winNetEnterprise", 16);
      } else if (suite & 0x0400) {
         names_set(names, "Windows Server 2003 Web Edition", "winNetWeb", 14);
      } else if (suite & 0x4000) {
         names_set(names, "Windows Server 2003 Compute Cluster Edition", "winNetComputeCluster",
                   15);
      } else if (suite & 0x2000) {
         names_set(names, "Windows Storage Server 2003", "winNetStorageSvr", 15);
      } else if ((suite & 0x0001) && (suite & 0x0020)) {
         names_set(names, "Windows Server 2003 Small Business", "winNetBusiness", 15);
      } else {
         names_set(names, "Windows Server 2003 Standard Edition", "winNetStandard", 15);
      }
      /* Only the 2003 names get 64-bit suffixes, e.g. "winNetWeb-64" and "Windows Server 2003 Web
         Edition (64 bit)". */
      if (facts->bitness == 64) {
         size_t length = strlen(names->shortName);

         Str_BoundedFormat(names->shortName + length, sizeof names->shortName - length, "-64");
         names_append_long(names, " (64 bit)");
      }
   }
}

/* Narrows the NT names by product type. It returns false only when the extended answer is missing
   and ProductOptions could not be read, which fails the whole computation. */
static bool
names_refine(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   uint32_t major = facts->version.dwMajorVersion;
   uint32_t minor = facts->version.dwMinorVersion;

   if (!facts->extended) {
      if (facts->productOptions == NULL) {
         return false;
      }
      /* Any other ProductOptions value adds nothing but still succeeds. */
      if (strcmp(facts->productOptions, "WINNT") == 0) {
         names_append_long(names, " Workstation");
      } else if (strcmp(facts->productOptions, "LANMANNT") == 0) {
         names_append_long(names, " Server");
      } else if (strcmp(facts->productOptions, "SERVERNT") == 0) {
         names_append_long(names, " Advanced Server");
      }
      return true;
   }
   /* Workstation refinement covers majors 4 and 5 only; version 6 names stay as the helpers made
      them. */
   if (facts->version.wProductType == VER_NT_WORKSTATION) {
      if (major == 4) {
         names_append_long(names, " Workstation 4.0");
         names->type = 4;
      } else if (major == 5) {
         if (minor == 0) {
            names_set(names, "Windows 2000 Professional", "win2000Pro", 6);
         } else if (minor == 1) {
            if (facts->version.wSuiteMask & 0x0200) {
               names_set(names, "Windows XP Home Edition", "winXPHome", 10);
            } else {
               names_set(names, "Windows XP Professional", "winXPPro", 11);
            }
         } else if (minor == 2) {
            names_set(names, "Windows XP Professional x64 Edition", "winXPPro-64", 12);
         }
      }
   } else if (major == 5) {
      /* Any non-workstation product type on major 5 goes to the server names. */
      names_refine_server(facts, names);
   }
   return true;
}

/* The type indexes the table directly. For example, 21 gives 9 and 0 gives 0, while 24 or more,
   including HOSTINFO_OS_UNKNOWN, gives HOSTINFO_OS_UNKNOWN. */
static uint32_t
os_family(uint32_t type)
{
   static const uint32_t families[] = {
      0, 1, 2, 3, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 9, 9, 10, 10,
   };

   return type < sizeof families / sizeof families[0] ? families[type] : HOSTINFO_OS_UNKNOWN;
}

bool
HostinfoComputeOSNamesFrom(const HostinfoOSFacts *facts, HostinfoOSNames *names)
{
   const OSVERSIONINFOEXA *version = &facts->version;
   uint32_t major = version->dwMajorVersion;
   uint32_t minor = version->dwMinorVersion;

   /* Cleared and marked unknown first, so an unhandled platform or 9x version returns true with
      empty names and an unknown type and family. */
   memset(names, 0, sizeof *names);
   names->type = HOSTINFO_OS_UNKNOWN;
   if (version->dwPlatformId == VER_PLATFORM_WIN32s) {
      names_set(names, "Windows 32s", "", HOSTINFO_OS_UNKNOWN);
   } else if (version->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
      /* The second service-pack character marks the 9x release and is read only when the text is
         not empty. For example, " C" or " B" adds OSR2 to Windows 95, and " A" adds SE to Windows
         98. */
      char marker = version->szCSDVersion[0] != '\0' ? version->szCSDVersion[1] : '\0';

      if (major == 4 && minor == 0) {
         names_set(names, "Windows 95", "win95", 1);
         if (marker == 'C' || marker == 'B') {
            names_append_long(names, " OSR2");
         }
      } else if (major == 4 && minor == 10) {
         names_set(names, "Windows 98", "win98", 2);
         if (marker == 'A') {
            names_append_long(names, " SE");
         }
      } else if (major == 4 && minor == 90) {
         names_set(names, "Windows Me", "winMe", 3);
      }
   } else if (version->dwPlatformId == VER_PLATFORM_WIN32_NT) {
      char build[100];
      const char *servicePack = version->szCSDVersion;

      if (major == 6) {
         /* Set before the helpers because HostinfoNamesVista and HostinfoNamesWindows8 read it. A
            6.0 workstation is 18, a 6.1 server is 21, and minors above 2 get 22 or 23. */
         names->type = (minor == 0 ? 18 : minor == 1 ? 20 : 22) +
                       (version->wProductType != VER_NT_WORKSTATION ? 1 : 0);
         if (minor == 0) {
            HostinfoNamesVista(facts, names);
         } else if (minor == 1) {
            HostinfoNamesSeven(facts, names);
         } else if (minor == 2) {
            HostinfoNamesWindows8(facts, names);
         } else {
            HostinfoNamesUnknown(facts, names);
         }
      } else if (major == 5) {
         /* A minor above 2 falls back to Windows NT with type 13, the same type as 2003. */
         names_set(names, minor == 0 ? "Windows 2000" : minor == 1 ? "Windows XP"
                          : minor == 2 ? "Windows 2003" : "Windows NT",
                   minor == 0 ? "win2000" : minor == 1 ? "winXP"
                   : minor == 2 ? "win2003" : "winNT",
                   minor == 0 ? 5 : minor == 1 ? 9 : 13);
      } else if (major <= 4) {
         names_set(names, "Windows NT", "winNT", 4);
      } else {
         /* A major above 6 gets the unknown names and type. */
         HostinfoNamesUnknown(facts, names);
         names->type = HOSTINFO_OS_UNKNOWN;
      }
      /* names_refine runs for every NT major, and a failure here discards everything built so far. */
      if (!names_refine(facts, names)) {
         return false;
      }
      /* Service Pack 6 with the Q246009 key present is reported as 6a; the comparison ignores
         case. */
      if (major == 4 && _stricmp(servicePack, "Service Pack 6") == 0 && facts->hotfixQ246009) {
         servicePack = "Service Pack 6a";
      }
      /* The suffix always starts with a space and uses the low 16 bits of the build, e.g. "
         Service Pack 1 (Build 7601)"; an empty service-pack text leaves two spaces. */
      Str_BoundedFormat(build, sizeof build, "%s%s (Build %d)", " ", servicePack,
                        (int)(version->dwBuildNumber & 0xFFFF));
      names_append_long(names, build);
   }
   names->family = os_family(names->type);
   return true;
}

/* Gathers the live facts and caches the names. It returns false when neither version query answers
   or the names cannot be computed; nothing is cached then, so a later call tries again. */
static bool
HostinfoComputeOSNames(void)
{
   HostinfoOSFacts facts;
   HostinfoOSNames names;
   char options[101];

   memset(&facts, 0, sizeof facts);
   facts.version.dwOSVersionInfoSize = sizeof facts.version;
   /* The extended layout is tried first. If it is rejected, the struct is cleared and queried
      again with the basic size, and only in that case is ProductOptions read, since only the
      non-extended path of names_refine uses it. */
   facts.extended = GetVersionExA((OSVERSIONINFOA *)&facts.version) != 0;
   if (!facts.extended) {
      /* At most 100 bytes are read, so options[size], at most options[100], is a valid place for
         the terminator. */
      DWORD size = sizeof options - 1;
      HKEY key;

      memset(&facts.version, 0, sizeof facts.version);
      facts.version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
      if (!GetVersionExA((OSVERSIONINFOA *)&facts.version)) {
         return false;
      }
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                        0, KEY_READ, &key) == ERROR_SUCCESS) {
         if (RegQueryValueExA(key, "ProductType", NULL, NULL, (BYTE *)options, &size) ==
             ERROR_SUCCESS) {
            options[size] = '\0';
            /* options lives in this stack frame, which outlasts the HostinfoComputeOSNamesFrom
               call that reads it; the facts are not kept afterwards. */
            facts.productOptions = options;
         }
         RegCloseKey(key);
      }
   }
   facts.bitness = Hostinfo_OSBitness();
   facts.productType = Hostinfo_ProductType();
   /* Only whether the hotfix key exists matters. */
   if (facts.version.dwMajorVersion == 4) {
      HKEY hotfix;

      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009", 0,
                        KEY_READ, &hotfix) == ERROR_SUCCESS) {
         facts.hotfixQ246009 = true;
         RegCloseKey(hotfix);
      }
   }
   if (!HostinfoComputeOSNamesFrom(&facts, &names)) {
      return false;
   }
   /* Spins with no yield until the exchange returns 0. The first thread in stores its names, and a
      thread that computed in parallel later drops its own. */
   while (InterlockedExchange(&osNames.lock, 1) != 0) {
   }
   if (!osNames.cached) {
      osNames.names = names;
      osNames.cached = true;
   }
   InterlockedExchange(&osNames.lock, 0);
   return true;
}

/* cached is read without the lock. Once it is true no further computation happens, and callers
   read osNames.names directly. */
static bool
os_names_ready(void)
{
   return osNames.cached || HostinfoComputeOSNames();
}

uint32_t
Hostinfo_OSType(void)
{
   /* A failed computation gives HOSTINFO_OS_UNKNOWN, the same as an unrecognised Windows. */
   return os_names_ready() ? osNames.names.type : HOSTINFO_OS_UNKNOWN;
}

uint32_t
Hostinfo_OSFamily(void)
{
   return os_names_ready() ? osNames.names.family : HOSTINFO_OS_UNKNOWN;
}

char *
Hostinfo_OSLongName(void)
{
   /* Each call returns a new heap copy for the caller to free. */
   return os_names_ready() ? Mem_StrdupOrPanic(osNames.names.longName) : NULL;
}

char *
Hostinfo_OSShortName(void)
{
   return os_names_ready() ? Mem_StrdupOrPanic(osNames.names.shortName) : NULL;
}
