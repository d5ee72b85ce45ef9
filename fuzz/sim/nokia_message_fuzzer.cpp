// Whole Nokia messages, as the link hands them over, against every
// simulated Nokia family: several messages per input so that a message
// can build on the state an earlier one left (a file in parts, a saved
// message read back). No crash, no read outside a message; and a message
// frame the phone produces from its own state must turn back into a PDU.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/nokia_phone.h"
#include "sim/phone.h"
#include "sim/state.h"
#include "sim/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto protocols = phonesim::NokiaProtocols();
  const auto family = *phonesim::NokiaFamilyFor(protocols[data[0] % protocols.size()]);
  phonesim::PhoneState state = phonesim::DefaultPhone();
  phonesim::ApplyNokiaIdentity(state, family);
  phonesim::Phone phone(state);
  phonesim::NokiaPhone nokia(phone, family);
  // Each message: type, length, that many bytes (cut at the input's end).
  std::size_t i = 1;
  while (i + 2 <= size) {
    const std::uint8_t type = data[i];
    const std::size_t n = std::min<std::size_t>(data[i + 1], size - i - 2);
    // A copy of exactly the message's bytes, so that ASan sees any read past it.
    std::vector<std::uint8_t> body(data + i + 2, data + i + 2 + n);
    nokia.Answer({type, body});
    auto frame = phonesim::nokia_frame::ToPdu(body.data(), body.size());
    (void)frame;
    auto block = phonesim::nokia_block::BlockToPdu(body.data(), body.size());
    (void)block;
    i += 2 + n;
  }
  // Every message the phone now holds fits its frame both ways.
  for (const auto& [mem, m] : phone.state().sms)
    for (const auto& [index, sms] : m.messages) {
      auto pdu = phonesim::FromHex(sms.pdu);
      if (!pdu) continue;
      if (auto f = phonesim::nokia_frame::FromPdu(*pdu))
        if (!phonesim::nokia_frame::ToPdu(f->data(), f->size())) std::abort();
    }
  return 0;
}
