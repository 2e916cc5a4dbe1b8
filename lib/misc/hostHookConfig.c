/*
 * The configuration hooks' behaviour when the host brings none of its own:
 * the defaults. Alone in its object file, so that a host's own definitions
 * take their place at link time.
 */
#include <stdbool.h>
#include <stdint.h>

bool HostHook_ConfigGetBool(bool defaultValue, const char *name);
int32_t HostHook_ConfigGetLong(int32_t defaultValue, const char *name);

bool
HostHook_ConfigGetBool(bool defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}

int32_t
HostHook_ConfigGetLong(int32_t defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}
