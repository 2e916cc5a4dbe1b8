/*
 * The runtime library's encodings: the TextEncoding numbers, the table of
 * encoding names behind them, and the library's Unicode start-up.
 */
#ifndef LIB_UNICODE_UNICODETYPES_H
#define LIB_UNICODE_UNICODETYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A row number of the encoding table (0..323), or one of the two special
 * values below. Several rows may share one number.
 */
typedef int32_t TextEncoding;

#define STRING_ENCODING_UNKNOWN    (-2)
#define STRING_ENCODING_DEFAULT    (-1)
#define STRING_ENCODING_UTF8       0
#define STRING_ENCODING_UTF16_LE   1
#define STRING_ENCODING_UTF16_BE   2
#define STRING_ENCODING_UTF16      3
#define STRING_ENCODING_UTF32_LE   4
#define STRING_ENCODING_UTF32_BE   5
#define STRING_ENCODING_UTF32      6
#define STRING_ENCODING_US_ASCII   7
#define STRING_ENCODING_ISO_8859_1 8
#define STRING_ENCODING_WINDOWS_1252 35
#define STRING_ENCODING_MAX_SPECIFIED 323

/*
 * The table row (0..324) of an encoding name, or -1 (logged each time) when
 * no row matches. Results are cached for the life of the process.
 */
int UnicodeIANALookup(const char *encodingName);

/* The row's number when the row is supported, else STRING_ENCODING_UNKNOWN. */
TextEncoding Unicode_EncodingNameToEnum(const char *encodingName);

/*
 * The preferred name of the first row with this number (-1 is resolved
 * first). Static text. A number no row has ends the program through Panic.
 */
const char *Unicode_EncodingEnumToName(TextEncoding encoding);

/* STRING_ENCODING_DEFAULT becomes the current encoding; others are returned. */
TextEncoding Unicode_ResolveEncoding(TextEncoding encoding);

bool Unicode_IsEncodingValid(TextEncoding encoding);

/* The number of the process's current (ANSI) encoding, cached once known. */
TextEncoding Unicode_GetCurrentEncoding(void);
/* The same, computed again on every call. */
TextEncoding UnicodeGetCurrentEncodingInternal(void);

/* A new text of the name's letters and digits, lower-cased. */
char *Unicode_NormalizeEncodingName(const char *encodingName);

/*
 * The library's Unicode start-up: runs once per process. It converts the
 * given argument and environment lists into new UTF-8 lists the caller owns
 * (the input lists are not freed). A failure ends the program through Panic.
 */
void Unicode_StartupCore(int argc, const char *icuDataDir, wchar_t **wargv,
                         wchar_t **wenvp, char ***argv, char ***envp);
void Unicode_StartupWide(int argc, wchar_t **wargv, wchar_t **wenvp, char ***argv,
                         char ***envp);
void Unicode_StartupWithIcuDir(int argc, char ***argv, char ***envp, const char *icuDataDir);
void Unicode_Startup(int argc, char ***argv, char ***envp);

#ifdef __cplusplus
}
#endif

#endif
