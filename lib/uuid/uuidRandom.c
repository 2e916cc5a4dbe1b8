/* UUIDs drawn from the cryptographic generator and from the machine identifier. */
#include "lib/uuid/uuid.h"

#include <string.h>

#include "lib/misc/hostHooks.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/random.h"
#include "lib/uuid/sha1.h"

/* Fills the first 20 bytes of buffer with the SHA-1 of the host UUID text, the current wall-clock
   microseconds and 16 bytes from the cryptographic generator. A shorter buffer or a generator
   failure ends the program through Panic. */
void
CreateRandomUnstylizedString(uint8_t *buffer, size_t length)
{
   const char *host;
   uint8_t random[16];
   int64_t micros = 0;
   SHA1_CTX sha;

   if (length < 20) {
      Panic("%s: incorrect length %d\n", "CreateRandomUnstylizedString", (int)length);
   }
   host = UUID_GetHostUUID();
   if (!Random_Crypto(sizeof random, random)) {
      Panic("%s: Random_Crypto failure!\n", "CreateRandomUnstylizedString");
   }
   Hostinfo_WallClockMicros(&micros);
   SHA1_Init(&sha);
   SHA1_Update(&sha, host, strlen(host));
   SHA1_Update(&sha, &micros, sizeof micros);
   SHA1_Update(&sha, random, sizeof random);
   SHA1_Final(buffer, &sha);
}

char *
UUID_CreateRandomStyled(uint8_t value, int style)
{
   uint8_t bytes[20];

   CreateRandomUnstylizedString(bytes, sizeof bytes);
   UUID_SetStyle(bytes, style, value);
   return UUID_FormatSpacedText(bytes);
}

char *
UUID_CreateRandom(void)
{
   return UUID_CreateRandomStyled(0, UUID_STYLE_R);
}

/* Hashes the hardware identifier when it is nonzero, else the host-name hash, as raw in-memory
   bytes, then marks the digest with the R style, so the text starts "52". */
char *
UUID_FromMachineID(void)
{
   uint32_t hostNameHash = 0;
   uint64_t hardwareId = 0;
   uint8_t digest[20];
   SHA1_CTX sha;

   Hostinfo_MachineID(&hostNameHash, &hardwareId);
   SHA1_Init(&sha);
   if (hardwareId != 0) {
      SHA1_Update(&sha, &hardwareId, sizeof hardwareId);
   } else {
      SHA1_Update(&sha, &hostNameHash, sizeof hostNameHash);
   }
   SHA1_Final(digest, &sha);
   UUID_SetStyle(digest, UUID_STYLE_R, 0);
   return UUID_FormatSpacedText(digest);
}
