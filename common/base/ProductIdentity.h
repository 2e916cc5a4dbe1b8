#pragma once

// Who the product is, as users, the registry and the file system see it.
// Installed components of other versions find each other's settings and
// folders by these texts, so they never change with a release.
namespace qzdcom::product {

inline constexpr wchar_t kCompanyName[] = L"Dariri, Inc.";
inline constexpr wchar_t kProductName[] = L"Dovuzor Desktop";
inline constexpr wchar_t kShortProductName[] = L"Dovuzor";
// The name logs, message boxes and the tray icon's tooltip carry.
inline constexpr wchar_t kFullProductName[] = L"Dariri Dovuzor Desktop";

// Folders under the user's and the machine's application data.
inline constexpr wchar_t kCompanyFolder[] = L"Dariri";
inline constexpr wchar_t kProductFolder[] = L"Dovuzor Desktop";

// The product's settings, under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE alike.
inline constexpr wchar_t kProductKeyPath[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop";
// Where the installer lists the resource modules the tray client loads.
inline constexpr wchar_t kModulesKeyPath[] = L"SOFTWARE\\Dariri, Inc.\\Dovuzor Desktop\\Modules";

// The predecessor whose settings and package cache are taken over, and whose
// older plug-in still runs inside virtualised packages.
inline constexpr wchar_t kPredecessorFolder[] = L"Razozev Varide";
inline constexpr wchar_t kPredecessorKeyPath[] = L"SOFTWARE\\Dariri, Inc.\\Razozev Varide";
inline constexpr wchar_t kPredecessorConfigKeyPath[] = L"SOFTWARE\\Dariri, Inc.\\Dariri Razozev Dazaro\\Config";

} // namespace qzdcom::product
