/*
 * Provides random bytes from the Windows crypto provider, a TT800 generator whose 25-word state
 * sits in a caller-owned heap context, and a single Park-Miller step. Random_TT800Create must come
 * before Random_TT800Next, and each Next call rewrites one word of the state. Two sequentially
 * consistent pointer atomics built on the compiler's __atomic builtins sit alongside them.
 */
#include "lib/misc/random.h"

#include <stdlib.h>
#include <windows.h>
#include <wincrypt.h>

enum { TT800_WORDS = 25 };

struct rqContext {
   uint32_t state[TT800_WORDS];
   uint32_t i;
   uint32_t j;
};

bool
Random_Crypto(size_t size, void *buffer)
{
   HCRYPTPROV provider;
   bool ok;

   if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      return false;
   }
   /* A length above the DWORD range is refused instead of being truncated, and the provider is
      released either way. */
   ok = size <= 0xFFFFFFFF && CryptGenRandom(provider, (DWORD)size, buffer);
   CryptReleaseContext(provider, 0);
   return ok;
}

rqContext *
Random_TT800Create(uint32_t seed)
{
   /* The initial state of the TT800 reference generator. */
   static const uint32_t reference[TT800_WORDS] = {
      0x95f24dab, 0x0b685215, 0xe76ccae7, 0xaf3ec239, 0x715fad23, 0x24a590ad, 0x69e4b5ef,
      0xbf456141, 0x96bc1b7b, 0xa7bdf825, 0xc1de75b7, 0x8858a9c9, 0x2da87693, 0xb657f9dd,
      0xffdc8a9f, 0x8121da71, 0x8b823ecb, 0x885d05f5, 0x4e20cd47, 0x5a9ad5d9, 0x512c0c03,
      0xea857ccd, 0x4cc1d30f, 0x8891a8a1, 0xa6b7aadb,
   };
   rqContext *context = malloc(sizeof *context);
   int n;

   if (context == NULL) {
      return NULL;
   }
   for (n = 0; n < TT800_WORDS; n++) {
      context->state[n] = reference[n] ^ seed;
   }
   /* Starting i at the last word makes the first Next call wrap i to 0 and j to 7, so j stays
      seven words ahead of i on every call. */
   context->i = TT800_WORDS - 1;
   context->j = 6;
   return context;
}

uint32_t
Random_TT800Next(rqContext *context)
{
   uint32_t x;
   uint32_t y;

   context->i = context->i == TT800_WORDS - 1 ? 0 : context->i + 1;
   context->j = context->j == TT800_WORDS - 1 ? 0 : context->j + 1;
   x = context->state[context->i];
   y = context->state[context->j] ^ (x >> 1);
   if (x & 1) {
      y ^= 0x8EBFD028;
   }
   /* The new word goes into the slot after i, which the next call reads as its x; the value
      returned is a tempered copy of y, not the stored word. */
   context->state[context->i == TT800_WORDS - 1 ? 0 : context->i + 1] = y;
   y ^= (y & 0x0056B64A) << 7;
   y ^= (y & 0xFFFFB716) << 15;
   return y ^ (y >> 16);
}

uint32_t
Random_ParkMiller(uint32_t value)
{
   /* Carta's method: 16807 * value mod (2^31 - 1) without a division. */
   uint64_t product = (uint64_t)33614 * value;
   /* Because the multiplier is 2 * 16807, low holds the bottom 31 bits of 16807 * value and high
      holds the bits above them; their sum is congruent modulo 2^31 - 1. */
   uint32_t low = (uint32_t)(product & 0xFFFFFFFF) >> 1;
   uint32_t high = (uint32_t)(product >> 32);
   uint32_t result = low + high;

   if (result & 0x80000000) {
      result = (result & 0x7FFFFFFF) + 1;
   }
   return result == 0 ? 1 : result;
}

void *
Atomic_ReadPointer(void *const volatile *location)
{
   return __atomic_load_n(location, __ATOMIC_SEQ_CST);
}

void *
Atomic_ReadIfEqualWritePointer(void *volatile *location, void *expected, void *newValue)
{
   /* On failure the builtin writes the current contents into expected, and on success expected
      already equals them, so the old value is returned in both cases. */
   __atomic_compare_exchange_n(location, &expected, newValue, false, __ATOMIC_SEQ_CST,
                               __ATOMIC_SEQ_CST);
   return expected;
}
