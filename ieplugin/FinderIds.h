#pragma once

#include <windows.h>
#include <oaidl.h>

namespace ieplugin {

// The product's fixed identifiers: the same in RazozevFinder.idl and in
// the registry entries, so a web page that knows the class finds it.
inline constexpr CLSID kClsidRazozevFinder = {0xBD2DF073, 0xCA56, 0x46FB, {0x81, 0xD2, 0x68, 0x88, 0x2C, 0x24, 0xB6, 0x88}};
inline constexpr IID kIidRazozevFinder = {0x619339AA, 0xC50E, 0x4543, {0x98, 0x4C, 0x51, 0x89, 0xF5, 0x8C, 0x36, 0x22}};
inline constexpr GUID kLibidRazozevAppManagerFinderLib = {0xBA592691, 0x8A16, 0x4F2F, {0xB6, 0xDB, 0xF8, 0x41, 0xE2, 0x2F, 0x31, 0xC1}};
inline constexpr GUID kAppIdRazozevAgentFinder = {0x4EA504D5, 0xB5F1, 0x45D5, {0x89, 0x9D, 0x7F, 0xBE, 0xF4, 0x35, 0xC6, 0x52}};

inline constexpr wchar_t kProgId[] = L"RazozevAgentFinder.RazozevFinder";
inline constexpr wchar_t kProgIdVersioned[] = L"RazozevAgentFinder.RazozevFinder.1";

// The scriptable interface, laid out as the type library describes it:
// GetVersion is the first entry after the seven of IDispatch.
struct IRazozevFinder : public IDispatch {
    // A new BSTR owned by the caller; E_POINTER for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetVersion(BSTR* version) = 0;
};

inline constexpr DISPID kDispidGetVersion = 1;

} // namespace ieplugin
