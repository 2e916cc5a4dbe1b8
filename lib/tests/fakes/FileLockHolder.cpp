/*
 * Another process for the file lock's tests. Usage:
 *   filelockholder hold|shared|die <path> [<ready event> <release event>]
 * hold/shared: takes the lock, sets the ready event, waits for the release
 * event (60 s at most), unlocks. die: takes the lock and ends without
 * unlocking, leaving a stale member. Exit code 0 when it held the lock.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "lib/file/fileLock.h"

int
main(int argc, char **argv)
{
   FileLockToken *token;
   HANDLE ready = NULL;
   HANDLE release = NULL;
   int err = 0;
   bool shared;

   if (argc < 3) {
      fprintf(stderr, "usage: filelockholder hold|shared|die <path> [<ready> <release>]\n");
      return 2;
   }
   shared = strcmp(argv[1], "shared") == 0;
   if (argc >= 5) {
      ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
      release = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
   }
   token = FileLock_Lock(argv[2], shared, 10000, &err, NULL);
   if (token == NULL) {
      fprintf(stderr, "lock failed: %d\n", err);
      return 3;
   }
   printf("locked %s\n", FileLockTokenMemberPath(token));
   fflush(stdout);
   if (strcmp(argv[1], "die") == 0) {
      ExitProcess(0);
   }
   if (ready != NULL) {
      SetEvent(ready);
   }
   if (release != NULL) {
      WaitForSingleObject(release, 60000);
   }
   return FileLock_Unlock(token, &err, NULL) ? 0 : 4;
}
