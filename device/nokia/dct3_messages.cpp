/*
 * Builds the byte requests for these phones and parses their replies for phonebook, status, SMS
 * memory, caller groups, logos, picture messages and ringtones. Apart from the ringtone upload,
 * every request starts 00 01 00 and a function byte, and the parsers read their fields from byte 5
 * on, checking the length before each read. SMS messages are converted both ways between the
 * phone's fixed-slot block and a standard PDU, so the shared PDU decoder does the real decoding:
 * DecodeStoredSms runs SmsBlockToPdu, then DecodeSmsPdu. No state is shared between the functions,
 * and any span a parser returns points into the caller's buffer and is valid only while that
 * buffer lives.
 */
#include "device/nokia/dct3_messages.h"

#include <algorithm>

#include "device/codec/gsm.h"
#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/nokia/nokia_text.h"

namespace dct3 {
namespace {

// Octets of user data that `udl` stands for under data coding `dcs`.
std::size_t UserDataOctets(std::uint8_t dcs, std::uint8_t udl) {
  // When bits 2-3 of the data coding are zero, the text uses the 7-bit GSM alphabet and `udl`
  // counts septets, so 160 septets take (1120 + 7) / 8 = 140 octets. For any other coding `udl`
  // already counts octets.
  const bool septets = ((dcs >> 2) & 0x03) == 0;
  return septets ? (static_cast<std::size_t>(udl) * 7 + 7) / 8 : udl;
}

// An address field inside a fixed-size slot of the block: `digits` when
// its length octet counts digits, else octets. Empty when it does not fit.
std::optional<Bytes> AddressIn(std::span<const std::uint8_t> slot, bool digits) {
  if (slot.empty()) return std::nullopt;
  // An empty address is only its zero length octet, with no type byte after it.
  if (slot[0] == 0) return Bytes{0x00};
  // With a digit count, the field holds the length octet, the type octet and two digits to an
  // octet, so 11 digits take 2 + 6 = 8 octets. With an octet count, it holds the length octet and
  // that many octets, so a service centre of length 7 takes 8.
  const std::size_t octets = digits ? 2 + (static_cast<std::size_t>(slot[0]) + 1) / 2 : 1 + slot[0];
  if (octets > slot.size()) return std::nullopt;
  return Bytes(slot.begin(), slot.begin() + static_cast<long>(octets));
}

void Append(Bytes& to, std::span<const std::uint8_t> from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// Memory 1 maps to 0x02, and any other value, zero included, maps to 0x03.
std::uint8_t MemoryCode(std::int16_t memory) { return memory == 1 ? 0x02 : 0x03; }

Bytes PhonebookReadRequest(std::int16_t memory, std::uint8_t index) {
  return {0x00, 0x01, 0x00, 0x01, MemoryCode(memory), index, 0x00};
}

Bytes PhonebookWriteRequest(std::int16_t memory, std::uint8_t index, std::span<const std::uint8_t> name,
                            const std::string& number, std::uint8_t group) {
  // The layout is memory, index, then a one-byte length before the name bytes, a one-byte length
  // before the number characters, and the group byte.
  Bytes b = {0x00, 0x01, 0x00, 0x04, MemoryCode(memory), index};
  b.push_back(static_cast<std::uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<std::uint8_t>(number.size()));
  b.insert(b.end(), number.begin(), number.end());
  b.push_back(group);
  return b;
}

Bytes PhonebookDeleteRequest(std::int16_t memory, std::uint8_t index) {
  // A delete is a write (function 0x04) with an empty name, an empty number and group 0x05,
  // meaning none.
  return {0x00, 0x01, 0x00, 0x04, MemoryCode(memory), index, 0x00, 0x00, 0x05};
}

std::uint8_t GroupByte(std::uint16_t callerGroup) {
  // The contact's groups 1-5 become the phone's 0-4, so 3 is sent as 2, and 0 or 0xFFFF becomes
  // 0x05.
  return callerGroup >= 1 && callerGroup <= 5 ? static_cast<std::uint8_t>(callerGroup - 1) : 0x05;
}

std::optional<MemoryStatus> ParseMemoryStatus(std::span<const std::uint8_t> data) {
  if (data.size() < 7) return std::nullopt;
  // Byte 5 holds the free count and byte 6 the used count. The sum is taken in int, so 200 + 100
  // gives 300 with no byte wrap.
  return MemoryStatus{data[5] + data[6], data[6]};
}

std::optional<PhonebookEntry> ParsePhonebookEntry(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  std::size_t pos = 5;
  const std::size_t nameLength = data[pos++];
  // The extra byte is the number's length octet, which must follow the name.
  if (pos + nameLength + 1 > data.size()) return std::nullopt;
  PhonebookEntry e;
  e.name = DecodeNokiaName(data.subspan(pos, nameLength), &e.unicodeName);
  pos += nameLength;
  const std::size_t numberLength = data[pos++];
  if (pos + numberLength > data.size()) return std::nullopt;
  // Each number byte is masked to 7 bits before it indexes the GSM alphabet.
  for (std::size_t i = 0; i < numberLength; ++i) e.number += kGsmAlphabet[data[pos + i] & 0x7F];
  pos += numberLength;
  // A phone that sends no group byte has the entry in no group.
  if (pos < data.size()) {
    // The phone's 0-4 become 1-5, and 5 or above means none. Without the byte, `group` keeps its
    // default 0xFFFF.
    const int group = data[pos] + 1;
    e.group = group > 5 ? 0xFFFF : static_cast<std::uint16_t>(group);
  }
  return e;
}

std::optional<int> SignalPercent(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  // The signal level at byte 5 is scaled in quarters, so 3 gives 75.
  return data[5] * 100 / 4;
}

std::optional<int> BatteryPercent(std::span<const std::uint8_t> data) {
  if (data.size() < 9) return std::nullopt;
  // The battery level at byte 8 uses the same scale, so 2 gives 50.
  return data[8] * 100 / 4;
}

Bytes CallerGroupRequest(int group) {
  // Groups 1-5 are sent as 0-4.
  return {0x00, 0x01, 0x00, 0x10, static_cast<std::uint8_t>(group - 1)};
}

std::optional<CallerGroup> ParseCallerGroup(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  const std::size_t n = data[5];
  // Name, ringtone, the logo flag and the block size must all be there.
  if (data.size() < n + 10) return std::nullopt;
  CallerGroup g;
  g.name = DecodeNokiaName(data.subspan(6, n), &g.unicodeName);
  // The ringtone follows the name at n + 6. Byte n + 7 is the 01, and n + 8 and n + 9 hold the
  // big-endian block size.
  g.ringtone = data[n + 6];
  g.blockSize = static_cast<std::uint16_t>((data[n + 8] << 8) | data[n + 9]);
  // A block under 7 bytes holds no picture, so width, height and bitmap stay empty.
  if (g.blockSize < 7) return g;
  // The picture header is 00 at n + 10, width at n + 11, height at n + 12 and 01 at n + 13, with
  // the bitmap from n + 14.
  if (data.size() < n + 14) return std::nullopt;
  g.width = data[n + 11];
  g.height = data[n + 12];
  // The bitmap takes one bit per pixel, rounded up: 72 x 14 is 1008 bits, which is 126 bytes.
  const std::size_t bytes = (static_cast<std::size_t>(g.width) * g.height + 7) / 8;
  if (data.size() < n + 14 + bytes) return std::nullopt;
  g.bitmap = data.subspan(n + 14, bytes);
  return g;
}

// Only groups 1-5 have a default name. Any other number gets an empty string.
CString DefaultCallerGroupName(int group) {
  switch (group) {
    case 1: return CString(u"Family");
    case 2: return CString(u"VIP");
    case 3: return CString(u"Friends");
    case 4: return CString(u"Colleagues");
    case 5: return CString(u"Other");
    default: return CString();
  }
}

Bytes SmsMemoryStatusRequest() { return {0x00, 0x01, 0x00, 0x36, 0x64}; }

std::optional<SmsMemoryStatus> ParseSmsMemoryStatus(std::span<const std::uint8_t> data) {
  if (data.size() < 11) return std::nullopt;
  // The capacity is read from byte 7 and the used count from byte 10.
  return SmsMemoryStatus{data[7], data[10]};
}

Bytes SmsReadRequest(std::uint8_t location) { return {0x00, 0x01, 0x00, 0x07, 0x02, location, 0x01, 0x64}; }
Bytes SmsDeleteRequest(std::uint8_t location) { return {0x00, 0x01, 0x00, 0x0A, 0x02, location}; }

std::optional<Bytes> SmsBlockToPdu(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  Bytes pdu;
  // The first 12 bytes hold the service centre, whose length counts octets.
  auto sca = AddressIn(b.subspan(0, 12), false);
  if (!sca) return std::nullopt;
  Append(pdu, *sca);
  const std::uint8_t fo = b[12];
  // The low two bits of the first octet give the kind: 0 deliver, 1 submit, 2 status report.
  switch (fo & 0x03) {
    case 0: {  // received
      if (b.size() < 35) return std::nullopt;
      // A received block has PID at 13, DCS at 14, UDL at 15, the sender at 16-27, the time stamp
      // at 28-34 and user data from 35. The PDU needs the order fo, sender, PID, DCS, stamp, UDL,
      // data.
      auto oa = AddressIn(b.subspan(16, 12), true);
      if (!oa) return std::nullopt;
      pdu.push_back(fo);
      Append(pdu, *oa);
      pdu.push_back(b[13]);  // protocol identifier
      pdu.push_back(b[14]);  // data coding
      Append(pdu, b.subspan(28, 7));
      pdu.push_back(b[15]);
      // The user data is clipped to what the block holds, so a block cut short gives truncated
      // text rather than nullopt.
      Append(pdu, b.subspan(35, std::min(UserDataOctets(b[14], b[15]), b.size() - 35)));
      return pdu;
    }
    case 1: {  // sent: the validity is relative, one octet
      if (b.size() < 36) return std::nullopt;
      auto da = AddressIn(b.subspan(17, 12), true);
      if (!da) return std::nullopt;
      // A sent block has every field one byte on, with only one validity byte (29). The
      // validity-format bits are therefore forced to relative. The order is fo, reference (13),
      // recipient (17-28), PID, DCS, VP, UDL (16), then data from 36.
      pdu.push_back(static_cast<std::uint8_t>((fo & ~0x18) | 0x10));
      pdu.push_back(b[13]);
      Append(pdu, *da);
      pdu.push_back(b[14]);
      pdu.push_back(b[15]);
      pdu.push_back(b[29]);
      pdu.push_back(b[16]);
      Append(pdu, b.subspan(36, std::min(UserDataOctets(b[15], b[16]), b.size() - 36)));
      return pdu;
    }
    case 2: {  // status report
      if (b.size() < 41) return std::nullopt;
      auto ra = AddressIn(b.subspan(15, 12), true);
      if (!ra) return std::nullopt;
      // The report's two time stamps (27-40) come before the status byte at 14, in PDU order.
      pdu.push_back(fo);
      pdu.push_back(b[13]);
      Append(pdu, *ra);
      Append(pdu, b.subspan(27, 14));
      pdu.push_back(b[14]);
      return pdu;
    }
    default: return std::nullopt;
  }
}

std::optional<Bytes> SmsPduToBlock(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  std::size_t pos = 0;
  const std::size_t scaOctets = 1 + static_cast<std::size_t>(p[0]);
  // The service centre must fit its 12-byte slot and leave at least the first octet. The slot is
  // zero-padded.
  if (scaOctets > 12 || scaOctets >= p.size()) return std::nullopt;
  Bytes b(12, 0x00);
  std::copy_n(p.begin(), scaOctets, b.begin());
  pos = scaOctets;
  const std::uint8_t fo = p[pos++];
  b.push_back(fo);
  const bool sent = (fo & 0x03) == 1;
  // Status reports and reserved kinds have no block form here.
  if ((fo & 0x03) > 1) return std::nullopt;
  if (sent) {
    if (pos >= p.size()) return std::nullopt;
    b.push_back(p[pos++]);  // reference
  }
  if (pos >= p.size()) return std::nullopt;
  // A digit count becomes octets, so 12 digits take 2 + 6 = 8. The field must fit its slot and
  // leave room for PID and DCS.
  const std::size_t addressOctets = 2 + (static_cast<std::size_t>(p[pos]) + 1) / 2;
  if (addressOctets > 12 || pos + addressOctets + 2 > p.size()) return std::nullopt;
  Bytes address(p.begin() + static_cast<long>(pos), p.begin() + static_cast<long>(pos + addressOctets));
  address.resize(12, 0x00);
  pos += addressOctets;
  const std::uint8_t pid = p[pos++], dcs = p[pos++];
  Bytes stamp(7, 0x00);
  if (!sent) {
    if (pos + 7 > p.size()) return std::nullopt;
    std::copy_n(p.begin() + static_cast<long>(pos), 7, stamp.begin());
    pos += 7;
  } else {
    // The validity format decides the length: 2 is one relative octet kept in stamp[0], 0 is none
    // and kept as 0xFF, and 1 or 3 is 7 octets skipped, leaving the stamp zero.
    const int vpf = (fo >> 3) & 0x03;
    const std::size_t vp = vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
    if (pos + vp > p.size()) return std::nullopt;
    if (vp == 1) stamp[0] = p[pos];
    else if (vp == 0) stamp[0] = 0xFF;
    pos += vp;
  }
  if (pos >= p.size()) return std::nullopt;
  const std::uint8_t udl = p[pos++];
  // The block order PID, DCS, UDL, address, stamp, data reproduces the offsets SmsBlockToPdu
  // reads, one byte later for a sent message.
  b.push_back(pid);
  b.push_back(dcs);
  b.push_back(udl);
  Append(b, address);
  Append(b, stamp);
  // Everything after the UDL is copied, whatever the UDL says.
  Append(b, p.subspan(pos));
  // The validity-format bits are cleared in the stored first octet, and SmsBlockToPdu sets them
  // back to relative on the way out.
  if (sent) b[12] = static_cast<std::uint8_t>(fo & ~0x18);
  return b;
}

HRESULT DecodeStoredSms(std::span<const std::uint8_t> data, _SSMSMessage& msg, std::size_t blockAt) {
  if (data.size() <= blockAt) return SMS_E_BAD_PDU;
  auto pdu = SmsBlockToPdu(data.subspan(blockAt));
  // E_FAIL is returned only when the first octet exists and shows the reserved kind 3. Any other
  // failure means the reply was cut short.
  if (!pdu) return data.size() > blockAt + 12 && (data[blockAt + 12] & 0x03) == 3 ? E_FAIL : SMS_E_BAD_PDU;
  HRESULT hr = DecodeSmsPdu(pdu->data(), pdu->size(), msg);
  if (FAILED(hr)) return hr;
  // The status byte is always read at 4, whatever `blockAt` is.
  switch (data[4]) {
    case 0x01: msg.status = SMS_STATUS_READ; break;
    case 0x03: msg.status = SMS_STATUS_UNREAD; break;
    case 0x05: msg.status = SMS_STATUS_SENT; break;
    default: msg.status = SMS_STATUS_UNSENT; break;
  }
  // Sent and unsent messages go to folder 2, and read and unread ones to folder 1.
  msg.folder = msg.status == SMS_STATUS_SENT || msg.status == SMS_STATUS_UNSENT ? 2 : 1;
  return S_OK;
}

// This reverses the mapping in DecodeStoredSms, and an unknown status is saved as read.
std::uint8_t SmsStatusByte(std::int16_t status) {
  switch (status) {
    case SMS_STATUS_UNREAD: return 0x03;
    case SMS_STATUS_SENT: return 0x05;
    case SMS_STATUS_UNSENT: return 0x07;
    default: return 0x01;
  }
}

Bytes SmsSaveRequest(std::uint8_t status, std::uint8_t location, bool sent, std::span<const std::uint8_t> block) {
  Bytes b = {0x00, 0x01, 0x00, 0x04, status, 0x02, location, static_cast<std::uint8_t>(sent ? 0x02 : 0x00)};
  Append(b, block);
  return b;
}

Bytes SubmitRequest(const SubmitHead& h, std::span<const std::uint8_t> userData, std::uint8_t userDataLength) {
  Bytes b = {0x00, 0x01, 0x00, 0x01, 0x02, 0x00};
  Bytes centre = h.serviceCentre;
  centre.resize(12, 0x00);
  Append(b, centre);
  // Following GSM 03.40, 0x11 is SMS-SUBMIT with a relative validity, 0x20 asks for a status
  // report and 0x40 marks a user data header.
  std::uint8_t fo = h.report ? 0x31 : 0x11;
  if (h.header) fo = static_cast<std::uint8_t>(fo + 0x40);
  // The reference and PID follow as zero, then DCS and UDL, matching the sent-block offsets 13-16.
  // With the 12-byte recipient, the validity and 6 zero bytes, the head comes to 6 + 12 + 5 + 12 +
  // 7 = 42.
  b.insert(b.end(), {fo, 0x00, 0x00, h.dcs, userDataLength});
  Bytes recipient = h.recipient;
  recipient.resize(12, 0x00);
  Append(b, recipient);
  b.push_back(h.validity);
  b.insert(b.end(), 6, 0x00);
  Append(b, userData);
  return b;
}

std::optional<Bytes> NetworkCode(const CString& country, const CString& network) {
  if (country.GetLength() != 3 || network.GetLength() != 2) return std::nullopt;
  int c[3], n[2];
  for (int i = 0; i < 3; ++i) {
    // Each character must be an ASCII digit. For "234" and "15" this yields 0x32, 0xF4, 0x51.
    if (country[i] < u'0' || country[i] > u'9') return std::nullopt;
    c[i] = country[i] - u'0';
  }
  for (int i = 0; i < 2; ++i) {
    if (network[i] < u'0' || network[i] > u'9') return std::nullopt;
    n[i] = network[i] - u'0';
  }
  return Bytes{static_cast<std::uint8_t>((c[1] << 4) | c[0]), static_cast<std::uint8_t>(0xF0 | c[2]),
               static_cast<std::uint8_t>((n[1] << 4) | n[0])};
}

void NetworkCodeText(std::span<const std::uint8_t, 3> code, CString& country, CString& network) {
  // The modulo keeps a nibble above 9 to a digit character, so 0xF shows as '5'.
  auto digit = [](int v) { return static_cast<char16_t>(u'0' + (v % 10)); };
  country = CString();
  network = CString();
  country += digit(code[0] & 0x0F);
  country += digit(code[0] >> 4);
  // The high nibble of code[1] is the 0xF filler and is not read.
  country += digit(code[1] & 0x0F);
  network += digit(code[2] & 0x0F);
  network += digit(code[2] >> 4);
}

std::optional<OperatorLogoReply> ParseOperatorLogo(std::span<const std::uint8_t> data) {
  if (data.size() < 10) return std::nullopt;
  OperatorLogoReply r;
  std::copy_n(data.begin() + 5, 3, r.code);
  // Byte 9 is the low byte of the block size. Four or less means no picture, and an empty one is
  // returned.
  if (data[9] <= 4) return r;
  if (data.size() < 14) return std::nullopt;
  r.picture.width = data[11];
  r.picture.height = data[12];
  const std::size_t bytes = (static_cast<std::size_t>(r.picture.width) * r.picture.height + 7) / 8;
  if (data.size() < 14 + bytes) return std::nullopt;
  r.picture.bits = data.subspan(14, bytes);
  return r;
}

Bytes OperatorLogoRequest(std::span<const std::uint8_t> code, int width, int height,
                          std::span<const std::uint8_t> bits) {
  Bytes b = {0x00, 0x01, 0x00, 0x30, 0x01};
  Append(b, code);
  // The size counts the bitmap plus the four header bytes 00, width, height, 01, sent big-endian.
  const std::size_t block = bits.size() + 4;
  b.insert(b.end(), {static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF), 0x00,
                     static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), 0x01});
  Append(b, bits);
  return b;
}

Bytes RestoreOperatorLogoRequest() {
  const Bytes code = {0x00, 0xF0, 0x00};
  const Bytes blank(126, 0x00);
  // A 72 x 14 picture takes 126 bytes, so the request totals 5 + 3 + 6 + 126 = 140.
  return OperatorLogoRequest(code, 72, 14, blank);
}

std::optional<std::vector<StartupBlock>> ParseStartupBlocks(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return std::nullopt;
  std::vector<StartupBlock> blocks;
  std::size_t pos = 5;
  // Byte 4 gives the number of blocks that follow.
  for (int i = 0; i < data[4]; ++i) {
    if (pos >= data.size()) return std::nullopt;
    StartupBlock b;
    b.id = data[pos++];
    if (b.id == 0x01) {
      if (pos + 2 > data.size()) return std::nullopt;
      b.height = data[pos];
      b.width = data[pos + 1];
      pos += 2;
      // The picture is stored in vertical strips, ceil(height / 8) bytes a column, so 84 x 48
      // takes 6 x 84 = 504. Height comes before width.
      const std::size_t bytes = static_cast<std::size_t>((b.height + 7) / 8) * b.width;
      if (pos + bytes > data.size()) return std::nullopt;
      b.bytes = data.subspan(pos, bytes);
      pos += bytes;
    } else if (b.id == 0x02 || b.id == 0x03) {
      if (pos >= data.size()) return std::nullopt;
      const std::size_t n = data[pos++];
      if (pos + n > data.size()) return std::nullopt;
      b.bytes = data.subspan(pos, n);
      pos += n;
    } else {
      return std::nullopt;
    }
    blocks.push_back(b);
  }
  return blocks;
}

Bytes StartupLogoRequest(int width, int height, std::span<const std::uint8_t> strips,
                         const std::vector<StartupBlock>& texts) {
  // The count covers the single picture plus each text, and each text's length goes out as one
  // byte.
  Bytes b = {0x00, 0x01, 0x00, 0x18, static_cast<std::uint8_t>(1 + texts.size()), 0x01,
             static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width)};
  Append(b, strips);
  for (const StartupBlock& t : texts) {
    b.push_back(t.id);
    b.push_back(static_cast<std::uint8_t>(t.bytes.size()));
    Append(b, t.bytes);
  }
  return b;
}

Bytes CallerGroupWriteRequest(int group, std::span<const std::uint8_t> name, std::uint8_t ringtone, int width,
                              int height, std::span<const std::uint8_t> bits) {
  Bytes b = {0x00, 0x01, 0x00, 0x13, static_cast<std::uint8_t>(group - 1), static_cast<std::uint8_t>(name.size())};
  Append(b, name);
  const std::size_t block = bits.size() + 4;
  // The ringtone, 01, the big-endian block size and 00 width height 01 take the positions
  // ParseCallerGroup reads.
  b.insert(b.end(), {ringtone, 0x01, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF),
                     0x00, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), 0x01});
  Append(b, bits);
  return b;
}

Bytes RingtoneRequest(std::span<const std::uint8_t> coded) {
  Bytes b = {0x0C, 0x01, 0x06, 0x05, 0x04, 0x15, 0x81, 0x00, 0x00};
  Append(b, coded);
  return b;
}

// ------------------------------------------------------ picture messages

Bytes PictureReadRequest(int slot) { return {0x00, 0x01, 0x00, 0x01, static_cast<std::uint8_t>(slot - 1)}; }

bool PictureMessage::Empty() const {
  // A blank picture means every bitmap byte present is zero, and an empty bitmap counts as blank.
  if (!sender.IsEmpty() || !text.IsEmpty()) return false;
  for (std::uint8_t b : picture.bits)
    if (b != 0) return false;
  return true;
}

std::optional<PictureMessage> ParsePictureMessage(std::span<const std::uint8_t> data) {
  if (data.size() < 7) return std::nullopt;
  PictureMessage m;
  std::size_t pos = 5;
  if (data[5] != 0) {
    // Digit count, type of address, then the digits two to an octet.
    const std::size_t octets = (static_cast<std::size_t>(data[5]) + 1) / 2 + 2;
    if (pos + octets > data.size()) return std::nullopt;
    m.sender = GetNumberFromAddress(data.data() + pos, octets, 0);
    pos += octets;
  } else {
    // With no sender, the reply holds the two bytes 00 00.
    pos += 2;
  }
  ++pos;  // 00
  if (pos >= data.size()) return std::nullopt;
  const std::size_t textLength = data[pos++];
  if (pos + textLength > data.size()) return std::nullopt;
  // Each byte becomes one character code unit, the reverse of PictureWriteRequest.
  for (std::size_t i = 0; i < textLength; ++i) m.text += static_cast<char16_t>(data[pos + i]);
  pos += textLength;
  // Width and height are followed by two bytes that are skipped.
  if (pos + 4 > data.size()) return std::nullopt;
  m.picture.width = data[pos];
  m.picture.height = data[pos + 1];
  pos += 4;
  const std::size_t need = (static_cast<std::size_t>(m.picture.width) * m.picture.height + 7) / 8;
  // The bitmap is clipped to what the reply holds rather than failing the parse.
  m.picture.bits = data.subspan(pos, std::min(need, data.size() - pos));
  return m;
}

std::optional<Bytes> PictureWriteRequest(int slot, std::span<const std::uint8_t> senderField, const CString& text,
                                         int width, int height, std::span<const std::uint8_t> bits) {
  // The text length, width and height each go out as a single byte.
  if (text.GetLength() > 255 || width < 0 || width > 255 || height < 0 || height > 255) return std::nullopt;
  Bytes b = {0x00, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(slot - 1)};
  if (senderField.empty()) {
    // This matches the 00 00 that ParsePictureMessage skips for a message with no sender.
    b.insert(b.end(), {0x00, 0x00});
  } else {
    Append(b, senderField);
  }
  b.push_back(0x00);
  b.push_back(static_cast<std::uint8_t>(text.GetLength()));
  // One byte a character: what the phone cannot show becomes a question mark.
  for (int i = 0; i < text.GetLength(); ++i) b.push_back(text[i] < 0x100 ? static_cast<std::uint8_t>(text[i]) : '?');
  b.insert(b.end(), {0x00, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), 0x01});
  Append(b, bits);
  return b;
}

}  // namespace dct3
