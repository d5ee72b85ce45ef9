#pragma once
// The link layer's status codes come from platform/status.h (LINK_E_OPEN,
// LINK_E_TIMEOUT, LINK_E_NOT_CONNECTED, LINK_E_THREAD, LINK_E_SOCKET,
// MM_E_NO_DEVICE, BT_E_NO_DEVICE, E_FAIL). System calls fail with errno;
// this is the one place where an errno becomes a link status.
#include "platform/status.h"

// What the link was doing when the system call failed: the same errno means
// "cannot open" during an open and "connection lost" during a read.
enum class LinkOp {
  kOpen,    // opening a port, connecting a socket or a channel
  kSocket,  // creating a socket
  kRead,
  kWrite,
  kThread,  // starting the reader thread
};

HRESULT LinkStatusFromErrno(LinkOp op, int err);
