/* Locking and dismounting the volumes that lie on one physical drive. */
#include "lib/misc/win32util.h"

#include <winioctl.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/memory/mem.h"
#include "lib/misc/hostHooks.h"

/* One record per volume that matched the drive. Because the links come first, a CircList pointer
   taken from the list can be cast straight back to the record, as W32Util_CloseDismountHandle
   does. */
typedef struct DismountVolume {
   CircList links;  /* first, so a list element is the record */
   wchar_t *name;
   /* Set to 1 only after FSCTL_LOCK_VOLUME succeeded, so closing unlocks exactly the volumes that
      were locked. */
   uint8_t locked;
   HANDLE handle;
} DismountVolume;

/* Zero-filled at start. While findFirstVolume is NULL, volume_ops hands out the system's calls
   instead. */
static W32UtilVolumeOps volumeOps;

static const W32UtilVolumeOps *
volume_ops(void)
{
   static const W32UtilVolumeOps system = {FindFirstVolumeW, FindNextVolumeW, FindVolumeClose,
                                           CreateFileW, DeviceIoControl, CloseHandle};

   /* Only findFirstVolume is checked, so a replacement table must fill every member; the others
      are called without a NULL test. */
   return volumeOps.findFirstVolume != NULL ? &volumeOps : &system;
}

void
W32UtilSetVolumeOps(const W32UtilVolumeOps *ops)
{
   if (ops == NULL) {
      memset(&volumeOps, 0, sizeof volumeOps);
   } else {
      /* The table is copied, so the caller's struct need not outlive this call. */
      volumeOps = *ops;
   }
}

bool
W32Util_CloseDismountHandle(DismountHandle *handle)
{
   static const char *const me = "W32Util_CloseDismountHandle";
   const W32UtilVolumeOps *ops = volume_ops();
   bool ok = true;

   /* A NULL handle counts as success, so failure paths can close unconditionally. */
   if (handle == NULL) {
      return true;
   }
   Log("%s: Unlocking and closing handles for %i volumes on PhysicalDrive%u...\n", me,
       CircList_Size(handle->volumes), (unsigned)handle->drive);
   /* Each pass detaches the head record and releases it. An unlock failure is recorded, but the
      remaining volumes are still closed and freed. The DismountHandle itself is freed either way. */
   while (handle->volumes != NULL) {
      DismountVolume *volume = (DismountVolume *)handle->volumes;
      DWORD returned;

      CircList_Remove(&volume->links, &handle->volumes);
      if (volume->locked) {
         if (!ops->deviceIoControl(volume->handle, FSCTL_UNLOCK_VOLUME, NULL, 0, NULL, 0,
                                   &returned, NULL)) {
            Log("%s: FSCTL_UNLOCK_VOLUME failed on volume %S: %u\n", me, volume->name,
                (unsigned)GetLastError());
            ok = false;
         } else {
            Log("%s: Successfully unlocked volume %S on PhysicalDrive%u.\n", me, volume->name,
                (unsigned)handle->drive);
         }
      }
      /* Only a valid handle is closed; the records never own any other resource besides their
         name. */
      if (volume->handle != NULL && volume->handle != INVALID_HANDLE_VALUE) {
         ops->closeHandle(volume->handle);
      }
      free(volume->name);
      free(volume);
   }
   free(handle);
   return ok;
}

/* 1 when the volume's first extent on the drive matches, 0 when not, -1 on failure. */
static int
volume_matches(const W32UtilVolumeOps *ops, const wchar_t *name, uint16_t drive, uint64_t offset,
               uint64_t size)
{
   static const char *const me = "W32Util_DismountVolumes";
   /* Access rights of 0 are enough for the extent query, so this open does not touch the volume's
      data. */
   HANDLE h = ops->createFile(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              0, NULL);
   /* 32 bytes hold the 8-byte header plus one 24-byte DISK_EXTENT, which is enough for a volume on
      a single extent. */
   DWORD bufferSize = 32;
   VOLUME_DISK_EXTENTS *extents;
   DWORD returned = 0;
   int result = 0;
   DWORD i;

   if (h == INVALID_HANDLE_VALUE) {
      Log("%s: CreateFileW1 failed on volume %S: %u\n", me, name, (unsigned)GetLastError());
      return -1;
   }
   extents = Mem_CallocOrPanic(1, bufferSize);
   if (!ops->deviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, NULL, 0, extents,
                             bufferSize, &returned, NULL)) {
      DWORD error = GetLastError();

      /* Volumes that cannot report extents are treated as not on the drive: the result stays 0 and
         the scan goes on. */
      if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
         goto done;
      }
      if (error == ERROR_MORE_DATA) {
         /* The reported size can be the first buffer's own: size for every extent then. */
         DWORD needed = offsetof(VOLUME_DISK_EXTENTS, Extents) +
                        extents->NumberOfDiskExtents * sizeof(DISK_EXTENT);

         /* Example: a volume reporting 3 extents needs 8 + 3 * 24 = 80 bytes. That beats a
            returned size of 32, so the retry uses 80. */
         bufferSize = needed > returned ? needed : returned;
         if (bufferSize <= 32) {
            /* If the count came back as 0 and no size is larger, fall back to room for two
               extents: 8 + 24 * 2 = 56 bytes. */
            bufferSize = 8 + 24 * (extents->NumberOfDiskExtents > 0
                                      ? extents->NumberOfDiskExtents : 2);
         }
         Log("%s: retry IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS with %d\n", me, (int)bufferSize);
         free(extents);
         extents = Mem_CallocOrPanic(1, bufferSize);
         if (ops->deviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, NULL, 0, extents,
                                  bufferSize, &returned, NULL)) {
            goto examine;
         }
         error = GetLastError();
      }
      Log("%s: IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed on volume %S: %u\n", me, name,
          (unsigned)error);
      result = -1;
      goto done;
   }

examine:
   /* Only the first extent on the requested drive decides. A size of 0 matches any extent on that
      drive. Otherwise the half-open ranges must overlap. Example: with offset 1000 and size 500,
      an extent starting at 1400 of length 200 gives 1; one starting at 1500 gives 0. */
   for (i = 0; i < extents->NumberOfDiskExtents; i++) {
      const DISK_EXTENT *e = &extents->Extents[i];
      uint64_t start;
      uint64_t length;

      if (e->DiskNumber != drive) {
         continue;
      }
      start = (uint64_t)e->StartingOffset.QuadPart;
      length = (uint64_t)e->ExtentLength.QuadPart;
      result = size == 0 || (offset < start + length && start < offset + size) ? 1 : 0;
      break;
   }

done:
   free(extents);
   ops->closeHandle(h);
   return result;
}

bool
W32Util_DismountVolumes(uint16_t drive, uint64_t offset, uint64_t size, DismountHandle **out)
{
   static const char *const me = "W32Util_DismountVolumes";
   const W32UtilVolumeOps *ops = volume_ops();
   /* Calloc leaves volumes NULL, so an early close finds an empty list. */
   DismountHandle *handle = Mem_CallocOrPanic(1, sizeof *handle);
   /* 261 wide characters are passed as the buffer length to both volume-enumeration calls. */
   wchar_t name[261];
   HANDLE find;
   bool ok = false;

   handle->drive = drive;
   if (size != 0) {
      Log("%s: Locking and dismounting volumes backed by a particular disk area (offset %I64u "
          "size %I64u) on PhysicalDrive%u...\n", me, offset, size, (unsigned)drive);
   } else {
      Log("%s: Locking and dismounting all volumes on PhysicalDrive%u...\n", me,
          (unsigned)drive);
   }
   find = ops->findFirstVolume(name, 261);
   if (find == INVALID_HANDLE_VALUE) {
      Log("%s: FindFirstVolumeW failed: %u\n", me, (unsigned)GetLastError());
      W32Util_CloseDismountHandle(handle);
      return false;
   }
   for (;;) {
      wchar_t *slash = wcsrchr(name, L'\\');
      int match;

      if (slash != NULL) {
         *slash = L'\0';  /* the volume device, not its root directory */
      }
      match = volume_matches(ops, name, drive, offset, size);
      /* An extent query failure aborts the whole scan; ok stays false, so volumes locked so far
         are unlocked and released. */
      if (match < 0) {
         break;
      }
      if (match > 0) {
         DismountVolume *volume = Mem_CallocOrPanic(1, sizeof *volume);
         DWORD returned;

         volume->name = Mem_AllocOrPanic((wcslen(name) + 1) * sizeof(wchar_t));
         wcscpy(volume->name, name);
         volume->handle = ops->createFile(name, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                          OPEN_EXISTING, 0, NULL);
         if (volume->handle == INVALID_HANDLE_VALUE) {
            Log("%s: CreateFileW failed on volume %S: %u\n", me, name, (unsigned)GetLastError());
            free(volume->name);
            free(volume);
            break;
         }
         /* The record is queued before locking, so a lock or dismount failure still has its handle
            closed by W32Util_CloseDismountHandle. */
         CircList_Queue(&volume->links, &handle->volumes);
         if (!ops->deviceIoControl(volume->handle, FSCTL_LOCK_VOLUME, NULL, 0, NULL, 0,
                                   &returned, NULL)) {
            Log("%s: FSTCL_LOCK_VOLUME failed on volume %S: %u\n", me, name,
                (unsigned)GetLastError());
            break;
         }
         Log("%s: Successfully locked volume %S on PhysicalDrive%u.\n", me, name,
             (unsigned)drive);
         volume->locked = 1;
         if (!ops->deviceIoControl(volume->handle, FSCTL_DISMOUNT_VOLUME, NULL, 0, NULL, 0,
                                   &returned, NULL)) {
            Log("%s: FSTCL_DISMOUNT_VOLUME failed on volume %S: %u\n", me, name,
                (unsigned)GetLastError());
            break;
         }
         Log("%s: Successfully dismounted volume %S on PhysicalDrive%u.\n", me, name,
             (unsigned)drive);
      }
      /* Success requires the enumeration to end with ERROR_NO_MORE_FILES; every other exit from
         the loop leaves ok false. */
      if (!ops->findNextVolume(find, name, 261)) {
         if (GetLastError() == ERROR_NO_MORE_FILES) {
            ok = true;
         } else {
            Log("%s: FindNextVolumeW failed: %u\n", me, (unsigned)GetLastError());
         }
         break;
      }
   }
   ops->findVolumeClose(find);
   /* On failure *out is left untouched. On success the volumes stay locked and dismounted until
      the caller passes the handle to W32Util_CloseDismountHandle. */
   if (!ok) {
      W32Util_CloseDismountHandle(handle);
      return false;
   }
   *out = handle;
   return true;
}
