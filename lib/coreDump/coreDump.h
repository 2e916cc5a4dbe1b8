/*
 * Crash support of the runtime library: stack walks with symbols.
 */
#ifndef LIB_COREDUMP_COREDUMP_H
#define LIB_COREDUMP_COREDUMP_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CoreDumpLineFunc)(void *clientData, const char *fmt, va_list args);

/*
 * Walks the calling thread's stack, at most 32 frames, calling lineFunc once
 * per frame with a printf-style format and its arguments. Writes no line
 * when the system's debug helper cannot be loaded. Not reentrant across
 * threads: the debug helper is not thread-safe, so callers serialise walks.
 */
void CoreDump_WalkStack(CoreDumpLineFunc lineFunc, void *clientData);

#ifdef __cplusplus
}
#endif

#endif
