/*
 * Parses printf-style message formats with numbered ("%2$s") or sequential conversions, turns a
 * va_list into an array of typed MsgFmt_Arg records, and formats such an array back into text.
 * MsgFmt_Parse walks a format and hands literal runs and conversions to two callbacks. While
 * collecting, MsgFmtGetArg1 records the type each position needs; while formatting, msg_out_spec
 * checks each stored type and prints through FmtEngine. MsgFmt_GetArgs parses the whole format
 * first, then reads values in position order and copies strings, either on the heap or into a
 * caller's buffer used as an arena. Status -2 means a bad format and -1 a memory or output
 * failure.
 */
#include "lib/misc/msgfmt.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/memory/byteBuffer.h"
#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/fmtEngine.h"
#include "lib/string/str.h"

#define MSG_ID_PREFIX "@&!*@*@("

/* Returns the text after the closing ')' of an id prefix, or text itself when it is NULL, has no
   prefix or has no ')'. */
const char *
Msg_StripId(const char *text)
{
   const char *close;

   if (text == NULL || strncmp(text, MSG_ID_PREFIX, 8) != 0) {
      return text;
   }
   close = strchr(text + 8, ')');
   return close != NULL ? close + 1 : text;
}

static bool
msg_is_digit(char c)
{
   return c >= '0' && c <= '9';
}

/* Returns 0 once the whole format is walked, -2 for a malformed conversion, or the first negative
   status a callback returns, which stops the walk at once. */
int
MsgFmt_Parse(MsgFmt_LitFunc litFunc, MsgFmt_SpecFunc specFunc, void *clientData,
             const char *format)
{
   const char *p = format;
   int sequential = 0;
   bool explicitSeen = false;
   bool sequentialSeen = false;

   while (*p != '\0') {
      const char *lit = p;
      const char *pos;
      unsigned posLength;
      const char *directive;
      char number[16];
      int status;

      while (*p != '\0' && *p != '%') {
         p++;
      }
      if (p > lit && litFunc != NULL && (status = litFunc(clientData, lit, (int)(p - lit))) < 0) {
         return status;
      }
      if (*p == '\0') {
         break;
      }
      p++;  /* the % */
      /* "%%" reaches litFunc as a single '%' and takes no argument position. */
      if (*p == '%') {
         if (litFunc != NULL && (status = litFunc(clientData, "%", 1)) < 0) {
            return status;
         }
         p++;
         continue;
      }
      /* A lone '%' at the end of the format is malformed. */
      if (*p == '\0') {
         return -2;
      }
      /* An explicit position: digits from 1-9, then "$". */
      pos = NULL;
      posLength = 0;
      /* Digits not followed by '$' are not a position: p stays put and they are read below as the
         width, so "%5d" is sequential position 1 with directive "5d". */
      if (*p >= '1' && *p <= '9') {
         const char *q = p;

         while (msg_is_digit(*q)) {
            q++;
         }
         if (*q == '$') {
            pos = p;
            posLength = (unsigned)(q - p);
            p = q + 1;
         }
      }
      if (pos != NULL) {
         explicitSeen = true;
      } else {
         sequentialSeen = true;
         /* Sequential positions count from 1 and are passed as decimal text in the local number
            buffer, which is valid only during the specFunc call. */
         sequential++;
         posLength = (unsigned)Str_BoundedFormat(number, sizeof number, "%d", sequential);
         pos = number;
      }
      /* Mixing numbered and sequential conversions in one format, as in "%1$s %s", is rejected. */
      if (explicitSeen && sequentialSeen) {
         return -2;
      }
      directive = p;
      while (*p != '\0' && strchr(" #'+-.ILZhjlqtz0123456789", *p) != NULL) {
         p++;
      }
      /* specFunc receives the position text and the directive from its first flag character
         through this conversion letter. */
      if (*p == '\0' || strchr("ACEFGSXacdefginopsux", *p) == NULL) {
         return -2;
      }
      p++;
      if (specFunc != NULL &&
          (status = specFunc(clientData, pos, posLength, directive, (unsigned)(p - directive))) < 0) {
         return status;
      }
   }
   return 0;
}

/* Walks a Win32-style format where "%1" is argument 1 with directive "s" and "%1!d!" uses the text
   between the exclamation marks as the directive. Callback statuses stop the walk as in
   MsgFmt_Parse. */
int
MsgFmt_ParseWin32(MsgFmt_LitFunc litFunc, MsgFmt_SpecFunc specFunc, void *clientData,
                  const char *format)
{
   const char *p = format;
   int status;

   while (*p != '\0') {
      const char *lit = p;

      while (*p != '\0' && *p != '%') {
         p++;
      }
      if (p > lit && litFunc != NULL && (status = litFunc(clientData, lit, (int)(p - lit))) < 0) {
         return status;
      }
      if (*p == '\0') {
         break;
      }
      p++;
      if (*p == '\0') {
         return -2;
      }
      if (*p == '0' || *p == 'n') {
         NOT_IMPLEMENTED();
      }
      if (*p >= '1' && *p <= '9') {
         const char *pos = p;
         unsigned posLength;
         const char *directive = "s";
         unsigned specLength = 1;

         while (msg_is_digit(*p)) {
            p++;
         }
         posLength = (unsigned)(p - pos);
         /* Without '!', the default directive "s" of length 1 is kept; an opening '!' with no
            closing one is malformed. */
         if (*p == '!') {
            const char *close = strchr(p + 1, '!');

            if (close == NULL) {
               return -2;
            }
            directive = p + 1;
            specLength = (unsigned)(close - directive);
            p = close + 1;
         }
         if (specFunc != NULL &&
             (status = specFunc(clientData, pos, posLength, directive, specLength)) < 0) {
            return status;
         }
         continue;
      }
      /* "%" and any other character: the character alone. */
      if (litFunc != NULL && (status = litFunc(clientData, p, 1)) < 0) {
         return status;
      }
      p++;
   }
   return 0;
}

/* Reads decimal digits up to end and moves *cursor past them: "12x" gives 12 with the cursor on
   'x', and no digits give 0 with the cursor unchanged. A value over INT_MAX returns -2 and leaves
   *cursor where it was. */
int
MsgFmt_ParseNumber(const char **cursor, const char *end)
{
   const char *p = *cursor;
   int64_t value = 0;

   while (p < end && msg_is_digit(*p)) {
      value = value * 10 + (*p - '0');
      if (value > INT_MAX) {
         return -2;
      }
      p++;
   }
   *cursor = p;
   return (int)value;
}

/* Splits one conversion into its parts and returns 0 or -2. The position must be all digits and at
   least 1, so "0" fails. */
int
MsgFmt_ParseSpec(const char *pos, unsigned posLength, const char *type, unsigned typeLength,
                 int *position, int *flags, int *width, int *precision, char *size,
                 char *conversion)
{
   const char *p = pos;
   const char *end = pos + posLength;
   int value;

   if (posLength == 0) {
      return -2;
   }
   for (; p < end; p++) {
      if (!msg_is_digit(*p)) {
         return -2;
      }
   }
   p = pos;
   value = MsgFmt_ParseNumber(&p, end);
   if (value <= 0) {
      return -2;
   }
   *position = value;

   p = type;
   end = type + typeLength;
   *flags = 0;
   /* Each flag sets the bit of its index in " #'+-0", so a space is bit 0 and '0' is bit 5. Flags
      are read before the width, so in "05d" the '0' is a flag and 5 is the width. */
   for (; p < end; p++) {
      const char *f = strchr(" #'+-0", *p);

      if (f == NULL || *p == '\0') {
         break;
      }
      *flags |= 1 << (f - " #'+-0");
   }
   *width = -1;
   /* Width and precision stay -1 when absent; a '.' with no digits gives precision 0. */
   if (p < end && *p >= '1' && *p <= '9') {
      *width = MsgFmt_ParseNumber(&p, end);
      if (*width < 0) {
         return -2;
      }
   }
   *precision = -1;
   if (p < end && *p == '.') {
      p++;
      *precision = MsgFmt_ParseNumber(&p, end);
      if (*precision < 0) {
         return -2;
      }
   }
   *size = 0;
   if (p < end) {
      if (*p == 'h') {
         *size = p + 1 < end && p[1] == 'h' ? (p++, 'H') : 'h';
         p++;
      } else if (*p == 'l') {
         *size = p + 1 < end && p[1] == 'l' ? (p++, 'L') : 'l';
         p++;
      } else if (*p == 'q') {
         *size = 'L';
         p++;
      } else if (*p == 'I') {
         if (end - p >= 3 && p[1] == '6' && p[2] == '4') {
            *size = 'L';
            p += 3;
         } else if (end - p >= 3 && p[1] == '3' && p[2] == '2') {
            p += 3;
         } else {
            *size = 'z';
            p++;
         }
      } else if (*p == 'Z') {
         *size = 'z';
         p++;
      } else if (*p == 'L' || *p == 'j' || *p == 't' || *p == 'z') {
         *size = *p++;
      }
   }
   /* Exactly one character, a known conversion letter, must remain, so "lld" passes but "dd"
      fails. */
   if (end - p != 1 || strchr("ACEFGSXacdefginopsux", *p) == NULL || *p == '\0') {
      return -2;
   }
   *conversion = *p;
   return 0;
}

/* ---- Collecting ---- */

typedef struct MsgArena {
   /* Bump allocator over a caller's buffer: start and end bound it, and cursor is the next free
      byte. */
   char *start;
   char *cursor;
   char *end;
   /* Once set, full makes every later allocation fail, even a smaller one. */
   bool full;
} MsgArena;

/* State shared by MsgFmtGetArg1 across one parse: count is the highest position seen, capacity the
   slots allocated, error only the first message, and arena NULL in heap mode. */
typedef struct MsgCollect {
   MsgFmt_Arg *args;
   int count;
   int capacity;
   char *error;
   MsgArena *arena;
} MsgCollect;

/* Without an arena this is calloc. With one, sizes round up to a multiple of 8 (13 becomes 16) and
   the block is zeroed. */
static void *
msg_alloc(MsgArena *arena, size_t size)
{
   if (arena == NULL) {
      return calloc(1, size);
   }
   size = (size + 7) & ~(size_t)7;
   if (arena->full || (size_t)(arena->end - arena->cursor) < size) {
      arena->full = true;
      return NULL;
   }
   {
      char *block = arena->cursor;

      memset(block, 0, size);
      arena->cursor += size;
      return block;
   }
}

static void
msg_set_error(MsgCollect *c, const char *fmt, ...)
{
   va_list args;
   char text[512];
   int length;

   /* Only the first error is kept, so the generic messages MsgFmt_GetArgs adds later never replace
      a specific one. */
   if (c->error != NULL) {
      return;
   }
   va_start(args, fmt);
   length = Str_BoundedFormatV(text, sizeof text, fmt, args);
   va_end(args);
   if (length < 0) {
      length = (int)strlen(text);
   }
   /* In arena mode the message lives in the buffer, and stays NULL if the arena has no room. */
   if (c->arena == NULL) {
      c->error = Mem_StrdupOrPanic(text);
   } else {
      c->error = msg_alloc(c->arena, (size_t)length + 1);
      if (c->error != NULL) {
         memcpy(c->error, text, (size_t)length + 1);
      }
   }
}

/* Parse callback during collection: ensures a slot exists for the position and records the value
   type its conversion needs. */
static int
MsgFmtGetArg1(void *clientData, const char *pos, unsigned posLength, const char *type,
              unsigned typeLength)
{
   MsgCollect *c = clientData;
   int position, flags, width, precision;
   char size, conversion;
   int status = MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width,
                                 &precision, &size, &conversion);
   MsgFmt_Arg *arg;
   int32_t newType;

   if (status < 0) {
      msg_set_error(c, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"",
                    status, (int)posLength, pos, (int)typeLength, type);
      return status;
   }
   if (position > c->capacity) {
      if (c->arena == NULL) {
         /* Heap growth goes to position + capacity, with a minimum of 4: from 0 slots, position 1
            gives 4; from 4 slots, position 7 gives 11. New slots are zeroed. */
         int capacity = position + c->capacity > 4 ? position + c->capacity : 4;
         MsgFmt_Arg *grown = realloc(c->args, (size_t)capacity * sizeof *grown);

         if (grown == NULL) {
            msg_set_error(c, "MsgFmtGetArg1: out of memory at arg %d", position);
            return -1;
         }
         memset(grown + c->capacity, 0, (size_t)(capacity - c->capacity) * sizeof *grown);
         c->args = grown;
         c->capacity = capacity;
      } else {
         /* The arena's array grows in place: it is the first block. */
         size_t need = (size_t)position * sizeof(MsgFmt_Arg);

         if (c->args == NULL) {
            c->args = (MsgFmt_Arg *)c->arena->cursor;
         }
         if ((char *)c->args + need > c->arena->end) {
            c->arena->full = true;
            msg_set_error(c, "MsgFmtGetArg1: out of memory at arg %d", position);
            return -1;
         }
         memset(c->args + c->capacity, 0, (size_t)(position - c->capacity) * sizeof(MsgFmt_Arg));
         c->arena->cursor = (char *)c->args + need;
         c->capacity = position;
      }
   }
   /* count follows the highest position, so "%3$d" alone makes count 3 and leaves positions 1 and
      2 for MsgFmt_GetArgs to report as a gap. */
   if (position > c->count) {
      c->count = position;
   }
   arg = &c->args[position - 1];
   switch (conversion) {
   case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      if (size == 'L' || size == 'j') {
         msg_set_error(c, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                       size, conversion, (int)posLength, pos, (int)typeLength, type);
         return -2;
      }
      newType = MSGFMT_ARG_FLOAT64;
      break;
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      /* Only L, j, t and z select 64-bit integers; l stays 32-bit. */
      newType = size == 'L' || size == 'j' || size == 't' || size == 'z' ? MSGFMT_ARG_INT64
                                                                         : MSGFMT_ARG_INT32;
      break;
   case 'C': case 'c':
      newType = MSGFMT_ARG_INT32;
      break;
   case 'p':
      newType = MSGFMT_ARG_PTR64;
      break;
   case 's':
      newType = size == 'l' || size == 'L' || size == 'j' ? MSGFMT_ARG_STRING16
                                                          : MSGFMT_ARG_STRING8;
      break;
   case 'S':
      newType = MSGFMT_ARG_STRING16;
      break;
   default:  /* n */
      msg_set_error(c, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                    (int)posLength, pos, (int)typeLength, type);
      return -2;
   }
   /* A position used more than once must need the same type each time, so "%1$d %1$s" is rejected. */
   if (arg->type != MSGFMT_ARG_INVALID && arg->type != newType) {
      msg_set_error(c, "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, "
                    "new type %d, pos \"%.*s\", type \"%.*s\"", position, arg->type, newType,
                    (int)posLength, pos, (int)typeLength, type);
      return -2;
   }
   arg->type = newType;
   /* Only string conversions keep the precision, which later bounds how much of the string is
      copied. */
   if (newType == MSGFMT_ARG_STRING8 || newType == MSGFMT_ARG_STRING16) {
      arg->p.precision = precision;
   }
   return 0;
}

/* Frees the string copies of the first count records; every type from MSGFMT_ARG_STRING8 through
   MSGFMT_ARG_ERRNO is treated as owning heap memory. */
static void
msg_free_strings(MsgFmt_Arg *args, int count)
{
   int i;

   for (i = 0; i < count; i++) {
      if (args[i].type >= MSGFMT_ARG_STRING8 && args[i].type <= MSGFMT_ARG_ERRNO) {
         free(args[i].v.ptr);
      }
   }
}

/* Returns true with count records handed out, or false with *argsOut NULL, *numArgs 0 and *error
   set. With both buffer and bufferSize, records and strings go into the buffer and *bufferSize
   becomes the bytes used. Otherwise everything comes from the heap, and the caller frees it with
   MsgFmt_FreeArgs. */
bool
MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmt_Arg **argsOut, int *numArgs, char **error,
               void *buffer, size_t *bufferSize)
{
   MsgArena arena;
   MsgCollect c;
   int status;
   int i;
   va_list ap;

   memset(&c, 0, sizeof c);
   if (buffer != NULL && bufferSize != NULL) {
      arena.start = arena.cursor = buffer;
      arena.end = (char *)buffer + *bufferSize;
      arena.full = false;
      c.arena = &arena;
   }
   /* The full parse comes first because values must be read from the va_list in position order,
      not in the order they appear in the format. */
   status = MsgFmt_Parse(NULL, MsgFmtGetArg1, &c, fmt);
   va_copy(ap, va);
   for (i = 0; status >= 0 && i < c.count; i++) {
      MsgFmt_Arg *arg = &c.args[i];

      switch (arg->type) {
      case MSGFMT_ARG_INVALID:
         msg_set_error(&c, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
         status = -2;
         break;
      case MSGFMT_ARG_INT32:
      case MSGFMT_ARG_PTR32:
         arg->v.signed32 = va_arg(ap, int32_t);
         break;
      case MSGFMT_ARG_INT64:
         arg->v.signed64 = va_arg(ap, int64_t);
         break;
      case MSGFMT_ARG_PTR64:
         arg->v.ptr = va_arg(ap, void *);
         break;
      case MSGFMT_ARG_FLOAT64:
         arg->v.float64 = va_arg(ap, double);
         break;
      case MSGFMT_ARG_STRING8: {
         const char *s = va_arg(ap, const char *);

         /* A NULL string stays NULL; otherwise at most precision bytes are copied. */
         if (s != NULL) {
            size_t n = arg->p.precision >= 0 ? Str_BoundedLength(s, (size_t)arg->p.precision)
                                             : strlen(s);
            int64_t code = ErrorText_ToCode(s);
            char *copy = msg_alloc(c.arena, n + 1);

            if (copy == NULL) {
               status = -1;
               break;
            }
            memcpy(copy, s, n);
            copy[n] = '\0';
            arg->v.string8 = copy;
            /* A string that ErrorText_ToCode recognises becomes MSGFMT_ARG_ERRNO carrying that
               code, and its text copy is kept. */
            if (code != -1) {
               arg->type = MSGFMT_ARG_ERRNO;
               arg->errorKind = 2;
               arg->errorCode = (int32_t)code;
            }
         }
         break;
      }
      case MSGFMT_ARG_STRING16:
      case MSGFMT_ARG_STRING32: {
         const uint16_t *s = va_arg(ap, const uint16_t *);

         if (s != NULL) {
            size_t n = 0;
            uint16_t *copy;

            while (s[n] != 0 && (arg->p.precision < 0 || n < (size_t)arg->p.precision)) {
               n++;
            }
            copy = msg_alloc(c.arena, (n + 1) * sizeof *copy);
            if (copy == NULL) {
               status = -1;
               break;
            }
            memcpy(copy, s, n * sizeof *copy);
            copy[n] = 0;
            arg->v.string16 = copy;
         }
         break;
      }
      default:
         NOT_REACHED();
      }
      /* localString is cleared on every record, so formatting falls back to the copied text. */
      arg->p.localString = NULL;
   }
   va_end(ap);

   if (status < 0) {
      if (c.arena == NULL) {
         /* i covers the records visited, including the failing one, whose string pointer was never
            set. */
         msg_free_strings(c.args, i);
         free(c.args);
      }
      if (status == -2) {
         msg_set_error(&c, "MsgFmt_GetArgs: error in format string");
      } else if (status == -1) {
         msg_set_error(&c, "MsgFmt_GetArgs: out of memory");
      } else {
         msg_set_error(&c, "MsgFmt_GetArgs: error %d", status);
      }
      /* In heap mode the caller owns *error and frees it; with no error out-pointer, it is freed
         here. */
      if (error != NULL) {
         *error = c.error;
      } else if (c.arena == NULL) {
         free(c.error);
      }
      if (argsOut != NULL) {
         *argsOut = NULL;
      }
      if (numArgs != NULL) {
         *numArgs = 0;
      }
      return false;
   }
   if (error != NULL) {
      *error = NULL;
   }
   if (c.arena != NULL) {
      *bufferSize = (size_t)(arena.cursor - arena.start);
   }
   /* With no argsOut only the parse and type checks matter, and heap records are discarded. */
   if (argsOut == NULL) {
      if (c.arena == NULL) {
         msg_free_strings(c.args, c.count);
         free(c.args);
      }
   } else {
      *argsOut = c.args;
   }
   if (numArgs != NULL) {
      *numArgs = c.count;
   }
   return true;
}

bool
MsgFmt_GetArgsHeap(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs, char **error)
{
   return MsgFmt_GetArgs(fmt, va, args, numArgs, error, NULL, NULL);
}

/* numArgs must match the count returned with the array so that each string copy is freed; a NULL
   array is ignored. */
void
MsgFmt_FreeArgs(MsgFmt_Arg *args, int numArgs)
{
   if (args != NULL) {
      msg_free_strings(args, numArgs);
      free(args);
   }
}

/* Zeroes the first *bufferSize bytes, which after MsgFmt_GetArgs are the bytes it used, then sets
   *bufferSize to 0. */
void
MsgFmt_ResetArgs(void *buffer, size_t *bufferSize)
{
   if (buffer == NULL || bufferSize == NULL) {
      return;
   }
   memset(buffer, 0, *bufferSize);
   *bufferSize = 0;
}

/* Deep-copies records: after the flat copy, each narrow string is duplicated so the copy can be
   freed on its own. Returns NULL if a duplication fails, having freed those made so far. */
MsgFmt_Arg *
MsgFmt_CopyArgs(const MsgFmt_Arg *args, int numArgs)
{
   /* At least one record is requested, since malloc(0) may return NULL, which would read as
      failure. */
   MsgFmt_Arg *copy = malloc((size_t)(numArgs > 0 ? numArgs : 1) * sizeof *copy);
   int i;

   if (copy == NULL) {
      return NULL;
   }
   memcpy(copy, args, (size_t)numArgs * sizeof *copy);
   for (i = 0; i < numArgs; i++) {
      switch (copy[i].type) {
      case MSGFMT_ARG_STRING8:
      case MSGFMT_ARG_ERRNO:
         if (copy[i].v.string8 != NULL) {
            copy[i].v.string8 = strdup(args[i].v.string8);
            if (copy[i].v.string8 == NULL) {
               MsgFmt_FreeArgs(copy, i);
               return NULL;
            }
         }
         break;
      case MSGFMT_ARG_STRING16:
      case MSGFMT_ARG_STRING32:
         NOT_IMPLEMENTED();
      default:
         break;
      }
   }
   return copy;
}

/* Replaces each string pointer with its byte offset from the start of the record array, with NULL
   as 0, so the contents of a buffer filled by MsgFmt_GetArgs no longer depend on its address. */
void
MsgFmt_ArgsToOffsets(MsgFmt_Arg *args, int numArgs)
{
   int i;

   for (i = 0; i < numArgs; i++) {
      if (args[i].type >= MSGFMT_ARG_STRING8 && args[i].type <= MSGFMT_ARG_ERRNO) {
         args[i].v.unsigned64 = args[i].v.ptr == NULL
                                   ? 0
                                   : (uint64_t)((char *)args[i].v.ptr - (char *)args);
      }
   }
}

/* Turns offsets back into pointers within the block from args to end. Returns 0, or -1 if any
   offset points into the records, past end, or at a string with no terminator before end. Such a
   record gets a NULL pointer, and the other records are still converted. */
int
MsgFmt_OffsetsToArgs(MsgFmt_Arg *args, int numArgs, const void *end)
{
   const char *base = (const char *)args;
   const char *afterRecords = base + (size_t)numArgs * sizeof *args;
   int result = 0;
   int i;

   for (i = 0; i < numArgs; i++) {
      if (args[i].type >= MSGFMT_ARG_STRING8 && args[i].type <= MSGFMT_ARG_ERRNO) {
         uint64_t offset = args[i].v.unsigned64;
         bool wide = args[i].type == MSGFMT_ARG_STRING16 || args[i].type == MSGFMT_ARG_STRING32;
         const char *p;
         bool terminated = false;

         if (offset == 0) {
            args[i].v.ptr = NULL;
            continue;
         }
         p = base + offset;
         /* With 2 records, an offset below 2 * sizeof(MsgFmt_Arg) lands inside the records and is
            refused. */
         if (offset > (uint64_t)((const char *)end - base) || p < afterRecords) {
            args[i].v.ptr = NULL;
            result = -1;
            continue;
         }
         /* Wide strings are scanned in 2-byte steps for two zero bytes, and each step's second
            byte must also lie before end. */
         for (; p + (wide ? 1 : 0) < (const char *)end; p += wide ? 2 : 1) {
            if (wide ? (p[0] == 0 && p[1] == 0) : *p == '\0') {
               terminated = true;
               break;
            }
         }
         if (!terminated) {
            args[i].v.ptr = NULL;
            result = -1;
            continue;
         }
         args[i].v.ptr = (char *)base + offset;
      }
   }
   return result;
}

/* ---- Formatting ---- */

typedef struct MsgOut {
   /* Accumulates the output; on success MsgFmt_FormatEngine hands it to the caller. */
   ByteBuffer buf;
   const MsgFmt_Arg *args;
   int count;
   int sequential;
} MsgOut;

static int
msg_out_literal(void *clientData, const char *text, int length)
{
   MsgOut *o = clientData;

   return ByteBuffer_Append(&o->buf, text, (uint64_t)length) ? 0 : -1;
}

/* One conversion through the library's own engine, appended to the output. */
static int
msg_engine_one(MsgOut *o, const char *directive, ...)
{
   va_list args;
   char *text = NULL;
   int length;

   va_start(args, directive);
   length = FmtEngine_NarrowLocale(&text, 0, directive, args);
   va_end(args);
   /* Returns 0, or -1 if formatting or appending fails. */
   if (length < 0) {
      return -1;
   }
   length = ByteBuffer_Append(&o->buf, text, (uint64_t)length) ? 0 : -1;
   free(text);
   return length;
}

/* Formatting callback: rebuilds a plain printf directive from the parsed parts, checks the stored
   type against it and prints one value. A mismatch, or a position beyond the record count, returns
   -1 and stops the parse. */
static int
msg_out_spec(void *clientData, const char *pos, unsigned posLength, const char *type,
             unsigned typeLength)
{
   MsgOut *o = clientData;
   int position, flags, width, precision;
   char size, conversion;
   /* The longest directive is '%', six flags, two ten-digit numbers with a '.', two size letters,
      the conversion and a NUL: 32 bytes. */
   char directive[64];
   char *s = directive;
   const MsgFmt_Arg *arg;
   int i;

   if (MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width, &precision,
                        &size, &conversion) < 0 ||
       position > o->count) {
      return -1;
   }
   arg = &o->args[position - 1];
   *s++ = '%';
   for (i = 0; i < 6; i++) {
      if (flags & (1 << i)) {
         *s++ = " #'+-0"[i];
      }
   }
   if (width >= 0) {
      s += Str_BoundedFormat(s, 16, "%d", width);
   }
   if (precision >= 0) {
      s += Str_BoundedFormat(s, 16, ".%d", precision);
   }
   switch (conversion) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
      bool wide64 = size == 'L' || size == 'j';
      bool either = size == 'l' || size == 't' || size == 'z';

      /* L and j need a 64-bit record, l, t and z accept either width, and all others need 32-bit,
         so "%d" against an INT64 record fails. */
      if ((wide64 && arg->type != MSGFMT_ARG_INT64) ||
          (either && arg->type != MSGFMT_ARG_INT32 && arg->type != MSGFMT_ARG_INT64) ||
          (!wide64 && !either && arg->type != MSGFMT_ARG_INT32)) {
         return -1;
      }
      if (size == 'H' || size == 'h') {
         *s++ = 'h';
         if (size == 'H') {
            *s++ = 'h';
         }
      }
      /* 64-bit values always print through "ll", whatever size letter the format used. */
      if (arg->type == MSGFMT_ARG_INT64) {
         *s++ = 'l';
         *s++ = 'l';
         *s++ = conversion;
         *s = '\0';
         return msg_engine_one(o, directive, (long long)arg->v.signed64);
      }
      *s++ = conversion;
      *s = '\0';
      return msg_engine_one(o, directive, (int)arg->v.signed32);
   }
   case 'c': case 'C':
      if (arg->type != MSGFMT_ARG_INT32) {
         return -1;
      }
      *s++ = conversion;
      *s = '\0';
      return msg_engine_one(o, directive, (int)arg->v.signed32);
   case 'p':
      if (arg->type != MSGFMT_ARG_PTR32 && arg->type != MSGFMT_ARG_PTR64) {
         return -1;
      }
      *s++ = 'p';
      *s = '\0';
      /* A 32-bit pointer is widened through uint32_t so it is not sign-extended. */
      return msg_engine_one(o, directive, arg->type == MSGFMT_ARG_PTR32
                                        ? (void *)(uintptr_t)(uint32_t)arg->v.signed32
                                        : arg->v.ptr);
   case 's':
   case 'S': {
      bool wide = conversion == 'S' || size == 'l' || size == 'L' || size == 'j';

      if (wide) {
         if (arg->type != MSGFMT_ARG_STRING16) {
            return -1;
         }
         /* A NULL wide string prints "(null)" with the same flags, width and precision. */
         if (arg->v.string16 == NULL) {
            *s++ = 's';
            *s = '\0';
            return msg_engine_one(o, directive, "(null)");
         }
         *s++ = 'S';
         *s = '\0';
         return msg_engine_one(o, directive, (const wchar_t *)arg->v.string16);
      }
      if (arg->type != MSGFMT_ARG_STRING8 && arg->type != MSGFMT_ARG_ERRNO) {
         return -1;
      }
      *s++ = 's';
      *s = '\0';
      /* A localString set on the record takes precedence. Otherwise an id prefix on the argument
         is stripped, so an argument "@&!*@*@(x.y)Disk full" prints "Disk full". */
      if (arg->p.localString != NULL) {
         return msg_engine_one(o, directive, arg->p.localString);
      }
      return msg_engine_one(o, directive,
                            arg->v.string8 != NULL ? Msg_StripId(arg->v.string8) : "(null)");
   }
   case 'n':
      return -1;
   default:  /* the floating conversions */
      /* Long double is refused because records hold only 64-bit doubles. */
      if (arg->type != MSGFMT_ARG_FLOAT64 || size == 'L') {
         return -1;
      }
      *s++ = conversion;
      *s = '\0';
      return msg_engine_one(o, directive, arg->v.float64);
   }
}

/* Returns the output length without the terminating NUL, which is appended so the buffer is a C
   string. Returns -1 when fmt is NULL, parsing fails or the length exceeds INT_MAX. On success
   *out owns the buffer. */
static int
MsgFmt_FormatEngine(ByteBuffer *out, const char *fmt, const MsgFmt_Arg *args, int numArgs)
{
   MsgOut o;

   ByteBuffer_Init(&o.buf);
   o.args = args;
   o.count = numArgs;
   o.sequential = 0;
   if (fmt == NULL || MsgFmt_Parse(msg_out_literal, msg_out_spec, &o, fmt) < 0 ||
       !ByteBuffer_Append(&o.buf, "", 1) || o.buf.size - 1 > INT_MAX) {
      ByteBuffer_Destroy(&o.buf);
      return -1;
   }
   *out = o.buf;
   return (int)(o.buf.size - 1);
}

/* Returns the detached buffer as a new string and stores its length when asked, or returns NULL on
   any failure. */
char *
MsgFmt_Asprintf(size_t *length, const char *fmt, const MsgFmt_Arg *args, int numArgs)
{
   ByteBuffer out;
   int n = MsgFmt_FormatEngine(&out, fmt, args, numArgs);

   if (n < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)n;
   }
   return ByteBuffer_Detach(&out);
}

/* Like snprintf, returns the full length even when the buffer is smaller. Output that fits in size
   - 1 bytes is copied whole; otherwise the kept byte count comes from Str_Utf8Boundary over the
   first size - 1 bytes. On failure the buffer is made empty and -1 is returned. */
int
MsgFmt_Snprintf(char *buffer, size_t size, const char *fmt, const MsgFmt_Arg *args, int numArgs)
{
   ByteBuffer out;
   int n = MsgFmt_FormatEngine(&out, fmt, args, numArgs);

   if (n < 0) {
      if (size > 0) {
         buffer[0] = '\0';
      }
      return -1;
   }
   if (size > 0) {
      size_t keep = (size_t)n < size - 1 ? (size_t)n : Str_Utf8Boundary((char *)out.data, size - 1);

      memcpy(buffer, out.data, keep);
      buffer[keep] = '\0';
   }
   ByteBuffer_Destroy(&out);
   return n;
}
