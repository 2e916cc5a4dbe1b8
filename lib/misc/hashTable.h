/*
 * HashTable: chained buckets of a fixed count, keys that are strings,
 * case-insensitive strings or pointer-sized integers. With HASH_FLAG_ATOMIC,
 * finds and inserts (and value exchanges) may run on any threads at once;
 * removal, clearing and the arrays then still need the caller's exclusion.
 * Without it, the user locks around every call.
 */
#ifndef LIB_MISC_HASHTABLE_H
#define LIB_MISC_HASHTABLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_STRING_KEY 0
#define HASH_ISTRING_KEY 1
#define HASH_INT_KEY 2
#define HASH_FLAG_ATOMIC 0x08
#define HASH_FLAG_COPYKEY 0x10

typedef struct HashTable HashTable;
typedef void (*HashTableFreeEntryFn)(void *value);
typedef int (*HashTableForEachCallback)(const void *key, void *value, void *clientData);

/*
 * numBuckets must be a power of two (1 included); anything else ends the
 * program through Panic. The table frees values it discards with freeFn.
 */
HashTable *HashTable_Alloc(uint32_t numBuckets, int flags, HashTableFreeEntryFn freeFn);
/*
 * The table in *slot, created and published on first use; safe from any
 * thread, exactly one table survives. Such tables are never freed.
 */
HashTable *HashTable_CreateOnce(HashTable **slot, uint32_t numBuckets, int flags,
                                HashTableFreeEntryFn freeFn);
void HashTable_Free(HashTable *ht);
void HashTable_Clear(HashTable *ht);

bool HashTable_Find(const HashTable *ht, const void *key, void **value);
/* FALSE, nothing changed, when the key was present. */
bool HashTable_Add(HashTable *ht, const void *key, void *value);
/* The stored value when present (value is then neither stored nor freed). */
void *HashTable_FindOrAdd(HashTable *ht, const void *key, void *value);
/* TRUE when it replaced (the old value went to the free function). */
bool HashTable_ReplaceOrAdd(HashTable *ht, const void *key, void *value);
bool HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue,
                              void *newValue);
/* Hands the value out when value is given, else frees it with the free function. */
bool HashTable_RemoveEx(HashTable *ht, const void *key, void **value);
bool HashTable_Remove(HashTable *ht, const void *key);

size_t HashTable_GetCount(const HashTable *ht);
/* New arrays the caller frees (not their elements); NULL and 0 when empty. */
void HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *size);
void HashTable_ValueArray(const HashTable *ht, void ***values, size_t *size);
/* Stops at, and returns, the first non-zero result of the callback. */
int HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *clientData);

/* The bucket of a key; the library's own step, visible so tests can check it. */
uint32_t HashTableComputeHash(const HashTable *ht, const void *key);

#ifdef __cplusplus
}
#endif

#endif
