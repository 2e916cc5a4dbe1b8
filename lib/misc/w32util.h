/*
 * Windows helpers of the runtime library. UTF-8 in and out; new strings
 * belong to the caller, who frees them. Any thread.
 */
#ifndef LIB_MISC_W32UTIL_H
#define LIB_MISC_W32UTIL_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The full path with every existing component in its stored long form and
 * case and the drive letter upper-cased; components that do not exist stay
 * as given. NULL when the path cannot be made full or has no root.
 */
char *W32Util_RobustGetLongPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
