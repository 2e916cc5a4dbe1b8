/*
 * Allocation helpers of the runtime library. Ordinary allocations never
 * report "out of memory" to their callers: when the C heap refuses a
 * non-zero request, these end the program through the host's Panic hook.
 * Every block comes from the C heap and is freed by its receiver with free.
 */
#ifndef LIB_MEMORY_MEM_H
#define LIB_MEMORY_MEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A request for 0 bytes returns whatever the heap answers, NULL included. */
void *Mem_AllocOrPanic(size_t size);
void *Mem_ReallocOrPanic(void *block, size_t size);
void *Mem_CallocOrPanic(size_t count, size_t size);
/* NULL for NULL. */
char *Mem_StrdupOrPanic(const char *s);
/* The bytes before the first NUL among the first n, plus a NUL; NULL for NULL. */
char *Mem_StrndupOrPanic(const char *s, size_t n);

/*
 * The same, naming the caller in the failure text; bugNr -1 means no bug
 * number.
 */
void *Mem_AllocOrPanicAt(size_t size, int32_t bugNr, const char *file, int line);
void *Mem_ReallocOrPanicAt(void *block, size_t size, int32_t bugNr, const char *file,
                           int line);
void *Mem_CallocOrPanicAt(size_t count, size_t size, int32_t bugNr, const char *file,
                          int line);
char *Mem_StrdupOrPanicAt(const char *s, int32_t bugNr, const char *file, int line);
char *Mem_StrndupOrPanicAt(const char *s, size_t n, int32_t bugNr, const char *file,
                           int line);

#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void Mem_AllocFailure(void);
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void Mem_AllocFailureAt(int32_t bugNr, const char *file, int line);

/*
 * Copies length bytes between non-overlapping regions, by 8- or 4-byte words
 * when both addresses and the length allow it. Returns dst.
 */
void *Mem_CopyAligned(void *dst, const void *src, size_t length);

#ifdef __cplusplus
}
#endif

#endif
