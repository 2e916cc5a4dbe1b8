#pragma once

// Names of the kernel objects and pipes through which the product's
// programs, modules and plug-ins find each other. Each side of a pair is
// built from this one header; the programs of an older or newer installation
// rely on the same texts, so they never change with a release.
namespace qzdcom::names {

// Created by the tray client and waited on by it; set by the sign-in helper.
inline constexpr wchar_t kSignInSuccessEvent[] = L"Local\\VezZovDskOa2Success";
inline constexpr wchar_t kSignInFailureEvent[] = L"Local\\VezZovDskOa2Fail";

// Held by the running tray client; the custom actions probe it.
inline constexpr wchar_t kSingleInstanceEvent[] = L"Local\\ZovClientStarted";

// The file mapping in which the first logger of a process publishes its log
// file's path, so that the modules it loads append to the same file.
inline constexpr wchar_t kLogPathMapping[] = L"Local\\DazaroDeskopLogPath";
// Followed by a hash of the log file's full path: the mutex every writer of
// that file holds for a line.
inline constexpr wchar_t kLogFileMutexPrefix[] = L"Local\\DovuzorLogFile-";
// Likewise for the writers of one settings or package-database file.
inline constexpr wchar_t kIniFileMutexPrefix[] = L"Local\\DovuzorIniFile-";

// The tray client's per-user pipe: this prefix, then the lower-cased
// DOMAIN-user name.
inline constexpr wchar_t kUserPipePrefix[] = L"\\\\.\\pipe\\roz-qyx-";
// The App-V helper service, which speaks the tray client's pipe protocol.
inline constexpr wchar_t kAppVHelperPipe[] = L"\\\\.\\pipe\\zov-appv-helper-service";

} // namespace qzdcom::names
