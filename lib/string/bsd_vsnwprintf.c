/* The wide printf engine: UTF-16 output. */

#include "lib/string/fmtEngine.h"

#include <stdbool.h>
#include <wchar.h>

/* These macros make fmtEngineBody.h compile its wide instantiation: CHAR_T is the element type,
   and FMT_PUBLIC names the exported functions, so U32ToText becomes FmtEngine_WideU32ToText. */
#define FMT_WIDE 1
#define CHAR_T wchar_t
#define FMT_OUTPUT FmtWideOutput
#define FMT_PIECES FmtWidePieces
#define FMT_PIECE FmtWidePiece
#define FMT_PUBLIC(name) FmtEngine_Wide##name

#include "lib/string/fmtEngineBody.h"

wchar_t *
FmtEngine_Utf8ToWide(const char *s, int precision)
{
   const uint8_t *source = (const uint8_t *)s;
   const uint8_t *sourceEnd = source + strlen(s);
   size_t capacity = (size_t)(sourceEnd - source);
   wchar_t *buf = NULL;

   /* Capacity starts at one unit per source byte, and is cut to precision when that is smaller. */
   if (precision >= 0 && (size_t)precision < capacity) {
      capacity = (size_t)precision;
   }
   for (;;) {
      const uint8_t *from = source;
      uint16_t *to;
      wchar_t *grown = realloc(buf, (capacity + 1) * sizeof(wchar_t));
      UtfConvResult result;

      if (grown == NULL) {
         free(buf);
         return NULL;
      }
      buf = grown;
      to = (uint16_t *)buf;
      result = UtfConv_Utf8ToUtf16(&from, sourceEnd, &to, (uint16_t *)buf + capacity,
                                   UTFCONV_LENIENT);
      /* A full target doubles the capacity (0 becomes 1), capped at precision. Once capacity
         equals precision, the partial text is kept, so precision 3 on a longer string yields its
         first three units. */
      if (result == UTFCONV_TARGET_EXHAUSTED &&
          !(precision >= 0 && capacity == (size_t)precision)) {
         capacity = capacity == 0 ? 1 : capacity * 2;
         if (precision >= 0 && capacity > (size_t)precision) {
            capacity = (size_t)precision;
         }
         continue;
      }
      *to = 0;
      return buf;
   }
}

int
FmtEngine_Wide(wchar_t **buf, size_t size, const wchar_t *fmt, va_list args)
{
   FmtContext ctx;
   const char *decimalPoint = localeconv()->decimal_point;

   ctx.grouping = NULL;
   ctx.thousandsSep = 0;
   /* Only the first byte of the locale's decimal point is widened, and an empty one gives '.'.
      Grouping stays unset here and is read per conversion when the ' flag asks. */
   ctx.decimalPoint = decimalPoint[0] != '\0' ? (wchar_t)(unsigned char)decimalPoint[0] : L'.';
   ctx.numericsFromLocale = false;
   ctx.digitHolder = NULL;
   ctx.convertedHolder = NULL;
   return fmt_engine(buf, &ctx, size, fmt, args);
}
