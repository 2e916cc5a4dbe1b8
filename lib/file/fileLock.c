/*
 * Implements a lock on a file that works across processes and machines, kept as files in a
 * directory named after the target path plus '.lck'. A locker claims a random five-digit number by
 * creating a D entry directory. It then scans the M member files for the highest ticket number,
 * writes a fixed-size record carrying one more into an E file, renames that file to M and removes
 * its D directory. It rescans, waiting while any D directory exists and until every conflicting
 * member with a smaller (number, name) pair has gone; shared locks conflict only with exclusive
 * ones. Members of dead local processes, corrupt or misnamed files and long-idle entry directories
 * are deleted along the way, and machine and execution identifiers are computed once per process
 * and shared.
 */
#include "lib/file/fileLock.h"

#include <windows.h>

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "lib/file/file.h"
#include "lib/file/fileTemp.h"
#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/base64.h"
#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"
#include "lib/uuid/uuid.h"

#define FILELOCK_SIGNATURE 0x4B434C46u /* "FLCK" */
/* Every member file is exactly this many bytes, the text record followed by zero padding; readers
   reject any other size. */
#define FILELOCK_DATA_SIZE 512
#define FILELOCK_SUFFIX ".lck"
/* The most blank-separated fields a member record may hold; FileLockMemberValues treats more as
   corruption. */
#define FILELOCK_MAX_TOKENS 16
#define FILELOCK_RETRY_MS 2000
/* Milliseconds of scanner sleep an entry directory may stay visible before it is removed as
   abandoned. */
#define FILELOCK_STALE_ENTRY_MS 8000
#define FILELOCK_SCAN_SLEEP_MS 200
/* Returned by FileLockScanDirectory when the lock directory cannot be listed; as with any nonzero
   result, FileLockScanner stops and passes it on. */
#define FILELOCK_SCAN_UNREADABLE 33

#ifndef EROFS
#define EROFS 30
#endif

/* An entry directory of a locker that is choosing its number. */
typedef struct ActiveLock {
   struct ActiveLock *next;
   /* Milliseconds of scanner sleep during which this entry has been seen, grown by
      FILELOCK_SCAN_SLEEP_MS per pass. */
   uint32_t age;
   /* Set when the latest scan found the directory; an entry still unmarked after a scan has
      vanished and is dropped. */
   bool marked;
   char *dirName;
} ActiveLock;

/* One member's record, either parsed from a member file (its texts pointing into the read buffer)
   or this process's own request, which also carries the wait budget and the watch list used while
   scanning. */
typedef struct FileLockValues {
   char *machineID;
   char *executionID;
   const char *lockType;
   char *locationChecksum;
   char *memberName;
   /* Ticket number: members with a lower number, or with the same number and a smaller member
      name, go first. */
   unsigned int lamportNumber;
   bool exclusivity;
   /* Milliseconds already slept in this lock attempt, charged by both FileLockScanner and
      filelock_sleeper, so one budget covers both kinds of wait. */
   uint32_t waitTime;
   /* The caller's budget: 0 means try once without sleeping, and FILELOCK_WAIT_FOREVER means no
      limit. */
   uint32_t msecMaxWaitTime;
   /* Entry directories watched by the current scanner; only the own values use it. */
   ActiveLock *lockList;
} FileLockValues;

/* Handle returned by FileLock_Lock; FileLock_Unlock checks the signature, and memberPath is owned
   and freed on unlock unless it is fileLockImplicit. */
struct FileLockToken {
   uint32_t signature;
   bool portable;
   char *pathName;
   char *memberPath; /* or fileLockImplicit */
};

/* Called by FileLockScanDirectory for each member that is kept; a nonzero result stops the scan
   and is returned. member is own itself when the file is the caller's own member. */
typedef int (*FileLockCallback)(const char *lockDir, const char *fileName, FileLockValues *member,
                                FileLockValues *own);

/* Sentinel member path for shared locks granted without files; it is compared by address and never
   freed. */
static char fileLockImplicit[] = "implicitReadToken";
static char *fileLockMachineID;
static char *fileLockOldMachineID;
static char *fileLockExecutionID;
/* Stays 0 until FileLockDynaLink has run; the first thread to swap it to 1 writes the log line. */
static volatile uint32_t fileLockDynaLinked;
typedef BOOL(WINAPI *GetProcessTimesFn)(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME, LPFILETIME);
static GetProcessTimesFn fileLockGetProcessTimes;

/* Creator for the lock and entry directories, replaceable through FileLockSetCreateDirectory;
   passing NULL restores the default. */
static FileLockCreateDirectoryFn fileLockCreateDirectory = FileCreateDirectoryRetry;

void
FileLockSetCreateDirectory(FileLockCreateDirectoryFn createDirectory)
{
   fileLockCreateDirectory = createDirectory != NULL ? createDirectory : FileCreateDirectoryRetry;
}

/* Publishes a per-process text once; the loser frees its copy. */
static const char *
filelock_publish(char **slot, char *fresh)
{
   /* Installs fresh only while the slot is still empty, so concurrent first callers agree on one
      string that then lives for the rest of the process. */
   char *current = Atomic_CompareExchangePtr((void **)slot, NULL, fresh);

   if (current != NULL) {
      free(fresh);
      return current;
   }
   return fresh;
}

/* The machine identifier in base64, '/' made safe for file contents that are split at blanks. */
static const char *
filelock_old_machine_id(void)
{
   const char *id = Atomic_ReadPtr((void *const *)&fileLockOldMachineID);

   if (id == NULL) {
      uint32_t hash;
      uint64_t hardware;
      uint8_t raw[12];
      char *text = NULL;
      char *p;

      /* Four hash bytes plus eight hardware bytes make twelve, which encode to exactly 16 base64
         characters with no '=' padding. */
      Hostinfo_MachineID(&hash, &hardware);
      memcpy(raw, &hash, 4);
      memcpy(raw + 4, &hardware, 8);
      if (!Base64_EncodeAlloc(raw, sizeof raw, &text)) {
         Panic("MEM_ALLOC %s:%d\n", HostHooks_SourceFile(__FILE__), __LINE__);
      }
      for (p = text; *p != 0; p++) {
         if (*p == '/') {
            *p = '-';
         }
      }
      id = filelock_publish(&fileLockOldMachineID, text);
   }
   return id;
}

static const char *
filelock_machine_id(void)
{
   const char *id = Atomic_ReadPtr((void *const *)&fileLockMachineID);

   if (id == NULL) {
      /* A host UUID gives the 'uuid=' form; blanks are replaced because member records are split
         at spaces. */
      const char *uuid = UUID_GetHostUUID();
      char *text;

      if (uuid != NULL) {
         char *p;

         text = Str_SafeAllocFormat(NULL, "uuid=%s", uuid);
         for (p = text; *p != 0; p++) {
            if (isspace((unsigned char)*p)) {
               *p = '-';
            }
         }
      } else {
         /* Without a UUID the old form is used, copied so each slot owns its own allocation. */
         text = Mem_StrdupOrPanic(filelock_old_machine_id());
      }
      id = filelock_publish(&fileLockMachineID, text);
   }
   return id;
}

static uint64_t
filelock_filetime(FILETIME t)
{
   /* Joins the two 32-bit halves into one 100-ns tick count, so two creation times compare as
      single numbers. */
   return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

static const char *
filelock_execution_id(void)
{
   const char *id = Atomic_ReadPtr((void *const *)&fileLockExecutionID);

   if (id == NULL) {
      FILETIME created, exited, kernel, user;
      uint64_t creation = 0;
      wchar_t module[MAX_PATH];
      /* The identifier is pid, creation time and executable base name, e.g.
         '4242-1335(my_tool.exe)'; the creation time tells this process apart from a later one that
         reuses the pid. */
      DWORD length = GetModuleFileNameW(NULL, module, MAX_PATH);
      char *name = NULL;
      char *text;

      /* If the time cannot be read, creation stays 0. */
      if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
         creation = filelock_filetime(created);
      }
      /* A length of MAX_PATH means the module name was truncated, so the name part is left out. */
      if (length > 0 && length < MAX_PATH) {
         const wchar_t *base = wcsrchr(module, L'\\');

         base = base != NULL ? base + 1 : module;
         name = Win32U_FromWide(base, wcslen(base));
      }
      if (name != NULL) {
         char *p;

         /* Spaces become '_' because member records are split at blanks and the identifier must
            stay one field. */
         for (p = name; *p != 0; p++) {
            if (*p == ' ') {
               *p = '_';
            }
         }
         text = Str_SafeAllocFormat(NULL, "%d-%I64u(%s)", (int)GetCurrentProcessId(), creation,
                                    name);
         free(name);
      } else {
         text = Str_SafeAllocFormat(NULL, "%d-%I64u", (int)GetCurrentProcessId(), creation);
      }
      id = filelock_publish(&fileLockExecutionID, text);
   }
   return id;
}

/* A case-insensitive djb2-style hash of the lock directory path, used to spot a member written for
   another location; "a" gives 5381*33+97 = 177670. Bytes above 127 are sign-extended before they
   are added, and the sum wraps at 32 bits. */
static char *
filelock_location_checksum(const char *path)
{
   uint32_t hash = 5381;
   const char *p;

   for (p = path; *p != 0; p++) {
      hash = hash * 33 + (uint32_t)(int32_t)(signed char)tolower((unsigned char)*p);
   }
   return Str_SafeAllocFormat(NULL, "%u", hash);
}

/* Parses "%d-%I64u" or "%d"; FALSE when neither fits. */
static bool
filelock_parse_execution_id(const char *id, uint32_t *pid, uint64_t *creation, bool *hasTime)
{
   char *end;
   long value;

   /* A leading '-' is let through so that strtol parses the sign. */
   if (!isdigit((unsigned char)*id) && *id != '-') {
      return false;
   }
   value = strtol(id, &end, 10);
   if (end == id) {
      return false;
   }
   *pid = (uint32_t)value;
   *hasTime = false;
   /* The creation time counts only when a digit follows the dash; strtoull stops at '(', so the
      appended name is ignored. For '4242-1335(x.exe)', pid is 4242 and creation is 1335. */
   if (*end == '-' && isdigit((unsigned char)end[1])) {
      *creation = strtoull(end + 1, NULL, 10);
      *hasTime = true;
   }
   return true;
}

static void
FileLockDynaLink(void)
{
   /* Several threads may resolve the pointer at once, but each stores the same value. */
   if (Atomic_Read32(&fileLockDynaLinked) == 0) {
      HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
      GetProcessTimesFn fn =
         kernel != NULL ? (GetProcessTimesFn)(void *)GetProcAddress(kernel, "GetProcessTimes")
                        : NULL;

      fileLockGetProcessTimes = fn;
      /* Only the thread that swaps 0 to 1 logs, so the message appears once. */
      if (Atomic_CompareExchange32(&fileLockDynaLinked, 0, 1) == 0) {
         Log("FILE: %s: Further process validation tools are: %s\n", "FileLockDynaLink",
             fn != NULL ? "available" : "unavailable");
      }
   }
}

/*
 * Whether the process that wrote a member may still be alive. A process
 * that has ended but whose object somebody still holds open is dead too.
 */
static bool
filelock_valid_execution_id(const char *executionID)
{
   uint32_t pid;
   uint64_t creation = 0;
   bool hasTime;
   HANDLE process;
   FILETIME created, exited, kernel, user;
   DWORD exitCode;
   bool valid = true;

   /* An identifier that cannot be parsed counts as alive, so its member is never removed on this
      ground. */
   if (!filelock_parse_execution_id(executionID, &pid, &creation, &hasTime)) {
      return true;
   }
   /* 0 means the process is gone and 1 that it exists; any other answer is treated as alive. */
   switch (Hostinfo_QueryProcessExistence(pid)) {
   case 0: return false;
   case 1: break;
   default: return true;
   }
   FileLockDynaLink();
   /* A process that cannot be opened, for example for lack of access, also counts as alive. */
   process = OpenProcess(Hostinfo_OpenProcessBits(), FALSE, pid);
   if (process == NULL) {
      return true;
   }
   if (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE) {
      valid = false;
   } else if (hasTime && fileLockGetProcessTimes != NULL &&
              fileLockGetProcessTimes(process, &created, &exited, &kernel, &user) &&
              filelock_filetime(created) != creation) {
      valid = false; /* the id was reused by a later process */
   }
   CloseHandle(process);
   return valid;
}

/* Compares machine identifiers across both formats. Two 'uuid=' identifiers compare by value, and
   a 'uuid=' own identifier also matches an old-format member equal to this host's old identifier.
   A 'uuid=' member never matches an old-format own identifier. */
static bool
filelock_machine_match(const char *own, const char *member)
{
   bool ownUuid = strncmp(own, "uuid=", 5) == 0;
   bool memberUuid = strncmp(member, "uuid=", 5) == 0;

   if (ownUuid && memberUuid) {
      return strcmp(own + 5, member + 5) == 0;
   }
   if (memberUuid) {
      return false;
   }
   if (ownUuid) {
      return strcmp(member, filelock_old_machine_id()) == 0;
   }
   return strcmp(own, member) == 0;
}

/* Accepts names such as 'M01234.lck': at least ten characters, a leading M, D or E, five digits,
   and the .lck suffix. The scanner deletes anything else in the lock directory. */
static bool
filelock_valid_name(const char *name)
{
   size_t length = strlen(name);
   int i;

   if (length < 10 || (name[0] != 'M' && name[0] != 'D' && name[0] != 'E')) {
      return false;
   }
   for (i = 1; i <= 5; i++) {
      if (!isdigit((unsigned char)name[i])) {
         return false;
      }
   }
   return strcmp(name + length - 4, FILELOCK_SUFFIX) == 0;
}

static char *
filelock_join(const char *dir, const char *name)
{
   return Str_SafeAllocFormat(NULL, "%s\\%s", dir, name);
}

/*
 * The k-th sleep of one wait: 100 ms twenty times, then rising by 100 ms
 * to 2 s. EAGAIN, without sleeping, once the caller's budget is spent.
 */
static bool
filelock_budget_spent(const FileLockValues *values)
{
   /* Spent when the budget is zero, meaning a single try, or, unless waiting forever, once more
      than the budget has already been slept. */
   return values->msecMaxWaitTime == 0 ||
          (values->msecMaxWaitTime != FILELOCK_WAIT_FOREVER &&
           values->waitTime > values->msecMaxWaitTime);
}

static int
filelock_sleeper(FileLockValues *values, uint32_t *loopCount)
{
   uint32_t msec;

   if (filelock_budget_spent(values)) {
      return EAGAIN;
   }
   (*loopCount)++;
   /* Trace: loops 1 to 20 sleep 100 ms; loop 21 sleeps 200, loop 30 sleeps 1100 and loop 39 sleeps
      2000; from loop 40 on, every sleep is 2000. */
   if (*loopCount <= 20) {
      msec = 100;
   } else if (*loopCount < 40) {
      msec = 100 * *loopCount - 1900;
   } else {
      msec = 2000;
   }
   /* The time is charged before sleeping, so the next budget check already counts it. */
   values->waitTime += msec;
   while (msec > 0) {
      /* Long sleeps are cut into pieces of at most 900 ms. */
      uint32_t piece = msec > 900 ? 900 : msec;

      FileSleeper(piece, piece);
      msec -= piece;
   }
   return 0;
}

static int
FileLockRemoveLockingFile(const char *lockDir, const char *fileName)
{
   char *path = filelock_join(lockDir, fileName);
   int err = FileDeletionRetry(path, false, FILELOCK_RETRY_MS);

   /* A file already gone, for example removed by another locker, counts as success. */
   if (err == ENOENT) {
      err = 0;
   } else if (err != 0) {
      Warning("FILE: %s of '%s' failed: %s\n", "FileLockRemoveLockingFile", path, strerror(err));
   }
   free(path);
   return err;
}

static int
filelock_member_corrupt(const char *lockDir, const char *fileName, char **argv, int argc)
{
   static const char *const me = "FileLockMemberValues";
   char *path = filelock_join(lockDir, fileName);
   int err;
   int i;

   Warning("FILE: %s removing problematic lock file '%s'\n", me, path);
   if (argc > 0) {
      Log("FILE: %s '%s' contents are:\n", me, path);
      for (i = 0; i < argc; i++) {
         Log("FILE: %s %s argv[%u]: '%s'\n", me, fileName, (unsigned)i, argv[i]);
      }
   }
   err = FileDeletionRetry(path, false, FILELOCK_RETRY_MS);
   free(path);
   /* A successful removal answers ENOENT, so callers treat the member as one that vanished; a
      failed deletion returns its error instead. */
   return err == 0 ? ENOENT : err;
}

/* Splits buffer in place at spaces, writing a NUL after each field, and returns the field count. A
   17th field makes it return FILELOCK_MAX_TOKENS + 1 without touching argv further. Only ' '
   separates fields, and the first zero byte ends the text. */
static int
filelock_tokenize(char *buffer, char **argv)
{
   int argc = 0;
   char *p = buffer;

   for (;;) {
      while (*p == ' ') {
         p++;
      }
      if (*p == 0) {
         return argc;
      }
      if (argc == FILELOCK_MAX_TOKENS) {
         return FILELOCK_MAX_TOKENS + 1;
      }
      argv[argc++] = p;
      while (*p != 0 && *p != ' ') {
         p++;
      }
      if (*p != 0) {
         *p++ = 0;
      }
   }
}

/* Reads the whole member file into buffer (FILELOCK_DATA_SIZE + 1 bytes). */
static int
filelock_read_member(const char *path, char *buffer, bool *corrupt)
{
   static const char *const me = "FileLockMemberValues";
   FileIODescriptor fd;
   FileData data;
   uint64_t moved = 0;
   FileIOResult result;
   int err;

   *corrupt = false;
   result = FileIOCreateRetry(&fd, path, FILEIO_ACCESS_READ | FILEIO_SHARE_DELETE,
                              FILEIO_OPEN_EXISTING, 0, FILELOCK_RETRY_MS);
   if (result != FILEIO_SUCCESS) {
      err = FileMapErrorToErrno(me, GetLastError());
      if (err != ENOENT) {
         Warning("FILE: %s open failure on '%s': %s\n", me, path, strerror(err));
      }
      return err;
   }
   err = FileAttributesRetry(path, FILELOCK_RETRY_MS, &data);
   if (err != 0) {
      Warning("FILE: %s file size failure on '%s': %s\n", me, path, strerror(err));
      FileIO_Close(&fd);
      return err;
   }
   /* Members are written at exactly FILELOCK_DATA_SIZE bytes, so any other size marks the file as
      corrupt; the caller then deletes it. */
   if (data.fileSize != FILELOCK_DATA_SIZE) {
      Warning("FILE: %s file '%s': size %I64u, required size %I64d\n", me, path, data.fileSize,
              (int64_t)FILELOCK_DATA_SIZE);
      FileIO_Close(&fd);
      *corrupt = true;
      return 0;
   }
   result = FileIO_Read(&fd, buffer, FILELOCK_DATA_SIZE, &moved);
   FileIO_Close(&fd);
   if (result != FILEIO_SUCCESS && result != FILEIO_EOF) {
      err = FileMapErrorToErrno(me, GetLastError());
      Warning("FILE: %s read failure on '%s': %s\n", me, path, strerror(err));
      return err;
   }
   /* A short read is an error but, unlike a wrong size, does not lead to the member being deleted. */
   if (moved != FILELOCK_DATA_SIZE) {
      Warning("FILE: %s read length issue on '%s': %I64d and %I64d\n", me, path, (int64_t)moved,
              (int64_t)FILELOCK_DATA_SIZE);
      return EIO;
   }
   /* The extra byte ends the text even when the record fills all 512 bytes without zero padding. */
   buffer[FILELOCK_DATA_SIZE] = 0;
   return 0;
}

/*
 * Reads a member into values, whose texts point into buffer (the member
 * name is a copy the caller frees). A corrupt member is deleted and
 * answers ENOENT, as if it had gone.
 */
static int
FileLockMemberValues(const char *lockDir, const char *fileName, char *buffer,
                       FileLockValues *values)
{
   char *path = filelock_join(lockDir, fileName);
   char *argv[FILELOCK_MAX_TOKENS + 1];
   bool corrupt;
   int argc;
   int err = filelock_read_member(path, buffer, &corrupt);
   int i;

   free(path);
   if (err != 0) {
      return err;
   }
   if (corrupt) {
      return filelock_member_corrupt(lockDir, fileName, NULL, 0);
   }
   for (;;) {
      argc = filelock_tokenize(buffer, argv);
      /* Fields are machine id, execution id, number, S or X, creation time, then key=value pairs.
         Fewer than five or more than sixteen fields means corruption, and the log shows at most
         sixteen. */
      if (argc < 5 || argc > FILELOCK_MAX_TOKENS) {
         return filelock_member_corrupt(lockDir, fileName, argv,
                                        argc > FILELOCK_MAX_TOKENS ? FILELOCK_MAX_TOKENS : argc);
      }
      /* A six-field record whose execution id has no '-', '(' or ')' gets the creation time
         appended: 'h 4242 7 X 1335 lc=9' becomes 'h 4242-1335 7 X 1335 lc=9' and is tokenized
         again. The new id holds a '-', so the rebuild happens at most once. */
      if (argc == 6 && strpbrk(argv[1], "-()") == NULL) {
         char rebuilt[FILELOCK_DATA_SIZE + 1];
         int length = Str_BoundedFormat(rebuilt, sizeof rebuilt, "%s %s-%s %s %s %s %s", argv[0],
                                        argv[1], argv[4], argv[2], argv[3], argv[4], argv[5]);

         /* A rebuilt text that would not fit is no member this library wrote. */
         if (length < 0 || (size_t)length >= sizeof rebuilt) {
            return filelock_member_corrupt(lockDir, fileName, argv, argc);
         }
         memcpy(buffer, rebuilt, (size_t)length + 1);
         continue;
      }
      break;
   }
   memset(values, 0, sizeof *values);
   /* Every extra field must be key=value with both parts non-empty; only 'lc', the location
      checksum, is kept. */
   for (i = 5; i < argc; i++) {
      char *equals = strchr(argv[i], '=');

      if (equals == NULL || equals == argv[i] || equals[1] == 0) {
         return filelock_member_corrupt(lockDir, fileName, argv, argc);
      }
      if (equals - argv[i] == 2 && strncmp(argv[i], "lc", 2) == 0) {
         values->locationChecksum = equals + 1;
      }
   }
   {
      char *end;
      unsigned long number = strtoul(argv[2], &end, 10);

      /* The number must start with a digit, and the type must be exactly S or X. */
      if (end == argv[2] || !isdigit((unsigned char)argv[2][0]) ||
          (strcmp(argv[3], "S") != 0 && strcmp(argv[3], "X") != 0)) {
         return filelock_member_corrupt(lockDir, fileName, argv, argc);
      }
      values->lamportNumber = (unsigned int)number;
   }
   values->machineID = argv[0];
   values->executionID = argv[1];
   values->lockType = argv[3];
   values->exclusivity = strcmp(argv[3], "X") == 0;
   /* A copy, because the other texts live in buffer, which the scanner reuses for the next file;
      the scanner frees this right after the callback. */
   values->memberName = Mem_StrdupOrPanic(fileName);
   return 0;
}

/* Returns the watch entry for dirName, adding a fresh one (age 0, unmarked) at the head when none
   exists, so a directory seen again keeps its age. */
static ActiveLock *
filelock_watch(FileLockValues *own, const char *dirName)
{
   ActiveLock *entry;

   for (entry = own->lockList; entry != NULL; entry = entry->next) {
      if (strcmp(entry->dirName, dirName) == 0) {
         return entry;
      }
   }
   entry = Mem_CallocOrPanic(1, sizeof *entry);
   entry->dirName = Mem_StrdupOrPanic(dirName);
   entry->next = own->lockList;
   own->lockList = entry;
   return entry;
}

static void
filelock_clear_watch(FileLockValues *own)
{
   while (own->lockList != NULL) {
      ActiveLock *next = own->lockList->next;

      free(own->lockList->dirName);
      free(own->lockList);
      own->lockList = next;
   }
}

static void
filelock_free_names(char **names, int count)
{
   int i;

   for (i = 0; i < count; i++) {
      free(names[i]);
   }
   free(names);
}

/* Drops members of dead local processes and of moved lock directories. */
static bool
filelock_discard_local(const char *lockDir, const char *fileName, const FileLockValues *member,
                       const FileLockValues *own)
{
   const char *reason = NULL;
   char why[FILELOCK_DATA_SIZE + 64];

   /* Process liveness can only be checked locally, so members from other machines are kept here. */
   if (!filelock_machine_match(own->machineID, member->machineID)) {
      return false;
   }
   /* A dead writer makes the member stale. So does a member from this very process whose location
      checksum differs from the current one. */
   if (!filelock_valid_execution_id(member->executionID)) {
      Str_BoundedFormat(why, sizeof why, "invalid executionID %s.", member->executionID);
      reason = why;
   } else if (strcmp(member->executionID, own->executionID) == 0 &&
              member->locationChecksum != NULL &&
              strcmp(member->locationChecksum, own->locationChecksum) != 0) {
      reason = "lock file has been moved.";
   }
   if (reason == NULL) {
      return false;
   }
   Log("FILE: %s discarding %s from %s': %s\n", "FileLockScanDirectory", fileName, lockDir,
       reason);
   /* Returning true makes the scanner skip the callback for this member. */
   FileLockRemoveLockingFile(lockDir, fileName);
   return true;
}

static int
FileLockScanDirectory(const char *lockDir, FileLockCallback callback, FileLockValues *own,
                        bool cleanUp)
{
   static const char *const me = "FileLockScanDirectory";
   char **names = NULL;
   int count = FileListDirectoryRetry(lockDir, FILELOCK_RETRY_MS, &names);
   int err = 0;
   int i;

   if (count < 0) {
      Log("FILE: %s: Could not read the directory '%s': %d\n", me, lockDir, (int)GetLastError());
      return FILELOCK_SCAN_UNREADABLE;
   }
   /* First pass: invalid names are deleted and entry directories are recorded when cleanUp is set.
      Both are blanked so the second pass skips them; E files are left in place. */
   for (i = 0; i < count; i++) {
      if (!filelock_valid_name(names[i])) {
         Log("FILE: %s discarding %s from %s'; invalid file name.\n", me, names[i], lockDir);
         FileLockRemoveLockingFile(lockDir, names[i]);
         names[i][0] = 0;
      } else if (names[i][0] == 'D') {
         if (cleanUp) {
            filelock_watch(own, names[i])->marked = true;
         }
         names[i][0] = 0;
      }
   }
   /* Members are visited only while no entry directory is watched, so while any locker is still
      choosing its number the callbacks wait for a later scan. With cleanUp false the list stays
      empty and every member is visited. */
   for (i = 0; err == 0 && own->lockList == NULL && i < count; i++) {
      char buffer[FILELOCK_DATA_SIZE + 1];
      FileLockValues member;

      if (names[i][0] != 'M') {
         continue;
      }
      /* The caller's own member is handed to the callback as own itself, without reading the file. */
      if (own->memberName != NULL && strcmp(names[i], own->memberName) == 0) {
         err = callback(lockDir, names[i], own, own);
         continue;
      }
      err = FileLockMemberValues(lockDir, names[i], buffer, &member);
      /* A member that vanished, or was corrupt and got deleted, is skipped. */
      if (err == ENOENT) {
         err = 0;
         continue;
      }
      if (err != 0) {
         break;
      }
      if (!filelock_discard_local(lockDir, names[i], &member, own)) {
         err = callback(lockDir, names[i], &member, own);
      }
      /* The member's texts live in buffer, which ends with this iteration. */
      free(member.memberName);
   }
   filelock_free_names(names, count);
   return err;
}

/* Builds three copies of lockDir\Dnnnnn.lck and rewrites the letter after the separator, so
   'x.lck\D00042.lck' also gives 'x.lck\M00042.lck' and 'x.lck\E00042.lck'. The member and entry
   files are removed before the directory itself. */
static void
filelock_discard_entry(const char *lockDir, const char *dirName)
{
   char *member = filelock_join(lockDir, dirName);
   char *entry = filelock_join(lockDir, dirName);
   char *dir = filelock_join(lockDir, dirName);
   size_t letter = strlen(lockDir) + 1;

   Log("FILE: %s discarding %s data from '%s'.\n", "FileLockScanner", dirName, lockDir);
   member[letter] = 'M';
   entry[letter] = 'E';
   FileDeletionRetry(member, false, FILELOCK_RETRY_MS);
   FileDeletionRetry(entry, false, FILELOCK_RETRY_MS);
   FileRemoveDirectoryRetry(dir, FILELOCK_RETRY_MS);
   free(member);
   free(entry);
   free(dir);
}

/*
 * Scans until no locker is choosing its number; choosers gone quiet for 8 s
 * are cleared. EAGAIN once the caller's wait budget is spent.
 */
static int
FileLockScanner(const char *lockDir, FileLockCallback callback, FileLockValues *own, bool cleanUp)
{
   int err;

   filelock_clear_watch(own);
   for (;;) {
      ActiveLock **link;

      err = FileLockScanDirectory(lockDir, callback, own, cleanUp);
      /* The loop ends when a scan fails or finds no entry directory; in that pass every member
         callback has already run. */
      if (err != 0 || own->lockList == NULL) {
         break;
      }
      link = &own->lockList;
      while (*link != NULL) {
         ActiveLock *entry = *link;
         bool drop = false;

         /* An unmarked entry vanished since the last scan. A marked entry still within the limit
            ages by one sleep, and a marked entry past it is removed. Ages run 0, 200, ..., 8000,
            8200, so an entry is removed on the 42nd consecutive pass that sees it. */
         if (!entry->marked) {
            drop = true;
         } else if (entry->age <= FILELOCK_STALE_ENTRY_MS) {
            entry->marked = false;
            entry->age += FILELOCK_SCAN_SLEEP_MS;
         } else {
            filelock_discard_entry(lockDir, entry->dirName);
            drop = true;
         }
         if (drop) {
            *link = entry->next;
            free(entry->dirName);
            free(entry);
         } else {
            link = &entry->next;
         }
      }
      /* Waiting for a locker to choose its number is waiting for the lock. */
      if (filelock_budget_spent(own)) {
         err = EAGAIN;
         break;
      }
      /* Scanner sleeps are charged to the same waitTime as the sleeps of filelock_sleeper. */
      own->waitTime += FILELOCK_SCAN_SLEEP_MS;
      Sleep(FILELOCK_SCAN_SLEEP_MS);
   }
   filelock_clear_watch(own);
   return err;
}

/* Raises own's number to the largest seen, so that after a full scan the caller adds one: members
   holding 3 and 5 give own 6. */
static int
filelock_number_scan(const char *lockDir, const char *fileName, FileLockValues *member,
                     FileLockValues *own)
{
   (void)lockDir;
   (void)fileName;
   if (member->lamportNumber > own->lamportNumber) {
      own->lamportNumber = member->lamportNumber;
   }
   return 0;
}

static int
FileLockWaitForPossession(const char *lockDir, const char *fileName, FileLockValues *member,
                             FileLockValues *own)
{
   static const char *const me = "FileLockWaitForPossession";
   uint32_t loopCount = 0;
   char *path;
   int err;

   /* Only members ahead of own matter: a smaller number, or an equal number with the smaller
      member name, e.g. 'M00007.lck' goes before 'M00042.lck'. */
   if (member == own || !(member->lamportNumber < own->lamportNumber ||
                          (member->lamportNumber == own->lamportNumber &&
                           strcmp(member->memberName, own->memberName) < 0))) {
      return 0;
   }
   /* Two shared locks never conflict. */
   if (!member->exclusivity && !own->exclusivity) {
      return 0;
   }
   path = filelock_join(lockDir, fileName);
   for (;;) {
      FileData data;

      err = filelock_sleeper(own, &loopCount);
      if (err != 0) {
         break;
      }
      /* Polls for the member file; once it has gone, that holder has released or abandoned the
         lock. */
      err = FileAttributesRetry(path, FILELOCK_RETRY_MS, &data);
      if (err == ENOENT) {
         err = 0;
         break;
      }
      if (err != 0) {
         break;
      }
      /* A holder on this machine whose process has died is removed, which also ends the wait. */
      if (filelock_machine_match(own->machineID, member->machineID) &&
          !filelock_valid_execution_id(member->executionID)) {
         Warning("FILE: %s discarding file '%s'; invalid executionID.\n", me, path);
         err = FileLockRemoveLockingFile(lockDir, fileName);
         break;
      }
   }
   /* A zero budget is a plain try, so its EAGAIN is not logged. */
   if (err == EAGAIN && own->msecMaxWaitTime != 0) {
      if (filelock_machine_match(own->machineID, member->machineID)) {
         Log("FILE: %s timeout on '%s' due to a local process '%s'\n", me, path,
             member->executionID);
      } else {
         Log("FILE: %s timeout on '%s' due to another machine '%s'\n", me, path,
             member->machineID);
      }
   }
   free(path);
   return err;
}

/* Paths for one attempt, all sharing one five-digit number: the D entry directory, the E file
   being written and the M member it becomes. */
typedef struct EntryPaths {
   char *entryDirectory;
   char *entryFilePath;
   char *memberFilePath;
   char *memberName;
} EntryPaths;

static void
filelock_free_paths(EntryPaths *paths)
{
   free(paths->entryDirectory);
   free(paths->entryFilePath);
   free(paths->memberFilePath);
   free(paths->memberName);
   memset(paths, 0, sizeof *paths);
}

/* Makes sure the lock directory stands; 0, or an error with its warning. */
static int
filelock_ensure_lock_dir(const char *lockDir)
{
   static const char *const me = "FileLockCreateEntryDirectory";

   /* Goes round again only after deleting something that was neither a file nor a directory. */
   for (;;) {
      FileData data;
      int err = FileAttributesRetry(lockDir, FILELOCK_RETRY_MS, &data);

      if (err == ENOENT) {
         err = fileLockCreateDirectory(lockDir, 0777, FILELOCK_RETRY_MS);
         /* EEXIST means another locker created the directory first, which is fine. */
         if (err != 0 && err != EEXIST) {
            Warning("FILE: %s creation failure on '%s': %s\n", me, lockDir, strerror(err));
            return err;
         }
         return 0;
      }
      if (err != 0) {
         Warning("FILE: %s stat failure on '%s': %s\n", me, lockDir, strerror(err));
         return err;
      }
      if (data.fileType == FILE_TYPE_DIRECTORY) {
         return 0;
      }
      /* A plain file with the lock directory's name is left untouched and answered with EBUSY. */
      if (data.fileType == FILE_TYPE_REGULAR) {
         Log("FILE: %s: '%s' exists; an old style lock file?\n", me, lockDir);
         return EBUSY;
      }
      if (FileDeletionRetry(lockDir, false, FILELOCK_RETRY_MS) != 0) {
         Log("FILE: %s: '%s' exists and is not a directory.\n", me, lockDir);
         return ENOTDIR;
      }
   }
}

static int
FileLockCreateEntryDirectory(const char *lockDir, EntryPaths *paths)
{
   static const char *const me = "FileLockCreateEntryDirectory";

   for (;;) {
      unsigned number;
      char name[16];
      FileData data;
      int err = filelock_ensure_lock_dir(lockDir);

      if (err != 0) {
         return err;
      }
      /* A 16-bit number from 0 to 65535 gives names such as 'D00042.lck'; creating the D directory
         claims the number. */
      number = (FileSimpleRandom() >> 8) & 0xFFFF;
      Str_BoundedFormat(name, sizeof name, "D%05u%s", number, FILELOCK_SUFFIX);
      paths->entryDirectory = filelock_join(lockDir, name);
      name[0] = 'E';
      paths->entryFilePath = filelock_join(lockDir, name);
      name[0] = 'M';
      paths->memberFilePath = filelock_join(lockDir, name);
      paths->memberName = Mem_StrdupOrPanic(name);
      err = fileLockCreateDirectory(paths->entryDirectory, 0777, FILELOCK_RETRY_MS);
      if (err == 0) {
         /* If a member with this number already exists, the number is taken, so the directory is
            removed and another number is drawn. A retry time of zero means a single check. */
         if (FileAttributesRetry(paths->memberFilePath, 0, &data) == ENOENT) {
            return 0;
         }
         FileRemoveDirectoryRetry(paths->entryDirectory, FILELOCK_RETRY_MS);
      } else if (err != ENOENT && err != EEXIST) {
         Warning("FILE: %s creation failure on '%s': %s\n", me, paths->entryDirectory,
                 strerror(err));
         filelock_free_paths(paths);
         return err;
      }
      filelock_free_paths(paths);
   }
}

static int
FileLockCreateMemberFile(FileIODescriptor *entryFD, const FileLockValues *own,
                            const char *entryFilePath, const char *memberFilePath)
{
   static const char *const me = "FileLockCreateMemberFile";
   char buffer[FILELOCK_DATA_SIZE];
   uint64_t payload = 0;
   uint64_t moved = 0;
   uint32_t pid;
   bool hasTime;
   FileIOResult result;
   int err;

   /* The creation time from the execution id is stored as a field of its own, or 0 when the id has
      none. */
   if (!filelock_parse_execution_id(own->executionID, &pid, &payload, &hasTime) || !hasTime) {
      payload = 0;
   }
   memset(buffer, 0, sizeof buffer);
   /* Example record: 'h 4242-1335(a.exe) 6 X 1335 lc=177670', zero-padded to the full size. */
   Str_BoundedFormat(buffer, sizeof buffer, "%s %s %u %s %I64u lc=%s", own->machineID,
                     own->executionID, own->lamportNumber, own->lockType, payload,
                     own->locationChecksum);
   /* The whole buffer is written, padding included, so readers find exactly FILELOCK_DATA_SIZE
      bytes. */
   result = FileIO_Write(entryFD, buffer, sizeof buffer, &moved);
   if (result != FILEIO_SUCCESS) {
      err = FileMapErrorToErrno(me, GetLastError());
      Warning("FILE: %s write of '%s' failed: %s\n", me, entryFilePath, strerror(err));
      FileIO_Close(entryFD);
      return err;
   }
   if (FileIO_Close(entryFD)) {
      err = FileMapErrorToErrno(me, GetLastError());
      Warning("FILE: %s close of '%s' failed: %s\n", me, entryFilePath, strerror(err));
      return err;
   }
   if (moved != sizeof buffer) {
      Warning("FILE: %s write length issue on '%s': %I64d and %I64d\n", me, entryFilePath,
              (int64_t)moved, (int64_t)sizeof buffer);
      return EIO;
   }
   /* Only after this rename does the finished record appear under an M name for scanners to read. */
   err = File_Rename(entryFilePath, memberFilePath);
   if (err != 0) {
      Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n", me, entryFilePath,
              memberFilePath, strerror(err));
   }
   return err;
}

static FileLockToken *
filelock_new_token(const char *pathName, char *memberPath)
{
   FileLockToken *token = Mem_CallocOrPanic(1, sizeof *token);

   token->signature = FILELOCK_SIGNATURE;
   token->portable = true;
   token->pathName = Mem_StrdupOrPanic(pathName);
   token->memberPath = memberPath;
   return token;
}

/* Takes this process's traces out of the lock directory after a failure. */
static void
filelock_abandon(const char *lockDir, EntryPaths *paths)
{
   if (paths->entryFilePath != NULL) {
      FileDeletionRetry(paths->entryFilePath, false, FILELOCK_RETRY_MS);
   }
   if (paths->memberFilePath != NULL) {
      FileDeletionRetry(paths->memberFilePath, false, FILELOCK_RETRY_MS);
   }
   if (paths->entryDirectory != NULL) {
      FileRemoveDirectoryRetry(paths->entryDirectory, FILELOCK_RETRY_MS);
   }
   FileRemoveDirectoryRetry(lockDir, 0);
}

/* Takes the lock in order: claim an entry directory, open the E file, scan for the highest number
   and take one more, publish the member, remove the entry directory, then wait for every
   conflicting member ahead. NULL with *err 0 is a time-out; NULL with *err set is a failure. */
static FileLockToken *
FileLockIntrinsicPortable(const char *pathName, const char *lockDir, FileLockValues *own, int *err)
{
   static const char *const me = "FileLockIntrinsicPortable";
   EntryPaths paths = {NULL, NULL, NULL, NULL};
   FileIODescriptor entryFD;
   FileLockToken *token = NULL;

   *err = FileLockCreateEntryDirectory(lockDir, &paths);
   if (*err != 0) {
      /* A read lock on a location where nothing can be created is granted without any files, as an
         implicit token. */
      if (!own->exclusivity && (*err == EACCES || *err == EROFS)) {
         Log("FILE: %s implicit %s lock succeeded on '%s'.\n", me, "S", pathName);
         *err = 0;
         return filelock_new_token(pathName, fileLockImplicit);
      }
      FileRemoveDirectoryRetry(lockDir, 0);
      return NULL;
   }
   if (FileIOCreateRetry(&entryFD, paths.entryFilePath,
                         FILEIO_ACCESS_WRITE | FILEIO_SHARE_DELETE, FILEIO_CREATE_NEW, 0644,
                         FILELOCK_RETRY_MS) != FILEIO_SUCCESS) {
      *err = FileMapErrorToErrno(me, GetLastError());
      free(paths.entryFilePath); /* not ours: CREATE_NEW did not make it */
      paths.entryFilePath = NULL;
      /* With both file paths cleared, filelock_abandon deletes neither file and removes only the
         entry directory. */
      free(paths.memberFilePath);
      paths.memberFilePath = NULL;
      goto failed;
   }
   /* Numbering starts at 0, so the scan leaves the highest number seen. */
   own->lamportNumber = 0;
   *err = FileLockScanner(lockDir, filelock_number_scan, own, false);
   if (*err != 0) {
      FileIO_Close(&entryFD);
      goto failed;
   }
   own->lamportNumber++;
   own->memberName = paths.memberName;
   *err = FileLockCreateMemberFile(&entryFD, own, paths.entryFilePath, paths.memberFilePath);
   /* The number is now chosen and published, so the entry directory goes and other scanners stop
      waiting on it. */
   FileRemoveDirectoryRetry(paths.entryDirectory, FILELOCK_RETRY_MS);
   free(paths.entryDirectory);
   paths.entryDirectory = NULL;
   if (*err != 0) {
      goto failed;
   }
   *err = FileLockScanner(lockDir, FileLockWaitForPossession, own, true);
   if (*err == 0) {
      /* The token takes ownership of the member path, which is cleared so the frees below spare
         it. */
      token = filelock_new_token(pathName, paths.memberFilePath);
      paths.memberFilePath = NULL;
      /* own->memberName points at paths.memberName, which is about to be freed. */
      own->memberName = NULL;
      filelock_free_paths(&paths);
      return token;
   }
   if (*err == EAGAIN) {
      *err = 0; /* a time-out: no token, no error */
   }

failed:
   filelock_abandon(lockDir, &paths);
   own->memberName = NULL;
   filelock_free_paths(&paths);
   return NULL;
}

/* The path the lock is kept for; NULL when none can be made. */
static char *
filelock_translate_path(const char *filePath)
{
   static const char prefix[] = "\\\\.\\PhysicalDrive";

   if (filePath == NULL) {
      return NULL;
   }
   /* Raw disk paths get their lock in the temp directory: '\\.\PhysicalDrive0' is locked as
      '<tmp>\pd0'. */
   if (_strnicmp(filePath, prefix, sizeof prefix - 1) == 0) {
      char *dir = File_GetSafeTmpDir(true);
      char *result;

      if (dir == NULL) {
         return NULL;
      }
      result = Str_SafeAllocFormat(NULL, "%s\\pd%s", dir, filePath + sizeof prefix - 1);
      free(dir);
      return result;
   }
   return File_FullPath(filePath);
}

static void
filelock_report(MsgList **msgs, int err)
{
   /* The last error is saved and restored, so callers can still read the failure's code after the
      message is built. */
   DWORD lastError = GetLastError();

   if (msgs != NULL) {
      MsgList_Append(msgs,
                     "@&!*@*@(msg.fileLock.win32)A file locking error (%d [errno %d]) has "
                     "occurred: %s",
                     (int)lastError, err, ErrorText_FromCode(lastError));
   }
   SetLastError(lastError);
}

FileLockToken *
FileLock_Lock(const char *filePath, bool readOnly, uint32_t msecMaxWaitTime, int *err,
              MsgList **msgs)
{
   FileLockValues own;
   char *pathName;
   char *lockDir;
   FileLockToken *token;
   int localErr = 0;

   /* err is optional; a local receives the result when it is NULL. */
   if (err == NULL) {
      err = &localErr;
   }
   pathName = filelock_translate_path(filePath);
   if (pathName == NULL) {
      *err = EINVAL;
      filelock_report(msgs, *err);
      return NULL;
   }
   /* The lock directory is the target path plus '.lck', e.g. 'C:\vm\disk.vmdk.lck'. */
   lockDir = Str_SafeAllocFormat(NULL, "%s%s", pathName, FILELOCK_SUFFIX);
   memset(&own, 0, sizeof own);
   own.machineID = (char *)filelock_machine_id();
   own.executionID = (char *)filelock_execution_id();
   own.lockType = readOnly ? "S" : "X";
   own.exclusivity = !readOnly;
   own.msecMaxWaitTime = msecMaxWaitTime;
   /* The checksum covers the lock directory path, so a later scan by this process can spot its own
      members that were moved. */
   own.locationChecksum = filelock_location_checksum(lockDir);
   token = FileLockIntrinsicPortable(pathName, lockDir, &own, err);
   free(own.locationChecksum);
   free(lockDir);
   free(pathName);
   if (token == NULL) {
      /* NULL with no error is a time-out: the last error becomes ERROR_LOCK_VIOLATION and the
         message reports EAGAIN. */
      if (*err == 0) {
         SetLastError(ERROR_LOCK_VIOLATION);
      }
      filelock_report(msgs, *err == 0 ? EAGAIN : *err);
   }
   return token;
}

bool
FileLock_Unlock(FileLockToken *token, int *err, MsgList **msgs)
{
   int localErr = 0;
   int result = 0;

   if (err == NULL) {
      err = &localErr;
   }
   /* Rejects NULL and any pointer whose signature field lacks the token signature. */
   if (token == NULL || token->signature != FILELOCK_SIGNATURE) {
      *err = EINVAL;
      filelock_report(msgs, *err);
      return false;
   }
   /* Implicit tokens own no files, so only the token itself is freed. */
   if (token->memberPath != fileLockImplicit) {
      char *lockDir = Str_SafeAllocFormat(NULL, "%s%s", token->pathName, FILELOCK_SUFFIX);

      result = FileDeletionRetry(token->memberPath, false, FILELOCK_RETRY_MS);
      /* A single attempt without retries; its result is not checked. */
      FileRemoveDirectoryRetry(lockDir, 0);
      free(lockDir);
      free(token->memberPath);
   }
   token->signature = 0;
   free(token->pathName);
   free(token);
   *err = result;
   if (result != 0) {
      filelock_report(msgs, result);
   }
   return result == 0;
}

bool
FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs)
{
   char *pathName = filelock_translate_path(filePath);
   char *lockDir;
   char **names = NULL;
   bool locked = false;
   int localErr = 0;
   int count;
   int i;

   if (err == NULL) {
      err = &localErr;
   }
   *err = 0;
   if (pathName == NULL) {
      *err = EINVAL;
      filelock_report(msgs, *err);
      return false;
   }
   lockDir = Str_SafeAllocFormat(NULL, "%s%s", pathName, FILELOCK_SUFFIX);
   /* A lock directory that does not exist means unlocked, with no error reported. */
   count = FileListDirectoryRetry(lockDir, FILELOCK_RETRY_MS, &names);
   if (count < 0) {
      int mapped = FileMapErrorToErrno("FileLock_IsLocked", GetLastError());

      if (mapped != ENOENT) {
         *err = mapped;
         filelock_report(msgs, mapped);
      }
   } else {
      for (i = 0; i < count; i++) {
         /* Any name starting with 'M' means locked; the member's contents and its holder's
            liveness are not checked. */
         if (names[i][0] == 'M') {
            locked = true;
         }
      }
      filelock_free_names(names, count);
   }
   free(lockDir);
   free(pathName);
   return locked;
}

char *
FileLock_TokenPathName(const FileLockToken *token)
{
   /* Returns a copy that the caller frees. */
   return Mem_StrdupOrPanic(token->pathName);
}

const char *
FileLockTokenMemberPath(const FileLockToken *token)
{
   /* NULL for implicit tokens, which have no member file. */
   return token->portable && token->memberPath != fileLockImplicit ? token->memberPath : NULL;
}
