#pragma once

#include "api/razozev-api.h"

#include <string>

namespace oauthhelper {

// Exit codes of the sign-in helper. Whatever became of the sign-in itself,
// a run that reached the session ends with kExitDone: the tray client
// learns the outcome from the sign-in events only.
constexpr int kExitDone = 0;
constexpr int kExitInvalidCommandLine = 1;

// Finishes one browser sign-in from the redirect URL on the command line
// (arguments: the text after the program name) and returns the exit code.
// One thread; opens no window.
int RunSignInHelper(const std::wstring& arguments);

// The redirect URL the command line carries: its one argument read by the
// usual rules (quotes removed, backslashes before a quote halved), or the
// text without one pair of enclosing quotes when it is not one argument.
std::wstring RedirectFromArguments(const std::wstring& arguments);

// The REST library's certificate-error callback: accepts only the very
// certificate the user accepted before in the tray client ("ServerPem"
// of the configuration given as data). Never asks anyone.
int RazozevSSLErrorCallback(const HLVSSLErrorInfo* info, void* data);

} // namespace oauthhelper
