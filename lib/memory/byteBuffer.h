/*
 * ByteBuffer: the runtime library's growable byte array. The record belongs
 * to whoever declares it; its block belongs to the buffer until
 * ByteBuffer_Detach. It keeps no terminating NUL of its own: builders of
 * strings append the NUL as an ordinary byte. One thread at a time.
 */
#ifndef LIB_MEMORY_BYTEBUFFER_H
#define LIB_MEMORY_BYTEBUFFER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ByteBuffer {
   uint8_t *data;
   uint64_t size;      /* bytes in use, at most allocated */
   uint64_t allocated; /* bytes in the block */
} ByteBuffer;

void ByteBuffer_Init(ByteBuffer *buf);
/* Frees the block; the buffer is as after ByteBuffer_Init. */
void ByteBuffer_Destroy(ByteBuffer *buf);
/*
 * Grows the block: from 1024 bytes, doubling below 256 KiB and by 256 KiB
 * steps from there, or straight to minSize when that is more. FALSE, buffer
 * unchanged, when the heap refuses.
 */
bool ByteBuffer_Enlarge(ByteBuffer *buf, uint64_t minSize);
/* FALSE, buffer unchanged, when growing failed. A count of 0 always succeeds. */
bool ByteBuffer_Append(ByteBuffer *buf, const void *bytes, uint64_t count);
/* As ByteBuffer_Append; a failure ends the program through Panic. */
void ByteBuffer_AppendOrPanic(ByteBuffer *buf, const void *bytes, uint64_t count,
                              const char *file, unsigned int line);
/* Gives back the slack; FALSE, buffer unchanged, when reallocation failed. */
bool ByteBuffer_Trim(ByteBuffer *buf);
/* Sets the block to exactly newAllocated bytes; size is the caller's to keep valid. */
bool ByteBuffer_Resize(ByteBuffer *buf, uint64_t newAllocated);
/* Frees the current block and takes over block, which the buffer now owns. */
void ByteBuffer_Attach(ByteBuffer *buf, void *block, uint64_t length);
/* Hands the block to the caller; initialise the buffer again before reuse. */
void *ByteBuffer_Detach(ByteBuffer *buf);
/* A new block with a copy of the used bytes; NULL when the heap refuses. */
void *ByteBuffer_CopyData(const ByteBuffer *buf);
/*
 * dst gets its own block of src's allocation holding src's used bytes. dst is
 * overwritten, not freed. FALSE (dst without a block) when the heap refuses.
 */
bool ByteBuffer_Copy(const ByteBuffer *src, ByteBuffer *dst);
void *ByteBuffer_GetData(const ByteBuffer *buf);
uint64_t ByteBuffer_GetSize(const ByteBuffer *buf);
uint64_t ByteBuffer_GetAllocated(const ByteBuffer *buf);
/* No check: the caller keeps size within the allocation. */
void ByteBuffer_SetSize(ByteBuffer *buf, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif
