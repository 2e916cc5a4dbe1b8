/*
 * SHA-1 hashing over a streaming context. SHA1_Init sets the starting state, SHA1_Update buffers
 * input and hashes each full 64-byte block through sha1_block, and SHA1_Final pads, appends the
 * bit length and writes the 20-byte digest. Callers run Init, any number of Updates, then Final;
 * because Final zeroes the context, it must be initialized again before reuse.
 */
#include "lib/uuid/sha1.h"

#include <string.h>

/* Rotates a 32-bit value left; n is only ever 1, 5 or 30 here, so the right shift stays below 32. */
#define ROL(v, n) (((v) << (n)) | ((v) >> (32 - (n))))

/* Compresses one 64-byte block into the five-word state: the block is read as sixteen big-endian
   words, expanded to eighty, run through four twenty-round stages, and the results are added back
   into state. */
static void
sha1_block(uint32_t state[5], const uint8_t data[64])
{
   uint32_t w[80];
   uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
   int i;

   for (i = 0; i < 16; i++) {
      w[i] = (uint32_t)data[4 * i] << 24 | (uint32_t)data[4 * i + 1] << 16 |
             (uint32_t)data[4 * i + 2] << 8 | data[4 * i + 3];
   }
   for (; i < 80; i++) {
      w[i] = ROL(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
   }
   for (i = 0; i < 80; i++) {
      uint32_t f, k, t;

      if (i < 20) {
         f = (b & c) | (~b & d);
         k = 0x5A827999;
      } else if (i < 40) {
         f = b ^ c ^ d;
         k = 0x6ED9EBA1;
      } else if (i < 60) {
         f = (b & c) | (b & d) | (c & d);
         k = 0x8F1BBCDC;
      } else {
         f = b ^ c ^ d;
         k = 0xCA62C1D6;
      }
      t = ROL(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = ROL(b, 30);
      b = a;
      a = t;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;
}

void
SHA1_Init(SHA1_CTX *context)
{
   context->state[0] = 0x67452301;
   context->state[1] = 0xEFCDAB89;
   context->state[2] = 0x98BADCFE;
   context->state[3] = 0x10325476;
   context->state[4] = 0xC3D2E1F0;
   context->count[0] = context->count[1] = 0;
}

void
SHA1_Update(SHA1_CTX *context, const void *bytes, size_t length)
{
   const uint8_t *data = bytes;
   /* The bytes already waiting in the buffer follow from the bit count: after 70 bytes the count
      is 560, 560 >> 3 = 70, and 70 & 63 = 6. */
   size_t used = (context->count[0] >> 3) & 63;
   /* The count is summed as 64 bits so that a carry out of the low word reaches count[1]. */
   uint64_t bits = ((uint64_t)context->count[1] << 32 | context->count[0]) + (uint64_t)length * 8;

   context->count[0] = (uint32_t)bits;
   context->count[1] = (uint32_t)(bits >> 32);
   while (length > 0) {
      size_t take = 64 - used < length ? 64 - used : length;

      memcpy(context->buffer + used, data, take);
      used += take;
      data += take;
      length -= take;
      if (used == 64) {
         sha1_block(context->state, context->buffer);
         used = 0;
      }
   }
}

void
SHA1_Final(uint8_t digest[20], SHA1_CTX *context)
{
   uint8_t lengthBytes[8];
   int i;

   /* The length is captured as big-endian bytes before padding, because the padding calls below
      also advance the count. */
   for (i = 0; i < 4; i++) {
      lengthBytes[i] = (uint8_t)(context->count[1] >> (24 - 8 * i));
      lengthBytes[4 + i] = (uint8_t)(context->count[0] >> (24 - 8 * i));
   }
   SHA1_Update(context, "\x80", 1);
   /* Zero bytes are added until the count is 448 mod 512 bits (56 bytes into a block), leaving
      exactly eight bytes for the length so the total fills whole blocks. */
   while ((context->count[0] & 511) != 448) {
      SHA1_Update(context, "", 1);
   }
   SHA1_Update(context, lengthBytes, 8);
   for (i = 0; i < 20; i++) {
      digest[i] = (uint8_t)(context->state[i / 4] >> (24 - 8 * (i % 4)));
   }
   memset(context, 0, sizeof *context);
}
