/*
 * Routes the poll interface to one installed implementation, a table of function pointers held in
 * a file-level pointer, and builds local socket pairs on Winsock. Poll_StartImpl stores the table
 * and runs its init. Every later call checks the pointer and forwards to the table, failing or
 * doing nothing while none is installed, until Poll_Shutdown runs exit and clears it. The timer
 * and device helpers fix the mask to class 0 and pick flag bits before forwarding. Poll_SocketPair
 * gets a bound end and a connecting end from PollSocketPairStartConnecting, then accepts when the
 * pair is a stream.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "lib/misc/poll.h"

#include <string.h>

#include "lib/misc/errorText.h"
#include "lib/misc/hostHooks.h"

extern const PollImpl *PollDefault_Impl(void);
extern void PollDefault_SetOptions(const PollDefaultOptions *options);

/* The installed table. It is NULL before start and after shutdown, and every forwarding call below
   treats NULL as failure. */
static const PollImpl *pollImpl;

void
Poll_StartImpl(const PollImpl *impl)
{
   /* The table is stored before init runs, so Poll_* calls made from inside init already reach
      this implementation. */
   pollImpl = impl;
   impl->init();
}

void
Poll_StartDefault(void)
{
   Poll_StartImpl(PollDefault_Impl());
}

void
Poll_StartDefaultEx(const PollDefaultOptions *options)
{
   /* The options are passed in before the default implementation starts, so they are in place by
      the time its init runs. */
   PollDefault_SetOptions(options);
   Poll_StartDefault();
}

void
Poll_Shutdown(void)
{
   if (pollImpl != NULL) {
      /* exit runs while the pointer is still set. Clearing it afterwards makes a second shutdown
         do nothing. */
      pollImpl->exit();
      pollImpl = NULL;
   }
}

void
Poll_RunTimeout(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass,
                int64_t timeoutUs)
{
   if (pollImpl != NULL) {
      pollImpl->loopTimeout(loop, exitFlag, pollClass, timeoutUs);
   }
}

void
Poll_Run(bool loop, const volatile uint8_t *exitFlag, uint32_t pollClass)
{
   /* 1000000 µs is one second, the longest each round waits. */
   Poll_RunTimeout(loop, exitFlag, pollClass, 1000000);
}

int32_t
Poll_AddCallback(PollClassMask mask, int flags, PollerFunction f, void *clientData,
                 PollEventType type, intptr_t info, MXUserRecLock *lock)
{
   if (pollImpl == NULL) {
      /* With no implementation nothing is registered, and the refusal code is returned. */
      return POLL_ADD_REFUSED;
   }
   /* The mask arrives by value, so the implementation receives the address of this call's own
      copy. */
   return pollImpl->callbackAdd(&mask, flags, f, clientData, type, info, lock);
}

bool
Poll_RemoveCallback(PollClassMask mask, int flags, PollerFunction f, void *clientData,
                    PollEventType type)
{
   return pollImpl != NULL && pollImpl->callbackRemove(&mask, flags, f, clientData, type);
}

bool
Poll_RemoveCallbackByFunction(PollClassMask mask, int flags, PollerFunction f,
                              PollEventType type, void **clientData)
{
   return pollImpl != NULL && pollImpl->callbackRemoveOne(&mask, flags, f, type, clientData);
}

int32_t
Poll_AddTimer(PollerFunction f, void *clientData, int32_t delayUs, bool periodic,
              MXUserRecLock *lock)
{
   /* The flag values come from poll.h: 0x02 is POLL_CB_RESERVED and 0x03 adds POLL_CB_PERIODIC.
      Only class 0 is set, and info carries the delay. Poll_RemoveTimer must derive the same flags
      from periodic, or its removal matches nothing. */
   return Poll_AddCallback(PollClassMask_Single(0), periodic ? 0x03 : 0x02, f, clientData,
                           POLL_REALTIME, delayUs, lock);
}

bool
Poll_RemoveTimer(PollerFunction f, void *clientData, bool periodic)
{
   return Poll_RemoveCallback(PollClassMask_Single(0), periodic ? 0x03 : 0x02, f, clientData,
                              POLL_REALTIME);
}

int32_t
Poll_AddDevice(PollerFunction f, void *clientData, intptr_t handle, bool periodic)
{
   /* 0x06 is POLL_CB_RESERVED | POLL_CB_READ, and 0x07 adds POLL_CB_PERIODIC. The handle travels
      in info, and no lock is passed. */
   return Poll_AddCallback(PollClassMask_Single(0), periodic ? 0x07 : 0x06, f, clientData,
                           POLL_DEVICE, handle, NULL);
}

bool
Poll_RemoveDevice(PollerFunction f, void *clientData, bool periodic)
{
   return Poll_RemoveCallback(PollClassMask_Single(0), periodic ? 0x07 : 0x06, f, clientData,
                              POLL_DEVICE);
}

static int32_t
PollKsrbQuery(DWORD ioctl)
{
   /* The device is opened for overlapped I/O, so the request below needs an event to wait on. */
   HANDLE device = CreateFileW(L"\\\\.\\KSRB", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
   /* The same variable serves as both input and output buffer. It stays -1 when the device or the
      event cannot be made, and otherwise holds whatever the driver wrote. */
   int32_t value = -1;
   DWORD returned = 0;
   OVERLAPPED overlapped;

   if (device == INVALID_HANDLE_VALUE) {
      return -1;
   }
   memset(&overlapped, 0, sizeof overlapped);
   overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
   if (overlapped.hEvent != NULL) {
      /* A pending request is waited on until it completes. An immediate success or any other
         failure falls through with value as it stands. */
      if (!DeviceIoControl(device, ioctl, &value, sizeof value, &value, sizeof value, &returned,
                           &overlapped) &&
          GetLastError() == ERROR_IO_PENDING) {
         GetOverlappedResult(device, &overlapped, &returned, TRUE);
      }
      CloseHandle(overlapped.hEvent);
   }
   CloseHandle(device);
   return value;
}

int32_t
PollKsrbAddressFamily(void)
{
   /* Both queries go to the same device and differ only in control code; each returns the 32-bit
      answer. */
   return PollKsrbQuery(0x81032068);
}

int32_t
PollKsrbContextId(void)
{
   return PollKsrbQuery(0x8103206c);
}

/* Laid over the start of a sockaddr_storage for the KSRB family: a 16-bit family, a 32-bit port
   and a 32-bit context id, followed by zero bytes. */
typedef struct {
   uint16_t family;
   uint16_t reserved;
   uint32_t port;
   uint32_t contextId;
   uint8_t zero[4];
} KsrbAddress;

intptr_t
PollSocketPairStartConnecting(bool ksrb, bool stream, bool blocking, intptr_t *first)
{
   static const char *const who = "PollSocketPairStartConnecting";
   int type = stream ? SOCK_STREAM : SOCK_DGRAM;
   struct sockaddr_storage address;
   int addressLength;
   SOCKET second;
   int error;

   /* The address is zeroed first, so padding and unused fields are 0 in either address form. */
   memset(&address, 0, sizeof address);
   if (ksrb) {
      KsrbAddress *ksrbAddress = (KsrbAddress *)&address;

      ksrbAddress->family = (uint16_t)PollKsrbAddressFamily();
      /* Port and context id start with all bits set for the bind. The context id is replaced with
         the queried one before connecting. */
      ksrbAddress->port = (uint32_t)-1;
      ksrbAddress->contextId = (uint32_t)-1;
      addressLength = sizeof *ksrbAddress;
   } else {
      struct sockaddr_in *inet = (struct sockaddr_in *)&address;

      inet->sin_family = AF_INET;
      inet->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      /* Port 0 lets the system pick a port at bind time; getsockname below reads the chosen port
         back. */
      inet->sin_port = 0;
      addressLength = sizeof *inet;
   }

   *first = (intptr_t)socket(address.ss_family, type, 0);
   /* From here *first belongs to the caller, even on failure. This function closes only second,
      and Poll_SocketPair closes fds[0]. */
   if ((SOCKET)*first == INVALID_SOCKET) {
      *first = -1;
      Log(ksrb ? "%s: Could not create ksrb socket.\n" : "%s: Could not create inet socket.\n",
          who);
      return -1;
   }
   second = socket(address.ss_family, type, 0);
   if (second == INVALID_SOCKET) {
      Log(ksrb ? "%s: Could not create second ksrb socket.\n"
               : "%s: Could not create second inet socket.\n", who);
      return -1;
   }
   if (bind(second, (struct sockaddr *)&address, addressLength) != 0) {
      Log("%s: Could not bind socket.\n", who);
      goto failed;
   }
   if (!blocking) {
      u_long on = 1;

      /* Only the connecting end is made non-blocking, so its connect below returns WSAEWOULDBLOCK
         instead of waiting for an accept. */
      if (ioctlsocket((SOCKET)*first, FIONBIO, &on) != 0) {
         Log("%s: Could not make socket non-blocking.\n", who);
         goto failed;
      }
   }
   if (stream && listen(second, 1) != 0) {
      Log("%s: Could not listen on a socket.\n", who);
      goto failed;
   }
   /* Reset to the full storage size, because getsockname reads the length as the space available
      and writes back the real length. */
   addressLength = sizeof address;
   if (getsockname(second, (struct sockaddr *)&address, &addressLength) != 0) {
      Log("%s: getsockname() failed.\n", who);
      goto failed;
   }
   if (ksrb) {
      ((KsrbAddress *)&address)->contextId = (uint32_t)PollKsrbContextId();
   }
   /* In blocking mode, success returns the bound end, which for streams is still listening and
      must be accepted. In non-blocking mode an immediate success is treated as failure, and only
      WSAEWOULDBLOCK below counts as a started connection. */
   if (connect((SOCKET)*first, (struct sockaddr *)&address, addressLength) == 0) {
      if (blocking) {
         return (intptr_t)second;
      }
      Log("%s: non-blocking socket connected immediately!\n", who);
      goto failed;
   }
   if (!blocking && WSAGetLastError() == WSAEWOULDBLOCK) {
      return (intptr_t)second;
   }
   Log("%s: Could not connect to a local socket.\n", who);

failed:
   /* The error is saved around closesocket, so the caller's WSAGetLastError still reports the step
      that failed. */
   error = WSAGetLastError();
   closesocket(second);
   WSASetLastError(error);
   return -1;
}

int
Poll_SocketPair(bool ksrb, bool stream, intptr_t fds[2])
{
   intptr_t bound;
   int error;

   fds[0] = -1;
   fds[1] = -1;
   /* Blocking mode is used, so on return the connect has completed (datagram) or is queued on the
      listening socket (stream). */
   bound = PollSocketPairStartConnecting(ksrb, stream, true, &fds[0]);
   if (bound == -1) {
      goto failed;
   }
   if (!stream) {
      /* For datagrams the bound socket is itself the second end, already the target of fds[0]'s
         connect. */
      fds[1] = bound;
      return 0;
   }
   fds[1] = (intptr_t)accept((SOCKET)bound, NULL, NULL);
   if ((SOCKET)fds[1] == INVALID_SOCKET) {
      fds[1] = -1;
      Warning("%s: Could not accept on a local socket.\n", "Poll_SocketPair");
      error = WSAGetLastError();
      closesocket((SOCKET)bound);
      WSASetLastError(error);
      goto failed;
   }
   /* Once accept has produced the peer of fds[0], the listening socket is no longer needed. */
   closesocket((SOCKET)bound);
   return 0;

failed:
   error = WSAGetLastError();
   Warning("Error creating a %s socket pair: %d/%s\n", ksrb ? "ksrb" : "inet", error,
           ErrorText_FromCode((uint32_t)error));
   /* Either slot may still hold -1, so only real sockets are closed. Both are then reset, so the
      caller sees -1, -1. */
   if (fds[0] != -1) {
      closesocket((SOCKET)fds[0]);
   }
   if (fds[1] != -1) {
      closesocket((SOCKET)fds[1]);
   }
   fds[0] = -1;
   fds[1] = -1;
   return -1;
}
