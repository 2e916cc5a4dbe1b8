/*
 * The body of the printf engines, compiled twice: by bsd_vsnprintf.c for
 * bytes (UTF-8) and by bsd_vsnwprintf.c with FMT_WIDE for 16-bit units. The
 * two differ only where the #if FMT_WIDE branches say, so a fix made here
 * reaches both. The including file defines CHAR_T, FMT_OUTPUT, FMT_PIECES,
 * FMT_PIECE and FMT_PUBLIC(name) before including it.
 */

#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/floatDigits.h"
#include "lib/string/utfConv.h"

/* Directive flag bits. fmt_float_prepare sets FMT_FLOAT so that the layout step prints through
   fmt_float_print instead of the plain text pointer. */
#define FMT_ALT 0x01
#define FMT_LADJUST 0x02
#define FMT_ZEROPAD 0x04
#define FMT_GROUPING 0x08
#define FMT_FLOAT 0x10

/* FMT_PAD_BLOCK is the length of the blank and zero arrays that padding points into. The builtin
   argument arrays have 8 slots for positions 0 to 7, with position 0 unused. Up to 16 directives
   are kept as the first pass parsed them. */
#define FMT_PAD_BLOCK 16
#define FMT_BUILTIN_ARGS 8
#define FMT_PARSED_DIRECTIVES 16

typedef enum FmtSizeClass {
   SIZE_NONE,
   SIZE_CHAR,
   SIZE_SHORT,
   SIZE_LONG,
   SIZE_LONGLONG,
   SIZE_INTMAX,
   SIZE_PTRDIFF,
   SIZE_SIZET,
} FmtSizeClass;

/* ARG_UNUSED is the zero value, so memset fills a type table with it; types are stored one per
   byte. */
typedef enum FmtArgType {
   ARG_UNUSED,
   ARG_INT,
   ARG_INT64,
   ARG_POINTER,
   ARG_DOUBLE,
   ARG_WCHAR,
} FmtArgType;

/* One fetched argument. Which member holds it follows the position's recorded type, and '*' widths
   and precisions read the i member. */
typedef union FmtArg {
   int32_t i;
   int64_t ll;
   void *p;
   double d;
   uint16_t wc;
} FmtArg;

/* One parsed conversion directive. */
typedef struct FmtDirective {
   int flags;
   CHAR_T sign;
   int64_t width;
   int widthPos;     /* argument position of a '*' width, else 0 */
   int64_t prec;     /* -1 when absent */
   int precPos;
   FmtSizeClass sizeClass;
   CHAR_T conv;      /* 0 when the format ended inside the directive */
   bool overflow;    /* a number did not fit in an int */
} FmtDirective;

/* A directive as the argument pass parsed it, kept for the formatting pass. */
typedef struct FmtParsed {
   const CHAR_T *percent; /* its '%' */
   const CHAR_T *next;    /* just past its conversion letter */
   /* The argument position after the directive's own '$' and '*' parts were taken but before its
      value was; the formatting pass resumes counting from here. */
   int nextArg;           /* the next position once it was parsed */
   bool takesValue;       /* the conversion uses up an argument */
   FmtDirective dir;
} FmtParsed;

/*
 * The argument table: the values of every position, fetched in one pass,
 * and the first directives of the format as that pass found them, so that
 * the formatting pass neither scans the literal text nor parses them again.
 */
typedef struct FmtArgs {
   /* Positions index these arrays directly, so slot 0 stays unused and the builtin arrays serve
      formats whose highest position is 7. */
   FmtArg builtinArgs[FMT_BUILTIN_ARGS];
   unsigned char builtinTypes[FMT_BUILTIN_ARGS];
   FmtArg *args;
   unsigned char *types;
   /* typeCount is the number of slots in types; highest is the largest position any directive
      named, and it bounds how many arguments are read. */
   int typeCount;
   int highest;
   FmtParsed parsed[FMT_PARSED_DIRECTIVES];
   int parsedCount;
   const CHAR_T *formatEnd; /* the format's NUL when every directive is in parsed, else NULL */
} FmtArgs;

static const CHAR_T fmtBlanks[FMT_PAD_BLOCK] = {
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
};
static const CHAR_T fmtZeroes[FMT_PAD_BLOCK] = {
   '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
};
/* NUL-terminated because fmt_string_length scans it when %s gets a NULL pointer. */
static const CHAR_T fmtNull[] = {'(', 'n', 'u', 'l', 'l', ')', '\0'};
static const CHAR_T fmtHexPrefixLower[] = {'0', 'x'};
static const CHAR_T fmtHexPrefixUpper[] = {'0', 'X'};
static const char fmtDigitsLower[] = "0123456789abcdef";
static const char fmtDigitsUpper[] = "0123456789ABCDEF";
/* Two characters for each value 0 to 99, so the digits of v sit at 2v and 2v + 1; 57 reads "57"
   from index 114. */
static const char fmtDigitPairs[] =
   "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
   "8081828384858687888990919293949596979899";

static bool
fmt_is_digit(CHAR_T c)
{
   return c >= '0' && c <= '9';
}

/* Reads decimal digits; false when the number passes INT_MAX. */
static bool
fmt_read_number(const CHAR_T **p, int64_t *value)
{
   int64_t n = 0;
   bool ok = true;

   while (fmt_is_digit(**p)) {
      n = n * 10 + (**p - '0');
      /* Digits keep being consumed past the limit so *p lands after the whole number;
         "99999999999" yields INT_MAX and false, which the callers turn into the overflow flag. */
      if (n > INT_MAX) {
         ok = false;
         n = INT_MAX;
      }
      (*p)++;
   }
   *value = n;
   return ok;
}

/* The next '%' or the terminating NUL. */
static const CHAR_T *
fmt_skip_literal(const CHAR_T *p)
{
#if !FMT_WIDE
   /*
    * Log formats are mostly literal text: look at eight bytes at a time. An
    * aligned word never crosses into the next page, so reading the bytes
    * after the NUL in the same word is harmless.
    */
   const uint64_t ones = 0x0101010101010101ULL;
   const uint64_t highs = 0x8080808080808080ULL;
   const uint64_t percents = 0x2525252525252525ULL;

   /* Single bytes until p is 8-aligned, so every word read below is aligned. */
   while (((uintptr_t)p & 7) != 0) {
      if (*p == '%' || *p == '\0') {
         return p;
      }
      p++;
   }
   for (;;) {
      uint64_t word;
      uint64_t flipped;

      memcpy(&word, p, sizeof word);
      flipped = word ^ percents;
      /* (x - ones) & ~x & highs is non-zero exactly when some byte of x is zero; applied to the
         word and to the word XOR '%' in every byte, it stops at the first word holding a NUL or a
         '%', and the byte loop below finds which byte it is. */
      if ((((word - ones) & ~word) | ((flipped - ones) & ~flipped)) & highs) {
         break;
      }
      p += 8;
   }
#endif
   while (*p != 0 && *p != '%') {
      p++;
   }
   return p;
}

/*
 * A '*' width or precision: *n$ names position n; a plain '*' takes the next
 * position. Digits not followed by '$' are left for the caller to read.
 */
static int
fmt_star_position(const CHAR_T **p, int *nextArg, bool *overflow)
{
   const CHAR_T *q = *p;
   int64_t n;

   /* "*3$" returns 3 and moves *p past the '$', while "*0$" or a number past INT_MAX sets
      *overflow. For "*5d" the star takes the next position and the 5 is left alone, so the parse
      loop reads it as a literal width and clears widthPos. */
   if (fmt_is_digit(*q)) {
      bool ok = fmt_read_number(&q, &n);

      if (*q == '$') {
         if (!ok || n == 0) {
            *overflow = true;
         }
         *p = q + 1;
         return (int)n;
      }
   }
   /* Sequential positions stop at INT_MAX: taking one more marks overflow instead of wrapping. */
   if (*nextArg == INT_MAX) {
      *overflow = true;
      return *nextArg;
   }
   return (*nextArg)++;
}

/*
 * Parses one directive after its '%', the same way for the argument
 * pre-scan and for the formatting pass, so that both assign the same
 * positions. Leaves *fmt after the conversion letter.
 */
static void
fmt_parse_directive(const CHAR_T **fmt, int *nextArg, FmtDirective *dir)
{
   const CHAR_T *p = *fmt;

   memset(dir, 0, sizeof *dir);
   dir->prec = -1;
   for (;;) {
      CHAR_T c = *p++;

      switch (c) {
      case ' ':
         /* A '+' wins over a space whatever their order. */
         if (dir->sign == 0) {
            dir->sign = ' ';
         }
         break;
      case '+':
         dir->sign = '+';
         break;
      case '#':
         dir->flags |= FMT_ALT;
         break;
      case '-':
         dir->flags |= FMT_LADJUST;
         break;
      /* Only a '0' outside a number lands here; digits 1 to 9 start a number that fmt_read_number
         reads in full, zeros included, so "%10d" has width 10 and "%05d" is zero-padded to 5. */
      case '0':
         dir->flags |= FMT_ZEROPAD;
         break;
      case '\'':
         dir->flags |= FMT_GROUPING;
         break;
      case '*':
         dir->widthPos = fmt_star_position(&p, nextArg, &dir->overflow);
         break;
      case '.':
         if (*p == '*') {
            p++;
            dir->precPos = fmt_star_position(&p, nextArg, &dir->overflow);
         } else if (!fmt_read_number(&p, &dir->prec)) {
            dir->overflow = true;
         }
         break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
         int64_t n;
         bool ok;

         p--;
         ok = fmt_read_number(&p, &n);
         /* "n$" sets the position of this directive's value, and sequential positions continue
            from n + 1 after it. Without '$' the number is the width and replaces any earlier '*'
            width. */
         if (*p == '$') {
            p++;
            *nextArg = (int)n;
         } else {
            dir->width = n;
            dir->widthPos = 0;
         }
         if (!ok) {
            dir->overflow = true;
         }
         break;
      }
      case 'h':
         if (*p == 'h') {
            p++;
            dir->sizeClass = SIZE_CHAR;
         } else {
            dir->sizeClass = SIZE_SHORT;
         }
         break;
      case 'l':
         if (*p == 'l') {
            p++;
            dir->sizeClass = SIZE_LONGLONG;
         } else {
            dir->sizeClass = SIZE_LONG;
         }
         break;
      case 'L':
      case 'q':
         dir->sizeClass = SIZE_LONGLONG;
         break;
      case 'j':
         dir->sizeClass = SIZE_INTMAX;
         break;
      case 't':
         dir->sizeClass = SIZE_PTRDIFF;
         break;
      case 'z':
      case 'Z':
         dir->sizeClass = SIZE_SIZET;
         break;
      case 'I':
         if (p[0] == '6' && p[1] == '4') {
            p += 2;
            dir->sizeClass = SIZE_LONGLONG;
         } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
         } else {
            dir->sizeClass = SIZE_SIZET;
         }
         break;
      /* The format ended inside the directive: *fmt stays on the NUL so no scan passes it, and
         conv 0 tells both passes to stop. */
      case '\0':
         dir->conv = 0;
         *fmt = p - 1;
         return;
      /* Any other character, known or not, is the conversion letter. */
      default:
         dir->conv = c;
         *fmt = p;
         return;
      }
   }
}

static bool
fmt_is_wide_size(FmtSizeClass sizeClass)
{
   /* The size classes read as 64-bit values; SIZE_LONG reads a 32-bit int. */
   return sizeClass == SIZE_LONGLONG || sizeClass == SIZE_INTMAX ||
          sizeClass == SIZE_PTRDIFF || sizeClass == SIZE_SIZET;
}

/* The type of the value a conversion takes, or ARG_UNUSED when it takes none. */
static FmtArgType
fmt_value_type(const FmtDirective *dir)
{
   /* %D, %O and %U always read 32 bits whatever their size prefix, and %lc and %C read a 16-bit
      character. */
   switch (dir->conv) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      return fmt_is_wide_size(dir->sizeClass) ? ARG_INT64 : ARG_INT;
   case 'D': case 'O': case 'U':
      return ARG_INT;
   case 'c':
      return dir->sizeClass == SIZE_LONG ? ARG_WCHAR : ARG_INT;
   case 'C':
      return ARG_WCHAR;
   case 'p': case 's': case 'S': case 'n':
      return ARG_POINTER;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return ARG_DOUBLE;
   default:
      return ARG_UNUSED;
   }
}

/* How va_arg reads a type: a character is passed as an int. */
static FmtArgType
fmt_read_class(FmtArgType type)
{
   /* ARG_WCHAR and ARG_INT both come from va_arg as int, so a position used as both is no
      conflict. */
   return type == ARG_WCHAR ? ARG_INT : type;
}

/*
 * Records the type a position is read as. False when the format already
 * uses that position as a value read differently ("%1$s %1$d"): reading
 * the arguments then could take an integer for a pointer.
 */
static bool
fmt_record_type(FmtArgs *table, int position, FmtArgType type)
{
   if (position < table->typeCount && table->types[position] != ARG_UNUSED &&
       fmt_read_class(table->types[position]) != fmt_read_class(type)) {
      return false;
   }
   if (position >= table->typeCount) {
      /* The table at least doubles: with 8 slots, position 20 grows it to 21 slots and position 10
         to 16. The first growth moves off the builtin array and copies its bytes. */
      int64_t wanted = (int64_t)table->typeCount * 2;
      int newCount;

      if (wanted < (int64_t)position + 1) {
         wanted = (int64_t)position + 1;
      }
      newCount = wanted > INT_MAX ? INT_MAX : (int)wanted;
      if (table->types == table->builtinTypes) {
         table->types = Mem_AllocOrPanic((size_t)newCount);
         memcpy(table->types, table->builtinTypes, (size_t)table->typeCount);
      } else {
         table->types = Mem_ReallocOrPanic(table->types, (size_t)newCount);
      }
      /* New slots start as ARG_UNUSED, so a position no directive names is read as an int in
         fmt_collect_args. */
      memset(table->types + table->typeCount, ARG_UNUSED,
             (size_t)(newCount - table->typeCount));
      table->typeCount = newCount;
   }
   table->types[position] = (unsigned char)type;
   if (position > table->highest) {
      table->highest = position;
   }
   return true;
}

static void
fmt_free_args(FmtArgs *table)
{
   /* Each array is freed only when it grew onto the heap. */
   if (table->types != table->builtinTypes) {
      free(table->types);
   }
   if (table->args != table->builtinArgs) {
      free(table->args);
   }
}

/*
 * Walks the whole format once, records the type every position needs and
 * reads all arguments into the table. False when the format names a number
 * out of range.
 */
static bool
fmt_collect_args(const CHAR_T *fmt, va_list ap, FmtArgs *table)
{
   /* nextArg counts positions from 1 and moves exactly as fmt_engine's loop moves it, so both
      passes give each directive the same position. */
   int nextArg = 1;
   int position;

   /* The table is made consistent before any early return, so fmt_free_args is valid on it
      whatever this function returns. */
   table->args = table->builtinArgs;
   table->types = table->builtinTypes;
   table->typeCount = FMT_BUILTIN_ARGS;
   table->highest = 0;
   table->parsedCount = 0;
   table->formatEnd = NULL;
   memset(table->builtinTypes, ARG_UNUSED, sizeof table->builtinTypes);

   for (;;) {
      FmtDirective dir;
      FmtArgType type;
      const CHAR_T *percent;

      fmt = fmt_skip_literal(fmt);
      if (*fmt == '\0') {
         if (table->parsedCount < FMT_PARSED_DIRECTIVES) {
            table->formatEnd = fmt;
         }
         break;
      }
      percent = fmt;
      fmt++;
      fmt_parse_directive(&fmt, &nextArg, &dir);
      /* Only the first 16 directives are kept, and later ones are parsed again by the formatting
         pass. formatEnd is set only when the scan ends with every directive kept. */
      if (table->parsedCount < FMT_PARSED_DIRECTIVES) {
         FmtParsed *parsed = &table->parsed[table->parsedCount++];

         parsed->percent = percent;
         parsed->next = fmt;
         parsed->nextArg = nextArg;
         parsed->takesValue = fmt_value_type(&dir) != ARG_UNUSED;
         parsed->dir = dir;
      }
      /* Overflow is checked only after the directive was kept; a false result makes the engine
         stop before formatting anything. */
      if (dir.overflow) {
         return false;
      }
      if (dir.widthPos != 0 && !fmt_record_type(table, dir.widthPos, ARG_INT)) {
         return false;
      }
      if (dir.precPos != 0 && !fmt_record_type(table, dir.precPos, ARG_INT)) {
         return false;
      }
      if (dir.conv == 0) {
         break;
      }
      type = fmt_value_type(&dir);
      if (type != ARG_UNUSED) {
         /* A position outside 1 to INT_MAX - 1 fails the call, so nextArg++ cannot wrap. */
         if (nextArg <= 0 || nextArg == INT_MAX) {
            return false;
         }
         if (!fmt_record_type(table, nextArg++, type)) {
            return false;
         }
      }
   }

   /* Positions up to 7 fit the builtin array; otherwise one heap array of highest + 1 entries is
      used. */
   if (table->highest >= FMT_BUILTIN_ARGS) {
      table->args = Mem_AllocOrPanic(((size_t)table->highest + 1) * sizeof *table->args);
   }
   /* Arguments are read in position order, each by the one type recorded for it. A gap that no
      directive names is read as an int, which moves the va_list past it. */
   for (position = 1; position <= table->highest; position++) {
      FmtArg *arg = &table->args[position];

      switch (table->types[position]) {
      case ARG_INT64:
         arg->ll = va_arg(ap, long long);
         break;
      case ARG_POINTER:
         arg->p = va_arg(ap, void *);
         break;
      case ARG_DOUBLE:
         arg->d = va_arg(ap, double);
         break;
      case ARG_WCHAR:
         arg->wc = (uint16_t)va_arg(ap, int);
         break;
      default:
         arg->i = va_arg(ap, int);
         break;
      }
   }
   return true;
}

/*
 * Most pieces are a few bytes, where a call to memcpy costs more than the
 * copy: up to 32 bytes go as two fixed-size moves that may overlap in the
 * middle, which the compiler turns into plain loads and stores.
 */
static inline void
fmt_copy(CHAR_T *to, const CHAR_T *from, size_t length)
{
   /* For 20 bytes the two 16-byte moves cover bytes 0 to 15 and 4 to 19, and the overlap writes
      the same values twice. Under 4 bytes, including 0, a byte loop copies. */
   size_t bytes = length * sizeof(CHAR_T);
   char *d = (char *)to;
   const char *s = (const char *)from;

   if (bytes > 32) {
      memcpy(d, s, bytes);
   } else if (bytes >= 16) {
      memcpy(d, s, 16);
      memcpy(d + bytes - 16, s + bytes - 16, 16);
   } else if (bytes >= 8) {
      memcpy(d, s, 8);
      memcpy(d + bytes - 8, s + bytes - 8, 8);
   } else if (bytes >= 4) {
      memcpy(d, s, 4);
      memcpy(d + bytes - 4, s + bytes - 4, 4);
   } else {
      size_t k;

      for (k = 0; k < bytes; k++) {
         d[k] = s[k];
      }
   }
}

int
FMT_PUBLIC(FlushPieces)(FMT_OUTPUT *out, FMT_PIECES *pieces)
{
   int i;

   /* fmt_add never queues an empty piece, so a zero total means an empty list. */
   if (pieces->total == 0) {
      pieces->count = 0;
      return 0;
   }
   /* Allocating mode grows to the smallest multiple of the current size that holds the stored
      text, the pending pieces and a NUL: size 64 with 130 needed gives 192. On failure the old
      buffer stays in out->buf for the engine to free. */
   if (out->allocating && out->stored + pieces->total + 1 > out->size) {
      size_t needed = out->stored + pieces->total + 1;
      size_t capacity = out->size * ((needed + out->size - 1) / out->size);
      CHAR_T *grown = realloc(out->buf, capacity * sizeof(CHAR_T));

      if (grown == NULL) {
         pieces->count = 0;
         pieces->total = 0;
         return 1;
      }
      out->buf = grown;
      out->size = capacity;
   }
   for (i = 0; i < pieces->count; i++) {
      size_t length = pieces->piece[i].length;

      /* Bounded mode keeps one element for the NUL and drops what does not fit; size 0 stores
         nothing. The engine's total still counts the dropped text, so the result is the length
         needed. */
      if (!out->allocating) {
         size_t room = out->size == 0 ? 0 : out->size - 1 - out->stored;

         if (length > room) {
            length = room;
         }
      }
      fmt_copy(out->buf + out->stored, pieces->piece[i].base, length);
      out->stored += length;
   }
   pieces->count = 0;
   pieces->total = 0;
   return 0;
}

/* The state of one engine call. */
typedef struct FmtState {
   /* total is the length of the whole output, truncated or not, kept in 64 bits so that passing
      INT_MAX is seen before it happens. */
   FMT_OUTPUT out;
   FMT_PIECES pieces;
   int64_t total;
   bool failed;
} FmtState;

static void
fmt_add(FmtState *st, const CHAR_T *base, size_t length)
{
   FMT_PIECE *piece;

   if (length == 0) {
      return;
   }
   /* Pieces are pointers, not copies. The list is flushed as soon as it holds 8, and a failure to
      grow marks the call failed. */
   piece = &st->pieces.piece[st->pieces.count++];
   piece->base = base;
   piece->length = length;
   st->pieces.total += length;
   if (st->pieces.count == FMTENGINE_MAX_PIECES &&
       FMT_PUBLIC(FlushPieces)(&st->out, &st->pieces) != 0) {
      st->failed = true;
   }
}

static void
fmt_pad(FmtState *st, int64_t count, const CHAR_T *block)
{
   /* Padding is queued in blocks of up to 16 elements from the static arrays: a pad of 40 becomes
      pieces of 16, 16 and 8. */
   while (count > 0) {
      int64_t n = count < FMT_PAD_BLOCK ? count : FMT_PAD_BLOCK;

      fmt_add(st, block, (size_t)n);
      count -= n;
   }
}

/* At most length elements of [p, end), then zeros up to length. */
static void
fmt_print_and_pad(FmtState *st, const CHAR_T *p, const CHAR_T *end, int64_t length)
{
   /* Used for float digits, whose trailing zeros the generator left out: digits "12" for length 5
      give "12000". When p has passed end or length is negative, nothing is printed from the
      digits. */
   int64_t n = end - p;

   if (n > length) {
      n = length;
   }
   if (n < 0) {
      n = 0;
   }
   fmt_add(st, p, (size_t)n);
   fmt_pad(st, length - n, fmtZeroes);
}

/*
 * Integer digits, written backwards. The scratch buffer's 100 elements hold
 * the 22 octal digits of a 64-bit value or 20 decimal digits with 19
 * separators, so the text never runs past its start.
 */
#define FMT_TO_TEXT_BODY                                                              \
   CHAR_T *p = end;                                                                   \
   const unsigned char *rule = (const unsigned char *)rules;                          \
   int inGroup = 0;                                                                   \
                                                                                      \
   switch (base) {                                                                    \
   case 10:                                                                           \
      if (!group || rule == NULL || *rule == 0 || *rule >= CHAR_MAX) {                \
         /* No separator can come: two digits per division. */                      \
         while (value >= 100) {                                                       \
            unsigned int pair = (unsigned int)(value % 100) * 2;                      \
                                                                                      \
            value /= 100;                                                             \
            *--p = (CHAR_T)fmtDigitPairs[pair + 1];                                   \
            *--p = (CHAR_T)fmtDigitPairs[pair];                                       \
         }                                                                            \
         if (value >= 10) {                                                           \
            *--p = (CHAR_T)fmtDigitPairs[value * 2 + 1];                              \
            *--p = (CHAR_T)fmtDigitPairs[value * 2];                                  \
         } else {                                                                     \
            *--p = (CHAR_T)('0' + value);                                             \
         }                                                                            \
         break;                                                                       \
      }                                                                               \
      do {                                                                            \
         if (group && rule != NULL && *rule > 0 && *rule < CHAR_MAX &&                \
             inGroup == *rule) {                                                      \
            *--p = sep;                                                               \
            inGroup = 0;                                                              \
            if (rule[1] != '\0') {                                                    \
               rule++;                                                                \
            }                                                                         \
         }                                                                            \
         *--p = (CHAR_T)('0' + value % 10);                                           \
         value /= 10;                                                                 \
         inGroup++;                                                                   \
      } while (value != 0);                                                           \
      break;                                                                          \
   case 8:                                                                            \
      do {                                                                            \
         *--p = (CHAR_T)('0' + (value & 7));                                          \
         value >>= 3;                                                                 \
      } while (value != 0);                                                           \
      if (alt && *p != '0') {                                                         \
         *--p = '0';                                                                  \
      }                                                                               \
      break;                                                                          \
   case 16:                                                                           \
      do {                                                                            \
         *--p = (CHAR_T)digits[value & 15];                                           \
         value >>= 4;                                                                 \
      } while (value != 0);                                                           \
      break;                                                                          \
   default:                                                                           \
      NOT_REACHED();                                                                  \
   }                                                                                  \
   return p;

/* Shared body. Decimal without grouping takes two digits per division from fmtDigitPairs. With
   grouping it writes one digit at a time and puts sep before each rule-sized group, staying on the
   last rule once the rules run out, so rules "\3" turn 1234567 into 1,234,567. A first rule of 0
   or at least CHAR_MAX takes the ungrouped path. Octal with alt gets a leading 0 unless its first
   digit is already 0. Hex digits come from the given alphabet. */
CHAR_T *
FMT_PUBLIC(U32ToText)(uint32_t value, CHAR_T *end, int base, bool alt, const char *digits,
                      bool group, CHAR_T sep, const char *rules)
{
   FMT_TO_TEXT_BODY
}

/* The same body on 64-bit values; the engine calls it only for values above UINT32_MAX. */
CHAR_T *
FMT_PUBLIC(U64ToText)(uint64_t value, CHAR_T *end, int base, bool alt, const char *digits,
                      bool group, CHAR_T sep, const char *rules)
{
   FMT_TO_TEXT_BODY
}

#undef FMT_TO_TEXT_BODY

/* Numerics and holders of one call. */
typedef struct FmtContext {
   /* grouping points into the locale's data and is used by both the integer and the float paths;
      it may be NULL until the locale is asked. */
   const char *grouping;
   CHAR_T thousandsSep;
   CHAR_T decimalPoint;
   bool numericsFromLocale; /* the three above are still to be read from the locale */
   CHAR_T *digitHolder;     /* digits of the current floating conversion */
   CHAR_T *convertedHolder; /* the current converted string */
#if !FMT_WIDE
   /* The narrow engine's digits need no heap block of their own. */
   char digitBuffer[FLOATDIGITS_BUFFER_SIZE];
#endif
} FmtContext;

#if FMT_WIDE
/* Reads grouping and separator each time a ' flag needs them; nothing is cached between
   conversions. */
static void
fmt_wide_grouping(FmtContext *ctx)
{
   struct lconv *lc = localeconv();

   ctx->grouping = lc->grouping;
   ctx->thousandsSep = (CHAR_T)(int16_t)(signed char)lc->thousands_sep[0];
}
#else
/*
 * Most formats use neither grouping nor a decimal point, and localeconv()
 * costs as much as formatting a short line: it is asked on first need.
 */
static void
fmt_locale_numerics(FmtContext *ctx)
{
   struct lconv *lc;

   /* After the first call the flag is clear and later calls return at once; an empty decimal point
      gives '.'. */
   if (!ctx->numericsFromLocale) {
      return;
   }
   lc = localeconv();
   ctx->grouping = lc->grouping;
   ctx->thousandsSep = lc->thousands_sep[0];
   ctx->decimalPoint = lc->decimal_point[0] != '\0' ? lc->decimal_point[0] : '.';
   ctx->numericsFromLocale = false;
}
#endif

/* Where a floating conversion's text comes from once its size is known. */
typedef struct FmtFloat {
   /* digits to digitsEnd are the significant digits without trailing zeros, and expt is the
      decimal point's place counted from the first digit. lead is the number of integer digits
      before the first separator. nseps counts separators taken from distinct rules, and nrepeats
      counts those from repeating the last rule. */
   const CHAR_T *digits;
   const CHAR_T *digitsEnd;
   int expt;
   int64_t prec;
   CHAR_T expText[8];
   int expSize;
   bool eStyle;
   bool special;
   const char *grouping;
   int lead;
   int nseps;
   int nrepeats;
} FmtFloat;

/* The generator marks infinity and NaN with exponent 9999; the narrow engine also accepts the
   words themselves, with or without '-'. */
static bool
fmt_float_special(const CHAR_T *digits, int expt)
{
   if (expt == FLOATDIGITS_SPECIAL_EXPONENT) {
      return true;
   }
#if FMT_WIDE
   return false;
#else
   return _stricmp(digits, "inf") == 0 || _stricmp(digits, "-inf") == 0 ||
          _stricmp(digits, "nan") == 0;
#endif
}

#if FMT_WIDE
/* The generator's digits as 16-bit units; NULL when memory runs out. */
static CHAR_T *
fmt_widen_digits(const char *digits)
{
   /* malloc adds one unit past capacity, which the conversion never fills, for the NUL. */
   size_t length = strlen(digits);
   /* Room to rewrite the digits as "inf" or "nan" in place. */
   size_t capacity = length + 1 > 4 ? length + 1 : 4;

   for (;;) {
      CHAR_T *wide = malloc((capacity + 1) * sizeof(CHAR_T));
      const uint8_t *source = (const uint8_t *)digits;
      uint16_t *target = (uint16_t *)wide;
      UtfConvResult result;

      if (wide == NULL) {
         return NULL;
      }
      result = UtfConv_Utf8ToUtf16(&source, source + length, &target,
                                   (uint16_t *)wide + capacity, UTFCONV_LENIENT);
      /* A full target doubles the capacity and converts again from the start. */
      if (result != UTFCONV_TARGET_EXHAUSTED) {
         *target = 0;
         return wide;
      }
      free(wide);
      capacity *= 2;
   }
}
#endif

/*
 * Runs the digit generator for a floating conversion and works out the text
 * layout; the text length goes to *size. False when the generator failed.
 */
static bool
fmt_float_prepare(FmtContext *ctx, FmtDirective *dir, double value, FmtFloat *fl, int64_t *size)
{
   CHAR_T conv = dir->conv;
   bool upper = conv == 'E' || conv == 'F' || conv == 'G';
   bool alt = (dir->flags & FMT_ALT) != 0;
   CHAR_T expLetter = 0;
   int64_t prec = dir->prec;
   int mode;
   int signFlag = 0;
   int ndig;
   char *dtoa;
   char *dtoaEnd;

   /* Generator requests: %e with precision p asks for p + 1 significant digits (mode 2, 7 by
      default). %f asks for p places (mode 3). %g asks for p significant digits, with 0 taken as 1.
      For %.3e of 1234.56 that is mode 2 with 4 digits, giving "1235" and expt 4. */
   if (conv == 'e' || conv == 'E') {
      expLetter = conv;
      prec = prec < 0 ? 7 : prec + 1;
      mode = 2;
   } else if (conv == 'f' || conv == 'F') {
      prec = prec < 0 ? 6 : prec;
      mode = 3;
   } else {
      expLetter = conv == 'g' ? 'e' : 'E';
      prec = prec < 0 ? 6 : (prec == 0 ? 1 : prec);
      mode = 2;
   }

   /* Only one digit holder is live: each floating conversion frees the previous one's, and the
      engine frees the last at its end. */
   if (ctx->digitHolder != NULL) {
      free(ctx->digitHolder);
      ctx->digitHolder = NULL;
   }
   /* Far past what the 348-digit generator can give; it fails such requests itself. */
#if FMT_WIDE
   dtoa = FloatDigits_Get(value, mode, prec > 100000 ? 100000 : (int)prec, &fl->expt,
                          &signFlag, &dtoaEnd);
   if (dtoa == NULL) {
      return false;
   }
   /* ndig counts the digits before the first trailing zero, taken before widening, so it indexes
      the widened copy the same way. */
   ndig = (int)(dtoaEnd - dtoa);
   ctx->digitHolder = fmt_widen_digits(dtoa);
   free(dtoa);
   if (ctx->digitHolder == NULL) {
      return false;
   }
   fl->digits = ctx->digitHolder;
#else
   /* The narrow engine fills the context's own buffer, so no allocation happens. */
   dtoa = ctx->digitBuffer;
   if (!FloatDigits_Fill(dtoa, value, mode, prec > 100000 ? 100000 : (int)prec, &fl->expt,
                         &signFlag, &dtoaEnd)) {
      return false;
   }
   ndig = (int)(dtoaEnd - dtoa);
   fl->digits = dtoa;
#endif
   fl->digitsEnd = fl->digits + ndig;
   dir->flags |= FMT_FLOAT;

   fl->special = fmt_float_special(fl->digits, fl->expt);
   if (fl->special) {
#if FMT_WIDE
      CHAR_T *word = ctx->digitHolder;
#else
      CHAR_T *word = ctx->digitBuffer;
#endif
      CHAR_T *q;

#if FMT_WIDE
      /* The wide engine prints NaN without a sign and infinity with '-' when negative. */
      if (word[0] == 'N' || word[0] == 'n') {
         dir->sign = 0;
         word[0] = 'n'; word[1] = 'a'; word[2] = 'n'; word[3] = 0;
      } else {
         if (signFlag) {
            dir->sign = '-';
         }
         word[0] = 'i'; word[1] = 'n'; word[2] = 'f'; word[3] = 0;
      }
#else
      /* A "-inf" word loses its '-' to the sign field. */
      if (word[0] == '-') {
         word++;
         signFlag = 1;
      }
      if (signFlag) {
         dir->sign = '-';
      }
#endif
      /* The word's case follows the conversion letter: %E, %F and %G print INF and NAN. */
      for (q = word; *q != 0; q++) {
         if (upper && *q >= 'a' && *q <= 'z') {
            *q = (CHAR_T)(*q - 'a' + 'A');
         } else if (!upper && *q >= 'A' && *q <= 'Z') {
            *q = (CHAR_T)(*q - 'A' + 'a');
         }
      }
      fl->digits = word;
      fl->digitsEnd = q;
      /* A word is never padded with zeros. */
      dir->flags &= ~FMT_ZEROPAD;
      *size = q - word;
      return true;
   }

   if (signFlag) {
      dir->sign = '-';
   }
   /* %g uses fixed style when the e-style exponent expt - 1 lies from -4 to p - 1. Then places =
      ndig - expt: 0.0001234 has digits "1234" and expt -3, giving 7 places and 0.0001234. '#'
      keeps p - expt places so trailing zeros stay. In e style without '#', only the significant
      digits are kept, so 1e10 prints 1e+10. */
   if (conv == 'g' || conv == 'G') {
      if (fl->expt >= -3 && fl->expt <= prec) {
         expLetter = 0;
         prec = alt ? prec - fl->expt : ndig - fl->expt;
         if (prec < 0) {
            prec = 0;
         }
      } else if (!alt) {
         prec = ndig;
      }
   }
   fl->prec = prec;
   fl->eStyle = expLetter != 0;
   fl->grouping = NULL;
   fl->nseps = 0;
   fl->nrepeats = 0;
   /* E-style length is prec digits, the exponent text, and a point when there is more than one
      digit or '#'. In the narrow engine %.3e of 1234.56 gives 4 + 4 + 1 = 9 for "1.235e+03". */
   if (fl->eStyle) {
      fl->expSize = FMT_PUBLIC(Exponent)(fl->expText, fl->expt - 1, expLetter);
      *size = prec + fl->expSize + ((prec > 1 || alt) ? 1 : 0);
      return true;
   }

   *size = (fl->expt > 0 ? fl->expt : 1) + ((prec != 0 || alt) ? prec + 1 : 0);
   /* Fixed length is the integer digits (at least the one 0), then the point and prec places
      unless both are absent; %.2f of 1234.5 gives 4 + 3 = 7. */
   fl->lead = fl->expt;
   if ((dir->flags & FMT_GROUPING) && fl->expt > 0 && ctx->grouping != NULL &&
       ctx->grouping[0] != '\0') {
      const signed char *rule = (const signed char *)ctx->grouping;

      fl->grouping = ctx->grouping;
      /* lead is cut by each rule until it fits in one, and the last rule repeats. With rule "\3"
         and 1234567, lead goes from 7 to 4 to 1 with two repeats, adding two separators to the
         size. A rule of 0 or CHAR_MAX stops the grouping. */
      while (*rule > 0 && *rule != CHAR_MAX && fl->lead > *rule) {
         fl->lead -= *rule;
         if (rule[1] != '\0') {
            fl->nseps++;
            rule++;
         } else {
            fl->nrepeats++;
         }
      }
      *size += fl->nseps + fl->nrepeats;
   }
   return true;
}

static void
fmt_float_print(FmtState *st, const FmtContext *ctx, const FmtDirective *dir, const FmtFloat *fl)
{
   static const CHAR_T zero[1] = {'0'};
   bool alt = (dir->flags & FMT_ALT) != 0;
   const CHAR_T *point = &ctx->decimalPoint;
   int64_t prec = fl->prec;
   int64_t ndig = fl->digitsEnd - fl->digits;

   if (fl->special) {
      fmt_add(st, fl->digits, (size_t)ndig);
      return;
   }
   /* In e style the first digit goes before the point and the rest are padded with zeros to prec -
      1; with no digits a single 0 leads. */
   if (fl->eStyle) {
      if (prec > 1 || alt) {
         if (ndig == 0) {
            fmt_add(st, zero, 1);
            fmt_add(st, point, 1);
            fmt_pad(st, prec - 1, fmtZeroes);
         } else {
            fmt_add(st, fl->digits, 1);
            fmt_add(st, point, 1);
            fmt_print_and_pad(st, fl->digits + 1, fl->digitsEnd, prec - 1);
         }
      } else {
         /* One digit and no point unless '#'. */
         fmt_add(st, ndig == 0 ? zero : fl->digits, 1);
      }
      fmt_add(st, fl->expText, (size_t)fl->expSize);
      return;
   }
   /* A value below 1 gets zeros after the point up to -expt, capped at prec, then digits filling
      the remaining places. %.5f of 0.00123 has digits "123" and expt -2, and prints 0.00123. A
      value rounded to zero has no digits and expt -prec, so every place is a 0. */
   if (fl->expt <= 0) {
      int64_t zeros = -(int64_t)fl->expt < prec ? -(int64_t)fl->expt : prec;

      fmt_add(st, zero, 1);
      if (prec != 0 || alt) {
         fmt_add(st, point, 1);
      }
      fmt_pad(st, zeros, fmtZeroes);
      fmt_print_and_pad(st, fl->digits, fl->digitsEnd, prec - zeros);
      return;
   }
   {
      const CHAR_T *cp = fl->digits;

      /* The integer part is lead digits, padded with zeros where trailing zeros were dropped, so
         1000 with digits "1" and expt 4 prints 1000. */
      fmt_print_and_pad(st, cp, fl->digitsEnd, fl->lead);
      cp += fl->lead;
      if (fl->grouping != NULL) {
         /* Separators are written from the most significant group. The repeats of the last rule
            come first, then rules walking back to the first. With nseps 0 and nrepeats 2 for rule
            3, 1234567 prints 1,234,567. */
         const char *rule = fl->grouping + fl->nseps;
         int nseps = fl->nseps;
         int nrepeats = fl->nrepeats;

         while (nseps > 0 || nrepeats > 0) {
            if (nrepeats > 0) {
               nrepeats--;
            } else {
               rule--;
               nseps--;
            }
            fmt_add(st, &ctx->thousandsSep, 1);
            fmt_print_and_pad(st, cp, fl->digitsEnd, *rule);
            cp += *rule;
         }
      }
      /* cp may have run past the digits when the integer part was padded; clamping it makes the
         fraction pad from nothing. */
      if (cp > fl->digitsEnd) {
         cp = fl->digitsEnd;
      }
      if (prec != 0 || alt) {
         fmt_add(st, point, 1);
      }
      fmt_print_and_pad(st, cp, fl->digitsEnd, prec);
   }
}

int
FMT_PUBLIC(Exponent)(CHAR_T *buf, int exponent, int letter)
{
   CHAR_T digits[12];
   CHAR_T *p = digits + sizeof digits / sizeof digits[0];
   CHAR_T *q = buf;
   unsigned int magnitude;

   *q++ = (CHAR_T)letter;
   /* The magnitude is taken unsigned, so INT_MIN does not overflow. There are at least two digits,
      three in the wide engine: -5 gives e-05 narrow and e-005 wide. */
   if (exponent < 0) {
      *q++ = '-';
      magnitude = 0u - (unsigned int)exponent;
   } else {
      *q++ = '+';
      magnitude = (unsigned int)exponent;
   }
   do {
      *--p = (CHAR_T)('0' + magnitude % 10);
      magnitude /= 10;
   } while (magnitude != 0);
   if (p > digits + sizeof digits / sizeof digits[0] - 2) {
      *--p = '0';
   }
#if FMT_WIDE
   if (p > digits + sizeof digits / sizeof digits[0] - 3) {
      *--p = '0';
   }
#endif
   while (p < digits + sizeof digits / sizeof digits[0]) {
      *q++ = *p++;
   }
   return (int)(q - buf);
}

#if !FMT_WIDE
/*
 * The length of s, looking at no more than limit bytes. The C runtime's
 * strlen goes a byte at a time, which made a long %s slower than the C
 * runtime's own printf; this reads eight bytes at a time, and only words that
 * lie wholly before limit, so a precision over an unterminated array is safe.
 */
static size_t
fmt_narrow_length(const char *s, size_t limit)
{
   const uint64_t ones = 0x0101010101010101ULL;
   const uint64_t highs = 0x8080808080808080ULL;
   const char *p = s;

   while (((uintptr_t)p & 7) != 0) {
      if ((size_t)(p - s) >= limit || *p == '\0') {
         return (size_t)(p - s);
      }
      p++;
   }
   /* Whole words are read only while 8 bytes remain before limit. A word with a zero byte sends
      the tail to the byte loop, which finds the exact NUL. */
   while (limit - (size_t)(p - s) >= 8) {
      uint64_t word;

      memcpy(&word, p, sizeof word);
      if (((word - ones) & ~word & highs) != 0) {
         break;
      }
      p += 8;
   }
   while ((size_t)(p - s) < limit && *p != '\0') {
      p++;
   }
   return (size_t)(p - s);
}
#endif

/*
 * The string of a %s (narrow) or %S/%ls (wide) conversion, cut to the
 * precision. Narrow: never inside a UTF-8 character.
 */
static size_t
fmt_string_length(const CHAR_T *s, int64_t prec)
{
   size_t length;

#if FMT_WIDE
   /* Wide precision counts 16-bit units. */
   if (prec < 0) {
      return wcslen(s);
   }
   for (length = 0; length < (size_t)prec && s[length] != 0; length++) {
   }
#else
   length = fmt_narrow_length(s, prec < 0 ? SIZE_MAX : (size_t)prec);
   /* Only a cut made by the precision can fall inside a character; a NUL found earlier needs no
      boundary check. */
   if (prec >= 0 && length == (size_t)prec) {
      length = Str_Utf8Boundary(s, length);
   }
#endif
   return length;
}

static void
fmt_store_count(const FmtDirective *dir, void *target, int64_t total)
{
   /* Stores the output length so far, counting any text the bounded buffer dropped, and skips a
      NULL target. hh and h narrow the count, the 64-bit size classes store 64 bits, and other
      classes store 32 bits. */
   if (target == NULL) {
      return;
   }
   switch (dir->sizeClass) {
   case SIZE_CHAR:
      *(signed char *)target = (signed char)total;
      break;
   case SIZE_SHORT:
      *(short *)target = (short)total;
      break;
   case SIZE_LONGLONG:
   case SIZE_INTMAX:
   case SIZE_PTRDIFF:
   case SIZE_SIZET:
      *(int64_t *)target = total;
      break;
   default:
      *(int32_t *)target = (int32_t)total;
      break;
   }
}

/*
 * The engine itself. bufPtr: the caller's buffer, or a pointer to NULL for
 * the allocating mode.
 */
static int
fmt_engine(CHAR_T **bufPtr, FmtContext *ctx, size_t size, const CHAR_T *fmt, va_list ap)
{
   FmtState st;
   FmtArgs table;
   int nextArg = 1;
   int directive = 0;
   bool argsCollected;

   st.pieces.count = 0;
   st.pieces.total = 0;
   st.total = 0;
   st.failed = false;
   st.out.stored = 0;
   /* A NULL *bufPtr selects allocating mode. */
   st.out.allocating = *bufPtr == NULL;
   if (st.out.allocating) {
      size_t length = 0;

      while (fmt[length] != 0) {
         length++;
      }
      /* The first allocation is the format's length plus the NUL, rounded up to 64 elements: a
         10-element format gets 64 and a 100-element one 128. An empty format gets 1. */
      st.out.size = length == 0 ? 1 : (length + 1 + 63) / 64 * 64;
      st.out.buf = malloc(st.out.size * sizeof(CHAR_T));
      if (st.out.buf == NULL) {
         return -1;
      }
   } else {
      st.out.buf = *bufPtr;
      st.out.size = size;
   }

   /* All arguments are fetched here, and the loop below reads only the table. A failure skips the
      loop but still writes the NUL and frees what was allocated. */
   argsCollected = fmt_collect_args(fmt, ap, &table);
   if (!argsCollected) {
      st.failed = true;
   }

   while (!st.failed) {
      const CHAR_T *literal = fmt;
      FmtDirective dir;
      CHAR_T scratch[FMTENGINE_SCRATCH];
      const CHAR_T *text = NULL;
      int64_t textSize = 0;
      int64_t precisionZeros = 0;
      const CHAR_T *prefix = NULL;
      FmtFloat fl;
      int64_t realSize;
      int64_t printed;
      int valuePos = 0;
      bool takesValue;

      /* The next '%' comes from the kept directives, then the recorded end, and only past those
         from a fresh scan. */
      if (directive < table.parsedCount) {
         fmt = table.parsed[directive].percent;
      } else if (table.formatEnd != NULL) {
         fmt = table.formatEnd;
      } else {
         fmt = fmt_skip_literal(fmt);
      }
      if (fmt > literal) {
         /* Literal text counts toward the total too; the call fails before the total would pass
            INT_MAX. */
         if (st.total + (fmt - literal) > INT_MAX) {
            st.failed = true;
            break;
         }
         fmt_add(&st, literal, (size_t)(fmt - literal));
         st.total += fmt - literal;
      }
      if (*fmt == 0) {
         break;
      }
      /* Directives past the kept ones are parsed here with the nextArg the first pass had at that
         point, so positions match. */
      if (directive < table.parsedCount) {
         dir = table.parsed[directive].dir;
         nextArg = table.parsed[directive].nextArg;
         fmt = table.parsed[directive].next;
         takesValue = table.parsed[directive].takesValue;
      } else {
         fmt++;
         fmt_parse_directive(&fmt, &nextArg, &dir);
         takesValue = fmt_value_type(&dir) != ARG_UNUSED;
      }
      directive++;
      if (dir.conv == 0) {
         break;
      }
      if (dir.widthPos != 0) {
         /* A negative '*' width means left-adjusted with its magnitude, taken in 64 bits so
            INT_MIN does not overflow; a negative '*' precision counts as absent. */
         int32_t width = table.args[dir.widthPos].i;

         if (width < 0) {
            dir.flags |= FMT_LADJUST;
            dir.width = -(int64_t)width;
         } else {
            dir.width = width;
         }
      }
      if (dir.precPos != 0) {
         int32_t prec = table.args[dir.precPos].i;

         dir.prec = prec < 0 ? -1 : prec;
      }
      /* valuePos = nextArg++ mirrors fmt_collect_args, which recorded this conversion's type at
         the same position. */
      if (takesValue) {
         valuePos = nextArg++;
      }
      fl.special = false;

      switch (dir.conv) {
      case 'd': case 'i': case 'D': case 'o': case 'O': case 'u': case 'U':
      case 'x': case 'X': case 'p': {
         const FmtArg *arg = &table.args[valuePos];
         CHAR_T conv = dir.conv;
         uint64_t value;
         int base = 10;
         const char *digits = fmtDigitsUpper;
         bool group = false;
         bool alt = (dir.flags & FMT_ALT) != 0;
         CHAR_T *end = scratch + FMTENGINE_SCRATCH;
         FmtSizeClass sizeClass = dir.sizeClass;

         /* %D, %O and %U read as long, which is 32 bits here. */
         if (conv == 'D' || conv == 'O' || conv == 'U') {
            sizeClass = SIZE_LONG;
         }
         if (conv == 'd' || conv == 'i' || conv == 'D') {
            int64_t signedValue;

            /* The stored int is narrowed to the size class first: %hhd of 200 prints -56, and %hd
               of 70000 prints 4464. The magnitude of a negative value is taken unsigned, so the
               64-bit minimum does not overflow. */
            switch (sizeClass) {
            case SIZE_CHAR:
               signedValue = (signed char)arg->i;
               break;
            case SIZE_SHORT:
               signedValue = (short)arg->i;
               break;
            case SIZE_NONE:
            case SIZE_LONG:
               signedValue = arg->i;
               break;
            default:
               signedValue = arg->ll;
               break;
            }
            if (signedValue < 0) {
               value = 0 - (uint64_t)signedValue;
               dir.sign = '-';
            } else {
               value = (uint64_t)signedValue;
            }
         } else {
            /* Unsigned conversions and %p print no sign, so ' ' and '+' do nothing for them. */
            dir.sign = 0;
            switch (sizeClass) {
            case SIZE_CHAR:
               value = (unsigned char)arg->i;
               break;
            case SIZE_SHORT:
               value = (unsigned short)arg->i;
               break;
            case SIZE_NONE:
            case SIZE_LONG:
               value = (uint32_t)arg->i;
               break;
            default:
               value = (uint64_t)arg->ll;
               break;
            }
         }
         /* %p never gets a 0x prefix; the narrow engine keeps the uppercase alphabet and the wide
            one switches to lowercase. */
         if (conv == 'p') {
            value = (uint64_t)(uintptr_t)arg->p;
            base = 16;
            alt = false;
#if FMT_WIDE
            digits = fmtDigitsLower;
#endif
         } else if (conv == 'o' || conv == 'O') {
            base = 8;
         } else if (conv == 'x' || conv == 'X') {
            base = 16;
            digits = conv == 'x' ? fmtDigitsLower : fmtDigitsUpper;
            if (alt && value != 0) {
               prefix = conv == 'x' ? fmtHexPrefixLower : fmtHexPrefixUpper;
            }
         } else if (dir.flags & FMT_GROUPING) {
#if FMT_WIDE
            fmt_wide_grouping(ctx);
#else
            fmt_locale_numerics(ctx);
#endif
            group = ctx->grouping != NULL && ctx->grouping[0] != '\0';
         }
         /* A precision turns off zero padding and sets the smallest digit count: 5 with %.3d
            prints 005. */
         if (dir.prec >= 0) {
            dir.flags &= ~FMT_ZEROPAD;
            precisionZeros = dir.prec;
         }
         text = end;
         /* Zero with precision 0 prints no digits, except that %#.0o prints a single 0. */
         if (value != 0 || dir.prec != 0) {
            if (value <= UINT32_MAX) {
               text = FMT_PUBLIC(U32ToText)((uint32_t)value, end, base, alt, digits, group,
                                            ctx->thousandsSep, ctx->grouping);
            } else {
               text = FMT_PUBLIC(U64ToText)(value, end, base, alt, digits, group,
                                            ctx->thousandsSep, ctx->grouping);
            }
         } else if (base == 8 && alt) {
            scratch[FMTENGINE_SCRATCH - 1] = '0';
            text = end - 1;
         }
         textSize = end - text;
         break;
      }
      case 'c':
      case 'C': {
         const FmtArg *arg = &table.args[valuePos];
         bool wideChar = dir.conv == 'C' || dir.sizeClass == SIZE_LONG;

         dir.sign = 0;
#if FMT_WIDE
         /* %lc and %C print the 16-bit unit as is. A plain %c byte goes through mbtowc, and a byte
            it rejects, or a NUL, is printed as its own value. */
         if (wideChar) {
            scratch[0] = (CHAR_T)arg->wc;
         } else {
            char byte = (char)arg->i;
            wchar_t wc;

            /* In the "C" locale every byte stands for itself. */
            scratch[0] = mbtowc(&wc, &byte, 1) > 0 ? wc : (CHAR_T)(unsigned char)byte;
         }
         textSize = 1;
#else
         /* A wide character becomes its multibyte form in scratch through wcrtomb from a fresh
            state; a character it cannot convert fails the call. */
         if (wideChar) {
            mbstate_t state;
            size_t n;

            memset(&state, 0, sizeof state);
            n = wcrtomb(scratch, (wchar_t)arg->wc, &state);
            if (n == (size_t)-1) {
               st.failed = true;
               break;
            }
            textSize = (int64_t)n;
         } else {
            scratch[0] = (char)arg->i;
            textSize = 1;
         }
#endif
         text = scratch;
         break;
      }
      case 's':
      case 'S': {
         const void *s = table.args[valuePos].p;
         bool wideString = dir.conv == 'S' || dir.sizeClass == SIZE_LONG;

         dir.sign = 0;
         /* A NULL string prints "(null)", cut by the precision like any string. */
         if (s == NULL) {
            text = fmtNull;
            textSize = (int64_t)fmt_string_length(fmtNull, dir.prec);
            break;
         }
         /* Only one converted string is live: the previous conversion's is freed here and the last
            at the end. */
         if (ctx->convertedHolder != NULL) {
            free(ctx->convertedHolder);
            ctx->convertedHolder = NULL;
         }
#if FMT_WIDE
         if (wideString) {
            text = s;
            textSize = (int64_t)fmt_string_length(s, dir.prec);
            break;
         }
         /* The wide %s converts from UTF-8 with the precision bounding units; a precision of -1
            means no limit. */
         ctx->convertedHolder = FmtEngine_Utf8ToWide(s, (int)dir.prec);
         if (ctx->convertedHolder == NULL) {
            st.failed = true;
            break;
         }
         text = ctx->convertedHolder;
         textSize = (int64_t)wcslen(ctx->convertedHolder);
#else
         if (wideString) {
            /* Narrow %S and %ls convert to UTF-8 with the precision in bytes, and the result is
               measured again as a narrow string. */
            ctx->convertedHolder = FmtEngine_WideToUtf8(s, (int)dir.prec);
            if (ctx->convertedHolder == NULL) {
               st.failed = true;
               break;
            }
            s = ctx->convertedHolder;
         }
         text = s;
         textSize = (int64_t)fmt_string_length(s, dir.prec);
#endif
         break;
      }
      case 'n':
         /* %n adds no text, so the pending literal pieces, which point into the format, can wait
            for the next flush. */
         fmt_store_count(&dir, table.args[valuePos].p, st.total);
         continue;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
#if FMT_WIDE
         /* The decimal point was read at entry, and the wide engine reads grouping only when the '
            flag asks. The narrow engine reads its numerics on the first floating conversion, since
            every one needs the decimal point. */
         if (dir.flags & FMT_GROUPING) {
            fmt_wide_grouping(ctx);
         }
#else
         fmt_locale_numerics(ctx);
#endif
         if (!fmt_float_prepare(ctx, &dir, table.args[valuePos].d, &fl, &textSize)) {
            st.failed = true;
         }
         break;
      default:
         /* Unknown letters print as themselves; %a and %A also use up their double. */
         dir.sign = 0;
         /* Width and the '-' flag still apply to the letter. */
         scratch[0] = dir.conv;
         text = scratch;
         textSize = 1;
         break;
      }
      if (st.failed) {
         break;
      }

      /* The layout size is the text or the precision digits, whichever is longer, plus sign and
         prefix, and width pads it. The order is blanks (when right-adjusted without '0'), sign,
         prefix, width zeros, precision zeros, text, then blanks when left-adjusted. %+06d of 42
         gives realSize 3 and prints +00042; '-' overrides '0'. */
      realSize = textSize > precisionZeros ? textSize : precisionZeros;
      if (dir.sign != 0) {
         realSize++;
      }
      if (prefix != NULL) {
         realSize += 2;
      }
      printed = dir.width > realSize ? dir.width : realSize;
      /* The check uses the padded width, so the total never passes INT_MAX, even when the bounded
         buffer keeps less. */
      if (st.total + printed > INT_MAX) {
         st.failed = true;
         break;
      }
      if ((dir.flags & (FMT_LADJUST | FMT_ZEROPAD)) == 0) {
         fmt_pad(&st, dir.width - realSize, fmtBlanks);
      }
      if (dir.sign != 0) {
         fmt_add(&st, &dir.sign, 1);
      }
      if (prefix != NULL) {
         fmt_add(&st, prefix, 2);
      }
      if ((dir.flags & (FMT_LADJUST | FMT_ZEROPAD)) == FMT_ZEROPAD) {
         fmt_pad(&st, dir.width - realSize, fmtZeroes);
      }
      fmt_pad(&st, precisionZeros - textSize, fmtZeroes);
      if (dir.flags & FMT_FLOAT) {
         fmt_float_print(&st, ctx, &dir, &fl);
      } else {
         fmt_add(&st, text, (size_t)textSize);
      }
      if (dir.flags & FMT_LADJUST) {
         fmt_pad(&st, dir.width - realSize, fmtBlanks);
      }
      st.total += printed;
      /* The pieces point into this conversion's scratch and holders. */
      if (FMT_PUBLIC(FlushPieces)(&st.out, &st.pieces) != 0) {
         st.failed = true;
      }
   }

   /* Literal text pending after the last conversion is flushed here. */
   if (!st.failed && FMT_PUBLIC(FlushPieces)(&st.out, &st.pieces) != 0) {
      st.failed = true;
   }
   /* The NUL goes at stored: bounded mode kept one element free for it and allocating growth
      reserved it, so the output is terminated even on failure. */
   if (st.out.size != 0) {
      st.out.buf[st.out.stored] = 0;
   }
   /* Most calls made neither; the C runtime's free is not free of cost. */
   if (ctx->digitHolder != NULL) {
      free(ctx->digitHolder);
   }
   if (ctx->convertedHolder != NULL) {
      free(ctx->convertedHolder);
   }
   fmt_free_args(&table);
   /* On failure an allocated buffer is freed and *bufPtr stays NULL; a caller's buffer keeps what
      was stored. */
   if (st.failed) {
      if (st.out.allocating) {
         free(st.out.buf);
      }
      return -1;
   }
   if (st.out.allocating) {
      *bufPtr = st.out.buf;
   }
   /* The result is the full length, which exceeds what was stored when a bounded buffer was too
      small. */
   return (int)st.total;
}
