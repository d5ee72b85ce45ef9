/*
 * Turns a status into a short English text for the user, first checking the values whose meaning
 * depends on the producing operation, then a fixed table, with a hex form for anything else.
 */
#include "device/status_text.h"

#include <cstdio>

std::string DescribeStatus(HRESULT hr, StatusOperation op) {
  // The values that coincide first: their meaning is the operation's.
  if (hr == BT_E_NO_DEVICE) {  // == MM_E_EMPTY_LOCATION
    return op == StatusOperation::kConnect ? "no Bluetooth phone answered or the service is not offered"
                                           : "the phone reported no entries for this location or memory";
  }
  // Only a phonebook operation reads 2 as range-only; every other operation, kOther included, gets
  // the "more follows" text.
  if (hr == 2) {  // MM_S_RANGE_ONLY == MM_S_INCOMPLETE
    return op == StatusOperation::kPhonebook ? "done; the phone gave only the range of its locations"
                                             : "done; more follows";
  }
  // Likewise, 3 means an accepted message only for kSend and the end of the entries for all
  // others.
  if (hr == 3) {  // MM_S_SENT == MM_S_NO_MORE
    return op == StatusOperation::kSend ? "the phone accepted the message" : "no further entries";
  }
  switch (hr) {
    case S_OK: return "done";
    case E_FAIL: return "the phone answered with an error";
    case E_INVALIDARG: return "invalid argument";
    case E_NOTIMPL: return "not available for this phone";
    case E_OUTOFMEMORY: return "out of memory";
    // The one table entry that still depends on the operation: only kConnect gets the
    // connection-type text.
    case MM_E_NOT_SUPPORTED:
      return op == StatusOperation::kConnect ? "the phone does not answer as this connection type expects"
                                             : "the phone or its driver does not offer this";
    case MM_E_NO_DEVICE: return "no infrared device in range";
    case LINK_E_SOCKET: return "no infrared socket could be created";
    case LINK_E_OPEN: return "the port could not be opened";
    case LINK_E_TIMEOUT: return "the phone did not answer in time";
    case LINK_E_NOT_CONNECTED: return "not connected";
    case LINK_E_THREAD: return "the link's reader could not be started";
    case SMS_E_BAD_PDU: return "the message could not be decoded";
    case SMS_E_TOO_MANY_PARTS: return "the text is too long: it would need more than 255 messages";
    case CALL_E_BUSY: return "the line is busy";
    case CALL_E_NO_CARRIER: return "the call ended";
    default: break;
  }
  // Unknown values get the hex form: 0x12 gives "status 0x00000012", 17 characters, well inside
  // the 32-byte buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "status 0x%08X", static_cast<unsigned>(hr));
  return buf;
}
