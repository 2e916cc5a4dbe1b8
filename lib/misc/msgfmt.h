/*
 * The message formatter: collects the arguments of a printf-style format
 * into a self-contained array, and formats from such an array later.
 */
#ifndef LIB_MISC_MSGFMT_H
#define LIB_MISC_MSGFMT_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
   MSGFMT_ARG_INVALID = 0,
   MSGFMT_ARG_INT32 = 1,
   MSGFMT_ARG_INT64 = 2,
   MSGFMT_ARG_PTR32 = 3,
   MSGFMT_ARG_PTR64 = 4,
   MSGFMT_ARG_FLOAT64 = 5,
   MSGFMT_ARG_STRING8 = 6,
   MSGFMT_ARG_STRING16 = 7,
   MSGFMT_ARG_STRING32 = 8,
   MSGFMT_ARG_ERRNO = 9,
};

typedef struct MsgFmt_Arg {
   int32_t type;
   int32_t reserved;
   union {
      int32_t signed32;
      int64_t signed64;
      uint64_t unsigned64;
      void *ptr;
      double float64;
      char *string8;
      uint16_t *string16;
   } v;
   int32_t errorKind;
   int32_t errorCode;
   union {
      int64_t precision;   /* while collecting; -1 none */
      char *localString;   /* afterwards: printed instead of the string when set */
   } p;
} MsgFmt_Arg;

/* The flags MsgFmt_ParseSpec reports. */
#define MSGFMT_FLAG_SPACE 0x01
#define MSGFMT_FLAG_HASH 0x02
#define MSGFMT_FLAG_QUOTE 0x04
#define MSGFMT_FLAG_PLUS 0x08
#define MSGFMT_FLAG_MINUS 0x10
#define MSGFMT_FLAG_ZERO 0x20

typedef int (*MsgFmt_LitFunc)(void *clientData, const char *text, int length);
typedef int (*MsgFmt_SpecFunc)(void *clientData, const char *pos, unsigned posLength,
                               const char *type, unsigned typeLength);

int MsgFmt_Parse(MsgFmt_LitFunc litFunc, MsgFmt_SpecFunc specFunc, void *clientData,
                 const char *format);
int MsgFmt_ParseWin32(MsgFmt_LitFunc litFunc, MsgFmt_SpecFunc specFunc, void *clientData,
                      const char *format);
/* size: 0 none, or 'H' 'h' 'L' 'l' 'z' 'j' 't'; width and precision -1 when absent. */
int MsgFmt_ParseSpec(const char *pos, unsigned posLength, const char *type, unsigned typeLength,
                     int *position, int *flags, int *width, int *precision, char *size,
                     char *conversion);
int MsgFmt_ParseNumber(const char **cursor, const char *end);

bool MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs, char **error,
                    void *buffer, size_t *bufferSize);
bool MsgFmt_GetArgsHeap(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs,
                        char **error);
void MsgFmt_FreeArgs(MsgFmt_Arg *args, int numArgs);
/*
 * The arena's counterpart of MsgFmt_FreeArgs: frees nothing, but clears the
 * *bufferSize bytes a collection into `buffer` used (its array, string copies
 * and error text) and rewinds the cursor, *bufferSize becoming 0. Records of
 * the old array then read as gaps, so formatting from it fails instead of
 * printing what the buffer holds next. Give MsgFmt_GetArgs the buffer's whole
 * size again for the next collection. A null buffer or size does nothing.
 */
void MsgFmt_ResetArgs(void *buffer, size_t *bufferSize);
MsgFmt_Arg *MsgFmt_CopyArgs(const MsgFmt_Arg *args, int numArgs);
void MsgFmt_ArgsToOffsets(MsgFmt_Arg *args, int numArgs);
int MsgFmt_OffsetsToArgs(MsgFmt_Arg *args, int numArgs, const void *end);
char *MsgFmt_Asprintf(size_t *length, const char *fmt, const MsgFmt_Arg *args, int numArgs);
int MsgFmt_Snprintf(char *buffer, size_t size, const char *fmt, const MsgFmt_Arg *args,
                    int numArgs);

/* The text after a message id, or the whole text when it carries none. */
const char *Msg_StripId(const char *text);

#ifdef __cplusplus
}
#endif

#endif
