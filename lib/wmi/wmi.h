/*
 * A procedural interface over the WMI COM client. Text parameters are wide
 * strings; every failure is logged. The caller owns the interface pointers
 * it receives and runs in a COM apartment it initialised.
 */
#ifndef LIB_WMI_WMI_H
#define LIB_WMI_WMI_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

struct IWbemServices;
struct IWbemClassObject;
struct IEnumWbemClassObject;

typedef struct WMICpuInfo {
   uint32_t maxClockMhz;
   const char *name;  /* UTF-8, leading blanks skipped */
} WMICpuInfo;

typedef bool (*WMIPortCallback)(void *clientData, const char *deviceId);
typedef bool (*WMICpuCallback)(void *clientData, const WMICpuInfo *cpu);

bool WMI_ConnectToWMI(const wchar_t *nameSpace, struct IWbemServices **services);
bool WMI_GetWMIObjectAttributeAsBstr(struct IWbemClassObject *object, const wchar_t *name,
                                     wchar_t **value);
bool WMI_GetWMIObjectAttributeAsString(struct IWbemClassObject *object, const wchar_t *name,
                                       char **value);
bool WMI_GetWMIObjectAttributeAsUint32(struct IWbemClassObject *object, const wchar_t *name,
                                       uint32_t *value);
bool WMI_GetWMIObjectAttributeAsUint64(struct IWbemClassObject *object, const wchar_t *name,
                                       uint64_t *value);
bool WMI_CreateWMIObjectEnum(struct IWbemServices *services, const wchar_t *className,
                             struct IEnumWbemClassObject **enumerator);
bool WMI_CreateWMIObjectInstance(struct IWbemServices *services, const wchar_t *className,
                                 struct IWbemClassObject **object);
bool WMI_EnumerateCPUs(WMICpuCallback callback, void *clientData);
/* Each output optional; all or nothing. */
bool WMI_GetSystemProductInfo(char **name, char **uuid, char **vendor);

/* The text readers' number parsing, shared by the 32- and 64-bit forms. */
bool WMIParseUnsigned(const wchar_t *text, uint64_t max, uint64_t *value, const char *caller,
                      const wchar_t *name);

#ifdef __cplusplus
}
#endif

#endif
