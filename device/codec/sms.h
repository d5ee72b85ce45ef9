#pragma once
// The SMS record every phone driver, store and view shares, and the free
// functions around it: splitting long texts, GSM time stamps, location
// strings and phone-number comparison.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/export.h"

struct IGSMBitmap;

// Message kinds.
constexpr std::int16_t SMS_KIND_DELIVER = 1;
constexpr std::int16_t SMS_KIND_STATUS_REPORT = 2;
constexpr std::int16_t SMS_KIND_SUBMIT = 3;
constexpr std::int16_t SMS_KIND_PICTURE = 4;

// Message statuses.
constexpr std::int16_t SMS_STATUS_UNREAD = 0x1000;
constexpr std::int16_t SMS_STATUS_READ = 0x2000;
constexpr std::int16_t SMS_STATUS_SENT = 0x3000;
constexpr std::int16_t SMS_STATUS_UNSENT = 0x4000;

// Flags; for a delivery report the field holds the outcome instead.
constexpr std::uint16_t SMS_FLAG_CONCATENATED = 0x0010;
constexpr std::uint16_t SMS_REPORT_DELIVERED = 0x0200;
constexpr std::uint16_t SMS_REPORT_PENDING = 0x0100;
constexpr std::uint16_t SMS_REPORT_FAILED = 0x0300;

// Codings.
constexpr std::uint8_t SMS_CODING_NONE = 0;
constexpr std::uint8_t SMS_CODING_GSM = 1;
constexpr std::uint8_t SMS_CODING_8BIT = 2;
constexpr std::uint8_t SMS_CODING_UCS2 = 4;

// Shown instead of a text the module cannot decode.
VELDRIN_API extern const char16_t kSmsNotDisplayable[];

// One SMS message or one part of a concatenated one. Field order and widths
// are shared with the application; copying is deep (the picture by
// reference count).
struct VELDRIN_API _SSMSMessage {
  std::uint32_t appValue;      // carried, never interpreted here
  std::uint32_t folder;        // location: folder (phone or local folder id)
  std::uint16_t index;         // location: index in its memory
  std::int16_t memory;         // location: memory number
  std::int16_t kind;           // SMS_KIND_*
  std::int16_t status;         // SMS_STATUS_*
  std::uint16_t flags;         // SMS_FLAG_* or report outcome
  std::uint16_t reference;     // concatenation or message reference
  std::uint16_t partNumber;    // 1-based
  std::uint16_t partCount;
  CString serviceCentre;
  CString text;
  std::vector<CString> numbers;  // originator, or recipients
  CTime sentTime;
  CTime time;
  CComPtr<IGSMBitmap> picture;
  std::uint8_t newLocation;     // 1: let the phone choose the location
  std::uint8_t secondLocation;  // carried beside newLocation
  std::uint8_t changed;         // kept by the application's store; not cleared
  std::uint32_t hash[4];        // content hash at the last synchronisation
  std::uint8_t coding;          // SMS_CODING_*; not cleared
  std::uint8_t flash;

  _SSMSMessage();
  _SSMSMessage(const _SSMSMessage& o);
  _SSMSMessage& operator=(const _SSMSMessage& o);
  virtual ~_SSMSMessage();
  // Resets every field to its default, except `changed` and `coding`.
  void Clear();
};

// A concatenated message numbers its parts in one octet.
constexpr int kMaxSmsParts = 255;

// How many messages `text` costs in `coding` (1 for an empty text).
VELDRIN_API int CountSMSParts(const CString& text, std::uint16_t coding);

// Fills `parts` with the message as it is to be sent: one copy when it fits
// a single message (the caller's part number and count become 1), otherwise
// parts that share one fresh reference. The cuts are SmsTextParts'. A
// text that needs more than 255 parts is refused: SMS_E_TOO_MANY_PARTS and
// no parts.
VELDRIN_API HRESULT SplitSMSMessage(_SSMSMessage& message, std::vector<_SSMSMessage>& parts);

// Where a text is cut for sending, as [begin, end) ranges of UTF-16 units;
// one range (possibly empty) when it fits a single message. By coding:
// GSM 7-bit counts septets, two for a character of the extension table,
// 160 in a single message and 153 per part of a concatenated one; UCS-2
// counts UTF-16 units, 70 and 67; anything else counts characters, 140 and
// 134. A cut never separates an escape from its code (both belong to one
// character here) nor the two halves of a surrogate pair.
VELDRIN_API std::vector<std::pair<int, int>> SmsTextParts(const CString& text, std::uint8_t coding);

// Decodes a 7-octet GSM service-centre time stamp; the null time for an
// invalid one. Two-digit years 90-99 are 1990-1999, 00-89 are 2000-2089.
VELDRIN_API CTime GetTime(const unsigned char* stamp);

VELDRIN_API std::int16_t GetMemoryFromString(const CString& location);
VELDRIN_API CString GetStringFromMemory(std::int16_t memory);
VELDRIN_API std::uint16_t GetLocationFromString(const CString& location);
VELDRIN_API void GetLocationFromString(const CString& location, std::int16_t& memory, std::uint16_t& index);
VELDRIN_API CString GetStringFromLocation(std::int16_t memory, std::uint16_t index);

// A GSM address field (length, type of address, semi-octet digits).
// lengthKind 1: the length octet counts the octets after it (service
// centre); 0: it counts digits (originator, recipient).
VELDRIN_API CString GetNumberFromAddress(const unsigned char* field, int lengthKind);
// The same, reading no more than `size` octets of `field`: digits beyond
// the end are not produced. Decoders of outside input use this form.
VELDRIN_API CString GetNumberFromAddress(const unsigned char* field, std::size_t size, int lengthKind);
// Octets an address field occupies, length octet included.
VELDRIN_API std::size_t AddressFieldSize(const unsigned char* field, int lengthKind);

VELDRIN_API CString AdjustNumber(const CString& number);
VELDRIN_API bool IsSameNumber(const CString& a, const CString& b, bool adjust);
