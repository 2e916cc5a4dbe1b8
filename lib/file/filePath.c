#include "lib/file/file.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"

/* Separators are ASCII, so splitting works on bytes; only the indices handed out count code points. */

static bool
file_is_separator(char c)
{
   return c == '/' || c == '\\';
}

static char *
file_copy(const char *bytes, size_t length)
{
   char *copy = Mem_AllocOrPanic(length + 1);

   memcpy(copy, bytes, length);
   copy[length] = '\0';
   return copy;
}

static int64_t
file_code_points(const char *bytes, size_t length)
{
   int64_t count = 0;
   size_t i;

   for (i = 0; i < length; i++) {
      if (((unsigned char)bytes[i] & 0xC0) != 0x80) {
         count++;
      }
   }
   return count;
}

/* Byte offset of code point index, or the length when it lies beyond the end. */
static size_t
file_byte_offset(const char *path, int64_t index)
{
   size_t i = 0;
   int64_t seen = 0;

   if (index <= 0) {
      return 0;
   }
   for (; path[i] != '\0'; i++) {
      if (((unsigned char)path[i] & 0xC0) != 0x80) {
         if (seen == index) {
            return i;
         }
         seen++;
      }
   }
   return i;
}

int64_t
File_FirstSeparatorIndex(const char *path, int64_t start)
{
   size_t i;

   for (i = file_byte_offset(path, start); path[i] != '\0'; i++) {
      if (file_is_separator(path[i])) {
         return file_code_points(path, i);
      }
   }
   return -1;
}

int64_t
File_LastSeparatorIndex(const char *path, int64_t start)
{
   size_t from = file_byte_offset(path, start);
   size_t i = strlen(path);

   while (i > from) {
      i--;
      if (file_is_separator(path[i])) {
         return file_code_points(path, i);
      }
   }
   return -1;
}

static size_t
file_volume_length(const char *path)
{
   size_t length = strlen(path);

   if (file_code_points(path, length) >= 3 && file_is_separator(path[0]) && path[1] == path[0]) {
      const char *server = path + 2;
      const char *afterServer = server;
      const char *afterShare;

      while (*afterServer != '\0' && !file_is_separator(*afterServer)) {
         afterServer++;
      }
      if (*afterServer == '\0') {
         return 0;
      }
      afterShare = afterServer + 1;
      while (*afterShare != '\0' && !file_is_separator(*afterShare)) {
         afterShare++;
      }
      return (size_t)(afterShare - path);
   }
   if (length >= 2 && path[1] == ':') {
      return 2;
   }
   return 0;
}

/* Byte offsets: volume [0, volumeEnd), directory [volumeEnd, baseStart), base [baseStart, end). */
static void
file_split_offsets(const char *path, size_t *volumeEnd, size_t *directoryEnd, size_t *baseStart)
{
   size_t length = strlen(path);
   size_t lastSeparator = length;
   size_t i;

   *volumeEnd = file_volume_length(path);
   for (i = length; i > 0; i--) {
      if (file_is_separator(path[i - 1])) {
         lastSeparator = i - 1;
         break;
      }
   }
   if (lastSeparator == length) {
      *baseStart = 0;
   } else {
      *baseStart = lastSeparator + 1;
   }
   *directoryEnd = lastSeparator == length ? *volumeEnd : lastSeparator + 1;
   if (*directoryEnd < *volumeEnd) {
      *directoryEnd = *volumeEnd;
   }
   if (*baseStart < *volumeEnd) {
      *baseStart = length; /* the base would begin inside the volume: none */
   }
}

void
File_SplitPath(const char *path, char **volume, char **directory, char **base)
{
   size_t volumeEnd;
   size_t directoryEnd;
   size_t baseStart;

   file_split_offsets(path, &volumeEnd, &directoryEnd, &baseStart);
   if (volume != NULL) {
      *volume = file_copy(path, volumeEnd);
   }
   if (directory != NULL) {
      *directory = file_copy(path + volumeEnd, directoryEnd - volumeEnd);
   }
   if (base != NULL) {
      *base = file_copy(path + baseStart, strlen(path) - baseStart);
   }
}

char *
File_JoinPath(const char *directory, const char *name)
{
   size_t directoryLength = strlen(directory);
   size_t nameLength = strlen(name);
   bool separator = directoryLength == 0 || directory[directoryLength - 1] != '\\';
   char *joined = Mem_AllocOrPanic(directoryLength + separator + nameLength + 1);

   memcpy(joined, directory, directoryLength);
   if (separator) {
      joined[directoryLength] = '\\';
   }
   memcpy(joined + directoryLength + separator, name, nameLength + 1);
   return joined;
}

void
File_SplitDirAndBase(const char *path, char **dirPath, char **base)
{
   size_t volumeEnd;
   size_t directoryEnd;
   size_t baseStart;

   file_split_offsets(path, &volumeEnd, &directoryEnd, &baseStart);
   if (dirPath != NULL) {
      size_t end = directoryEnd;

      while (end > 0 && file_is_separator(path[end - 1])) {
         end--;
      }
      *dirPath = file_copy(path, end);
   }
   if (base != NULL) {
      *base = file_copy(path + baseStart, strlen(path) - baseStart);
   }
}

char *
File_TrimTrailingSeparators(const char *path)
{
   size_t volumeEnd;
   size_t directoryEnd;
   size_t baseStart;
   size_t length = strlen(path);

   file_split_offsets(path, &volumeEnd, &directoryEnd, &baseStart);
   if (directoryEnd > volumeEnd && baseStart == length) {
      size_t end = directoryEnd;

      while (end - volumeEnd > 1 && file_is_separator(path[end - 1])) {
         end--;
      }
      return file_copy(path, end);
   }
   return file_copy(path, length);
}

char *
File_MapPathPrefix(const char *path, const char **oldPrefixes, const char **newPrefixes,
                   size_t count)
{
   size_t pathLength = strlen(path);
   size_t i;

   for (i = 0; i < count; i++) {
      char *oldPrefix = File_TrimTrailingSeparators(oldPrefixes[i]);
      char *newPrefix = File_TrimTrailingSeparators(newPrefixes[i]);
      size_t oldLength = strlen(oldPrefix);
      char *result = NULL;

      if (pathLength >= oldLength && _strnicmp(path, oldPrefix, oldLength) == 0 &&
          (path[oldLength] == '\0' || file_is_separator(path[oldLength]))) {
         size_t newLength = strlen(newPrefix);

         result = Mem_AllocOrPanic(newLength + pathLength - oldLength + 1);
         memcpy(result, newPrefix, newLength);
         memcpy(result + newLength, path + oldLength, pathLength - oldLength + 1);
      }
      free(oldPrefix);
      free(newPrefix);
      if (result != NULL) {
         return result;
      }
   }
   return NULL;
}

char *
File_PrependToPath(const char *searchPath, const char *element)
{
   size_t elementLength = strlen(element);
   size_t searchLength = strlen(searchPath);
   char *result = Mem_AllocOrPanic(elementLength + 1 + searchLength + 1);
   char *start;

   memcpy(result, element, elementLength);
   result[elementLength] = ';';
   memcpy(result + elementLength + 1, searchPath, searchLength + 1);

   for (start = result + elementLength + 1; ; ) {
      char *end = strchr(start, ';');
      size_t length = end != NULL ? (size_t)(end - start) : strlen(start);

      if (length == elementLength && memcmp(start, element, length) == 0) {
         if (end != NULL) {
            memmove(start, end + 1, strlen(end + 1) + 1);
         } else {
            start[-1] = '\0';
         }
         break;
      }
      if (end == NULL) {
         break;
      }
      start = end + 1;
   }
   return result;
}

char *
File_ReplaceExtension(const char *path, const char *newExtension, uint32_t numExtensions, ...)
{
   char *dirPath;
   char *base;
   char *dot;
   char *result;

   File_SplitDirAndBase(path, &dirPath, &base);
   dot = strrchr(base, '.');
   if (dot != NULL) {
      if (numExtensions == 0) {
         *dot = '\0';
      } else {
         va_list args;
         uint32_t i;

         va_start(args, numExtensions);
         for (i = 0; i < numExtensions; i++) {
            if (strcmp(dot, va_arg(args, const char *)) == 0) {
               *dot = '\0';
               break;
            }
         }
         va_end(args);
      }
   }
   {
      size_t dirLength = strlen(dirPath);
      size_t baseLength = strlen(base);
      size_t extensionLength = strlen(newExtension);
      size_t at = 0;

      result = Mem_AllocOrPanic(dirLength + 1 + baseLength + extensionLength + 1);
      if (dirLength > 0) {
         memcpy(result, dirPath, dirLength);
         result[dirLength] = '\\';
         at = dirLength + 1;
      }
      memcpy(result + at, base, baseLength);
      memcpy(result + at + baseLength, newExtension, extensionLength + 1);
   }
   free(dirPath);
   free(base);
   return result;
}

char *
File_RemoveExtension(const char *path)
{
   size_t volumeEnd;
   size_t directoryEnd;
   size_t baseStart;
   const char *dot;

   /* A dot in a folder name is not an extension. */
   file_split_offsets(path, &volumeEnd, &directoryEnd, &baseStart);
   dot = strrchr(path + baseStart, '.');
   if (dot == NULL) {
      return Mem_StrdupOrPanic(path);
   }
   return file_copy(path, (size_t)(dot - path));
}
