/*
 * Stores key/value pairs in singly linked chains hung from a fixed array of buckets.
 * HashTableComputeHash picks the bucket and hashtable_equal_keys matches within the chain, both
 * switched on the key type taken from the flags. Add, FindOrAdd and ReplaceOrAdd all go through
 * hashtable_find_or_insert_entry, which pushes a new entry at the head of its chain, by
 * compare-and-exchange when the table is atomic. Because inserts only replace chain heads and
 * never change a published entry's next link, lookups can walk chains with atomic reads while
 * inserts run. Removal, clearing and collection read and rewrite links plainly, and discarded
 * values go to the free function.
 */
#include "lib/misc/hashTable.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"

/* key is the caller's pointer, an owned copy under HASH_FLAG_COPYKEY, or for HASH_INT_KEY the
   integer itself cast to a pointer. */
typedef struct HashTableEntry {
   struct HashTableEntry *next;
   const void *key;
   void *value;
} HashTableEntry;

struct HashTable {
   uint32_t numBuckets;
   /* This is the width of a bucket index, which the fold in HashTableComputeHash relies on being
      log2 of numBuckets, for example 11 for 2048. */
   int numBits;
   int keyType;
   bool atomic;
   bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry **buckets;
   /* Atomic inserts raise this with Atomic_Inc64, and HashTable_GetCount reads it with an atomic
      load. */
   uint64_t numEntries;
};

HashTable *
HashTable_Alloc(uint32_t numBuckets, int flags, HashTableFreeEntryFn freeFn)
{
   HashTable *ht;

   /* n & (n - 1) clears the lowest set bit, so zero is left only when exactly one bit was set:
      2048 passes, while 2047 and 0 panic. */
   if (numBuckets == 0 || (numBuckets & (numBuckets - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
   }
   ht = Mem_AllocOrPanic(sizeof *ht);
   ht->numBuckets = numBuckets;
   ht->numBits = Atomic_LowestBit32(numBuckets);
   ht->keyType = flags & 7;
   ht->atomic = (flags & HASH_FLAG_ATOMIC) != 0;
   ht->copyKey = (flags & HASH_FLAG_COPYKEY) != 0;
   ht->freeEntryFn = freeFn;
   ht->buckets = Mem_CallocOrPanic(numBuckets, sizeof *ht->buckets);
   ht->numEntries = 0;
   return ht;
}

uint32_t
HashTableComputeHash(const HashTable *ht, const void *key)
{
   uint32_t h = 0;
   uint32_t mask;
   int bits = ht->numBits;

   switch (ht->keyType) {
   case HASH_STRING_KEY: {
      const unsigned char *p;

      for (p = key; *p != '\0'; p++) {
         /* Each byte is XORed in, then the hash is rotated left by 5. */
         h ^= *p;
         h = (h << 5) | (h >> 27);
      }
      break;
   }
   case HASH_ISTRING_KEY: {
      const unsigned char *p;

      for (p = key; *p != '\0'; p++) {
         /* Lower-casing makes keys that differ only in case land in one bucket, to match the
            _stricmp comparison. */
         h ^= (uint32_t)tolower(*p);
         h = (h << 5) | (h >> 27);
      }
      break;
   }
   case HASH_INT_KEY: {
      uint64_t k = (uint64_t)(uintptr_t)key;

      /* The two halves of a 64-bit key are XORed into 32 bits before the multiply. */
      h = (uint32_t)(((uint32_t)(k >> 32) ^ (uint32_t)k) * 48271u);
      break;
   }
   default:
      NOT_REACHED();
   }

   /* One bucket has no bits to fold into; the fold would never end. */
   if (bits == 0) {
      return 0;
   }
   mask = (1u << bits) - 1;
   while (h > mask) {
      /* This folds the high bits into the low ones until the value fits. With 11 bits, 0x12345
         becomes 0x24 ^ 0x345 = 0x361, which is bucket 865. */
      h = (h >> bits) ^ (h & mask);
   }
   return h;
}

static bool
hashtable_equal_keys(const HashTable *ht, const void *a, const void *b)
{
   switch (ht->keyType) {
   case HASH_STRING_KEY:
      return strcmp(a, b) == 0;
   case HASH_ISTRING_KEY:
      return _stricmp(a, b) == 0;
   default:
      /* Integer keys match only when the values themselves are equal. */
      return a == b;
   }
}

static HashTableEntry *
hashtable_lookup_in_chain(const HashTable *ht, HashTableEntry *head, const void *key)
{
   HashTableEntry *entry;

   /* next is read atomically because another thread may be inserting into this chain during the
      walk. */
   for (entry = head; entry != NULL; entry = Atomic_ReadPtr((void *const *)&entry->next)) {
      if (hashtable_equal_keys(ht, entry->key, key)) {
         return entry;
      }
   }
   return NULL;
}

static HashTableEntry *
hashtable_lookup_entry(const HashTable *ht, const void *key)
{
   uint32_t bucket = HashTableComputeHash(ht, key);

   return hashtable_lookup_in_chain(
      ht, Atomic_ReadPtr((void *const *)&ht->buckets[bucket]), key);
}

static void
hashtable_free_entry(const HashTable *ht, HashTableEntry *entry, bool freeValue)
{
   if (ht->copyKey) {
      free((void *)entry->key);
   }
   if (freeValue && ht->freeEntryFn != NULL) {
      ht->freeEntryFn(entry->value);
   }
   free(entry);
}

/* The entry already stored under key, or NULL when a new one was inserted. */
static HashTableEntry *
hashtable_find_or_insert_entry(HashTable *ht, const void *key, void *value)
{
   uint32_t bucket = HashTableComputeHash(ht, key);
   HashTableEntry *prepared = NULL;

   for (;;) {
      /* The head is re-read each round, because after a lost exchange another thread may have
         pushed this same key. */
      HashTableEntry *head = Atomic_ReadPtr((void *const *)&ht->buckets[bucket]);
      HashTableEntry *found = hashtable_lookup_in_chain(ht, head, key);

      if (found != NULL) {
         /* The prepared entry was never published and its value still belongs to the caller, so
            only the entry and any key copy are freed. */
         if (prepared != NULL) {
            hashtable_free_entry(ht, prepared, false);
         }
         return found;
      }
      if (prepared == NULL) {
         prepared = Mem_AllocOrPanic(sizeof *prepared);
         prepared->key = ht->copyKey ? Mem_StrdupOrPanic(key) : key;
         prepared->value = value;
      }
      /* next is set before publishing, so the new head already links to the rest of the chain when
         readers see it. */
      prepared->next = head;
      if (!ht->atomic) {
         ht->buckets[bucket] = prepared;
         ht->numEntries++;
         return NULL;
      }
      /* The exchange succeeds only if the head has not changed. Otherwise the loop rescans and
         reuses the prepared entry. */
      if (Atomic_CompareExchangePtr((void **)&ht->buckets[bucket], head, prepared) == head) {
         Atomic_Inc64(&ht->numEntries);
         return NULL;
      }
   }
}

HashTable *
HashTable_CreateOnce(HashTable **slot, uint32_t numBuckets, int flags,
                     HashTableFreeEntryFn freeFn)
{
   HashTable *ht = Atomic_ReadPtr((void *const *)slot);
   HashTable *existing;

   if (ht != NULL) {
      return ht;
   }
   ht = HashTable_Alloc(numBuckets, flags, freeFn);
   /* Only one exchange from NULL can succeed. A losing thread frees its unpublished table and
      returns the winner's. */
   existing = Atomic_CompareExchangePtr((void **)slot, NULL, ht);
   if (existing != NULL) {
      HashTable_Free(ht);
      return existing;
   }
   return ht;
}

static void
hashtable_clear_internal(HashTable *ht)
{
   uint32_t i;

   /* Each entry's value goes to the free function, and copied keys are freed with their entries. */
   ht->numEntries = 0;
   for (i = 0; i < ht->numBuckets; i++) {
      while (ht->buckets[i] != NULL) {
         HashTableEntry *entry = ht->buckets[i];

         ht->buckets[i] = entry->next;
         hashtable_free_entry(ht, entry, true);
      }
   }
}

void
HashTable_Clear(HashTable *ht)
{
   hashtable_clear_internal(ht);
}

void
HashTable_Free(HashTable *ht)
{
   if (ht == NULL) {
      return;
   }
   hashtable_clear_internal(ht);
   free(ht->buckets);
   free(ht);
}

bool
HashTable_Find(const HashTable *ht, const void *key, void **value)
{
   HashTableEntry *entry = hashtable_lookup_entry(ht, key);

   if (entry == NULL) {
      return false;
   }
   /* value may be NULL when only presence is asked. */
   if (value != NULL) {
      *value = Atomic_ReadPtr((void *const *)&entry->value);
   }
   return true;
}

bool
HashTable_Add(HashTable *ht, const void *key, void *value)
{
   return hashtable_find_or_insert_entry(ht, key, value) == NULL;
}

void *
HashTable_FindOrAdd(HashTable *ht, const void *key, void *value)
{
   HashTableEntry *entry = hashtable_find_or_insert_entry(ht, key, value);

   /* When the key was new, the caller's own value comes back. */
   return entry != NULL ? Atomic_ReadPtr((void *const *)&entry->value) : value;
}

bool
HashTable_ReplaceOrAdd(HashTable *ht, const void *key, void *value)
{
   HashTableEntry *entry = hashtable_find_or_insert_entry(ht, key, value);

   /* The key was new, so value is now stored, nothing was freed, and the result is false. */
   if (entry == NULL) {
      return false;
   }
   if (ht->atomic && ht->freeEntryFn != NULL) {
      /* The exchange passes exactly the displaced value to the free function, even if another
         thread replaced it in between. */
      ht->freeEntryFn(Atomic_ExchangePtr(&entry->value, value));
   } else {
      if (ht->freeEntryFn != NULL) {
         ht->freeEntryFn(entry->value);
      }
      entry->value = value;
   }
   return true;
}

bool
HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue, void *newValue)
{
   HashTableEntry *entry = hashtable_lookup_entry(ht, key);

   if (entry == NULL) {
      return false;
   }
   if (ht->atomic) {
      /* oldValue goes to the free function only after this thread's exchange has succeeded, so one
         replacement frees it once. */
      if (Atomic_CompareExchangePtr(&entry->value, oldValue, newValue) != oldValue) {
         return false;
      }
      if (ht->freeEntryFn != NULL) {
         ht->freeEntryFn(oldValue);
      }
      return true;
   }
   if (entry->value != oldValue) {
      return false;
   }
   if (ht->freeEntryFn != NULL) {
      ht->freeEntryFn(entry->value);
   }
   entry->value = newValue;
   return true;
}

bool
HashTable_RemoveEx(HashTable *ht, const void *key, void **value)
{
   /* link points at the pointer to rewrite, so head and inner entries are unlinked the same way. */
   HashTableEntry **link = &ht->buckets[HashTableComputeHash(ht, key)];

   for (; *link != NULL; link = &(*link)->next) {
      HashTableEntry *entry = *link;

      if (hashtable_equal_keys(ht, entry->key, key)) {
         *link = entry->next;
         ht->numEntries--;
         if (value != NULL) {
            *value = entry->value;
         }
         /* A value handed out is not freed, but a copied key is still freed with its entry. */
         hashtable_free_entry(ht, entry, value == NULL);
         return true;
      }
   }
   return false;
}

bool
HashTable_Remove(HashTable *ht, const void *key)
{
   return HashTable_RemoveEx(ht, key, NULL);
}

size_t
HashTable_GetCount(const HashTable *ht)
{
   return (size_t)__atomic_load_n(&ht->numEntries, __ATOMIC_SEQ_CST);
}

static void **
hashtable_collect(const HashTable *ht, bool keys, size_t *size)
{
   /* The count is taken once, and the n < count test keeps writes inside the array. Elements come
      in bucket order, each chain newest first. */
   size_t count = (size_t)ht->numEntries;
   size_t n = 0;
   void **array;
   uint32_t i;

   *size = 0;
   if (count == 0) {
      return NULL;
   }
   array = Mem_AllocOrPanic(count * sizeof *array);
   for (i = 0; i < ht->numBuckets; i++) {
      HashTableEntry *entry;

      for (entry = ht->buckets[i]; entry != NULL && n < count; entry = entry->next) {
         array[n++] = keys ? (void *)entry->key : entry->value;
      }
   }
   *size = n;
   return array;
}

void
HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *size)
{
   *keys = (const void **)hashtable_collect(ht, true, size);
}

void
HashTable_ValueArray(const HashTable *ht, void ***values, size_t *size)
{
   *values = hashtable_collect(ht, false, size);
}

int
HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *clientData)
{
   uint32_t i;

   /* Entries are visited bucket by bucket, each chain from its head, which is the newest entry. */
   for (i = 0; i < ht->numBuckets; i++) {
      HashTableEntry *entry;

      for (entry = ht->buckets[i]; entry != NULL; entry = entry->next) {
         int result = cb(entry->key, entry->value, clientData);

         if (result != 0) {
            return result;
         }
      }
   }
   return 0;
}
