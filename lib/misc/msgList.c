/*
 * Builds and manages MsgList chains. Each append splits an identified message into id and format,
 * collects its arguments through MsgFmt_GetArgsHeap, and pushes the node on the front, so the head
 * is the newest message. Copy, Free, ToString and Log walk the chain, and each node is rendered
 * through MsgFmt_Asprintf. The variadic wrappers all funnel into msg_append, which copies the
 * va_list again before collecting so the caller's list is never consumed.
 */
#include "lib/misc/msgList.h"

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/win32util.h"
#include "lib/string/str.h"

#define MSG_SYSTEM_ERROR "@&!*@*@(msg.systemerror)%s"

/* A node with the id and the text after it (no arguments). */
MsgList *
MsgList_MakeMessage(const char *id)
{
   MsgList *m = Mem_CallocOrPanic(1, sizeof *m);
   const char *close;

   if (!Msg_HasId(id)) {
      /* Not identified: a caller error, kept whole with an empty id rather than lost. */
      m->id = Mem_StrdupOrPanic("");
      m->format = Mem_StrdupOrPanic(id != NULL ? id : "");
      return m;
   }
   /* Past the 8-character prefix, "@&!*@*@(disk.full)No space" yields id "disk.full" and format
      "No space". */
   close = strchr(id + 8, ')');
   m->id = Mem_StrndupOrPanic(id + 8, (size_t)(close - (id + 8)));
   m->format = Mem_StrdupOrPanic(close + 1);
   return m;
}

static void
msg_append(MsgList **list, const char *idFmt, va_list *args)
{
   MsgList *m;

   /* Unidentified text that ErrorText_ToCode recognises becomes the single "%s" argument of the
      system-error message. This check runs before the NULL-list test, which the recursive call
      then applies. */
   if (!Msg_HasId(idFmt) && ErrorText_ToCode(idFmt) != -1) {
      MsgList_Append(list, MSG_SYSTEM_ERROR, idFmt);
      return;
   }
   if (list == NULL) {
      return;
   }
   m = MsgList_MakeMessage(idFmt);
   /* AppendStr passes no arguments, so the format is kept unparsed with args NULL and numArgs 0
      from the calloc. */
   if (args != NULL) {
      char *error = NULL;
      va_list copy;
      bool ok;

      va_copy(copy, *args);
      ok = MsgFmt_GetArgsHeap(m->format, copy, &m->args, &m->numArgs, &error);
      va_end(copy);
      if (!ok) {
         Log("%s error: %s\nformat <%s>\n", "MsgList_VAppend", error, idFmt);
         free(error);
         MsgList_Free(m);
         Panic("PANIC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
      }
   }
   /* Prepending keeps the list newest first. */
   m->next = *list;
   *list = m;
}

void
MsgList_VAppend(MsgList **list, const char *idFmt, va_list args)
{
   va_list copy;

   va_copy(copy, args);
   msg_append(list, idFmt, &copy);
   va_end(copy);
}

void
MsgList_Append(MsgList **list, const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}

MsgList *
MsgList_VCreate(const char *idFmt, va_list args)
{
   MsgList *list = NULL;

   MsgList_VAppend(&list, idFmt, args);
   return list;
}

MsgList *
MsgList_Create(const char *idFmt, ...)
{
   MsgList *list = NULL;
   va_list args;

   va_start(args, idFmt);
   MsgList_VAppend(&list, idFmt, args);
   va_end(args);
   return list;
}

void
MsgList_AppendStr(MsgList **list, const char *id)
{
   msg_append(list, id, NULL);
}

MsgList *
MsgList_CreateStr(const char *id)
{
   MsgList *list = NULL;

   MsgList_AppendStr(&list, id);
   return list;
}

MsgList *
MsgList_Copy(const MsgList *list)
{
   MsgList *head = NULL;
   /* The tail pointer keeps the copy in the same order as the source. */
   MsgList **tail = &head;

   for (; list != NULL; list = list->next) {
      MsgList *m = Mem_CallocOrPanic(1, sizeof *m);

      m->id = Mem_StrdupOrPanic(list->id);
      m->format = Mem_StrdupOrPanic(list->format);
      m->numArgs = list->numArgs;
      if (list->args != NULL) {
         m->args = MsgFmt_CopyArgs(list->args, list->numArgs);
         if (m->args == NULL) {
            Mem_AllocFailure();
         }
      }
      *tail = m;
      tail = &m->next;
   }
   return head;
}

void
MsgList_Free(MsgList *list)
{
   while (list != NULL) {
      MsgList *next = list->next;

      free(list->id);
      free(list->format);
      MsgFmt_FreeArgs(list->args, list->numArgs);
      free(list);
      list = next;
   }
}

/* The tail is the oldest node, which is the first one appended. */
const char *
MsgList_GetFirstAppendedId(const MsgList *list)
{
   if (list == NULL) {
      return NULL;
   }
   while (list->next != NULL) {
      list = list->next;
   }
   return list->id;
}

static char *
msg_text(const MsgList *m, const char **separator)
{
   char *text = MsgFmt_Asprintf(NULL, m->format, m->args, m->numArgs);
   size_t n = text != NULL ? strlen(text) : 0;

   *separator = n > 0 && text[n - 1] == '\n' ? "" : "\n";
   return text;
}

char *
MsgList_ToString(const MsgList *list)
{
   const char *separator;
   char *text;
   char *rest;
   char *result;

   if (list == NULL) {
      return NULL;
   }
   text = msg_text(list, &separator);
   /* The rest is rendered recursively, so output runs newest to oldest with one call level per
      node. */
   rest = list->next != NULL ? MsgList_ToString(list->next) : NULL;
   result = Str_SafeAllocFormat(NULL, "%s%s%s", text != NULL ? text : "", separator,
                                rest != NULL ? rest : "");
   free(text);
   free(rest);
   return result;
}

void
MsgList_Log(const MsgList *list)
{
   for (; list != NULL; list = list->next) {
      const char *separator;
      char *text = msg_text(list, &separator);

      Log("[%s] %s%s", list->id, text != NULL ? text : "", separator);
      free(text);
   }
}
