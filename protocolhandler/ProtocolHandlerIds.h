#pragma once

#include <windows.h>
#include <guiddef.h>

// The fixed identifiers of the protocol handler: the class the installer
// binds the scheme "vorederaru" to, and its type library. The same values
// stand in ProtocolHandler.idl.
namespace protocolhandler {

// {832D364C-252B-4120-B652-4105379A695C}
constexpr CLSID kClsidHttpHandler = {0x832d364c, 0x252b, 0x4120, {0xb6, 0x52, 0x41, 0x05, 0x37, 0x9a, 0x69, 0x5c}};
// {39A7E859-1E79-4900-B8EC-30E52168AECC}
constexpr GUID kLibidProtocolHandler = {0x39a7e859, 0x1e79, 0x4900, {0xb8, 0xec, 0x30, 0xe5, 0x21, 0x68, 0xae, 0xcc}};

// The URL scheme of the sign-in redirect.
constexpr wchar_t kScheme[] = L"vorederaru";

} // namespace protocolhandler
