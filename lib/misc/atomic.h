/*
 * The runtime library's atomic primitives. Every one is a full barrier, so
 * lock-free code built on them needs no further fences.
 */
#ifndef LIB_MISC_ATOMIC_H
#define LIB_MISC_ATOMIC_H

#include <stdbool.h>
#include <stdint.h>

static inline void *
Atomic_ReadPtr(void *const *slot)
{
   return __atomic_load_n(slot, __ATOMIC_SEQ_CST);
}

static inline void
Atomic_WritePtr(void **slot, void *value)
{
   __atomic_store_n(slot, value, __ATOMIC_SEQ_CST);
}

static inline void *
Atomic_ExchangePtr(void **slot, void *value)
{
   return __atomic_exchange_n(slot, value, __ATOMIC_SEQ_CST);
}

/* Returns the value found in the slot; the swap happened when it is oldValue. */
static inline void *
Atomic_CompareExchangePtr(void **slot, void *oldValue, void *newValue)
{
   __atomic_compare_exchange_n(slot, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                               __ATOMIC_SEQ_CST);
   return oldValue;
}

static inline uint32_t
Atomic_Read32(const volatile uint32_t *value)
{
   return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}

static inline uint32_t
Atomic_CompareExchange32(volatile uint32_t *value, uint32_t oldValue, uint32_t newValue)
{
   __atomic_compare_exchange_n(value, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                               __ATOMIC_SEQ_CST);
   return oldValue;
}

static inline void
Atomic_Inc32(volatile uint32_t *value)
{
   __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

static inline void
Atomic_Dec32(volatile uint32_t *value)
{
   __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

/* Returns the value before the addition. */
static inline uint32_t
Atomic_FetchAndAdd32(volatile uint32_t *value, uint32_t addend)
{
   return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}

static inline void
Atomic_Inc64(volatile uint64_t *value)
{
   __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

/* Index of the lowest set bit, -1 for 0. */
static inline int
Atomic_LowestBit32(uint32_t value)
{
   return value == 0 ? -1 : __builtin_ctz(value);
}

#endif
