/*
 * Random numbers: the system's cryptographic generator, and two fast
 * deterministic generators for time-outs, sleeps and names (never secrets).
 * A TT800 state belongs to its creator, is used by one thread at a time and
 * is freed with free.
 */
#ifndef LIB_MISC_RANDOM_H
#define LIB_MISC_RANDOM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool Random_Crypto(size_t size, void *buffer);

typedef struct rqContext rqContext;
/* NULL when memory runs out. */
rqContext *Random_TT800Create(uint32_t seed);
uint32_t Random_TT800Next(rqContext *context);
/* The next minimal-standard value; value must lie in 1 .. 2^31 - 2. */
uint32_t Random_ParkMiller(uint32_t value);

/* Pointer-sized atomics: a plain read, and a locked compare-and-swap returning the old value. */
void *Atomic_ReadPointer(void *const volatile *location);
void *Atomic_ReadIfEqualWritePointer(void *volatile *location, void *expected, void *newValue);

#ifdef __cplusplus
}
#endif

#endif
