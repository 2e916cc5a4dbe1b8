/* The narrow printf engine: UTF-8 output. */

#include "lib/string/fmtEngine.h"

#include <stdbool.h>
#include <wchar.h>

#include "lib/string/str.h"

/* Selects the narrow form of the shared engine body: char output, with its public functions named
   FmtEngine_ followed by the given name. */
#define FMT_WIDE 0
#define CHAR_T char
#define FMT_OUTPUT FmtOutput
#define FMT_PIECES FmtPieces
#define FMT_PIECE FmtPiece
#define FMT_PUBLIC(name) FmtEngine_##name

#include "lib/string/fmtEngineBody.h"

char *
FmtEngine_WideToUtf8(const wchar_t *s, int precision)
{
   /* The wide string is read as 16-bit UTF-16 units; the starting capacity allows 2 output bytes
      per unit, so 10 units give 20 bytes. */
   const uint16_t *source = (const uint16_t *)s;
   const uint16_t *sourceEnd = source + wcslen(s);
   size_t capacity = (size_t)(sourceEnd - source) * 2;
   char *buf = NULL;

   /* A non-negative precision caps the output in bytes, so precision 5 starts and stays at 5
      bytes. */
   if (precision >= 0 && (size_t)precision < capacity) {
      capacity = (size_t)precision;
   }
   for (;;) {
      const uint16_t *from = source;
      uint8_t *to;
      /* The 4 extra bytes past capacity hold the zeroed terminator written on success. */
      char *grown = realloc(buf, capacity + 4);
      UtfConvResult result;

      if (grown == NULL) {
         free(buf);
         return NULL;
      }
      buf = grown;
      to = (uint8_t *)buf;
      result = UtfConv_Utf16ToUtf8(&from, sourceEnd, &to, (uint8_t *)buf + capacity,
                                   UTFCONV_LENIENT);
      /* A full buffer doubles the capacity and retries the whole conversion, for example 20 to 40
         bytes, but once the capacity reaches the precision cap the truncated output is returned. */
      if (result == UTFCONV_TARGET_EXHAUSTED &&
          !(precision >= 0 && capacity == (size_t)precision)) {
         capacity *= 2;
         if (precision >= 0 && capacity > (size_t)precision) {
            capacity = (size_t)precision;
         }
         continue;
      }
      if (result == UTFCONV_SOURCE_ILLEGAL) {
         NOT_IMPLEMENTED();
      }
      memset(to, 0, 4);
      return buf;
   }
}

int
FmtEngine_Narrow(char **buf, const char *grouping, char thousandsSep, const char *decimalPoint,
                 size_t size, const char *fmt, va_list args)
{
   FmtContext ctx;

   ctx.grouping = grouping;
   ctx.thousandsSep = thousandsSep;
   /* Only the first character of decimalPoint is used; NULL or an empty string gives '.'. */
   ctx.decimalPoint = decimalPoint != NULL && decimalPoint[0] != '\0' ? decimalPoint[0] : '.';
   ctx.numericsFromLocale = false;
   ctx.digitHolder = NULL;
   ctx.convertedHolder = NULL;
   return fmt_engine(buf, &ctx, size, fmt, args);
}

int
FmtEngine_NarrowLocale(char **buf, size_t size, const char *fmt, va_list args)
{
   FmtContext ctx;

   ctx.grouping = NULL;
   ctx.thousandsSep = ',';
   ctx.decimalPoint = '.';
   /* The grouping, separator and point set here are defaults; the flag tells the engine to take
      numeric formatting from the locale. */
   ctx.numericsFromLocale = true;
   ctx.digitHolder = NULL;
   ctx.convertedHolder = NULL;
   return fmt_engine(buf, &ctx, size, fmt, args);
}

int
FmtEngine_NarrowC(char **buf, size_t size, const char *fmt, va_list args)
{
   /* Plain C formatting: no grouping, ',' as separator and '.' as decimal point. */
   return FmtEngine_Narrow(buf, NULL, ',', ".", size, fmt, args);
}
