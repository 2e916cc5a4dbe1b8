/*
 * Message lists: chains of identified messages ("@&!*@*@(id)text") with
 * their collected arguments, newest first.
 */
#ifndef LIB_MISC_MSGLIST_H
#define LIB_MISC_MSGLIST_H

#include <stdarg.h>

#include "lib/misc/msgfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One message; next points at the message appended before it. */
typedef struct MsgList {
   struct MsgList *next;
   /* Heap copy of the text between the prefix and ')', or an empty string when the input had no
      id. */
   char *id;
   char *format;
   /* Arguments collected from the caller's va_list, or NULL with numArgs 0 when appended without
      arguments; owned by the node and freed by MsgList_Free. */
   MsgFmt_Arg *args;
   int numArgs;
} MsgList;

void MsgList_VAppend(MsgList **list, const char *idFmt, va_list args);
void MsgList_Append(MsgList **list, const char *idFmt, ...);
MsgList *MsgList_VCreate(const char *idFmt, va_list args);
MsgList *MsgList_Create(const char *idFmt, ...);
void MsgList_AppendStr(MsgList **list, const char *id);
MsgList *MsgList_CreateStr(const char *id);
MsgList *MsgList_MakeMessage(const char *id);
MsgList *MsgList_Copy(const MsgList *list);
void MsgList_Free(MsgList *list);
const char *MsgList_GetFirstAppendedId(const MsgList *list);
char *MsgList_ToString(const MsgList *list);
void MsgList_Log(const MsgList *list);

#ifdef __cplusplus
}
#endif

#endif
