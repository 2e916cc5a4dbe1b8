/*
 * Thread identity: every thread that uses the runtime library gets a small
 * process-wide number, reused after its thread has ended, and a short name.
 * Any thread may ask at any time; a thread gets its identity the first time
 * it asks and keeps it until VThreadBase_Detach.
 */
#ifndef LIB_MISC_VTHREADBASE_H
#define LIB_MISC_VTHREADBASE_H

#include <stdbool.h>
#include <stdint.h>

#include "lib/misc/hashTable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VThreadID;
#define VTHREAD_INVALID_ID ((VThreadID)0xFFFFFFF5)

typedef struct VThreadBaseData {
   VThreadID id;
   char name[32];
} VThreadBaseData;

VThreadID VThread_CurrentId(void);
const char *VThread_CurrentName(void);
VThreadBaseData *VThreadBase_GetBase(void);
VThreadBaseData *VThreadBase_GetBaseOrInit(void);
/* Cut to 31 bytes; the thread gets an identity first when it has none. */
void VThreadBase_SetName(const char *name);
/* FALSE, changing nothing, when the thread already has an identity. */
bool VThreadBase_Attach(VThreadBaseData *base);
void VThreadBase_Detach(void);
void VThreadBase_Release(VThreadBaseData *base);
void VThreadBase_SetIdHooks(void (*assignId)(void), void (*freeBase)(VThreadBaseData *));
uint32_t VThreadBase_GetKey(void);
HashTable *VThreadBase_IdTable(void);
uint32_t VThreadBase_HostThreadId(void);
bool VThreadBase_IsHostThreadAlive(uint32_t hostThreadId);
void VThreadBase_AssignId(void);
void VThreadBase_FreeBase(VThreadBaseData *base);

#ifdef __cplusplus
}
#endif

#endif
