/*
 * Turns an errno into a link status. For open, socket and thread steps the step alone decides the
 * status; for reads and writes the errno decides, and any errno not listed becomes E_FAIL.
 */
#include "device/link/link_status.h"

#include <cerrno>

HRESULT LinkStatusFromErrno(LinkOp op, int err) {
  switch (op) {
    case LinkOp::kOpen:
      return LINK_E_OPEN;
    case LinkOp::kSocket:
      return LINK_E_SOCKET;
    case LinkOp::kThread:
      return LINK_E_THREAD;
    case LinkOp::kRead:
    case LinkOp::kWrite:
      break;
  }
  switch (err) {
    case ETIMEDOUT:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return LINK_E_TIMEOUT;
    case EBADF:
    case ENOTCONN:
      return LINK_E_NOT_CONNECTED;
    default:
      return E_FAIL;
  }
}
