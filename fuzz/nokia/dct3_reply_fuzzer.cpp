// Every reply parser of the 5110, 3310 and 8210 families on arbitrary
// bytes, each given an exact-size copy so that the sanitizers see any read
// past the reply. What a parser returns must lie inside what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/nokia_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> reply(data, data + size);
  if (auto e = dct3::ParsePhonebookEntry(reply)) {
    if (static_cast<std::size_t>(e->name.GetLength()) > size || static_cast<std::size_t>(e->number.GetLength()) > size)
      std::abort();
  }
  dct3::ParseMemoryStatus(reply);
  dct3::SignalPercent(reply);
  dct3::BatteryPercent(reply);
  if (auto g = dct3::ParseCallerGroup(reply)) {
    if (!g->bitmap.empty() && (g->bitmap.data() < reply.data() || g->bitmap.data() + g->bitmap.size() > reply.data() + size))
      std::abort();
  }
  dct3::ParseSmsMemoryStatus(reply);
  {
    _SSMSMessage msg;
    msg.Clear();
    dct3::DecodeStoredSms(reply, msg);
  }
  if (auto pdu = dct3::SmsBlockToPdu(reply)) {
    // What the block becomes must read as a PDU without reading past it.
    _SSMSMessage msg;
    msg.Clear();
    DecodeSmsPdu(pdu->data(), pdu->size(), msg);
  }
  if (auto block = dct3::SmsPduToBlock(reply)) {
    if (block->size() > size + 36) std::abort();
  }
  if (auto p = dct3::ParsePictureMessage(reply)) {
    if (!p->picture.bits.empty() &&
        (p->picture.bits.data() < reply.data() || p->picture.bits.data() + p->picture.bits.size() > reply.data() + size))
      std::abort();
  }
  bool unicode = false;
  DecodeNokiaName(reply, &unicode);
  return 0;
}
