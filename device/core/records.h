#pragma once
// Records that cross IMobileConnection and IMobileModule as byte pointers.
// None is a serialised stream: each is an object the caller owns, which the
// module reads or fills in place. Both deliverables compile this header, so
// a pointer is simply reinterpreted on the other side.
//
// Memory codes: 1 = phone memory ("ME"), 2 = SIM ("SM").
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com.h"
#include "platform/cstring.h"
#include "device/media/IGSMBitmap.h"

struct IGSMBitmap;

constexpr std::int16_t kMemoryPhone = 1;
constexpr std::int16_t kMemorySim = 2;

// Folder ids the AT driver reports through GetInboxOutboxFolderID.
constexpr std::uint16_t kFolderInbox = 1;
constexpr std::uint16_t kFolderOutbox = 2;

// Where one message lives: the same three fields, in the same order, as the
// location of _SSMSMessage. 8 bytes.
struct SSMSLocation {
  std::uint32_t folder = 0;
  std::uint16_t index = 0;
  std::int16_t memory = 0;
};
static_assert(sizeof(SSMSLocation) == 8, "the location record is 8 bytes");
static_assert(offsetof(SSMSLocation, index) == 4 && offsetof(SSMSLocation, memory) == 6);

// One folder of the phone, as GetSMSFolderNames lists it.
struct SSMSFolder {
  std::uint32_t reserved = 0;
  std::uint16_t id = 0;
  CString name;
  CString second;
  std::uint8_t flags[3] = {0, 0, 0};
  std::uint16_t kind = 8;
  std::uint32_t extra[2] = {0, 0};
};
// The growable sequence GetSMSFolderNames empties and fills.
using CSMSFolderArray = std::vector<SSMSFolder>;

// GetSMSMemoryStat: capacities and used counts of both memories.
struct SSMSMemoryStat {
  std::int32_t simCapacity = 0;
  std::int32_t simUsed = 0;
  std::int32_t phoneCapacity = 0;
  std::int32_t phoneUsed = 0;
  std::int32_t reserved = 0;
};
static_assert(sizeof(SSMSMemoryStat) == 20);

// Message kinds of the outgoing record.
constexpr std::int16_t kOutgoingText = 3;
constexpr std::int16_t kOutgoingPicture = 4;
constexpr std::int16_t kOutgoingOperatorLogo = 5;
constexpr std::int16_t kOutgoingRingtone = 6;
constexpr std::int16_t kOutgoingCallerLogo = 7;

// Alphabets of the outgoing record.
constexpr std::uint16_t kAlphabetGsm = 0;
constexpr std::uint16_t kAlphabetGsmToo = 1;
constexpr std::uint16_t kAlphabet8Bit = 2;
constexpr std::uint16_t kAlphabetUcs2 = 4;

// Each part of the data block but the last takes this many bytes: one
// user-data-length byte and up to 140 bytes of user data.
constexpr std::size_t kOutgoingPartStride = 141;

// An outgoing message: read by SendSMS, sized and filled by
// GetSMSDataToSend. The application owns it, including the data block.
struct SOutgoingSMS {
  CString text;
  IGSMBitmap* bitmap = nullptr;  // not owned
  std::int16_t kind = kOutgoingText;
  CString serviceCentre;
  CString recipient;
  std::uint16_t currentPart = 1;  // 1-based part SendSMS sends
  std::uint16_t alphabet = kAlphabetGsm;
  std::uint8_t deliveryReport = 0;
  // Room for the application's own fields (not touched by the module).
  std::uint32_t appValue = 0;
  CString mcc;  // three digits (operator logos)
  CString mnc;  // two digits
  std::uint16_t partCount = 0;
  std::uint32_t dataLength = 0;
  std::uint8_t* data = nullptr;  // caller-allocated, caller-freed
  std::uint16_t reference = 0;
  std::uint8_t hasHeader = 0;
  const void* ringtone = nullptr;  // input of the ringtone encoder (kind 6)
  std::uint8_t flash = 0;
};

// Where the current part of an outgoing message lies in its data block:
// part n begins at (n - 1) * 141 with its length byte, and the last part
// ends with the block. False for a record whose part numbers or block do
// not agree, so that a driver never reads past the block.
inline bool OutgoingPartSpan(const SOutgoingSMS& out, std::size_t& offset, std::size_t& userData) {
  if (!out.data || out.partCount == 0 || out.currentPart == 0 || out.currentPart > out.partCount) return false;
  offset = (out.currentPart - 1u) * kOutgoingPartStride;
  userData = kOutgoingPartStride - 1;
  if (out.currentPart == out.partCount) {
    const std::size_t rest = out.dataLength % kOutgoingPartStride;
    userData = (rest == 0 ? kOutgoingPartStride : rest) - 1;
  }
  return offset + 1 + userData <= out.dataLength;
}

// Kinds of an IrMC change.
constexpr std::uint8_t kChangeModified = 1;  // added or modified in the phone
constexpr std::uint8_t kChangeDeleted = 2;

// One entry of an IrMC change log.
struct SChangedLogEntry {
  std::uint32_t changeCounter = 0;
  std::uint8_t kind = kChangeModified;
  CString location;  // memory 1 followed by the entry's LUID
};

// An IrMC change log as GetChangedLog fills it: what changed in the
// phone's phonebook since a given change counter.
struct SChangedLog {
  CString serialNumber;
  CString databaseId;
  std::int32_t totalRecords = 0;
  std::int32_t maximumRecords = 0;
  // Set when the phone cannot say what changed: everything must be read.
  std::uint8_t allChanged = 0;
  std::vector<SChangedLogEntry> changes;
};

// The "window" a long transfer reports its progress to (SaveFile's pbWnd):
// the module calls PostProgress(kMsgTransferProgress, percent sent) on the
// requesting thread after each packet, and with 100 at the end. The
// application owns it and decides where the numbers go.
constexpr std::uint32_t kMsgTransferProgress = 0x983A;
struct IProgressWindow {
  virtual void PostProgress(std::uint32_t message, std::int32_t percent) = 0;

 protected:
  ~IProgressWindow() = default;
};

// A caller group (GetCallerGroup fills it for `group`, SetCallerGroup
// reads it): group 1-5, its ringtone or 0xFFFF for none, its name and
// graphic. The record holds a reference on the bitmap.
struct SCallerGroup {
  std::int32_t group = 1;
  std::uint16_t ringtone = 0xFFFF;
  CString name;
  CComPtr<IGSMBitmap> bitmap;
};

// An operator logo (GetOperatorLogo fills it, SetOperatorLogo reads it):
// the network's country code (3 digits) and network code (2 digits), and
// the picture.
struct SOperatorLogo {
  CString country;
  CString network;
  CComPtr<IGSMBitmap> bitmap;
};
