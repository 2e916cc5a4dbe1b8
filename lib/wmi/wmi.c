/*
 * Wraps WMI's COM interfaces in C calls that return true or false and log failures. A caller
 * connects with WMI_ConnectToWMI, gets instances by enumeration, WQL query or object path, reads
 * or sets their properties as strings, numbers or string arrays, and may run methods or register
 * objects with a refresher. Calls started with WBEM_FLAG_RETURN_IMMEDIATELY are awaited through
 * wmi_wait. No function here initializes COM, so callers do that first, as the UUID code does;
 * interfaces handed out are released by the caller.
 */
#define COBJMACROS
#include "lib/wmi/wmi.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/hostinfo.h"
#include "lib/string/str.h"

/* Log categories are bit values; WMILog passes only those with bit 1 set, so WMI_PROGRESS and the
   literal 4 and 16 used below are never written. */
#define WMI_ERROR 1
#define WMI_PROGRESS 2

/* Only the error category reaches the host's log. */
static void
WMILog(int category, const char *fmt, ...)
{
   /* Messages are cut to 4095 characters by the bounded format. */
   char text[4096];
   va_list args;

   if (!(category & 1)) {
      return;
   }
   va_start(args, fmt);
   Str_BoundedFormatV(text, sizeof text, fmt, args);
   va_end(args);
   Log("%s\n", text);
}

/* Reads the proxy's current security settings and writes them back with call-level authentication
   and impersonation, keeping the services, principal, identity and capabilities that were read.
   Failures are only logged, and the proxy then keeps its earlier settings. */
static void
AdjustSecurity(IUnknown *proxy)
{
   DWORD authn, authz, capabilities;
   OLECHAR *principal = NULL;
   RPC_AUTH_IDENTITY_HANDLE identity = NULL;
   HRESULT hr;

   if (proxy == NULL) {
      WMILog(WMI_ERROR, "AdjustSecurity: '%s' failed", "proxy");
      return;
   }
   hr = CoQueryProxyBlanket(proxy, &authn, &authz, &principal, NULL, NULL, &identity,
                            &capabilities);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "AdjustSecurity: CoQueryProxyBlanket failed: 0x%08x", (unsigned)hr);
      return;
   }
   hr = CoSetProxyBlanket(proxy, authn, authz, principal, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, identity, capabilities);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "AdjustSecurity: CoSetProxyBlanket failed: 0x%08x", (unsigned)hr);
   }
   /* CoQueryProxyBlanket allocates the principal name with the task allocator, so it is released
      with CoTaskMemFree. */
   if (principal != NULL) {
      CoTaskMemFree(principal);
   }
}

/* Connects to a namespace such as root\cimv2 and returns its services proxy, which the caller
   releases. After the argument checks, each failure leaves *services NULL; a namespace that does
   not exist returns false without reaching the log, because its category is 4. */
bool
WMI_ConnectToWMI(const wchar_t *nameSpace, IWbemServices **services)
{
   IWbemLocator *locator = NULL;
   BSTR ns;
   LONG flags;
   HRESULT hr;

   if (nameSpace == NULL) {
      WMILog(WMI_ERROR, "WMI_ConnectToWMI: '%s' failed", "nameSpace");
      return false;
   }
   if (services == NULL) {
      WMILog(WMI_ERROR, "WMI_ConnectToWMI: '%s' failed", "servicesResult");
      return false;
   }
   *services = NULL;
   hr = CoCreateInstance(&CLSID_WbemLocator, NULL, CLSCTX_INPROC_SERVER, &IID_IWbemLocator,
                         (void **)&locator);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_ConnectToWMI: Could not create namespace locator: 0x%08x 0x%08x",
             (unsigned)hr, (unsigned)GetLastError());
      return false;
   }
   /* The max-wait flag is set when the first version part is above 5, or is 5 with a second part
      above 0: 5.0 gives 0, while 5.1 and 6.0 give the flag. */
   flags = (Hostinfo_VersionPart(0) == 5 && Hostinfo_VersionPart(1) > 0) ||
                 Hostinfo_VersionPart(0) > 5
              ? WBEM_FLAG_CONNECT_USE_MAX_WAIT
              : 0;
   ns = SysAllocString(nameSpace);
   /* ConnectServer takes BSTRs, so the namespace is copied into one and freed right after; the
      locator is released whatever the result. */
   hr = IWbemLocator_ConnectServer(locator, ns, NULL, NULL, NULL, flags, NULL, NULL, services);
   SysFreeString(ns);
   IWbemLocator_Release(locator);
   if (hr == (HRESULT)WBEM_E_INVALID_NAMESPACE) {
      WMILog(4, "WMI_ConnectToWMI: Failed to connect since namespace doesn't exist");
      *services = NULL;
      return false;
   }
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_ConnectToWMI: Could not connect to namespace: 0x%08x 0x%08x",
             (unsigned)hr, (unsigned)GetLastError());
      *services = NULL;
      return false;
   }
   /* Security is adjusted on the new proxy before it is handed to the caller. */
   AdjustSecurity((IUnknown *)*services);
   return true;
}

/* VariantInit runs first so value is a valid empty variant if Get fails. A missing property logs
   at category 4 and so stays silent; on success the caller clears the variant. */
static bool
GetWMIObjectAttribute(IWbemClassObject *object, const wchar_t *name, VARIANT *value)
{
   HRESULT hr;

   VariantInit(value);
   hr = IWbemClassObject_Get(object, name, 0, value, NULL, NULL);
   if (FAILED(hr)) {
      WMILog(4, "GetWMIObjectAttribute: attribute '%S' not present: 0x%08x", name, (unsigned)hr);
      return false;
   }
   return true;
}

/* Checks the three pointer arguments in order and logs the first NULL one under the caller's name. */
static bool
wmi_check(const char *caller, const void *object, const void *name, const void *out)
{
   if (object == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", caller, "object");
      return false;
   }
   if (name == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", caller, "attribute");
      return false;
   }
   if (out == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", caller, "value");
      return false;
   }
   return true;
}

/* Returns a new BSTR the caller frees with SysFreeString. Strings are copied and booleans become
   "TRUE" or "FALSE". A NULL property returns false without a log, and other types log and return
   false; after the checks, *value is NULL whenever false is returned. */
bool
WMI_GetWMIObjectAttributeAsBstr(IWbemClassObject *object, const wchar_t *name, wchar_t **value)
{
   static const char *const me = "WMI_GetWMIObjectAttributeAsBstr";
   VARIANT v;
   bool ok = false;

   if (!wmi_check(me, object, name, value)) {
      return false;
   }
   *value = NULL;
   if (!GetWMIObjectAttribute(object, name, &v)) {
      return false;
   }
   switch (V_VT(&v)) {
   case VT_BSTR:
      *value = SysAllocString(V_BSTR(&v));
      ok = *value != NULL;
      break;
   case VT_BOOL:
      *value = SysAllocString(V_BOOL(&v) ? L"TRUE" : L"FALSE");
      ok = *value != NULL;
      break;
   case VT_NULL:
      break;
   default:
      WMILog(WMI_ERROR, "%s: unsupported variant type %d for '%S'", me, (int)V_VT(&v), name);
      break;
   }
   VariantClear(&v);
   return ok;
}

/* Converts the property's wide text through the %S format into a narrow heap string the caller
   frees with free; it fails in the same cases as WMI_GetWMIObjectAttributeAsBstr. */
bool
WMI_GetWMIObjectAttributeAsString(IWbemClassObject *object, const wchar_t *name, char **value)
{
   wchar_t *bstr = NULL;

   if (!wmi_check("WMI_GetWMIObjectAttributeAsString", object, name, value)) {
      return false;
   }
   *value = NULL;
   if (!WMI_GetWMIObjectAttributeAsBstr(object, name, &bstr)) {
      return false;
   }
   *value = Str_SafeAllocFormat(NULL, "%S", bstr);
   SysFreeString(bstr);
   return true;
}

/* Parses a whole decimal string into a value no larger than max. The first character must be a
   digit, which rejects the leading spaces and signs that wcstoull accepts: "-1" fails at position
   0 instead of wrapping to a huge value, "12a" fails at position 2, and "4294967296" with max
   UINT32_MAX fails as overflow. *value is written only on success. */
bool
WMIParseUnsigned(const wchar_t *text, uint64_t max, uint64_t *value, const char *caller,
                 const wchar_t *name)
{
   wchar_t *end = NULL;
   unsigned long long parsed;

   /* errno is cleared so that an ERANGE below can only come from this conversion. */
   errno = 0;
   parsed = wcstoull(text, &end, 10);
   if (end == text || *end != L'\0' || (text[0] < L'0' || text[0] > L'9')) {
      const wchar_t *bad = end == text || (text[0] < L'0' || text[0] > L'9') ? text : end;

      WMILog(WMI_ERROR, "%s: parse error in '%S' for '%S' at position %d", caller, text, name,
             (int)(bad - text));
      return false;
   }
   if (errno == ERANGE || parsed > max) {
      WMILog(WMI_ERROR, "%s: over/underflow occurred for '%S'", caller, name);
      return false;
   }
   *value = parsed;
   return true;
}

/* Reads a numeric property for the 32-bit or the 64-bit reader. Signed values are sign-extended
   when wide and keep their low 32 bits otherwise: -1 as VT_I4 gives 18446744073709551615 wide and
   4294967295 narrow. The narrow reader refuses an unsigned 64-bit value. Text is parsed as decimal
   against the reader's limit, booleans give 1 or 0, and NULL fails silently. */
static bool
wmi_read_number(IWbemClassObject *object, const wchar_t *name, uint64_t *value, bool wide,
                const char *me)
{
   VARIANT v;
   bool ok = true;

   if (!GetWMIObjectAttribute(object, name, &v)) {
      return false;
   }
   switch (V_VT(&v)) {
   case VT_I4:
      *value = wide ? (uint64_t)(int64_t)V_I4(&v) : (uint32_t)V_I4(&v);
      break;
   case VT_UI4:
      *value = V_UI4(&v);
      break;
   case VT_I8:
      *value = wide ? (uint64_t)V_I8(&v) : (uint32_t)V_I8(&v);
      break;
   case VT_UI8:
      if (wide) {
         *value = V_UI8(&v);
      } else {
         WMILog(WMI_ERROR, "%s: got unexpected variant type %d for '%S'", me, (int)V_VT(&v),
                name);
         ok = false;
      }
      break;
   case VT_BOOL:
      *value = V_BOOL(&v) ? 1 : 0;
      break;
   case VT_BSTR:
      ok = WMIParseUnsigned(V_BSTR(&v), wide ? UINT64_MAX : UINT32_MAX, value, me, name);
      break;
   case VT_NULL:
      ok = false;
      break;
   default:
      WMILog(WMI_ERROR, "%s: got unexpected variant type %d for '%S'", me, (int)V_VT(&v), name);
      ok = false;
      break;
   }
   VariantClear(&v);
   return ok;
}

/* *value changes only on success, and then holds the already narrowed result. */
bool
WMI_GetWMIObjectAttributeAsUint32(IWbemClassObject *object, const wchar_t *name,
                                  uint32_t *value)
{
   static const char *const me = "WMI_GetWMIObjectAttributeAsUint32";
   uint64_t v;

   if (!wmi_check(me, object, name, value) || !wmi_read_number(object, name, &v, false, me)) {
      return false;
   }
   *value = (uint32_t)v;
   return true;
}

/* The reader writes *value only in its successful cases. */
bool
WMI_GetWMIObjectAttributeAsUint64(IWbemClassObject *object, const wchar_t *name,
                                  uint64_t *value)
{
   static const char *const me = "WMI_GetWMIObjectAttributeAsUint64";

   return wmi_check(me, object, name, value) && wmi_read_number(object, name, value, true, me);
}

/* Starts a semisynchronous enumeration of every instance of the class and returns the enumerator,
   which the caller releases, or NULL on failure; the log names the first NULL argument. */
bool
WMI_CreateWMIObjectEnum(IWbemServices *services, const wchar_t *className,
                        IEnumWbemClassObject **enumerator)
{
   BSTR cls;
   HRESULT hr;

   if (services == NULL || className == NULL || enumerator == NULL) {
      WMILog(WMI_ERROR, "WMI_CreateWMIObjectEnum: '%s' failed",
             services == NULL ? "wmi" : className == NULL ? "name" : "object");
      return false;
   }
   *enumerator = NULL;
   cls = SysAllocString(className);
   hr = IWbemServices_CreateInstanceEnum(services, cls, WBEM_FLAG_RETURN_IMMEDIATELY, NULL,
                                         enumerator);
   SysFreeString(cls);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_CreateWMIObjectEnum: could not enumerate '%S': 0x%08x", className,
             (unsigned)hr);
      *enumerator = NULL;
      return false;
   }
   return true;
}

/* Takes the first instance of the class, waiting up to 60000 milliseconds, and releases the
   enumerator at once. The caller releases the object; when the class has no instance, the result
   is false and the object NULL. */
bool
WMI_CreateWMIObjectInstance(IWbemServices *services, const wchar_t *className,
                            IWbemClassObject **object)
{
   IEnumWbemClassObject *enumerator;
   ULONG returned = 0;
   HRESULT hr;

   if (object == NULL) {
      WMILog(WMI_ERROR, "WMI_CreateWMIObjectInstance: '%s' failed", "allocatedObject");
      return false;
   }
   *object = NULL;
   if (!WMI_CreateWMIObjectEnum(services, className, &enumerator)) {
      return false;
   }
   hr = IEnumWbemClassObject_Next(enumerator, 60000, 1, object, &returned);
   IEnumWbemClassObject_Release(enumerator);
   if (FAILED(hr) || returned == 0 || *object == NULL) {
      WMILog(WMI_ERROR, "WMI_CreateWMIObjectInstance: no instance of '%S': 0x%08x", className,
             (unsigned)hr);
      *object = NULL;
      return false;
   }
   return true;
}

/* Calls callback once per processor instance with its maximum clock and name. An instance whose
   fields cannot be read, or a callback returning false, makes the result false, but the loop goes
   on. The loop ends on an error or when no instance arrives within 5000 milliseconds, and only the
   end-of-set status WBEM_S_FALSE counts as a clean finish. */
bool
WMI_EnumerateCPUs(WMICpuCallback callback, void *clientData)
{
   IWbemServices *services;
   IEnumWbemClassObject *enumerator;
   bool result = true;
   HRESULT hr;

   if (!WMI_ConnectToWMI(L"root\\cimv2", &services)) {
      Warning("Failed to connect to WMI for CPUs\n");
      return false;
   }
   if (!WMI_CreateWMIObjectEnum(services, L"Win32_Processor", &enumerator)) {
      Warning("Failed to get CPU enumerator\n");
      IWbemServices_Release(services);
      return false;
   }
   for (;;) {
      IWbemClassObject *object = NULL;
      ULONG returned = 0;
      WMICpuInfo cpu;
      char *name = NULL;

      hr = IEnumWbemClassObject_Next(enumerator, 5000, 1, &object, &returned);
      if (FAILED(hr) || returned == 0) {
         break;
      }
      if (!WMI_GetWMIObjectAttributeAsUint32(object, L"MaxClockSpeed", &cpu.maxClockMhz)) {
         Warning("Failed to parse CPU max Mhz\n");
         result = false;
      } else if (!WMI_GetWMIObjectAttributeAsString(object, L"Name", &name)) {
         Warning("Failed to get CPU name\n");
         result = false;
      } else {
         /* cpu.name points into name, which is freed after the callback returns, so a callback
            that keeps the name must copy it; leading spaces are skipped. */
         cpu.name = name;
         while (*cpu.name == ' ') {
            cpu.name++;
         }
         if (!callback(clientData, &cpu)) {
            result = false;
         }
      }
      free(name);
      IWbemClassObject_Release(object);
   }
   if (hr != WBEM_S_FALSE) {
      Warning("Enumeration of CPUs appeared to fail with: 0x%08x\n", (unsigned)hr);
      result = false;
   }
   IEnumWbemClassObject_Release(enumerator);
   IWbemServices_Release(services);
   return result;
}

/* Fills each of name, uuid and vendor that is not NULL with the matching property of the first
   Win32_ComputerSystemProduct instance, as heap strings freed with free. Reading stops at the
   first failure, after which every requested output is freed and set to NULL, so the caller gets
   all of them or none. */
bool
WMI_GetSystemProductInfo(char **name, char **uuid, char **vendor)
{
   char **outs[3] = {name, uuid, vendor};
   static const wchar_t *const properties[3] = {L"Name", L"UUID", L"Vendor"};
   IWbemServices *services;
   IWbemClassObject *object;
   bool ok = true;
   int i;

   for (i = 0; i < 3; i++) {
      if (outs[i] != NULL) {
         *outs[i] = NULL;
      }
   }
   if (!WMI_ConnectToWMI(L"root\\cimv2", &services)) {
      Log("Failed to connect to WMI\n");
      return false;
   }
   if (!WMI_CreateWMIObjectInstance(services, L"Win32_ComputerSystemProduct", &object)) {
      Log("Failed to get system information\n");
      IWbemServices_Release(services);
      return false;
   }
   for (i = 0; i < 3 && ok; i++) {
      if (outs[i] != NULL) {
         ok = WMI_GetWMIObjectAttributeAsString(object, properties[i], outs[i]);
      }
   }
   if (!ok) {
      for (i = 0; i < 3; i++) {
         if (outs[i] != NULL) {
            free(*outs[i]);
            *outs[i] = NULL;
         }
      }
   }
   IWbemClassObject_Release(object);
   IWbemServices_Release(services);
   return ok;
}

/* ---- Asynchronous results ---- */

/* Waits for a call started with WBEM_FLAG_RETURN_IMMEDIATELY; its final status. */
static HRESULT
wmi_wait(IWbemCallResult *call)
{
   LONG status = 0;
   HRESULT hr;
   int waits = 0;

   /* Polls in 5000-millisecond waits: one call plus up to 35 more while it times out, about 180
      seconds in all. If the last poll did not return 0, the call's status is returned when
      nonzero, else WBEM_E_FAILED; a completed poll returns the call's own status, where 0 means
      success. */
   do {
      hr = IWbemCallResult_GetCallStatus(call, 5000, &status);
   } while (hr == WBEM_S_TIMEDOUT && ++waits <= 35);
   if (hr != 0) {
      return status != 0 ? status : (HRESULT)WBEM_E_FAILED;
   }
   return status;
}

/* Fetches one object by path, such as a class name, for the caller to release. The status from
   wmi_wait is not consulted; success depends on GetResultObject returning WBEM_S_NO_ERROR and an
   object within its own 5000-millisecond wait. */
bool
WMI_GetWMIObject(IWbemServices *services, const wchar_t *objectPath, IWbemClassObject **object)
{
   IWbemCallResult *call = NULL;
   BSTR path;
   HRESULT hr;

   if (services == NULL || objectPath == NULL || object == NULL) {
      WMILog(WMI_ERROR, "WMI_GetWMIObject: '%s' failed",
             services == NULL ? "wmi" : objectPath == NULL ? "nameOfObject" : "allocatedObject");
      return false;
   }
   *object = NULL;
   path = SysAllocString(objectPath);
   hr = IWbemServices_GetObject(services, path, WBEM_FLAG_RETURN_IMMEDIATELY, NULL, NULL, &call);
   SysFreeString(path);
   if (FAILED(hr) || call == NULL) {
      WMILog(WMI_ERROR, "WMI_GetWMIObject: could not get '%S': 0x%08x", objectPath, (unsigned)hr);
      return false;
   }
   wmi_wait(call);
   hr = IWbemCallResult_GetResultObject(call, 5000, object);
   IWbemCallResult_Release(call);
   if (hr != WBEM_S_NO_ERROR || *object == NULL) {
      WMILog(WMI_ERROR, "WMI_GetWMIObject: no result for '%S': 0x%08x", objectPath, (unsigned)hr);
      *object = NULL;
      return false;
   }
   return true;
}

/* Puts value into the named property, with the type taken from the variant; the caller keeps value
   and clears it afterwards. */
bool
WMI_SetWMIObjectAttribute(IWbemClassObject *object, const wchar_t *name, VARIANT *value)
{
   HRESULT hr;

   if (!wmi_check("WMI_SetWMIObjectAttribute", object, name, value)) {
      return false;
   }
   hr = IWbemClassObject_Put(object, name, 0, value, 0);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_SetWMIObjectAttribute: could not set '%S': 0x%08x", name,
             (unsigned)hr);
      return false;
   }
   return true;
}

/* Frees a NULL-terminated array of heap wide strings and the array itself; a NULL array is
   ignored. */
static void
wmi_free_wide_array(wchar_t **array)
{
   size_t i;

   if (array != NULL) {
      for (i = 0; array[i] != NULL; i++) {
         free(array[i]);
      }
      free(array);
   }
}

/* Copies a one-dimensional string-array property into a NULL-terminated array of wide strings,
   each freed with free along with the array. A NULL property gives false with *array NULL and no
   log; a missing or failed element discards the copies made so far. */
bool
WMI_GetWMIObjectAttributeAsStringArray(IWbemClassObject *object, const wchar_t *name,
                                       wchar_t ***array)
{
   static const char *const me = "WMI_GetWMIObjectAttributeAsStringArray";
   VARIANT v;
   LONG lower, upper, i;
   wchar_t **out = NULL;
   bool ok = false;

   if (!wmi_check(me, object, name, array)) {
      return false;
   }
   *array = NULL;
   if (!GetWMIObjectAttribute(object, name, &v)) {
      return false;
   }
   if (V_VT(&v) == VT_NULL) {
      goto done;
   }
   if (V_VT(&v) != (VT_ARRAY | VT_BSTR) || SafeArrayGetDim(V_ARRAY(&v)) != 1) {
      WMILog(WMI_ERROR, "%s: '%S' is not a one-dimensional string array", me, name);
      goto done;
   }
   /* Bounds with upper one below lower mean an empty array, which succeeds with a lone NULL
      terminator; anything lower is refused. */
   if (FAILED(SafeArrayGetLBound(V_ARRAY(&v), 1, &lower)) ||
       FAILED(SafeArrayGetUBound(V_ARRAY(&v), 1, &upper)) || upper < lower - 1) {
      WMILog(WMI_ERROR, "%s: bad bounds for '%S'", me, name);
      goto done;
   }
   /* One slot per element plus the terminator: bounds 0 to 2 give 2 - 0 + 2 = 4 slots, the last
      left NULL by calloc. */
   out = calloc((size_t)(upper - lower + 2), sizeof *out);
   if (out == NULL) {
      goto done;
   }
   for (i = lower; i <= upper; i++) {
      BSTR element = NULL;

      /* SafeArrayGetElement hands back its own copy of the string, which is freed right after it
         is duplicated. */
      if (FAILED(SafeArrayGetElement(V_ARRAY(&v), &i, &element)) || element == NULL) {
         WMILog(WMI_ERROR, "%s: element %d of '%S' missing", me, (int)i, name);
         wmi_free_wide_array(out);
         out = NULL;
         goto done;
      }
      out[i - lower] = _wcsdup(element);
      SysFreeString(element);
      if (out[i - lower] == NULL) {
         wmi_free_wide_array(out);
         out = NULL;
         goto done;
      }
   }
   *array = out;
   ok = true;

done:
   VariantClear(&v);
   return ok;
}

/* Builds a variant holding a one-element string array for method arguments. SafeArrayPutElement
   stores its own copy of the string, so the local one is freed either way; the array then belongs
   to the variant and is released by VariantClear. */
bool
CreateOneElementBstrArray(const wchar_t *text, VARIANT *value)
{
   SAFEARRAY *array = SafeArrayCreateVector(VT_BSTR, 0, 1);
   BSTR element;
   LONG index = 0;
   HRESULT hr;

   if (array == NULL) {
      return false;
   }
   element = SysAllocString(text);
   hr = element != NULL ? SafeArrayPutElement(array, &index, element) : E_OUTOFMEMORY;
   SysFreeString(element);
   if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return false;
   }
   VariantInit(value);
   V_VT(value) = VT_ARRAY | VT_BSTR;
   V_ARRAY(value) = array;
   return true;
}

/* Appends text to the query; false when it would reach the limit. */
static bool
wql_append(wchar_t *query, size_t size, size_t *length, const wchar_t *text, bool quoted)
{
   for (; *text != L'\0'; text++) {
      /* Inside quotes, a backslash or double quote gets a backslash before it, so a"b is written
         as a\"b; each write first checks that a slot is left for the terminator. */
      if (quoted && (*text == L'\\' || *text == L'"')) {
         if (*length + 1 >= size) {
            return false;
         }
         query[(*length)++] = L'\\';
      }
      if (*length + 1 >= size) {
         return false;
      }
      query[(*length)++] = *text;
   }
   query[*length] = L'\0';
   return true;
}

/* Builds SELECT * FROM class WHERE attr = "value" with up to three conditions joined by AND,
   stopping at the first NULL attribute. With class Win32_Directory, attribute Name and value C:\x,
   the text ends Name = "C:\\x". Class and attribute names are copied without escaping. */
bool
WMIBuildQuery(wchar_t *query, size_t size, const wchar_t *className, const wchar_t *attr1,
              const wchar_t *value1, const wchar_t *attr2, const wchar_t *value2,
              const wchar_t *attr3, const wchar_t *value3)
{
   const wchar_t *attrs[3] = {attr1, attr2, attr3};
   const wchar_t *values[3] = {value1, value2, value3};
   size_t length = 0;
   int i;

   query[0] = L'\0';
   if (!wql_append(query, size, &length, L"SELECT * FROM ", false) ||
       !wql_append(query, size, &length, className, false) ||
       !wql_append(query, size, &length, L" WHERE ", false)) {
      return false;
   }
   for (i = 0; i < 3 && attrs[i] != NULL; i++) {
      if ((i > 0 && !wql_append(query, size, &length, L" AND ", false)) ||
          !wql_append(query, size, &length, attrs[i], false) ||
          !wql_append(query, size, &length, L" = \"", false) ||
          !wql_append(query, size, &length, values[i], true) ||
          !wql_append(query, size, &length, L"\"", false)) {
         return false;
      }
   }
   return true;
}

/* Runs a WQL query built from up to three attribute and value pairs and returns a forward-only
   enumerator, read in one pass, that the caller releases. Pairs must be complete and filled in
   order, so attr3 without attr2 is refused, and the query must fit in 1022 wide characters
   including its terminator. */
bool
WMI_QueryWMIObjectEnum(IWbemServices *services, const wchar_t *className, const wchar_t *attr1,
                       const wchar_t *value1, const wchar_t *attr2, const wchar_t *value2,
                       const wchar_t *attr3, const wchar_t *value3,
                       IEnumWbemClassObject **enumerator)
{
   static const char *const me = "WMI_QueryWMIObjectEnum";
   wchar_t query[1022];
   BSTR language;
   BSTR text;
   HRESULT hr;

   if (services == NULL || className == NULL || enumerator == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me,
             services == NULL ? "wmi" : className == NULL ? "name" : "object");
      return false;
   }
   *enumerator = NULL;
   if (attr1 == NULL || value1 == NULL || (attr2 == NULL) != (value2 == NULL) ||
       (attr3 == NULL) != (value3 == NULL) || (attr3 != NULL && attr2 == NULL)) {
      WMILog(WMI_ERROR, "%s: invalid query criteria %p %p %p %p %p %p", me, attr1, value1, attr2,
             value2, attr3, value3);
      return false;
   }
   if (!WMIBuildQuery(query, sizeof query / sizeof *query, className, attr1, value1, attr2,
                      value2, attr3, value3)) {
      WMILog(WMI_ERROR, "%s: query string is too long: %d", me, (int)wcslen(query));
      return false;
   }
   language = SysAllocString(L"WQL");
   text = SysAllocString(query);
   hr = IWbemServices_ExecQuery(services, language, text,
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, NULL,
                                enumerator);
   SysFreeString(language);
   SysFreeString(text);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "%s: query '%S' failed: 0x%08x", me, query, (unsigned)hr);
      *enumerator = NULL;
      return false;
   }
   return true;
}

/* Returns the first instance matching the query, for the caller to release; when nothing matches,
   it returns false without a log entry. */
bool
WMI_QueryWMIObjectInstance(IWbemServices *services, const wchar_t *className,
                           const wchar_t *attr1, const wchar_t *value1, const wchar_t *attr2,
                           const wchar_t *value2, const wchar_t *attr3, const wchar_t *value3,
                           IWbemClassObject **object)
{
   IEnumWbemClassObject *enumerator;
   ULONG returned = 0;
   HRESULT hr;

   if (object == NULL) {
      WMILog(WMI_ERROR, "WMI_QueryWMIObjectInstance: '%s' failed", "allocatedObject");
      return false;
   }
   *object = NULL;
   if (!WMI_QueryWMIObjectEnum(services, className, attr1, value1, attr2, value2, attr3, value3,
                               &enumerator)) {
      return false;
   }
   hr = IEnumWbemClassObject_Next(enumerator, 60000, 1, object, &returned);
   IEnumWbemClassObject_Release(enumerator);
   if (FAILED(hr) || returned == 0 || *object == NULL) {
      *object = NULL;
      return false;
   }
   return true;
}

/* Writes a changed instance back through PutInstance, optionally with a context, passing the flag
   value as is, and waits for it. The result string goes only to the progress category, which
   WMILog discards. True means the waited status was 0. */
bool
WMI_UpdateWMIObject(IWbemServices *services, IWbemContext *context, IWbemClassObject *object)
{
   static const char *const me = "WMI_UpdateWMIObject";
   IWbemCallResult *call = NULL;
   BSTR result = NULL;
   HRESULT hr;

   if (services == NULL || object == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me, services == NULL ? "wmi" : "object");
      return false;
   }
   hr = IWbemServices_PutInstance(services, object, 0x20011, context, &call);
   if (FAILED(hr) || call == NULL) {
      WMILog(WMI_ERROR, "%s: PutInstance failed: 0x%08x", me, (unsigned)hr);
      return false;
   }
   hr = wmi_wait(call);
   if (SUCCEEDED(IWbemCallResult_GetResultString(call, 5000, &result)) && result != NULL) {
      WMILog(WMI_PROGRESS, "%s: result string: %S", me, result);
      SysFreeString(result);
   } else {
      WMILog(WMI_PROGRESS, "%s: no result string available", me);
   }
   IWbemCallResult_Release(call);
   return hr == 0;
}

/* Creates a refresher and its configuration interface; on success the caller releases both, and on
   failure both are NULL. */
bool
WMI_CreateRefresher(IWbemRefresher **refresher, IWbemConfigureRefresher **configure)
{
   HRESULT hr = CoCreateInstance(&CLSID_WbemRefresher, NULL, CLSCTX_INPROC_SERVER,
                                 &IID_IWbemRefresher, (void **)refresher);

   *configure = NULL;
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_CreateRefresherCould not create refresher: 0x%08x, 0x%08x",
             (unsigned)hr, (unsigned)GetLastError());
      *refresher = NULL;
      return false;
   }
   hr = IWbemRefresher_QueryInterface(*refresher, &IID_IWbemConfigureRefresher,
                                      (void **)configure);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_CreateRefresherCould not get configure interface: 0x%08x, 0x%08x",
             (unsigned)hr, (unsigned)GetLastError());
      IWbemRefresher_Release(*refresher);
      *refresher = NULL;
      *configure = NULL;
      return false;
   }
   return true;
}

/* Adds the object at objectPath to the refresher and returns its IWbemObjectAccess interface for
   handle-based reads, which the caller releases; the class object from AddObjectByPath is released
   here. */
bool
WMI_CfgRefresherAddObject(IWbemServices *services, IWbemConfigureRefresher *configure,
                          const wchar_t *objectPath, IWbemObjectAccess **access)
{
   IWbemClassObject *object = NULL;
   long id = 0;
   HRESULT hr;

   *access = NULL;
   hr = IWbemConfigureRefresher_AddObjectByPath(configure, services, objectPath, 0, NULL,
                                                &object, &id);
   if (FAILED(hr) || object == NULL) {
      WMILog(WMI_ERROR, "WMI_CfgRefresherAddObjectCould not add '%S': 0x%08x", objectPath,
             (unsigned)hr);
      return false;
   }
   hr = IWbemClassObject_QueryInterface(object, &IID_IWbemObjectAccess, (void **)access);
   IWbemClassObject_Release(object);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "WMI_CfgRefresherAddObjectCould not get object access: 0x%08x",
             (unsigned)hr);
      *access = NULL;
      return false;
   }
   return true;
}

/* Gets a handle for reading the property through the access interface; the property's type is
   discarded. */
bool
WMI_ObjectGetPropertyHandle(IWbemObjectAccess *access, const wchar_t *property, long *handle)
{
   CIMTYPE type;

   return SUCCEEDED(IWbemObjectAccess_GetPropertyHandle(access, property, &type, handle));
}

/* Reads a 64-bit property through a handle from WMI_ObjectGetPropertyHandle. */
bool
WMI_ObjectReadHandleUint64(IWbemObjectAccess *access, long handle, uint64_t *value)
{
   return SUCCEEDED(IWbemObjectAccess_ReadQWORD(access, handle, value));
}

/* Puts one method argument into the input instance, reading value by kind: wide text for
   WMI_ARG_STRING, wide text wrapped in a one-element array for WMI_ARG_STRING_ARRAY, and a pointer
   to a 32-bit number for the two integer kinds. Any other kind, WMI_ARG_NONE included, reaches
   NOT_IMPLEMENTED. The variant is cleared after Put. */
bool
WMI_PutCallArgument(IWbemClassObject *input, const wchar_t *name, const void *value, int kind)
{
   VARIANT v;
   bool ok;

   VariantInit(&v);
   switch (kind) {
   case WMI_ARG_STRING:
      V_VT(&v) = VT_BSTR;
      V_BSTR(&v) = SysAllocString(value);
      if (V_BSTR(&v) == NULL) {
         return false;
      }
      break;
   case WMI_ARG_STRING_ARRAY:
      if (!CreateOneElementBstrArray(value, &v)) {
         return false;
      }
      break;
   case WMI_ARG_INT32:
      V_VT(&v) = VT_I4;
      V_I4(&v) = *(const int32_t *)value;
      break;
   case WMI_ARG_UINT32:
      V_VT(&v) = VT_UI4;
      V_UI4(&v) = *(const uint32_t *)value;
      break;
   default:
      WMILog(WMI_ERROR, "WMI_GetWMIObject: Unsupported WMI type: %x\n", kind);
      NOT_IMPLEMENTED();
   }
   ok = SUCCEEDED(IWbemClassObject_Put(input, name, 0, &v, 0));
   VariantClear(&v);
   return ok;
}

/* Runs a method on object with up to two named arguments, filled in order; the second is allowed
   only with the first, and each name needs a value. With arguments, the input signature comes from
   the class definition named by the object's __CLASS, and an instance of it carries the values;
   without arguments, no input is passed. The method is invoked on the object's __RELPATH and
   awaited. */
bool
WMI_CallWMIObject(IWbemServices *services, IWbemClassObject *object, const wchar_t *methodName,
                  const wchar_t *argName1, const void *argValue1, int kind1,
                  const wchar_t *argName2, const void *argValue2, int kind2,
                  IWbemClassObject **result)
{
   static const char *const me = "WMI_CallWMIObject";
   IWbemClassObject *inputInstance = NULL;
   IWbemCallResult *call = NULL;
   wchar_t *relPath = NULL;
   BSTR path;
   BSTR method;
   HRESULT hr;
   bool ok = false;

   if (services == NULL || object == NULL || methodName == NULL || result == NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me,
             services == NULL ? "wmi" : object == NULL ? "object"
                                    : methodName == NULL ? "methodName" : "outputSigResult");
      return false;
   }
   *result = NULL;
   if ((argName1 == NULL) != (argValue1 == NULL)) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me, "(argName1 == NULL) == (argValue1 == NULL)");
      return false;
   }
   if ((argName2 == NULL) != (argValue2 == NULL)) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me, "(argName2 == NULL) == (argValue2 == NULL)");
      return false;
   }
   if (argName1 == NULL && argName2 != NULL) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me, "argName2 == NULL && argValue2 == NULL");
      return false;
   }
   if (argName1 != NULL) {
      wchar_t *className = NULL;
      IWbemClassObject *classObject = NULL;
      IWbemClassObject *signature = NULL;

      if (!WMI_GetWMIObjectAttributeAsBstr(object, L"__CLASS", &className) ||
          !WMI_GetWMIObject(services, className, &classObject)) {
         SysFreeString(className);
         return false;
      }
      SysFreeString(className);
      hr = IWbemClassObject_GetMethod(classObject, methodName, 0, &signature, NULL);
      IWbemClassObject_Release(classObject);
      if (FAILED(hr) || signature == NULL) {
         WMILog(WMI_ERROR, "%s: did not get an input signature for method call", me);
         return false;
      }
      hr = IWbemClassObject_SpawnInstance(signature, 0, &inputInstance);
      IWbemClassObject_Release(signature);
      if (FAILED(hr)) {
         WMILog(WMI_ERROR, "%s: '%s' failed", me, "inSigInst");
         return false;
      }
      if (!WMI_PutCallArgument(inputInstance, argName1, argValue1, kind1)) {
         WMILog(WMI_ERROR, "%s: failed to put arg #1 in call instance", me);
         goto done;
      }
      if (argName2 != NULL && !WMI_PutCallArgument(inputInstance, argName2, argValue2, kind2)) {
         WMILog(WMI_ERROR, "%s: failed to put arg #2 in call instance", me);
         goto done;
      }
   }
   if (!WMI_GetWMIObjectAttributeAsBstr(object, L"__RELPATH", &relPath)) {
      goto done;
   }
   path = SysAllocString(relPath);
   method = SysAllocString(methodName);
   hr = IWbemServices_ExecMethod(services, path, method, WBEM_FLAG_RETURN_IMMEDIATELY, NULL,
                                 inputInstance, NULL, &call);
   SysFreeString(path);
   SysFreeString(method);
   SysFreeString(relPath);
   if (FAILED(hr) || call == NULL) {
      WMILog(WMI_ERROR, "%s: result of call to '%S' failed: 0x%08x", me, methodName,
             (unsigned)hr);
      goto done;
   }
   /* The output object is fetched whatever the awaited status was, so *result may hold an object
      even when false is returned. */
   hr = wmi_wait(call);
   IWbemCallResult_GetResultObject(call, 5000, result);
   IWbemCallResult_Release(call);
   if (hr == 0) {
      WMILog(16, "%s: call to '%S' was successful", me, methodName);
      ok = true;
   } else {
      WMILog(WMI_ERROR, "%s: result of call to '%S' failed: 0x%08x", me, methodName,
             (unsigned)hr);
   }

done:
   if (inputInstance != NULL) {
      IWbemClassObject_Release(inputInstance);
   }
   return ok;
}

/* Creates a WMI context and stores in it a handle returned by a method of the first
   IANet_NetService instance. secondVersion picks the method (BeginApply or GetSessionHandle), the
   output property (ClientSetHandle or SessionHandle) and the context key (ClientSetId or
   SessionHandle); WMI_CompleteIntelSession reads the same key back. On success the caller releases
   the context; on failure it is released here and set to NULL. */
bool
WMI_CreateIntelSession(IWbemServices *services, bool secondVersion, IWbemContext **context)
{
   static const char *const me = "WMI_CreateIntelSession";
   IWbemClassObject *service = NULL;
   IWbemClassObject *output = NULL;
   VARIANT handle;
   HRESULT hr;
   bool ok = false;

   *context = NULL;
   VariantInit(&handle);
   hr = CoCreateInstance(&CLSID_WbemContext, NULL, CLSCTX_INPROC_SERVER, &IID_IWbemContext,
                         (void **)context);
   if (FAILED(hr)) {
      WMILog(WMI_ERROR, "%s: '%s' failed", me, "session");
      *context = NULL;
      return false;
   }
   if (!WMI_CreateWMIObjectInstance(services, L"IANet_NetService", &service) ||
       !WMI_CallWMIObject(services, service, secondVersion ? L"BeginApply" : L"GetSessionHandle",
                          NULL, NULL, WMI_ARG_NONE, NULL, NULL, WMI_ARG_NONE, &output) ||
       output == NULL) {
      WMILog(WMI_ERROR, secondVersion ? "%s: failed to get v2 session handle"
                                      : "%s: failed to get session handle", me);
      goto done;
   }
   if (FAILED(IWbemClassObject_Get(output, secondVersion ? L"ClientSetHandle" : L"SessionHandle",
                                   0, &handle, NULL, NULL))) {
      WMILog(WMI_ERROR, secondVersion ? "%s: ClientSetHandle not present in result"
                                      : "%s: SessionHandle not present in result", me);
      goto done;
   }
   /* An empty or NULL handle in the output counts as failure. */
   if (V_VT(&handle) == VT_NULL || V_VT(&handle) == VT_EMPTY) {
      WMILog(WMI_ERROR, "%s: session handle is NULL", me);
      goto done;
   }
   if (FAILED(IWbemContext_SetValue(*context, secondVersion ? L"ClientSetId" : L"SessionHandle",
                                    0, &handle))) {
      WMILog(WMI_ERROR, "%s: failed to set SessionHandle", me);
      goto done;
   }
   ok = true;

done:
   VariantClear(&handle);
   if (output != NULL) {
      IWbemClassObject_Release(output);
   }
   if (service != NULL) {
      IWbemClassObject_Release(service);
   }
   if (!ok) {
      IWbemContext_Release(*context);
      *context = NULL;
   }
   return ok;
}

/* Reads the stored handle from the context, converts it to a 32-bit number for the second version
   or to text for the first, and passes it to the Apply method of the first IANet_NetService
   instance. The context stays with the caller. */
bool
WMI_CompleteIntelSession(IWbemServices *services, bool secondVersion, IWbemContext *context)
{
   IWbemClassObject *service = NULL;
   IWbemClassObject *output = NULL;
   VARIANT handle;
   bool ok = false;

   if (context == NULL) {
      WMILog(WMI_ERROR, "WMI_CompleteIntelSession: '%s' failed", "session");
      return false;
   }
   VariantInit(&handle);
   if (FAILED(IWbemContext_GetValue(context, secondVersion ? L"ClientSetId" : L"SessionHandle", 0,
                                    &handle)) ||
       !WMI_CreateWMIObjectInstance(services, L"IANet_NetService", &service)) {
      goto done;
   }
   if (secondVersion) {
      VARIANT number;
      int32_t value;

      VariantInit(&number);
      /* VariantChangeType converts whatever type the handle was stored as, turning for instance
         the text "12" into the number 12; a handle that cannot be converted fails the call. */
      if (FAILED(VariantChangeType(&number, &handle, 0, VT_I4))) {
         goto done;
      }
      value = V_I4(&number);
      ok = WMI_CallWMIObject(services, service, L"Apply", L"ClientSetHandle", &value,
                             WMI_ARG_INT32, NULL, NULL, WMI_ARG_NONE, &output);
   } else {
      VARIANT text;

      VariantInit(&text);
      if (FAILED(VariantChangeType(&text, &handle, 0, VT_BSTR))) {
         goto done;
      }
      ok = WMI_CallWMIObject(services, service, L"Apply", L"SessionHandle", V_BSTR(&text),
                             WMI_ARG_STRING, NULL, NULL, WMI_ARG_NONE, &output);
      VariantClear(&text);
   }

done:
   VariantClear(&handle);
   if (output != NULL) {
      IWbemClassObject_Release(output);
   }
   if (service != NULL) {
      IWbemClassObject_Release(service);
   }
   return ok;
}

/* Calls callback with the DeviceID text of each instance of the given class, freeing the text
   after the callback returns. A failed instance or callback makes the result false without
   stopping the loop. A finish other than WBEM_S_FALSE is reported, with a timeout named
   separately. */
bool
WMI_EnumeratePorts(const wchar_t *className, WMIPortCallback callback, void *clientData)
{
   IWbemServices *services;
   IEnumWbemClassObject *enumerator;
   bool result = true;
   HRESULT hr;

   if (!WMI_ConnectToWMI(L"root\\cimv2", &services)) {
      Warning("Failed to connect to WMI for ports\n");
      return false;
   }
   if (!WMI_CreateWMIObjectEnum(services, className, &enumerator)) {
      Warning("Failed to get enumerator for %S\n", className);
      IWbemServices_Release(services);
      return false;
   }
   for (;;) {
      IWbemClassObject *object = NULL;
      ULONG returned = 0;
      char *deviceId = NULL;

      hr = IEnumWbemClassObject_Next(enumerator, 5000, 1, &object, &returned);
      if (FAILED(hr) || returned == 0) {
         break;
      }
      if (!WMI_GetWMIObjectAttributeAsString(object, L"DeviceID", &deviceId)) {
         Warning("Failed to get DeviceID attribute for %S\n", className);
         result = false;
      } else if (!callback(clientData, deviceId)) {
         Warning("callback failed\n");
         result = false;
      }
      free(deviceId);
      IWbemClassObject_Release(object);
   }
   if (hr != WBEM_S_FALSE) {
      if (hr == WBEM_S_TIMEDOUT) {
         Warning("Timeout during enumeration of %S\n", className);
      } else {
         Warning("Enumeration of %S appeared to fail with: 0x%08x\n", className, (unsigned)hr);
      }
      result = false;
   }
   IEnumWbemClassObject_Release(enumerator);
   IWbemServices_Release(services);
   return result;
}

/* The serial and parallel variants differ only in the class enumerated. */
bool
WMI_EnumerateSerialPorts(WMIPortCallback callback, void *clientData)
{
   return WMI_EnumeratePorts(L"Win32_SerialPort", callback, clientData);
}

bool
WMI_EnumerateParallelPorts(WMIPortCallback callback, void *clientData)
{
   return WMI_EnumeratePorts(L"Win32_ParallelPort", callback, clientData);
}
