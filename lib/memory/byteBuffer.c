/*
 * Keeps a heap block that grows to hold appended bytes, counting the bytes in use apart from the
 * bytes allocated. Every change of allocation goes through bytebuffer_realloc, which leaves the
 * buffer as it was when it fails. Append grows the block through Enlarge only when the new end
 * passes the allocation. Init or Destroy must run before first use, and Detach and Attach move
 * ownership of the block out and in.
 */
#include "lib/memory/byteBuffer.h"

#include <stdlib.h>
#include <string.h>

#include "lib/misc/hostHooks.h"

#define BYTEBUFFER_FIRST_ALLOCATION 1024
#define BYTEBUFFER_LINEAR_STEP 262144

void
ByteBuffer_Init(ByteBuffer *buf)
{
   buf->data = NULL;
   buf->size = 0;
   buf->allocated = 0;
}

void
ByteBuffer_Destroy(ByteBuffer *buf)
{
   free(buf->data);
   ByteBuffer_Init(buf);
}

static bool
bytebuffer_realloc(ByteBuffer *buf, uint64_t newAllocated)
{
   void *block;

   /* Sizes that the size_t cast below could not hold are refused, and the buffer stays as it was. */
   if (newAllocated > SIZE_MAX) {
      return false;
   }
   /* realloc(NULL, 0) would hand out a zero-byte block; no block is kept instead. */
   if (newAllocated == 0) {
      free(buf->data);
      buf->data = NULL;
      buf->allocated = 0;
      return true;
   }
   /* When realloc fails it keeps the old block, so data and allocated stay valid; they change only
      after a success. */
   block = realloc(buf->data, (size_t)newAllocated);
   if (block == NULL && newAllocated != 0) {
      return false;
   }
   buf->data = block;
   buf->allocated = newAllocated;
   return true;
}

bool
ByteBuffer_Enlarge(ByteBuffer *buf, uint64_t minSize)
{
   uint64_t candidate;

   /* Example: 0 gives 1024, 1024 gives 2048 and 262144 gives 524288; with 1024 allocated and
      minSize 5000, the candidate 2048 loses to 5000. */
   if (buf->allocated == 0) {
      candidate = BYTEBUFFER_FIRST_ALLOCATION;
   } else if (buf->allocated < BYTEBUFFER_LINEAR_STEP) {
      candidate = buf->allocated * 2;
   } else {
      candidate = buf->allocated + BYTEBUFFER_LINEAR_STEP;
   }
   return bytebuffer_realloc(buf, candidate > minSize ? candidate : minSize);
}

bool
ByteBuffer_Append(ByteBuffer *buf, const void *bytes, uint64_t count)
{
   uint64_t end;

   if (count == 0) {
      return true;
   }
   end = buf->size + count;
   /* The sum wrapped past the uint64_t range, so nothing is appended. */
   if (end < buf->size) {
      return false;
   }
   if (end > buf->allocated && !ByteBuffer_Enlarge(buf, end)) {
      return false;
   }
   memcpy(buf->data + buf->size, bytes, (size_t)count);
   buf->size = end;
   return true;
}

void
ByteBuffer_AppendOrPanic(ByteBuffer *buf, const void *bytes, uint64_t count,
                         const char *file, unsigned int line)
{
   if (!ByteBuffer_Append(buf, bytes, count)) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

bool
ByteBuffer_Trim(ByteBuffer *buf)
{
   return bytebuffer_realloc(buf, buf->size);
}

bool
ByteBuffer_Resize(ByteBuffer *buf, uint64_t newAllocated)
{
   return bytebuffer_realloc(buf, newAllocated);
}

void
ByteBuffer_Attach(ByteBuffer *buf, void *block, uint64_t length)
{
   free(buf->data);
   buf->data = block;
   buf->size = length;
   buf->allocated = length;
}

void *
ByteBuffer_Detach(ByteBuffer *buf)
{
   void *block = buf->data;

   ByteBuffer_Init(buf);
   return block;
}

void *
ByteBuffer_CopyData(const ByteBuffer *buf)
{
   void *copy;

   if (buf->size > SIZE_MAX) {
      return NULL;
   }
   /* One byte is asked for when the buffer is empty, so a successful result is never NULL and NULL
      means only failure. */
   copy = malloc(buf->size != 0 ? (size_t)buf->size : 1);
   if (copy != NULL && buf->size != 0) {
      memcpy(copy, buf->data, (size_t)buf->size);
   }
   return copy;
}

bool
ByteBuffer_Copy(const ByteBuffer *src, ByteBuffer *dst)
{
   /* The fields are copied before any allocation, so after a failure dst carries src's size and
      allocation with a NULL block. */
   dst->size = src->size;
   dst->allocated = src->allocated;
   dst->data = NULL;
   if (src->allocated == 0) {
      return true;
   }
   if (src->allocated > SIZE_MAX) {
      return false;
   }
   dst->data = malloc((size_t)src->allocated);
   if (dst->data == NULL) {
      return false;
   }
   if (src->size != 0) {
      memcpy(dst->data, src->data, (size_t)src->size);
   }
   return true;
}

void *
ByteBuffer_GetData(const ByteBuffer *buf)
{
   return buf->data;
}

uint64_t
ByteBuffer_GetSize(const ByteBuffer *buf)
{
   return buf->size;
}

uint64_t
ByteBuffer_GetAllocated(const ByteBuffer *buf)
{
   return buf->allocated;
}

void
ByteBuffer_SetSize(ByteBuffer *buf, uint64_t size)
{
   buf->size = size;
}
