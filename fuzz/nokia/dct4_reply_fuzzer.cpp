// Every reply parser of the 7110, 6310 and 6610 families on arbitrary
// bytes, each given an exact-size copy so that the sanitizers see any read
// past the reply. A span a parser hands back must lie inside the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/codec/sms.h"
#include "device/nokia/dct4_messages.h"

namespace {
void Inside(std::span<const std::uint8_t> part, const std::vector<std::uint8_t>& whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> reply(data, data + size);
  const std::uint16_t index = size > 1 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  dct4::SignalPercent(reply);
  dct4::BatteryPercent(reply);
  dct4::ParseMemoryStatus(reply);
  if (auto e = dct4::ParsePhonebookEntry(reply, 0x05, index)) Inside(e->entry.logo, reply);
  if (auto e = dct4::ParsePhonebookEntry7110(reply, 0x06, index)) Inside(e->entry.logo, reply);
  dct4::ParseSmsMemoryStatus(reply);
  dct4::ParseSmsFolderNames(reply);
  if (auto l = dct4::ParseSmsFolderStatus(reply)) {
    if (l->size() > size) std::abort();
  }
  {
    _SSMSMessage msg;
    msg.Clear();
    dct4::SmsPicture pic;
    dct4::DecodeSmsRecord(reply, msg, pic);
    Inside(pic.bits, reply);
  }
  if (auto l = dct4::ParseOperatorLogo(reply)) Inside(l->strips, reply);
  if (auto s = dct4::ParseStartupLogo(reply)) Inside(s->strips, reply);
  dct4::WrittenIndex(reply);
  dct4::ParseMemoryStatus7110(reply);
  dct4::ParseSaveReply(reply);
  if (auto f = dct4::SmsFrameFromPdu(reply)) {
    // What a PDU becomes must read back as a record without reading past it.
    std::vector<std::uint8_t> record(14, 0);
    record.insert(record.end(), f->begin(), f->end());
    _SSMSMessage msg;
    msg.Clear();
    dct4::SmsPicture pic;
    dct4::DecodeSmsRecord(record, msg, pic);
  }
  dct4::ParseSmsFolderNames7110(reply);
  if (auto l = dct4::ParseSmsFolderStatus7110(reply)) {
    if (l->size() > size) std::abort();
  }
  return 0;
}
