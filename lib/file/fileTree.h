/*
 * Composite operations of the file library that need no descriptors:
 * directory trees and hierarchies, search paths, sizes and times, log
 * rotation and temporary names.
 */
#ifndef LIB_FILE_FILETREE_H
#define LIB_FILE_FILETREE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Junctions and links in the tree (or path itself) go as links: their targets stay. */
bool File_DeleteDirectoryTree(const char *path);
bool File_CreateDirectoryHierarchy(const char *path);
/* result (optional) receives the new full path of the file found. */
bool File_FindFileInSearchPath(const char *file, const char *searchPath, const char *cwd,
                               char **result);
/* Files: their 64-bit size; directories: the sum over their entries; -1 on failure. */
int64_t File_GetSizeEx(const char *path);
int64_t File_GetModTime(const char *path);
char *File_GetModTimeString(const char *path);
/* newFileName (optional) receives the name the current file now has. */
void File_Rotate(const char *fileName, int n, bool noRename, char **newFileName);

typedef char *(*File_MakeTempCreateNameFunc)(uint32_t num, void *data);
/* The file's C descriptor, 0 for a directory, -1 on failure; presult gets the path. */
int File_MakeTempEx2(const char *dir, bool createTempFile, File_MakeTempCreateNameFunc nameFunc,
                     void *nameFuncData, char **presult);
int File_MakeTempEx(const char *dir, const char *prefix, char **presult);

#ifdef __cplusplus
}
#endif

#endif
