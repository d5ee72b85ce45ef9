#pragma once
// Requests and replies of the 7110, 6310 and 6610 families that carry
// data: phonebook entries in block form, phone status, SMS folders and
// records, logos and the gallery. Pure functions over byte spans; `data`
// is a message's data block (00 01 00, the function byte, ...). A parser
// never reads outside the span it is given and answers nullopt when the
// reply is too short for what it must hold.
//
// These phones keep a phonebook entry as a list of blocks, each with its
// identifier at byte 0 and its total length at byte 3: 0x07 the name,
// 0x08 an e-mail address, 0x09 a postal address, 0x0A a note, 0x2C a web
// address, 0x0B a number (its type at byte 5, the text at 9), 0x1E the
// caller group (byte 5). Text is UCS-2 big-endian after a length byte.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com.h"
#include "platform/cstring.h"

struct _SSMSMessage;

namespace dct4 {

using Bytes = std::vector<std::uint8_t>;

// The interface's memory 1 (phone) is 0x05 on the wire, any other 0x06;
// caller groups live in memory 0x10.
std::uint8_t MemoryCode(std::int16_t memory);
inline constexpr std::uint8_t kCallerGroupMemory = 0x10;

// --- phone status
Bytes SignalRequest();   // type 0x0A, reply 0x000C
Bytes BatteryRequest();  // type 0x17, reply 0x000B
// The signal in percent at data[8]; the battery as data[9] of data[8] bars.
std::optional<int> SignalPercent(std::span<const std::uint8_t> data);
std::optional<int> BatteryPercent(std::span<const std::uint8_t> data);

// --- phonebook (message type 0x03)
// 6310/6610 form: memory code at byte 9, index at 14-15.
Bytes PhonebookReadRequest(std::uint8_t memoryCode, std::uint16_t index);
// 7110 form: memory code at 9, index at 10-11.
Bytes PhonebookReadRequest7110(std::uint8_t memoryCode, std::uint16_t index);
Bytes CallerGroupReadRequest7110(std::uint16_t group);
Bytes PhonebookDeleteRequest(std::uint8_t memoryCode, std::uint16_t index);
Bytes PhonebookDeleteRequest7110(std::uint8_t memoryCode, std::uint16_t index);
Bytes MemoryStatusRequest(std::uint8_t memoryCode);
Bytes MemoryStatusRequest7110(std::uint8_t memoryCode);

struct MemoryStatus {
  int size = 0;  // locations
  int used = 0;
};
// Reply subtype 0x0004. The phone puts the numbers where the memory's
// kind says (data[14]): 0x10 16-bit size at 18 and used at 20; 0x02 size
// at 22 and used at 21; otherwise size at 17 and a 16-bit used at 20.
std::optional<MemoryStatus> ParseMemoryStatus(std::span<const std::uint8_t> data);

// The 7110 family: size 16-bit at 14 when data[10] is 0x10, else at 18;
// used 16-bit at 16.
std::optional<MemoryStatus> ParseMemoryStatus7110(std::span<const std::uint8_t> data);

struct EntryItem {
  std::uint16_t kind = 0;  // the contact item kinds (5-13)
  CString text;
};
struct PhonebookEntry {
  CString name;
  std::vector<EntryItem> items;  // in the phone's order; the first number is the default one
  std::uint16_t group = 0xFFFF;  // 1-5, 0xFFFF none
  // Caller-group entries also carry a ringtone (0x0C), a picture (0x1B)
  // and whether the picture is shown (0x1C).
  std::optional<std::uint8_t> ringtone;
  int logoWidth = 0, logoHeight = 0;
  std::span<const std::uint8_t> logo;  // row-major
};
enum class EntryReply { kEntry, kEmpty, kStale };
// Reply subtype 0x0008 of the 6310/6610 families. kEmpty when data[6] is
// 0x0F; kStale unless data[11] and data[12..13] name the location asked
// for; nullopt for a reply cut short before its blocks.
struct EntryResult {
  EntryReply reply = EntryReply::kStale;
  PhonebookEntry entry;
};
std::optional<EntryResult> ParsePhonebookEntry(std::span<const std::uint8_t> data, std::uint8_t memoryCode,
                                               std::uint16_t index);
// The 7110 family: memory echoed at data[9], index at 10-11, block count
// at 17, blocks from 18.
std::optional<EntryResult> ParsePhonebookEntry7110(std::span<const std::uint8_t> data, std::uint8_t memoryCode,
                                                   std::uint16_t index);
// The blocks alone (count, then the blocks from `from`).
std::optional<PhonebookEntry> ParseEntryBlocks(std::span<const std::uint8_t> data, std::size_t countAt,
                                               std::size_t from);

// The write of an entry in block form; index 0xFFFF for a new one. The
// items go in the order given (the default number first); nullopt when a
// text is too long for its block.
std::optional<Bytes> PhonebookWriteRequest(std::uint8_t memoryCode, std::uint16_t index, const PhonebookEntry& entry);
// The index a write reply (subtype 0x000C) gives the entry, when it is
// longer than 14 bytes.
std::optional<std::uint16_t> WrittenIndex(std::span<const std::uint8_t> data);

// A caller group written as an entry of memory 0x10: its number, name,
// ringtone and row-major picture.
// The group number (0x1E), whether the picture shows (0x1C), the ringtone
// (0x0C), the name (0x07, left out when empty: the phone's own name
// stays) and the picture (0x1B: width, height, 00 00, size, bitmap).
std::optional<Bytes> CallerGroupWriteRequest(int group, const CString& name, std::uint8_t ringtone, int width,
                                             int height, std::span<const std::uint8_t> bits);

// --- SMS (message type 0x14)
Bytes SmsMemoryStatusRequest();
struct SmsMemoryStatus {
  int phoneSize = 0, phoneUsed = 0;
  int simSize = 0, simUsed = 0;
};
// Reply subtype 0x0009: phone 16-bit size 10, used 12; SIM size 22, used 24.
std::optional<SmsMemoryStatus> ParseSmsMemoryStatus(std::span<const std::uint8_t> data);

Bytes SmsFolderNamesRequest();
struct Folder {
  std::uint16_t id = 0;
  std::uint16_t kind = 0;
  CString name;
};
// Reply subtype 0x0013: data[5] folders from data[6], each with its
// length at 1, id at 2, character count at 3 and UCS-2 name from 4.
std::optional<std::vector<Folder>> ParseSmsFolderNames(std::span<const std::uint8_t> data);
// The folder kind of a folder id.
std::uint16_t FolderKind(std::uint16_t id);

// The SMS memory byte of a request: 0x02 for the phone (memory 1), else
// 0x01 (the SIM).
std::uint8_t SmsMemoryByte(std::int16_t memory);
// The locations in one folder: 00 01 00 0C memory folder 0F 55 55 55;
// reply subtype 0x000D with a 16-bit count at 6 and 16-bit locations from 8.
Bytes SmsFolderStatusRequest(std::uint8_t memoryByte, std::uint8_t folder);
std::optional<std::vector<std::uint16_t>> ParseSmsFolderStatus(std::span<const std::uint8_t> data);
Bytes SmsReadRequest(std::int16_t memory, std::uint8_t folder, std::uint16_t location);
Bytes SmsDeleteRequest(std::int16_t memory, std::uint8_t folder, std::uint16_t location);

// A message as these phones keep and send it, from a PDU (service-centre
// address first): kind (0 received, 2 outgoing), the frame's length, the
// first octet; a received message's PID, DCS, time stamp and 55 55 55, an
// outgoing one's reference, PID, DCS and 00; the block count and the
// blocks: 0x82 the other party (kind 1) and the centre (kind 2), each an
// address field in 12 bytes, 0x08 an outgoing message's validity, 0x80
// the user data (octets, user-data length, data). nullopt for a PDU of
// another kind or whose fields do not fit.
std::optional<Bytes> SmsFrameFromPdu(std::span<const std::uint8_t> pdu);
// Save: 00 01 00 00 memory folder location(16, 0: the phone chooses)
// status 01, then the frame; reply 0x0001 with 00 at byte 4, the location
// at 6-7 and the folder at 8.
Bytes SmsSaveRequest(std::uint8_t memoryByte, std::uint8_t folder, std::uint16_t location, std::uint8_t status,
                     std::span<const std::uint8_t> frame);
struct SavedAt {
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
};
// nullopt when the phone refused the message (a cause at byte 4).
std::optional<SavedAt> ParseSaveReply(std::span<const std::uint8_t> data);
// Send (type 0x02): 00 01 00 02 00 00 00 55 55 01, then the frame. The
// network's answer comes as type 0x02 subtype 0x0003: 0 at byte 8 when
// the message went, else the cause.
Bytes SmsSendRequest(std::span<const std::uint8_t> frame);

// A picture message's image as the reply holds it.
struct SmsPicture {
  int width = 0, height = 0;
  std::span<const std::uint8_t> bits;
};
// Reply subtype 0x0003 into `msg` (its location fields untouched). S_OK,
// or SMS_E_BAD_PDU for a reply cut short; `picture` gets the image of a
// picture message.
HRESULT DecodeSmsRecord(std::span<const std::uint8_t> data, _SSMSMessage& msg, SmsPicture& picture);

// --- logos
Bytes OperatorLogoGetRequest();  // type 0x0A, reply 0x0024
struct OperatorLogoReply {
  std::uint8_t code[3] = {0, 0, 0};
  int width = 0, height = 0;
  std::span<const std::uint8_t> strips;  // vertical strips; empty when the reply holds no picture
};
std::optional<OperatorLogoReply> ParseOperatorLogo(std::span<const std::uint8_t> data);
Bytes OperatorLogoSetRequest(std::span<const std::uint8_t> code, int width, int height,
                             std::span<const std::uint8_t> strips);
// Takes the network's own logo back: the 18-byte head with the "not set"
// mark, for the network the phone is in.
Bytes OperatorLogoClearRequest(std::span<const std::uint8_t> code);
Bytes StartupLogoGetRequest();  // type 0x7A, reply 0x0003
Bytes StartupLogoSetRequest(int width, int height, std::span<const std::uint8_t> strips);
struct StartupLogo {
  int width = 0, height = 0;
  std::span<const std::uint8_t> strips;
};
// The picture of a startup reply: height (C0 02), width (C0 03) and size
// (C0 04) as tagged 16-bit values, the strips after the size.
std::optional<StartupLogo> ParseStartupLogo(std::span<const std::uint8_t> data);

// --- 7110 SMS. Folders: 00 01 00 7A 00 00, reply 0x007B with data[4]
// folders from data[5], each an id (a multiple of 8: 0x08 the inbox,
// 0x10 the outbox) and a zero-terminated UCS-2 name. The locations of a
// folder: 00 01 01 6B folder 0F 01, reply 0x016C with a 16-bit count at 4
// and 16-bit locations from 6 (the inbox's unread messages stand in folder
// 0xF8). A message: 00 01 01 07 folder location(16) 01 65 01, reply
// 0x0108 with the status at 4 and the message block from 9.
Bytes SmsFolderNamesRequest7110();
std::optional<std::vector<Folder>> ParseSmsFolderNames7110(std::span<const std::uint8_t> data);
Bytes SmsFolderStatusRequest7110(std::uint8_t folder);
std::optional<std::vector<std::uint16_t>> ParseSmsFolderStatus7110(std::span<const std::uint8_t> data);
Bytes SmsReadRequest7110(std::uint8_t folder, std::uint16_t location);
Bytes SmsDeleteRequest7110(std::uint8_t folder, std::uint16_t location);

// --- ringtone upload: the phone first names the slot it takes a tone in
// (type 0xDB: 00 01 00 01 00 00 00 FF 06 E1 00 FF 06 E1; reply 0x0002, the
// slot at data[15]); then the tone goes as type 0x00 behind a 33-byte
// header: the slot, 01 00 0D, zeros, the coded tone's length (16 bits) in
// bytes 31-32.
Bytes RingtoneSlotRequest();
std::optional<std::uint8_t> ParseRingtoneSlot(std::span<const std::uint8_t> data);
Bytes RingtoneUploadRequest(std::uint8_t slot, std::span<const std::uint8_t> coded);

}  // namespace dct4
