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
#include "lib/misc/hostinfoOS.h"
#include "lib/string/str.h"

#define WMI_ERROR 1
#define WMI_PROGRESS 2

/* Only the error category reaches the host's log. */
static void
WMILog(int category, const char *fmt, ...)
{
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
   if (principal != NULL) {
      CoTaskMemFree(principal);
   }
}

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
   flags = (Hostinfo_VersionPart(0) == 5 && Hostinfo_VersionPart(1) > 0) ||
                 Hostinfo_VersionPart(0) > 5
              ? WBEM_FLAG_CONNECT_USE_MAX_WAIT
              : 0;
   ns = SysAllocString(nameSpace);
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
   AdjustSecurity((IUnknown *)*services);
   return true;
}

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

bool
WMIParseUnsigned(const wchar_t *text, uint64_t max, uint64_t *value, const char *caller,
                 const wchar_t *name)
{
   wchar_t *end = NULL;
   unsigned long long parsed;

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

bool
WMI_GetWMIObjectAttributeAsUint64(IWbemClassObject *object, const wchar_t *name,
                                  uint64_t *value)
{
   static const char *const me = "WMI_GetWMIObjectAttributeAsUint64";

   return wmi_check(me, object, name, value) && wmi_read_number(object, name, value, true, me);
}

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
