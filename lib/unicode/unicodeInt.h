/* Tables shared by the Unicode layer's own sources. */
#ifndef LIB_UNICODE_UNICODEINT_H
#define LIB_UNICODE_UNICODEINT_H

#include <stdint.h>

/* Simple case folding by high byte of a UTF-16 unit; NULL pages fold nothing. */
extern const uint16_t *const UnicodeCaseFoldPages[256];

#endif
