/*
 * The computer's hardware UUID, the installation's machine GUID and UUIDs
 * for stored objects. Texts returned as new strings are freed by the caller.
 */
#ifndef LIB_UUID_UUID_H
#define LIB_UUID_UUID_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UUID_STYLE_TQ 0
#define UUID_STYLE_R 1
#define UUID_STYLE_B 2
#define UUID_STYLE_P 3
#define UUID_STYLE_NONE 4

const char *UUID_GetHostUUID(void);
char *UUID_CopyHostUUID(void);
const char *UUID_GetMachineGuid(void);
char *UUID_CopyMachineGuid(void);
const char *UUID_GetHostSid(void);
char *UUID_Create(const char *path, int scheme);
char *UUID_FromMachineID(void);
void CreateRandomUnstylizedString(uint8_t *buffer, size_t length);
char *UUID_CreateRandom(void);
char *UUID_CreateRandomStyled(uint8_t value, int style);

bool UUID_ParseSpacedText(uint8_t bytes[16], const char *text);
bool UUID_ParseGuidText(uint8_t bytes[16], const char *text);
char *UUID_FormatSpacedText(const uint8_t bytes[16]);
char *UUID_SpacedToGuidText(const char *text, char *buffer, size_t size);
void UUID_SetStyle(uint8_t *bytes, int style, uint8_t value);
int UUID_GetStyle(const uint8_t *bytes);
bool UUID_IsStyleWithByte(const uint8_t *bytes, uint8_t value);
char *UUIDGetLowerAnsiPath(const char *path);

/*
 * The UUID of the last usable type-1 structure of raw SMBIOS data (the
 * record GetSystemFirmwareTable gives for "RSMB"), as spaced text into
 * out (48 bytes); false when there is none.
 */
bool UUIDFindSmbiosUuid(const uint8_t *record, size_t recordSize, char out[48]);

#ifdef __cplusplus
}
#endif

#endif
