/*
 * Works out which Windows is running and turns it into the library's type number, family number,
 * short name and long name. A process-wide version record is published once by compare-exchange
 * and backs Hostinfo_VersionPart and Hostinfo_PlatformIsNT. hostinfo_gather reads GetVersionExA,
 * the native architecture, GetProductInfo and two registry keys into a HostinfoOSFacts.
 * HostinfoComputeOSNamesFrom turns those facts into names without any system call, so tests can
 * hand in any facts. hostinfo_names keeps the first computed result in a spin-lock-guarded cache,
 * and the four public name queries copy from it.
 */
#include "lib/misc/hostinfoOS.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"

/* Version numbers shared by Hostinfo_VersionPart and Hostinfo_PlatformIsNT. build holds only the
   low 16 bits of dwBuildNumber, and spMajor is only set when the extended query answers. */
typedef struct HostinfoOSVersionRecord {
   uint32_t major, minor, build, spMajor, platformId;
} HostinfoOSVersionRecord;

/* Null until the first HostinfoOSVersion call publishes a record. It is never freed or replaced
   after that, so returned pointers stay valid for the life of the process. */
static HostinfoOSVersionRecord *hostinfoVersion;

/* lock is a spin lock, taken by atomically exchanging in 1 and released by storing 0. cached turns
   true once and never back. names is only read or written with the lock held. */
static struct {
   volatile uint32_t lock;
   bool cached;
   HostinfoOSNames names;
} hostinfoNamesCache;

static const HostinfoOSVersionRecord *
HostinfoOSVersion(void)
{
   HostinfoOSVersionRecord *record = Atomic_ReadPtr((void *const *)&hostinfoVersion);
   OSVERSIONINFOA info;
   OSVERSIONINFOEXA infoEx;

   /* Fast path: once a record is published it is returned without any system call. */
   if (record != NULL) {
      return record;
   }
   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   /* The record is allocated only after this basic query succeeds. On failure there is nothing to
      publish, so Warning logs it and NOT_IMPLEMENTED takes over. */
   if (!GetVersionExA(&info)) {
      Warning("Unable to get OS version.\n");
      NOT_IMPLEMENTED();
   }
   record = Mem_CallocOrPanic(1, sizeof *record);
   record->major = info.dwMajorVersion;
   record->minor = info.dwMinorVersion;
   /* Only the low 16 bits are kept, so a dwBuildNumber of 0x04000950 is stored as 2384. */
   record->build = info.dwBuildNumber & 0xFFFF;
   record->platformId = info.dwPlatformId;
   memset(&infoEx, 0, sizeof infoEx);
   infoEx.dwOSVersionInfoSize = sizeof infoEx;
   /* The extended layout is queried separately only to get the service-pack major; when it fails,
      spMajor is not set here. */
   if (GetVersionExA((OSVERSIONINFOA *)&infoEx)) {
      record->spMajor = infoEx.wServicePackMajor;
   }
   /* The record is published only if the pointer is still null. A thread that loses this race
      frees its own copy, and every caller returns whatever was published first, so all threads
      share one record. */
   if (Atomic_CompareExchangePtr((void **)&hostinfoVersion, NULL, record) != NULL) {
      free(record);  /* another thread published first */
   }
   return Atomic_ReadPtr((void *const *)&hostinfoVersion);
}

uint32_t
Hostinfo_VersionPart(int index)
{
   const HostinfoOSVersionRecord *v = HostinfoOSVersion();

   switch (index) {
   case 0: return v->major;
   case 1: return v->minor;
   case 2: return v->build;
   case 3: return v->spMajor;
   default: return 0;
   }
}

bool
Hostinfo_PlatformIsNT(void)
{
   return HostinfoOSVersion()->platformId == VER_PLATFORM_WIN32_NT;
}

typedef BOOL (WINAPI *IsWow64ProcessFn)(HANDLE, PBOOL);
typedef void (WINAPI *GetNativeSystemInfoFn)(LPSYSTEM_INFO);
typedef BOOL (WINAPI *GetProductInfoFn)(DWORD, DWORD, DWORD, DWORD, PDWORD);

/* Looks the export up at run time in the already loaded kernel32, so a Windows without it yields
   NULL instead of a load failure. GetModuleHandleA takes no reference, so nothing needs releasing. */
static FARPROC
hostinfo_kernel32(const char *name)
{
   HMODULE kernel32 = GetModuleHandleA("kernel32.dll");

   return kernel32 != NULL ? GetProcAddress(kernel32, name) : NULL;
}

bool
Hostinfo_IsWow64(void)
{
   IsWow64ProcessFn isWow64 = (IsWow64ProcessFn)(void (*)(void))hostinfo_kernel32("IsWow64Process");
   BOOL wow64 = FALSE;

   /* FALSE when the export is absent, the call fails, or the process is not under WOW64. The
      short-circuit keeps a null pointer from being called. */
   return isWow64 != NULL && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

int
Hostinfo_OSBitness(void)
{
   GetNativeSystemInfoFn native =
      (GetNativeSystemInfoFn)(void (*)(void))hostinfo_kernel32("GetNativeSystemInfo");
   SYSTEM_INFO info;

   memset(&info, 0, sizeof info);
   /* A 32-bit process on 64-bit Windows sees the emulated x86 architecture through GetSystemInfo,
      so the native query is used only then; elsewhere the two report the same. */
   if (Hostinfo_IsWow64() && native != NULL) {
      native(&info);
   } else {
      GetSystemInfo(&info);
   }
   /* Any architecture other than AMD64 and x86 gives -1. The name builders only test for 64, so
      they label such a system 32-bit. */
   switch (info.wProcessorArchitecture) {
   case PROCESSOR_ARCHITECTURE_AMD64: return 64;
   case PROCESSOR_ARCHITECTURE_INTEL: return 32;
   default: return -1;
   }
}

uint32_t
Hostinfo_ProductType(void)
{
   GetProductInfoFn getProductInfo =
      (GetProductInfoFn)(void (*)(void))hostinfo_kernel32("GetProductInfo");
   DWORD type = 0;

   /* Asks for the product type as an OS of version 6.0 with no service pack would report it. A
      missing export and a failing call both give 0. */
   if (getProductInfo == NULL || !getProductInfo(6, 0, 0, 0, &type)) {
      return 0;
   }
   return type;
}

/* Maps a type to its family by indexing the table; e.g. type 21 (a 6.1 server) gives families[21]
   = 9. Type 0, any value from 24 up, and HOSTINFO_OS_UNKNOWN all give HOSTINFO_OS_UNKNOWN. */
uint32_t
HostinfoOSFamilyOfType(uint32_t type)
{
   static const uint8_t families[] = {0, 1, 2, 3, 4, 5, 5, 5, 5, 6, 6, 6, 6,
                                      7, 7, 7, 7, 7, 8, 8, 9, 9, 10, 10};

   return type >= 1 && type < sizeof families ? families[type] : HOSTINFO_OS_UNKNOWN;
}

/* Replaces both names and the type; Str_CheckedCopy bounds each copy by its array. */
static void
names_set(HostinfoOSNames *n, const char *longName, const char *shortName, uint32_t type)
{
   Str_CheckedCopy(n->longName, longName, sizeof n->longName);
   Str_CheckedCopy(n->shortName, shortName, sizeof n->shortName);
   n->type = type;
}

static void
names_append_long(HostinfoOSNames *n, const char *text)
{
   Str_CheckedAppend(n->longName, text, sizeof n->longName);
}

static void
names_append_bitness(HostinfoOSNames *n, int bitness)
{
   names_append_long(n, bitness == 64 ? ", 64-bit" : ", 32-bit");
}

/* Used for versions no table knows; the type is left as the caller set it. For 6.3 on 64-bit the
   long name becomes "Windows Unknown Version 6.3 , 64-bit" and the short name "windowsUnknown-64". */
static void
HostinfoNamesUnknown(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   Str_BoundedFormat(n->longName, sizeof n->longName, "%s Version %d.%d ", "Windows Unknown",
                     (int)f->major, (int)f->minor);
   names_append_bitness(n, f->bitness);
   Str_CheckedCopy(n->shortName, f->bitness == 64 ? "windowsUnknown-64" : "windowsUnknown",
                   sizeof n->shortName);
}

/* Relies on n->type already being 22 or 23 from the version-6 branch. Type 23 (not a workstation)
   always gets the 64-bit server short name, while the client short name follows the bitness. */
static void
HostinfoNamesWindows8(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   if (n->type == 23) {
      Str_CheckedCopy(n->shortName, "windows8srv-64", sizeof n->shortName);
      Str_CheckedCopy(n->longName, "Windows 8 Server", sizeof n->longName);
   } else {
      Str_CheckedCopy(n->shortName, f->bitness == 64 ? "windows8-64" : "windows8",
                      sizeof n->shortName);
      Str_CheckedCopy(n->longName, "Windows 8", sizeof n->longName);
   }
   names_append_bitness(n, f->bitness);
}

/* One edition: up to four product types, with unused slots 0. A NULL shortName means the caller
   keeps its own short name. */
typedef struct ProductRow {
   uint8_t types[4];
   const char *shortName;
   const char *longName;
} ProductRow;

/* Linear search that returns the first row listing the type. Each row's scan stops at its first 0
   slot, so a type of 0 never matches and gives NULL. */
static const ProductRow *
product_row(const ProductRow *rows, size_t count, uint32_t type)
{
   size_t i, j;

   for (i = 0; i < count; i++) {
      for (j = 0; j < 4 && rows[i].types[j] != 0; j++) {
         if (rows[i].types[j] == type) {
            return &rows[i];
         }
      }
   }
   return NULL;
}

/* Server editions of version 6.0, keyed by the GetProductInfo type; HostinfoNamesVista appends -64
   or -32 to the short name. */
static const ProductRow vistaServers[] = {
   {{7}, "winServer2008Standard", "Windows Server 2008 Standard Edition"},
   {{8, 37}, "winServer2008Datacenter", "Windows Server 2008 Datacenter Edition"},
   {{9}, "winServer2008SmallBusiness", "Windows Server 2008 Small Business Server"},
   {{10, 38}, "winServer2008Enterprise", "Windows Server 2008 Enterprise Edition"},
   {{12, 39}, "winServer2008DatacenterCore",
    "Windows Server 2008 Datacenter Edition (core installation)"},
   {{13}, "winServer2008StandardCore", "Windows Server 2008 Standard Edition (core installation)"},
   {{14, 41}, "winServer2008EnterpriseCore",
    "Windows Server 2008 Enterprise Edition (core installation)"},
   {{15}, "winServer2008EnterpriseItanium",
    "Windows Server 2008 Enterprise Edition for Itanium-based Systems"},
   {{17}, "winServer2008Web", "Windows Server 2008 Web Server Edition"},
   {{18}, "winServer2008Cluster", "Windows Server 2008 Cluster Server Edition"},
   {{20}, "winServer2008StorageExpress", "Windows Server 2008 Storage Server Express"},
   {{21}, "winServer2008StorageStandard", "Windows Server 2008 Storage Server Standard"},
   {{22}, "winServer2008StorageWorkgroup", "Windows Server 2008 Storage Server Workgroup"},
   {{23}, "winServer2008StorageEnterprise", "Windows Server 2008 Storage Server Enterprise"},
   {{24, 35}, "winServer2008ForSmallBusiness",
    "Windows Server 2008 for Windows Essential Server Solutions"},
   {{25}, "winServer2008SmallBusinessPremium",
    "Windows Server 2008 Small Business Server Premium Edition"},
   {{30}, "winServer2008MediumManagement", "Windows Essential Business Server Management Server"},
   {{31}, "winServer2008MediumSecurity", "Windows Essential Business Server Security Server"},
   {{32}, "winServer2008MediumMessaging", "Windows Essential Business Server Messaging Server"},
};

/* Version 6.1 editions: client rows replace only the long name, while server rows also replace the
   short name. */
static const ProductRow sevenEditions[] = {
   {{1}, NULL, "Windows 7 Ultimate"},
   {{2}, NULL, "Windows 7 Home Basic"},
   {{3}, NULL, "Windows 7 Home Premium"},
   {{4}, NULL, "Windows 7 Enterprise"},
   {{6, 16}, NULL, "Windows 7 Professional"},
   {{11}, NULL, "Windows 7 Starter"},
   {{7, 13, 36, 40}, "windows7srv-64", "Windows Server 2008 R2 Standard Edition"},
   {{8, 12, 37, 39}, "windows7srv-64", "Windows Server 2008 R2 Datacenter Edition"},
   {{10, 14, 38, 41}, "windows7srv-64", "Windows Server 2008 R2 Enterprise Edition"},
   {{17, 29}, "windows7srv-64", "Windows Web Server 2008 R2 Edition"},
   {{33}, "windows7srv-64", "Windows Server 2008 R2 Foundation Edition"},
};

/* GetProductInfo types that count as client editions of version 6.0; every other type has to be
   found in vistaServers. */
static bool
vista_is_client(uint32_t type)
{
   return (type >= 1 && type <= 6) || type == 11 || (type >= 26 && type <= 28);
}

static void
HostinfoNamesVista(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   /* productInfo is the GetProductInfo answer. It is distinct from productType, which comes from
      the version information. */
   uint32_t type = f->productInfo;
   const ProductRow *row = product_row(vistaServers, sizeof vistaServers / sizeof *vistaServers,
                                       type);

   /* An unknown product type falls back on the version information: a workstation is treated as
      type 2 and anything else as type 7. vistaServers lists 7, so row is non-null on the server
      path. */
   if (!vista_is_client(type) && row == NULL) {
      type = f->productType == VER_NT_WORKSTATION ? 2 : 7;
      row = product_row(vistaServers, sizeof vistaServers / sizeof *vistaServers, type);
   }
   /* Client editions all get one name whatever the exact type; the type number stays the 18 or 19
      set by the caller. */
   if (vista_is_client(type)) {
      if (f->bitness == 64) {
         names_set(n, "Windows Vista x64 Edition", "winVista-64", n->type);
      } else {
         names_set(n, "Windows Vista", "winVista", n->type);
      }
      return;
   }
   /* Example: type 10 on 64-bit gives the short name "winServer2008Enterprise-64" and the long
      name "Windows Server 2008 Enterprise Edition, 64-bit". */
   names_set(n, row->longName, row->shortName, n->type);
   Str_CheckedAppend(n->shortName, f->bitness == 64 ? "-64" : "-32", sizeof n->shortName);
   names_append_bitness(n, f->bitness);
}

static void
HostinfoNamesSeven(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   /* Starts from the generic Windows 7 names and narrows them only when the product type is
      listed; an unlisted type keeps "Windows 7". */
   const ProductRow *row = product_row(sevenEditions, sizeof sevenEditions / sizeof *sevenEditions,
                                       f->productInfo);

   names_set(n, "Windows 7", f->bitness == 64 ? "windows7-64" : "windows7", n->type);
   if (row != NULL) {
      Str_CheckedCopy(n->longName, row->longName, sizeof n->longName);
      if (row->shortName != NULL) {
         Str_CheckedCopy(n->shortName, row->shortName, sizeof n->shortName);
      }
   }
   /* Example: product type 3 on 64-bit ends as "Windows 7 Home Premium, 64-bit" with short name
      "windows7-64". Type 7 gives "windows7srv-64" whatever the bitness. */
   names_append_bitness(n, f->bitness);
}

/* Table W: workstation editions of NT 5. */
static void
names_workstation5(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   /* Overrides the generic version-5 names for workstations. Minor 1 splits on VER_SUITE_PERSONAL,
      and other minors keep the names set earlier. */
   switch (f->minor) {
   case 0:
      names_set(n, "Windows 2000 Professional", "win2000Pro", 6);
      break;
   case 1:
      if (f->suiteMask & VER_SUITE_PERSONAL) {
         names_set(n, "Windows XP Home Edition", "winXPHome", 10);
      } else {
         names_set(n, "Windows XP Professional", "winXPPro", 11);
      }
      break;
   case 2:
      names_set(n, "Windows XP Professional x64 Edition", "winXPPro-64", 12);
      break;
   default:
      break;
   }
}

/* Table D: server editions of NT 5. */
static void
names_server5(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   /* Only minors 0 and 2 change the names; minor 1 and all others keep the generic ones. */
   uint16_t suite = f->suiteMask;

   if (f->minor == 0) {
      if (suite & VER_SUITE_DATACENTER) {
         names_set(n, "Windows 2000 Data Center Server", "win2000DataCentServ", 7);
      } else if (suite & VER_SUITE_ENTERPRISE) {
         names_set(n, "Windows 2000 Advanced Server", "win2000AdvServ", 8);
      } else {
         names_set(n, "Windows 2000 Server", "win2000Serv", 7);
      }
   } else if (f->minor == 2) {
      /* The suite bits are tested in this order and the first set one wins, so a mask with both
         the datacenter and enterprise bits names Datacenter. The small-business test needs both
         bits of 0x0021. */
      if (suite & VER_SUITE_DATACENTER) {
         names_set(n, "Windows Server 2003 Datacenter Edition", "winNetDatacenter", 17);
      } else if (suite & VER_SUITE_ENTERPRISE) {
         names_set(n, "Windows Server 2003 Enterprise Edition", "winNetEnterprise", 16);
      } else if (suite & VER_SUITE_BLADE) {
         names_set(n, "Windows Server 2003 Web Edition", "winNetWeb", 14);
      } else if (suite & 0x4000) {
         names_set(n, "Windows Server 2003 Compute Cluster Edition", "winNetComputeCluster", 15);
      } else if (suite & 0x2000) {
         names_set(n, "Windows Storage Server 2003", "winNetStorageSvr", 15);
      } else if ((suite & 0x0021) == 0x0021) {
         names_set(n, "Windows Server 2003 Small Business", "winNetBusiness", 15);
      } else {
         names_set(n, "Windows Server 2003 Standard Edition", "winNetStandard", 15);
      }
      /* Only the 2003 branch gets 64-bit suffixes, e.g. "winNetStandard-64" and "Windows Server
         2003 Standard Edition (64 bit)". */
      if (f->bitness == 64) {
         Str_CheckedAppend(n->shortName, "-64", sizeof n->shortName);
         names_append_long(n, " (64 bit)");
      }
   }
}

bool
HostinfoComputeOSNamesFrom(const HostinfoOSFacts *f, HostinfoOSNames *n)
{
   /* Cleared and marked unknown first. Every failure therefore leaves type HOSTINFO_OS_UNKNOWN,
      and an unrecognised platform or 9x version returns true with empty names. */
   memset(n, 0, sizeof *n);
   n->type = HOSTINFO_OS_UNKNOWN;
   /* Without a version answer no name can be derived, so the caller gets false. */
   if (!f->haveVersion) {
      return false;
   }

   if (f->platformId == VER_PLATFORM_WIN32s) {
      /* Win32s gets a long name only; its type stays unknown. */
      names_set(n, "Windows 32s", "", HOSTINFO_OS_UNKNOWN);
   } else if (f->platformId == VER_PLATFORM_WIN32_WINDOWS) {
      if (f->major == 4 && f->minor == 0) {
         names_set(n, "Windows 95", "win95", 1);
         /* The second service-pack character marks the release, and it is read only when the text
            is not empty. A text such as " C" or " B" adds OSR2. */
         if (f->csd[0] != '\0' && (f->csd[1] == 'C' || f->csd[1] == 'B')) {
            names_append_long(n, " OSR2");
         }
      } else if (f->major == 4 && f->minor == 10) {
         names_set(n, "Windows 98", "win98", 2);
         if (f->csd[0] != '\0' && f->csd[1] == 'A') {
            names_append_long(n, " SE");
         }
      } else if (f->major == 4 && f->minor == 90) {
         names_set(n, "Windows Me", "winMe", 3);
      }
   } else if (f->platformId == VER_PLATFORM_WIN32_NT) {
      char buildText[100];
      const char *csd = f->csd;

      if (f->major == 6) {
         /* The type is set before the helpers run because they read it. For example, 6.1 on a
            server gives 20 + 1 = 21, and any minor above 2 uses 22 or 23. */
         n->type = (f->minor == 0 ? 18 : f->minor == 1 ? 20 : 22) +
                   (f->productType != VER_NT_WORKSTATION ? 1 : 0);
         if (f->minor == 0) {
            HostinfoNamesVista(f, n);
         } else if (f->minor == 1) {
            HostinfoNamesSeven(f, n);
         } else if (f->minor == 2) {
            HostinfoNamesWindows8(f, n);
         } else {
            HostinfoNamesUnknown(f, n);
         }
      } else if (f->major == 5) {
         static const char *const longNames[] = {"Windows 2000", "Windows XP", "Windows 2003"};
         static const char *const shortNames[] = {"win2000", "winXP", "win2003"};
         static const uint32_t types[] = {5, 9, 13};

         /* Minor indexes the three tables directly, so it must be 0 to 2. Larger minors fall back
            to Windows NT with type 13. */
         if (f->minor <= 2) {
            names_set(n, longNames[f->minor], shortNames[f->minor], types[f->minor]);
         } else {
            names_set(n, "Windows NT", "winNT", 13);
         }
      } else if (f->major <= 4) {
         names_set(n, "Windows NT", "winNT", 4);
      } else {
         /* A major above 6 gets the unknown names and an unknown type; unlike the 6.x fallback,
            the type is reset here. */
         HostinfoNamesUnknown(f, n);
         n->type = HOSTINFO_OS_UNKNOWN;
      }

      /* Refining by product type needs the extended answer, and only majors 4 and 5 are refined
         here. */
      if (f->extended) {
         if (f->productType == VER_NT_WORKSTATION && f->major == 4) {
            names_append_long(n, " Workstation 4.0");
            n->type = 4;
         } else if (f->productType == VER_NT_WORKSTATION && f->major == 5) {
            names_workstation5(f, n);
         } else if ((f->productType == VER_NT_DOMAIN_CONTROLLER ||
                     f->productType == VER_NT_SERVER) && f->major == 5) {
            names_server5(f, n);
         }
      } else {
         /* Without the extended answer the ProductOptions value is required; if it is missing, the
            whole computation fails instead of giving a partial name. A value other than the three
            listed adds nothing. */
         if (!f->productOptionsRead) {
            return false;
         }
         if (strcmp(f->productOptions, "WINNT") == 0) {
            names_append_long(n, " Workstation");
         } else if (strcmp(f->productOptions, "LANMANNT") == 0) {
            names_append_long(n, " Server");
         } else if (strcmp(f->productOptions, "SERVERNT") == 0) {
            names_append_long(n, " Advanced Server");
         }
      }

      /* Service Pack 6 with the Q246009 key present is reported as 6a; the comparison ignores
         case. */
      if (f->major == 4 && _stricmp(csd, "Service Pack 6") == 0 && f->hotfixQ246009) {
         csd = "Service Pack 6a";
      }
      /* The suffix always starts with a space and uses the low 16 bits of the build, e.g. "
         Service Pack 1 (Build 7601)". An empty service-pack text leaves two spaces before the
         parenthesis. */
      Str_BoundedFormat(buildText, sizeof buildText, "%s%s (Build %d)", " ", csd,
                        (int)(f->build & 0xFFFF));
      names_append_long(n, buildText);
   }
   /* The family is derived last, from whatever type the branches left. */
   n->family = HostinfoOSFamilyOfType(n->type);
   return true;
}

/* Reads every fact from the live system into f and returns false only when neither version query
   answers. The struct is cleared first, which also zero-fills productOptions for the registry read
   below. */
static bool
hostinfo_gather(HostinfoOSFacts *f)
{
   OSVERSIONINFOEXA info;

   memset(f, 0, sizeof *f);
   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   /* The extended query is tried first. When the system rejects the larger size, the basic layout
      is queried instead, and productType and suiteMask stay 0. */
   if (GetVersionExA((OSVERSIONINFOA *)&info)) {
      f->extended = true;
   } else {
      info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
      if (!GetVersionExA((OSVERSIONINFOA *)&info)) {
         return false;
      }
   }
   f->haveVersion = true;
   f->major = info.dwMajorVersion;
   f->minor = info.dwMinorVersion;
   f->build = info.dwBuildNumber;
   f->platformId = info.dwPlatformId;
   Str_CheckedCopy(f->csd, info.szCSDVersion, sizeof f->csd);
   f->productType = f->extended ? info.wProductType : 0;
   f->suiteMask = f->extended ? info.wSuiteMask : 0;
   f->bitness = Hostinfo_OSBitness();
   f->productInfo = Hostinfo_ProductType();
   /* ProductOptions is read only on NT without the extended answer, the one case that uses it. */
   if (f->platformId == VER_PLATFORM_WIN32_NT && !f->extended) {
      HKEY key;
      /* Reading at most 100 bytes into the 101-byte array leaves its last byte as the terminator
         from the earlier memset, even when the stored value has none. */
      DWORD size = sizeof f->productOptions - 1;

      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                        0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
         /* productOptionsRead becomes true only when the value was read. A failed open or query
            leaves it false, and the name computation then fails. */
         f->productOptionsRead = RegQueryValueExA(key, "ProductType", NULL, NULL,
                                                  (BYTE *)f->productOptions, &size) == ERROR_SUCCESS;
         RegCloseKey(key);
      }
   }
   if (f->platformId == VER_PLATFORM_WIN32_NT && f->major == 4) {
      HKEY key;

      /* Only whether the key exists matters; none of its values are read. */
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009", 0,
                        KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
         f->hotfixQ246009 = true;
         RegCloseKey(key);
      }
   }
   return true;
}

/* The cached names, computing them when no thread has yet. */
static bool
hostinfo_names(HostinfoOSNames *out)
{
   HostinfoOSFacts facts;
   HostinfoOSNames names;

   /* Facts are gathered and names computed outside the lock, so two threads may both do the work;
      the first to take the lock stores its result and later results are dropped. A failure returns
      false and caches nothing, so the next call tries again. */
   if (!__atomic_load_n(&hostinfoNamesCache.cached, __ATOMIC_SEQ_CST)) {
      if (!hostinfo_gather(&facts) || !HostinfoComputeOSNamesFrom(&facts, &names)) {
         return false;
      }
      /* Spins until the exchange finds the lock free (0), with no back-off or yield. */
      while (__atomic_exchange_n(&hostinfoNamesCache.lock, 1, __ATOMIC_SEQ_CST) != 0) {
      }
      if (!hostinfoNamesCache.cached) {
         hostinfoNamesCache.names = names;
         hostinfoNamesCache.cached = true;
      }
      __atomic_store_n(&hostinfoNamesCache.lock, 0, __ATOMIC_SEQ_CST);
   }
   /* The copy out is taken under the lock, so a reader never sees names half written. */
   while (__atomic_exchange_n(&hostinfoNamesCache.lock, 1, __ATOMIC_SEQ_CST) != 0) {
   }
   *out = hostinfoNamesCache.names;
   __atomic_store_n(&hostinfoNamesCache.lock, 0, __ATOMIC_SEQ_CST);
   return true;
}

uint32_t
Hostinfo_OSType(void)
{
   HostinfoOSNames names;

   /* A failed computation reports HOSTINFO_OS_UNKNOWN, the same value an unrecognised Windows
      gets. */
   return hostinfo_names(&names) ? names.type : HOSTINFO_OS_UNKNOWN;
}

uint32_t
Hostinfo_OSFamily(void)
{
   HostinfoOSNames names;

   return hostinfo_names(&names) ? names.family : HOSTINFO_OS_UNKNOWN;
}

char *
Hostinfo_OSLongName(void)
{
   HostinfoOSNames names;

   /* Each call returns a new heap copy of the cached name. */
   return hostinfo_names(&names) ? Mem_StrdupOrPanic(names.longName) : NULL;
}

char *
Hostinfo_OSShortName(void)
{
   HostinfoOSNames names;

   return hostinfo_names(&names) ? Mem_StrdupOrPanic(names.shortName) : NULL;
}
