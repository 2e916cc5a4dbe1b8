/*
 * Derives multiply-and-shift factors that rescale counts from one frequency to another, with an
 * optional add term that lines up chosen base readings, and logs them. It also computes
 * fixed-point logarithms from a table of log2(1 + i/256). Both conversion entry points share
 * rate_conv_ratio, and Math_Log10Fixed reuses Math_Log2Fixed with a different denominator.
 */
#include "lib/misc/rateconv.h"

#include <math.h>

#include "lib/misc/hostHooks.h"

/* Entry i is floor(65536 * log2(1 + i / 256)). */
static const uint16_t log2Table[256] = {
       0,   368,   735,  1101,  1465,  1828,  2190,  2550,  2909,  3266,  3622,  3977,
    4331,  4683,  5034,  5383,  5731,  6078,  6424,  6769,  7112,  7454,  7794,  8134,
    8472,  8809,  9145,  9480,  9813, 10146, 10477, 10807, 11136, 11463, 11790, 12115,
   12440, 12763, 13085, 13406, 13726, 14045, 14363, 14680, 14995, 15310, 15624, 15936,
   16248, 16558, 16868, 17176, 17484, 17790, 18096, 18400, 18704, 19006, 19308, 19608,
   19908, 20207, 20505, 20801, 21097, 21392, 21686, 21980, 22272, 22563, 22854, 23143,
   23432, 23720, 24007, 24293, 24578, 24862, 25146, 25429, 25710, 25991, 26272, 26551,
   26829, 27107, 27384, 27660, 27935, 28210, 28483, 28756, 29028, 29300, 29570, 29840,
   30109, 30377, 30644, 30911, 31177, 31442, 31707, 31971, 32234, 32496, 32757, 33018,
   33278, 33538, 33796, 34054, 34312, 34568, 34824, 35079, 35334, 35588, 35841, 36093,
   36345, 36596, 36847, 37096, 37346, 37594, 37842, 38089, 38336, 38582, 38827, 39071,
   39315, 39559, 39801, 40044, 40285, 40526, 40766, 41006, 41245, 41483, 41721, 41959,
   42195, 42431, 42667, 42902, 43136, 43370, 43603, 43836, 44068, 44299, 44530, 44760,
   44990, 45219, 45448, 45676, 45904, 46131, 46357, 46583, 46808, 47033, 47257, 47481,
   47704, 47927, 48149, 48371, 48592, 48813, 49033, 49253, 49472, 49690, 49909, 50126,
   50343, 50560, 50776, 50992, 51207, 51421, 51635, 51849, 52062, 52275, 52487, 52699,
   52910, 53121, 53331, 53541, 53751, 53960, 54168, 54376, 54584, 54791, 54998, 55204,
   55410, 55615, 55820, 56024, 56228, 56432, 56635, 56837, 57040, 57242, 57443, 57644,
   57844, 58044, 58244, 58443, 58642, 58841, 59039, 59236, 59433, 59630, 59827, 60023,
   60218, 60413, 60608, 60802, 60996, 61190, 61383, 61576, 61768, 61960, 62152, 62343,
   62534, 62724, 62914, 63104, 63293, 63482, 63671, 63859, 64047, 64234, 64421, 64608,
   64794, 64980, 65165, 65351
};

/* frexp splits the ratio into mantissa * 2^exponent with mantissa in [0.5, 1), so mult falls in
   [2^31, 2^32) and (x * mult) >> (32 - exponent) approximates x * ratio. For example, 1000 Hz to 1
   GHz gives a ratio of 10^6, exponent 20, shift 12 and mult 4096000000. */
static bool
rate_conv_ratio(uint64_t inHz, uint64_t outHz, uint32_t *mult, uint32_t *shift)
{
   double ratio = (double)(int64_t)outHz / (double)(int64_t)inHz;
   int exponent;
   double mantissa = frexp(ratio, &exponent);

   /* Only exponents -31 .. 32 pass, which keeps shift in 0 .. 63; the cast turns lower exponents
      into large values so they fail as well. */
   if ((uint32_t)(exponent + 31) > 63) {
      return false;
   }
   *shift = (uint32_t)(32 - exponent);
   *mult = (uint32_t)(mantissa * 4294967296.0);
   return true;
}

bool
RateConv_ComputeParams(uint64_t inHz, uint64_t inBase, uint64_t outHz, uint64_t outBase,
                       RateConvParams *params)
{
   uint32_t mult;
   uint32_t shift;

   if (!rate_conv_ratio(inHz, outHz, &mult, &shift)) {
      return false;
   }
   params->mult = mult;
   params->shift = shift;
   /* add is picked so that inBase maps exactly onto outBase; the unsigned subtraction wraps, and
      the cast reads the result back as a signed offset. */
   params->add = (int64_t)(outBase - Math_MulShift32(inBase, mult, shift));
   return true;
}

bool
RateConv_ComputeRatio(uint64_t inHz, uint64_t outHz, RateConvRatio *ratio)
{
   uint32_t mult;
   uint32_t shift;

   if (!rate_conv_ratio(inHz, outHz, &mult, &shift)) {
      return false;
   }
   ratio->mult = mult;
   ratio->shift = shift;
   return true;
}

void
RateConv_LogParams(const char *prefix, uint64_t inHz, uint64_t inBase, uint64_t outHz,
                   uint64_t outBase, const RateConvParams *params)
{
   Log("%s %I64u @ %I64uHz -> %I64u @ %I64uHz\n", prefix, inBase, inHz, outBase, outHz);
   Log("%s ((x * %u) >> %u) + %I64d\n", prefix, params->mult, params->shift, params->add);
}

void
RateConv_LogRatio(const char *prefix, uint64_t inHz, uint64_t outHz, const RateConvRatio *ratio)
{
   Log("%s %I64uHz -> %I64uHz\n", prefix, inHz, outHz);
   Log("%s ((x * %u) >> %u)\n", prefix, ratio->mult, ratio->shift);
}

void
Math_Log2Fixed(uint64_t x, int64_t *numerator, uint32_t *denominator)
{
   int32_t highBit = x == 0 ? -1 : 63 - __builtin_clzll(x);

   *denominator = 65536;
   if (highBit >= 0 && highBit <= 8) {
      /* For x below 512, shifting the top bit up to bit 8 leaves the fraction bits as the table
         index, with no interpolation needed. For example, x = 3 has highBit 1 and index 128, which
         gives 65536 + 38336. */
      uint32_t index = (uint32_t)(x << (8 - highBit)) & 255;

      *numerator = (int64_t)highBit * 65536 + log2Table[index];
      return;
   }

   /* x == 0 takes this branch too: the unsigned difference makes k 16 and t 0. */
   {
      uint32_t k = (uint32_t)highBit - 8;
      uint32_t t;
      uint32_t i;

      if (k > 16) {
         k = 16;
      }
      /* t holds the k + 8 bits just below the leading one. Its top 8 bits pick the table entry and
         its low k bits interpolate linearly toward the next entry; capping k at 16 keeps t within
         32 bits. */
      t = x == 0 ? 0 : (uint32_t)(x >> (highBit - 8 - (int32_t)k)) & ((1u << (k + 8)) - 1);
      i = t >> k;
      *numerator = (int64_t)highBit * 65536 + log2Table[i];
      /* Entry 255 has no successor, so values in the top slot get no interpolation. */
      if (i < 255) {
         *numerator += ((uint64_t)(t & ((1u << k) - 1)) *
                        (uint32_t)(log2Table[i + 1] - log2Table[i])) >> k;
      }
   }
}

void
Math_Log10Fixed(uint64_t x, int64_t *numerator, uint32_t *denominator)
{
   Math_Log2Fixed(x, numerator, denominator);
   *denominator = 217705;
}
