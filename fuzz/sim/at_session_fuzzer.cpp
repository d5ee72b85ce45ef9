// Arbitrary bytes from a TE, in arbitrary chunks, against the AT
// interpreter of the demo phone (state in memory only).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/at_session.h"
#include "sim/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  phonesim::Phone phone(phonesim::DefaultPhone());
  std::size_t produced = 0;
  phonesim::AtSession session(phone, [&](std::string_view b) { produced += b.size(); });
  // The first byte chooses the chunk size, so splits are explored too.
  std::size_t chunk = (data[0] % 16) + 1;
  for (std::size_t i = 1; i < size; i += chunk) {
    std::size_t n = std::min(chunk, size - i);
    session.Feed(std::string_view(reinterpret_cast<const char*>(data + i), n));
  }
  // Events arriving in whatever state the input left the session in.
  phone.Ring("+4912345");
  phone.DeliverSms(phone.state().sms.at("SM").messages.begin()->second.pdu);
  return 0;
}
