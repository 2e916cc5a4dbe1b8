/*
 * Which Windows runs: version numbers, bitness, and the library's short and
 * long OS names with their type and family numbers. Any thread may ask.
 */
#ifndef LIB_MISC_HOSTINFOOS_H
#define LIB_MISC_HOSTINFOOS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOSTINFO_OS_UNKNOWN 99999

/* 0 major, 1 minor, 2 build (low 16 bits), 3 service-pack major; 0 otherwise. */
uint32_t Hostinfo_VersionPart(int index);
bool Hostinfo_PlatformIsNT(void);
/* 64, 32, or -1 for another processor architecture. */
int Hostinfo_OSBitness(void);
bool Hostinfo_IsWow64(void);
/* GetProductInfo's product type for 6.0.0.0; 0 when unavailable. */
uint32_t Hostinfo_ProductType(void);
uint32_t Hostinfo_OSType(void);
uint32_t Hostinfo_OSFamily(void);
/* New copies (free them), NULL when the names cannot be computed. */
char *Hostinfo_OSLongName(void);
char *Hostinfo_OSShortName(void);

/*
 * What the names are computed from. The live values are gathered by the
 * library; tests hand in any Windows they like.
 */
typedef struct HostinfoOSFacts {
   bool haveVersion;         /* one of the version queries answered */
   bool extended;            /* the extended query answered */
   uint32_t major, minor, build, platformId;
   char csd[128];            /* service-pack text */
   uint8_t productType;      /* of the version information: 1 workstation, 2 DC, 3 server */
   uint16_t suiteMask;
   int bitness;
   uint32_t productInfo;     /* Hostinfo_ProductType */
   bool productOptionsRead;  /* ProductOptions\ProductType could be read */
   char productOptions[101];
   bool hotfixQ246009;       /* the Service Pack 6a key exists */
} HostinfoOSFacts;

typedef struct HostinfoOSNames {
   uint32_t type;
   uint32_t family;
   char shortName[128];
   char longName[512];
} HostinfoOSNames;

/* false when the names cannot be computed from these facts. */
bool HostinfoComputeOSNamesFrom(const HostinfoOSFacts *facts, HostinfoOSNames *names);
uint32_t HostinfoOSFamilyOfType(uint32_t type);

#ifdef __cplusplus
}
#endif

#endif
