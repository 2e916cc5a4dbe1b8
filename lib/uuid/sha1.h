/* SHA-1 digests (FIPS 180-1) for the UUID module. */
#ifndef LIB_UUID_SHA1_H
#define LIB_UUID_SHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SHA1_CTX {
   uint32_t state[5];
   uint32_t count[2];  /* message length in bits: low, high */
   uint8_t buffer[64];
} SHA1_CTX;

void SHA1_Init(SHA1_CTX *context);
void SHA1_Update(SHA1_CTX *context, const void *bytes, size_t length);
/* Wipes the context afterwards. */
void SHA1_Final(uint8_t digest[20], SHA1_CTX *context);

#ifdef __cplusplus
}
#endif

#endif
