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

/* These forward declarations let C callers hold and pass the COM interface pointers as opaque
   pointers without including the WMI COM headers. */
struct IWbemServices;
struct IWbemClassObject;
struct IEnumWbemClassObject;

/* The record handed by pointer to each WMICpuCallback call; name is narrow UTF-8 text, unlike the
   wide strings the rest of this interface takes. */
typedef struct WMICpuInfo {
   uint32_t maxClockMhz;
   const char *name;  /* UTF-8, leading blanks skipped */
} WMICpuInfo;

/* Both callback types get an opaque clientData pointer, the same void * the port and CPU
   enumeration calls accept, as their only link to caller state. */
typedef bool (*WMIPortCallback)(void *clientData, const char *deviceId);
typedef bool (*WMICpuCallback)(void *clientData, const WMICpuInfo *cpu);

/* The services pointer returned here is what most of the calls below take as their first argument,
   and the caller owns it. */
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
/* Unlike the lower-level calls, this one takes no services pointer; each CPU arrives through the
   callback. */
bool WMI_EnumerateCPUs(WMICpuCallback callback, void *clientData);
/* Each output optional; all or nothing. */
bool WMI_GetSystemProductInfo(char **name, char **uuid, char **vendor);

/* tagVARIANT is the struct tag behind VARIANT, so C code can pass VARIANT pointers without the COM
   headers. */
struct IWbemContext;
struct IWbemRefresher;
struct IWbemConfigureRefresher;
struct IWbemObjectAccess;
struct tagVARIANT;

/* These codes go in the int kind parameters of WMI_PutCallArgument and WMI_CallWMIObject, where
   they select how the matching const void * value is read. */
#define WMI_ARG_STRING 0x0F10
#define WMI_ARG_STRING_ARRAY 0x0F11
#define WMI_ARG_INT32 0x0F12
#define WMI_ARG_UINT32 0x0F13
#define WMI_ARG_NONE 0x0F0F

/* The object here is found by its WMI object path, while the Create and Query calls work from a
   class name. */
bool WMI_GetWMIObject(struct IWbemServices *services, const wchar_t *objectPath,
                      struct IWbemClassObject **object);
bool WMI_SetWMIObjectAttribute(struct IWbemClassObject *object, const wchar_t *name,
                               struct tagVARIANT *value);
/* A new array of wide-string copies ended by NULL; free each and the array. */
bool WMI_GetWMIObjectAttributeAsStringArray(struct IWbemClassObject *object,
                                            const wchar_t *name, wchar_t ***array);
/* The VARIANT belongs to the caller, who passes it in for this call to fill. */
bool CreateOneElementBstrArray(const wchar_t *text, struct tagVARIANT *value);
/* Each query takes up to three attribute and value pairs, the same shape WMIBuildQuery turns into
   WQL text. */
bool WMI_QueryWMIObjectEnum(struct IWbemServices *services, const wchar_t *className,
                            const wchar_t *attr1, const wchar_t *value1, const wchar_t *attr2,
                            const wchar_t *value2, const wchar_t *attr3, const wchar_t *value3,
                            struct IEnumWbemClassObject **enumerator);
bool WMI_QueryWMIObjectInstance(struct IWbemServices *services, const wchar_t *className,
                                const wchar_t *attr1, const wchar_t *value1,
                                const wchar_t *attr2, const wchar_t *value2,
                                const wchar_t *attr3, const wchar_t *value3,
                                struct IWbemClassObject **object);
/* The WQL text of such a query into query (size units); false when it does not fit. */
bool WMIBuildQuery(wchar_t *query, size_t size, const wchar_t *className, const wchar_t *attr1,
                   const wchar_t *value1, const wchar_t *attr2, const wchar_t *value2,
                   const wchar_t *attr3, const wchar_t *value3);
/* The context parameter has the same type that WMI_CreateIntelSession returns. */
bool WMI_UpdateWMIObject(struct IWbemServices *services, struct IWbemContext *context,
                         struct IWbemClassObject *object);
/* Together these calls form a refresher chain: this call yields the refresher and its
   configurator, WMI_CfgRefresherAddObject then adds an object path and returns its access pointer,
   and a handle from WMI_ObjectGetPropertyHandle is used with WMI_ObjectReadHandleUint64. */
bool WMI_CreateRefresher(struct IWbemRefresher **refresher,
                         struct IWbemConfigureRefresher **configure);
bool WMI_CfgRefresherAddObject(struct IWbemServices *services,
                               struct IWbemConfigureRefresher *configure,
                               const wchar_t *objectPath, struct IWbemObjectAccess **access);
bool WMI_ObjectGetPropertyHandle(struct IWbemObjectAccess *access, const wchar_t *property,
                                 long *handle);
bool WMI_ObjectReadHandleUint64(struct IWbemObjectAccess *access, long handle,
                                uint64_t *value);
bool WMI_PutCallArgument(struct IWbemClassObject *input, const wchar_t *name,
                         const void *value, int kind);
/* A method call takes at most two arguments, each given as a name, a value pointer and a WMI_ARG
   kind; the call's output object comes back through result. */
bool WMI_CallWMIObject(struct IWbemServices *services, struct IWbemClassObject *object,
                       const wchar_t *methodName, const wchar_t *argName1,
                       const void *argValue1, int kind1, const wchar_t *argName2,
                       const void *argValue2, int kind2, struct IWbemClassObject **result);
/* A session made here returns a context that WMI_CompleteIntelSession takes back, with the same
   secondVersion flag. */
bool WMI_CreateIntelSession(struct IWbemServices *services, bool secondVersion,
                            struct IWbemContext **context);
bool WMI_CompleteIntelSession(struct IWbemServices *services, bool secondVersion,
                              struct IWbemContext *context);
/* The serial and parallel forms take no class name, which sets them apart from this general form. */
bool WMI_EnumeratePorts(const wchar_t *className, WMIPortCallback callback, void *clientData);
bool WMI_EnumerateSerialPorts(WMIPortCallback callback, void *clientData);
bool WMI_EnumerateParallelPorts(WMIPortCallback callback, void *clientData);

/* The text readers' number parsing, shared by the 32- and 64-bit forms. */
bool WMIParseUnsigned(const wchar_t *text, uint64_t max, uint64_t *value, const char *caller,
                      const wchar_t *name);

#ifdef __cplusplus
}
#endif

#endif
