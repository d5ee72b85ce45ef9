#pragma once
// Requests and replies of the 5110, 3310 and 8210 families that carry
// data: phonebook memories, phone status, SMS memory and messages, caller
// groups, logos and calls. Pure functions over byte spans; `data` is a
// message's data block (00 01 00, the function byte, ...). A parser never
// reads outside the span it is given and answers nullopt when the reply is
// too short for what it must hold.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/cstring.h"

struct _SSMSMessage;

namespace dct3 {

using Bytes = std::vector<std::uint8_t>;

// The interface's memory 1 (phone) is 0x02 on the wire, any other 0x03.
std::uint8_t MemoryCode(std::int16_t memory);

// --- phonebook (message type 0x03)
Bytes PhonebookReadRequest(std::int16_t memory, std::uint8_t index);
// A write: name bytes as the phone keeps them (see nokia_text.h), the
// number in GSM characters, the caller group as the phone counts it (0-4,
// 5 for none).
Bytes PhonebookWriteRequest(std::int16_t memory, std::uint8_t index, std::span<const std::uint8_t> name,
                            const std::string& number, std::uint8_t group);
Bytes PhonebookDeleteRequest(std::int16_t memory, std::uint8_t index);
// The group byte a contact's caller group (1-5, anything else none) is
// written as.
std::uint8_t GroupByte(std::uint16_t callerGroup);

struct MemoryStatus {
  int max = 0;    // free + used
  int count = 0;  // used
};
// Reply subtype 0x0008.
std::optional<MemoryStatus> ParseMemoryStatus(std::span<const std::uint8_t> data);

struct PhonebookEntry {
  CString name;
  bool unicodeName = false;
  CString number;
  std::uint16_t group = 0xFFFF;  // 1-5, 0xFFFF none
  bool Empty() const { return name.IsEmpty() && number.IsEmpty(); }
};
// Reply subtype 0x0002: name length at byte 5, the name, the number's
// length and digits, the group byte.
std::optional<PhonebookEntry> ParsePhonebookEntry(std::span<const std::uint8_t> data);

// --- phone status (message type 0x04, reply 0x0002): levels in percent.
std::optional<int> SignalPercent(std::span<const std::uint8_t> data);
std::optional<int> BatteryPercent(std::span<const std::uint8_t> data);

// --- caller groups (message type 0x03)
Bytes CallerGroupRequest(int group);
struct CallerGroup {
  CString name;  // empty when the phone keeps the default name
  bool unicodeName = false;
  std::uint8_t ringtone = 0;
  std::uint16_t blockSize = 0;  // the picture block: 4 header bytes and the bitmap
  int width = 0, height = 0;
  std::span<const std::uint8_t> bitmap;  // row-major, ceil(width * height / 8) bytes; empty when blockSize < 7
};
// Reply subtype 0x0011: group, name length (byte 5) and name, ringtone,
// 01, the picture block (size, 00, width, height, 01, bitmap).
std::optional<CallerGroup> ParseCallerGroup(std::span<const std::uint8_t> data);
// The name a phone shows for a group whose own name is empty.
CString DefaultCallerGroupName(int group);

// --- SMS (message types 0x02 and 0x14). The message block these phones
// keep and send: the service centre as a 12-byte address field, the first
// octet at 12, then (a sent message has its reference at 13 and every
// later field one byte further on) protocol identifier, data coding, user
// data length, the other party as a 12-byte address field, 7 bytes of time
// stamp (validity for a sent message), the user data. A status report:
// reference 13, status 14, recipient 15-26, centre time 27-33, discharge
// time 34-40.
Bytes SmsMemoryStatusRequest();
struct SmsMemoryStatus {
  int capacity = 0;  // SIM locations
  int used = 0;
};
// Reply subtype 0x0037.
std::optional<SmsMemoryStatus> ParseSmsMemoryStatus(std::span<const std::uint8_t> data);
Bytes SmsReadRequest(std::uint8_t location);
Bytes SmsDeleteRequest(std::uint8_t location);

// The block as a standard SMS PDU (service-centre address first), so the
// shared PDU decoder reads it; nullopt when the block ends before a field
// it needs or its kind is the reserved 3.
std::optional<Bytes> SmsBlockToPdu(std::span<const std::uint8_t> block);
// The other way round, for the phone's "save message" request; nullopt
// for a PDU whose fields do not fit the block.
std::optional<Bytes> SmsPduToBlock(std::span<const std::uint8_t> pdu);

// A read message (reply type 0x14 subtype 0x0008): `msg` gets the message
// and its status (data[4]: 1 read, 3 unread, 5 sent, else unsent) and
// folder (1 Inbox, 2 Outbox for sent and unsent ones). Returns S_OK,
// E_FAIL (reserved kind), or SMS_E_BAD_PDU for a reply cut short.
// The 7110 family keeps the same block one byte further on (`blockAt` 9).
HRESULT DecodeStoredSms(std::span<const std::uint8_t> data, _SSMSMessage& msg, std::size_t blockAt = 8);
// The status byte a stored message is saved with.
std::uint8_t SmsStatusByte(std::int16_t status);
// Save: status, 02, location (0: the phone chooses), 00 received / 02 sent,
// then the block.
Bytes SmsSaveRequest(std::uint8_t status, std::uint8_t location, bool sent, std::span<const std::uint8_t> block);

// One part of an outgoing message (type 0x02): the 42-byte head and the
// part's user data. Addresses are already encoded as address fields.
struct SubmitHead {
  Bytes serviceCentre;  // service-centre form (length counts octets)
  Bytes recipient;      // length counts digits
  bool report = false;
  bool header = false;
  std::uint8_t dcs = 0;
  std::uint8_t validity = 0xFF;
};
Bytes SubmitRequest(const SubmitHead& head, std::span<const std::uint8_t> userData, std::uint8_t userDataLength);

// --- logos (message type 0x05) and caller groups written
// The network code of a logo message: (c2 << 4) | c1, 0xF0 | c3,
// (n2 << 4) | n1. nullopt unless the codes are 3 and 2 decimal digits.
std::optional<Bytes> NetworkCode(const CString& country, const CString& network);
// The codes back from the three bytes.
void NetworkCodeText(std::span<const std::uint8_t, 3> code, CString& country, CString& network);

struct Picture {
  int width = 0, height = 0;
  std::span<const std::uint8_t> bits;  // in the layout of its logo kind
};
// Reply subtype 0x0034: network code at 5-7, the low byte of the block
// size at 9; a block larger than 4 holds width (11), height (12) and the
// row-major bitmap from 14. An empty picture when the block is not larger.
struct OperatorLogoReply {
  std::uint8_t code[3] = {0, 0, 0};
  Picture picture;
};
std::optional<OperatorLogoReply> ParseOperatorLogo(std::span<const std::uint8_t> data);
Bytes OperatorLogoRequest(std::span<const std::uint8_t> code, int width, int height, std::span<const std::uint8_t> bits);
// The request that puts back the network's own logo: network 000 00, an
// empty 72 x 14 picture; 140 bytes.
Bytes RestoreOperatorLogoRequest();

// The startup blocks (reply subtype 0x0017): a picture (01, height, width,
// vertical strips) and the welcome texts (02, 03: length and characters).
struct StartupBlock {
  std::uint8_t id = 0;
  int width = 0, height = 0;
  std::span<const std::uint8_t> bytes;  // the picture's strips, or the text
};
// nullopt for a block of another kind or one cut short.
std::optional<std::vector<StartupBlock>> ParseStartupBlocks(std::span<const std::uint8_t> data);
// 00 01 00 18, the block count, the picture, then every text block kept.
Bytes StartupLogoRequest(int width, int height, std::span<const std::uint8_t> strips,
                         const std::vector<StartupBlock>& texts);

// 00 01 00 13, group - 1, the name, ringtone, 01, the picture block.
Bytes CallerGroupWriteRequest(int group, std::span<const std::uint8_t> name, std::uint8_t ringtone, int width,
                              int height, std::span<const std::uint8_t> bits);

// --- picture messages of the 8210 family (message type 0x47), kept in
// numbered slots apart from the SIM. Read: 00 01 00 01 (slot - 1), reply
// 0x0002 (0x0006: no such slot): the sender as an address field (digit
// count, type, digits; 00 00 when none), 00, the text's length and its
// characters one byte each, width, height, two bytes, the picture row by
// row. Write: 00 01 00 03 (slot - 1), the sender field, 00, the text,
// 00 width height 01 and the picture; reply 0x0004 (0x0005: no such slot).
Bytes PictureReadRequest(int slot);
struct PictureMessage {
  CString sender;
  CString text;
  Picture picture;
  // A slot the phone keeps empty: no sender, no text and a blank picture.
  bool Empty() const;
};
std::optional<PictureMessage> ParsePictureMessage(std::span<const std::uint8_t> data);
// `senderField` is an address field as a message carries it (empty for
// none); nullopt when the text is too long for its length byte.
std::optional<Bytes> PictureWriteRequest(int slot, std::span<const std::uint8_t> senderField, const CString& text,
                                         int width, int height, std::span<const std::uint8_t> bits);

// A ringtone upload (message type 0x00): the fixed head and the coded song.
Bytes RingtoneRequest(std::span<const std::uint8_t> coded);

}  // namespace dct3
