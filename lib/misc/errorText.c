/*
 * Texts of system error codes. Each code is asked of the system once; the
 * record then lives for the process, so its text pointer can be handed out
 * and compared without locks.
 */
#include "lib/misc/errorText.h"

#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

/* Each code gets one record for the whole process and records are never freed, so
   ErrorText_FromCode can hand out the text without copying it and ErrorText_ToCode can map that
   pointer back to its code. */
typedef struct ErrorTextRecord {
   uint32_t code;
   char *text;
} ErrorTextRecord;

/* Both tables are made on first use by HashTable_CreateOnce. codeTable is keyed by the code value
   and textTable by the text's address, so textTable only finds pointers that ErrorText_FromCode
   handed out. */
static HashTable *codeTable;
static HashTable *textTable;

static const char *const errorTextSuffixes[] = { "\n", "\r", ".", "\xE3\x80\x82" };


size_t
ErrorText_SuffixLength(const char *text)
{
   size_t length = strlen(text);
   size_t i;

   for (i = 0; i < sizeof errorTextSuffixes / sizeof errorTextSuffixes[0]; i++) {
      size_t suffixLength = strlen(errorTextSuffixes[i]);

      /* The length test keeps memcmp from starting before the text, as a one-byte text would
         against the three-byte last suffix. */
      if (length >= suffixLength &&
          memcmp(text + length - suffixLength, errorTextSuffixes[i], suffixLength) == 0) {
         return suffixLength;
      }
   }
   return 0;
}


char *
ErrorText_StripCopy(const char *text)
{
   char *copy = Mem_StrdupOrPanic(text);
   size_t length = strlen(copy);
   size_t suffix;

   /* Suffixes are stripped repeatedly: "Done.\r\n" loses "\n", then "\r", then "." and comes back
      as "Done". */
   while (length > 0 && (suffix = ErrorText_SuffixLength(copy)) != 0) {
      length -= suffix;
      copy[length] = '\0';
   }
   return copy;
}


char *
ErrorText_Format(uint32_t code, char *buffer, size_t size)
{
   /* Ignoring inserts makes system texts with placeholders come back as they are instead of
      failing for want of arguments. */
   char *message = Win32U_FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                        NULL, code, 1033, NULL);

   if (message != NULL) {
      char *stripped = ErrorText_StripCopy(message);

      Unicode_CopyBytes(buffer, stripped, size, NULL, STRING_ENCODING_UTF8);
      free(stripped);
      free(message);
   } else {
      /* With no system text, code 0xFFFFFFFF reads "Unknown error -1 (0xffffffff)"; the cast gives
         the signed form. */
      Str_CheckedFormat(buffer, size, "Unknown error %d (0x%x)", (int32_t)code, code);
   }
   return buffer;
}


/* Drops a UTF-8 sequence left incomplete at the end of the text. */
static void
error_text_cut_whole(char *text)
{
   size_t length = strlen(text);
   size_t lead = length;
   size_t needed;
   unsigned char c;

   while (lead > 0 && ((unsigned char)text[lead - 1] & 0xC0) == 0x80) {
      lead--;
   }
   if (lead == 0) {
      return;
   }
   /* lead now indexes the sequence's lead byte. For a lead of 0xE3 followed by one continuation
      byte, needed is 3 but only 2 bytes remain, so the text is cut at the lead. */
   lead--;
   c = (unsigned char)text[lead];
   if (c < 0x80) {
      return;
   }
   needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
   if (length - lead < needed) {
      text[lead] = '\0';
   }
}


const char *
ErrorText_FromCode(uint32_t code)
{
   /* Formatting and allocating may change the thread's last-error value, so it is restored before
      returning and callers can still read it after asking for a text. */
   DWORD savedError = GetLastError();
   HashTable *codes = HashTable_CreateOnce(&codeTable, 2048,
                                           HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
   HashTable *texts;
   ErrorTextRecord *record;
   void *found;

   if (HashTable_Find(codes, (const void *)(uintptr_t)code, &found)) {
      record = found;
   } else {
      char buffer[2048];
      ErrorTextRecord *fresh = Mem_AllocOrPanic(sizeof *fresh);

      ErrorText_Format(code, buffer, sizeof buffer);
      fresh->code = code;
      fresh->text = Mem_StrdupOrPanic(buffer);
      error_text_cut_whole(fresh->text);
      /* Another thread may have added this code in the meantime. Its record wins and ours is
         freed, so every caller gets the same text pointer. */
      record = HashTable_FindOrAdd(codes, (const void *)(uintptr_t)code, fresh);
      if (record != fresh) {
         free(fresh->text);
         free(fresh);
      }
   }

   texts = HashTable_CreateOnce(&textTable, 2048, HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
   /* This runs on every call and is a no-op after the first. It comes after the surviving record
      is settled, so the key is the pointer actually handed out. */
   HashTable_FindOrAdd(texts, record->text, record);
   SetLastError(savedError);
   return record->text;
}


const char *
ErrorText_LastError(void)
{
   return ErrorText_FromCode(GetLastError());
}


int64_t
ErrorText_ToCode(const char *text)
{
   HashTable *texts = HashTable_CreateOnce(&textTable, 2048,
                                           HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
   void *found;

   /* Keys are addresses, so an equal string stored elsewhere is not found and gives -1. */
   if (!HashTable_Find(texts, text, &found)) {
      return -1;
   }
   return ((ErrorTextRecord *)found)->code;
}
