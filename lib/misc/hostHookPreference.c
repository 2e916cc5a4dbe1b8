/*
 * The preference hook's behaviour when the host brings none of its own: the
 * default, copied. Alone in its object file, so that a host's own
 * definition takes its place at link time.
 */
#include <stdlib.h>

#include "lib/memory/mem.h"

char *HostHook_PreferenceGetString(const char *defaultValue, const char *name);

char *
HostHook_PreferenceGetString(const char *defaultValue, const char *name)
{
   (void)name;
   return defaultValue != NULL ? Mem_StrdupOrPanic(defaultValue) : NULL;
}
