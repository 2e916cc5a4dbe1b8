/*
 * Rate conversion by multiply, shift and add (counter ticks into
 * nanoseconds without a division per reading), and base-2 and base-10
 * logarithms of 64-bit integers in fixed point. Pure functions; any thread.
 */
#ifndef LIB_MISC_RATECONV_H
#define LIB_MISC_RATECONV_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maps x to ((x * mult) >> shift) + add, the product in 128 bits. */
typedef struct RateConvParams {
   uint32_t mult;
   uint32_t shift;
   int64_t add;
} RateConvParams;

/* Maps x to (x * mult) >> shift. */
typedef struct RateConvRatio {
   uint32_t mult;
   uint32_t shift;
} RateConvRatio;

/* FALSE, leaving *params alone, when the ratio cannot be represented. */
bool RateConv_ComputeParams(uint64_t inHz, uint64_t inBase, uint64_t outHz, uint64_t outBase,
                            RateConvParams *params);
bool RateConv_ComputeRatio(uint64_t inHz, uint64_t outHz, RateConvRatio *ratio);
void RateConv_LogParams(const char *prefix, uint64_t inHz, uint64_t inBase, uint64_t outHz,
                        uint64_t outBase, const RateConvParams *params);
void RateConv_LogRatio(const char *prefix, uint64_t inHz, uint64_t outHz,
                       const RateConvRatio *ratio);

static inline uint64_t
Math_MulShift32(uint64_t x, uint32_t mult, uint32_t shift)
{
   return (uint64_t)(((unsigned __int128)x * mult) >> shift);
}

static inline uint64_t
Math_MulShift64(uint64_t x, uint64_t mult, uint32_t shift)
{
   return (uint64_t)(((unsigned __int128)x * mult) >> shift);
}

static inline uint64_t
RateConv_Unsigned(const RateConvParams *params, uint64_t x)
{
   return Math_MulShift32(x, params->mult, params->shift) + (uint64_t)params->add;
}

/* log2(x) ~ *numerator / *denominator (always 65536); log2(0) reads as -1. */
void Math_Log2Fixed(uint64_t x, int64_t *numerator, uint32_t *denominator);
/* The numerator of Math_Log2Fixed over 217705 (65536 * log2(10)). */
void Math_Log10Fixed(uint64_t x, int64_t *numerator, uint32_t *denominator);

#ifdef __cplusplus
}
#endif

#endif
