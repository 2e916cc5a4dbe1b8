#pragma once

/* Pieces of the proxy discovery library shared between its sources and
 * reached by its tests. Not part of the library's interface. */

#include "session/netkit/DezAzaDuz.h"

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

char* dezazaduz_strdup(const char* text);
char* dezazaduz_wide_to_utf8(const wchar_t* text);
wchar_t* dezazaduz_utf8_to_wide(const char* text);

/* One bypass entry against a host: "a.b.c.d/bits" for dotted IPv4 hosts,
 * else a wildcard pattern ("*" any run, "?" one character other than ".")
 * matched against the whole host without regard to ASCII case. */
bool dezazaduz_bypass_matches(const char* entry, const char* host);
/* A ";"-separated bypass list; empty entries are skipped. */
bool dezazaduz_bypass_list_matches(const char* list, const char* host);

/* Turns a proxy text ("host:port", or a list by scheme such as
 * "http=a:1;https=b:2;socks=c:3") into an answer for url. False when the
 * text names a proxy without a port. */
bool dezazaduz_answer_from_proxy_text(const char* url, const char* text, DezAzaDuzProxyType* type,
                                      char** host, int* port);

/* Turns a configuration script's answer ("PROXY h:p; DIRECT") into a proxy
 * text in *proxyText (null for a direct connection). False when the answer
 * is not understood. */
bool dezazaduz_proxy_text_from_script_answer(const char* answer, char** proxyText);

/* The callbacks handed to the script evaluator. */
BOOL WINAPI dezazaduz_is_resolvable(LPSTR host);
DWORD WINAPI dezazaduz_my_ip_address(LPSTR address, LPDWORD size);
DWORD WINAPI dezazaduz_resolve_host_name(LPSTR host, LPSTR address, LPDWORD size);
BOOL WINAPI dezazaduz_is_in_net(LPSTR address, LPSTR network, LPSTR mask);

/* Runs the local configuration script at scriptUrl ("file://...") for url,
 * copying it into workFolder first. On success *proxyText is the answer as
 * a proxy text (null for a direct connection). Waits at most waitMs for
 * another evaluation in this process to end. */
bool dezazaduz_run_script(const char* scriptUrl, const char* workFolder, const char* url,
                          const char* host, DWORD waitMs, char** proxyText);

#ifdef __cplusplus
}
#endif
