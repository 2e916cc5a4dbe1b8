#pragma once

#include <windows.h>

#include <string>

namespace qzdca {

// The installer session handle a custom action is called with.
using InstallHandle = unsigned long;

// Sets an installer property. Returns the installer's result; a failure is
// logged with its text. The installer's thread only.
UINT MsiSetPropertyString(InstallHandle install, const std::wstring& name, const std::wstring& value);

// The property's value, read whole at the length the installer reports; an
// absent property is an empty text. A failure is logged and gives an empty
// text too: ReadProperty tells the two apart.
std::wstring MsiGetPropertyString(InstallHandle install, const std::wstring& name);

// 0 (ERROR_SUCCESS) with *value set, or the installer's error with *value untouched.
UINT ReadProperty(InstallHandle install, const std::wstring& name, std::wstring* value);

} // namespace qzdca
