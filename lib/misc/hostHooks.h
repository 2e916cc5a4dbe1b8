/*
 * The runtime library never logs or ends the program by itself. It reports
 * through the host's hooks, which the host program installs once at start-up
 * with HostHooks_Install before it calls anything else of the library.
 */
#ifndef LIB_MISC_HOSTHOOKS_H
#define LIB_MISC_HOSTHOOKS_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host's functions. Each receives the library's printf-style format
 * (UTF-8, the library's own format grammar) and its arguments. A panic
 * function must not return; should it return all the same, the library
 * aborts. Any member may be NULL: a NULL log function drops the text, a NULL
 * panic function aborts.
 */
typedef struct HostHooks {
   void (*panic)(const char *fmt, va_list args);
   void (*warning)(const char *fmt, va_list args);
   void (*log)(const char *fmt, va_list args);
   void (*logV)(int routing, const char *fmt, va_list args);
   /*
    * The rest of the host's services. A NULL member gives the answer noted
    * at its entry point below.
    */
   bool (*configGetBool)(bool defaultValue, const char *name);
   int32_t (*configGetLong)(int32_t defaultValue, const char *name);
   int (*configGetInt)(int defaultValue, const char *name);
   char *(*preferenceGetString)(const char *defaultValue, const char *name);
   void (*msgAppend)(const char *fmt, va_list args);
   uint32_t (*msgQuestion)(const char **buttons, uint32_t defaultButton, const char *fmt,
                           va_list args);
   int (*stdErrPrintf)(const char *fmt, va_list args);
   void (*noOp)(void);
   void (*noOpBool)(bool value);
   void (*noOpInt)(int value);
   void (*backtrace)(int ignored);
   void (*exit)(int code);
   char *(*getAppDataDir)(void);
   char *(*getAppDataPath)(const char *fileName);
} HostHooks;

/*
 * Replaces the installed hooks with a copy of *hooks (NULL uninstalls all)
 * and returns the hooks that were installed before, so that a caller can put
 * them back. Installation is not synchronised with running library calls:
 * hosts install before the library is used, tests between cases.
 */
HostHooks HostHooks_Install(const HostHooks *hooks);

/* The library's entry points to the hooks. */
#if defined(__GNUC__)
__attribute__((noreturn, format(printf, 1, 2)))
#endif
void Panic(const char *fmt, ...);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Warning(const char *fmt, ...);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Log(const char *fmt, ...);
void LogV(int routing, const char *fmt, va_list args);

/* The default, when no host answers. */
bool HostHook_ConfigGetBool(bool defaultValue, const char *name);
int32_t HostHook_ConfigGetLong(int32_t defaultValue, const char *name);
int HostHook_ConfigGetInt(int defaultValue, const char *name);
/* A new copy of the default (NULL for NULL) when no host answers; the caller frees it. */
char *HostHook_PreferenceGetString(const char *defaultValue, const char *name);
void HostHook_MsgAppend(const char *fmt, ...);
/* 0 when no host answers. */
uint32_t HostHook_MsgQuestion(const char **buttons, uint32_t defaultButton, const char *fmt,
                              ...);
/* 0 and nothing written when no host answers. */
int HostHook_StdErrPrintf(const char *fmt, ...);
void HostHook_NoOp(void);
void HostHook_NoOpBool(bool value);
void HostHook_NoOpInt(int value);
void HostHook_Backtrace(int ignored);
/* Does not return: without a host the process is terminated with the code. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void HostHook_Exit(int code);
/* New strings the caller frees; NULL when no host answers. */
char *HostHook_GetAppDataDir(void);
char *HostHook_GetAppDataPath(const char *fileName);

/*
 * The part of a compiler-given source path from the library's "lib/" folder
 * on ("lib/string/str.c"), so that panic texts do not depend on where the
 * tree was built.
 */
const char *HostHooks_SourceFile(const char *path);

#define NOT_IMPLEMENTED() \
   Panic("NOT_IMPLEMENTED %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__)
#define NOT_REACHED() \
   Panic("NOT_REACHED %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__)

#ifdef __cplusplus
}
#endif

#endif
