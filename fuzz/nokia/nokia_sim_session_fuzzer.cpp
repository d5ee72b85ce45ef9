// Arbitrary bytes from a PC, in arbitrary chunks and with the clock moving
// between them, against the simulated Nokia phone's link side: every
// family, every medium, the frame faults on or off. No crash, and every
// FBUS frame the phone sends must pass our own checksum test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/nokia/fbus.h"
#include "sim/nokia_session.h"
#include "sim/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto protocols = phonesim::NokiaProtocols();
  const auto family = *phonesim::NokiaFamilyFor(protocols[data[0] % protocols.size()]);
  const auto medium = static_cast<phonesim::NokiaMedium>((data[0] >> 3) % 3);
  phonesim::NokiaFaults faults;
  if (data[1] & 1) faults.dropAck = 2;
  if (data[1] & 2) faults.repeat = 1;
  if (data[1] & 4) faults.splitMs = 5;
  if (data[1] & 8) faults.stallAfter = 5;
  const bool corrupt = data[1] & 16;
  if (corrupt) faults.corrupt = 2;
  phonesim::PhoneState state = phonesim::DefaultPhone();
  phonesim::ApplyNokiaIdentity(state, family);
  phonesim::Phone phone(state);
  fbus::Assembler seen(fbus::kCableFrameId), seenIr(fbus::kInfraredFrameId);
  phonesim::NokiaSession session(
      phone, family, medium,
      [&](std::string_view b, std::uint64_t) {
        if (medium != phonesim::NokiaMedium::kSerial || corrupt) return;
        for (char c : b) {
          // Our assembler drops bad frames silently; a frame id and a
          // complete length with a bad checksum would show as kBadChecksum.
          if (seen.Feed(static_cast<std::uint8_t>(c)) == fbus::FrameKind::kBadChecksum) std::abort();
          if (seenIr.Feed(static_cast<std::uint8_t>(c)) == fbus::FrameKind::kBadChecksum) std::abort();
        }
      },
      faults, 100);
  std::uint64_t now = 0;
  const std::size_t chunk = (data[1] >> 5) + 1;
  for (std::size_t i = 2; i < size; i += chunk) {
    const std::size_t n = std::min(chunk, size - i);
    session.Feed(std::string_view(reinterpret_cast<const char*>(data + i), n), now);
    now += data[i] % 64;
    session.OnTimer(now);
  }
  return 0;
}
