/*
 * Wraps the C allocation calls so that a refused non-zero request ends the program instead of
 * returning NULL. The plain entry points pass no location (a NULL file). The At variants pass the
 * caller's file, line and bug number. Both kinds reach the same static helpers, which send
 * failures to mem_fail. mem_fail picks between the plain and the located Panic message.
 * Mem_CopyAligned is a separate copy helper.
 */
#include "lib/memory/mem.h"

#include <stdlib.h>
#include <string.h>

#include "lib/misc/hostHooks.h"

void
Mem_AllocFailure(void)
{
   Panic("Unrecoverable memory allocation failure\n");
}

void
Mem_AllocFailureAt(int32_t bugNr, const char *file, int line)
{
   /* A bugNr of -1 selects the message without a bug number; Panic is relied on not to return
      here, since the function is declared noreturn. */
   if (bugNr == -1) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file, line);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n", file, line,
         bugNr);
}

static void
mem_fail(int32_t bugNr, const char *file, int line)
{
   /* A NULL file marks the plain entry points. The At variants replace a NULL file with an empty
      string, so they always reach the located message. */
   if (file == NULL) {
      Mem_AllocFailure();
   }
   Mem_AllocFailureAt(bugNr, file, line);
}

static void *
mem_alloc(size_t size, int32_t bugNr, const char *file, int line)
{
   void *block = malloc(size);

   /* A NULL result for a request of zero bytes is an allowed answer of the heap, not a failure. */
   if (block == NULL && size != 0) {
      mem_fail(bugNr, file, line);
   }
   return block;
}

static void *
mem_realloc(void *block, size_t size, int32_t bugNr, const char *file, int line)
{
   void *grown = realloc(block, size);

   if (grown == NULL && size != 0) {
      mem_fail(bugNr, file, line);
   }
   return grown;
}

static void *
mem_calloc(size_t count, size_t size, int32_t bugNr, const char *file, int line)
{
   void *block = calloc(count, size);

   if (block == NULL && count != 0 && size != 0) {
      mem_fail(bugNr, file, line);
   }
   return block;
}

static char *
mem_strdup(const char *s, int32_t bugNr, const char *file, int line)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = strdup(s);
   if (copy == NULL) {
      mem_fail(bugNr, file, line);
   }
   return copy;
}

static char *
mem_strndup(const char *s, size_t n, int32_t bugNr, const char *file, int line)
{
   const char *nul;
   size_t length;
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   /* memchr reads at most n bytes, so s needs no NUL within them; without one, all n bytes are
      copied. */
   nul = memchr(s, '\0', n);
   length = nul != NULL ? (size_t)(nul - s) : n;
   /* length + 1 would wrap to 0 here. */
   if (length == SIZE_MAX) {
      mem_fail(bugNr, file, line);
   }
   copy = malloc(length + 1);
   if (copy == NULL) {
      mem_fail(bugNr, file, line);
   }
   memcpy(copy, s, length);
   copy[length] = '\0';
   return copy;
}

void *
Mem_AllocOrPanic(size_t size)
{
   return mem_alloc(size, -1, NULL, 0);
}

void *
Mem_ReallocOrPanic(void *block, size_t size)
{
   return mem_realloc(block, size, -1, NULL, 0);
}

void *
Mem_CallocOrPanic(size_t count, size_t size)
{
   return mem_calloc(count, size, -1, NULL, 0);
}

char *
Mem_StrdupOrPanic(const char *s)
{
   return mem_strdup(s, -1, NULL, 0);
}

char *
Mem_StrndupOrPanic(const char *s, size_t n)
{
   return mem_strndup(s, n, -1, NULL, 0);
}

void *
Mem_AllocOrPanicAt(size_t size, int32_t bugNr, const char *file, int line)
{
   return mem_alloc(size, bugNr, file != NULL ? file : "", line);
}

void *
Mem_ReallocOrPanicAt(void *block, size_t size, int32_t bugNr, const char *file, int line)
{
   return mem_realloc(block, size, bugNr, file != NULL ? file : "", line);
}

void *
Mem_CallocOrPanicAt(size_t count, size_t size, int32_t bugNr, const char *file, int line)
{
   return mem_calloc(count, size, bugNr, file != NULL ? file : "", line);
}

char *
Mem_StrdupOrPanicAt(const char *s, int32_t bugNr, const char *file, int line)
{
   return mem_strdup(s, bugNr, file != NULL ? file : "", line);
}

char *
Mem_StrndupOrPanicAt(const char *s, size_t n, int32_t bugNr, const char *file, int line)
{
   return mem_strndup(s, n, bugNr, file != NULL ? file : "", line);
}

void *
Mem_CopyAligned(void *dst, const void *src, size_t length)
{
   /* ORing both addresses and the length tests their low bits together. For example, dst 0x1000,
      src 0x2004 and length 16 leave low bits 4, so the 4-byte loop is used. */
   uintptr_t all = (uintptr_t)dst | (uintptr_t)src | (uintptr_t)length;

   if ((all & 7) == 0) {
      uint64_t *to = dst;
      const uint64_t *from = src;
      size_t i;

      for (i = 0; i < length / 8; i++) {
         to[i] = from[i];
      }
   } else if ((all & 3) == 0) {
      uint32_t *to = dst;
      const uint32_t *from = src;
      size_t i;

      for (i = 0; i < length / 4; i++) {
         to[i] = from[i];
      }
   } else {
      memcpy(dst, src, length);
   }
   return dst;
}
