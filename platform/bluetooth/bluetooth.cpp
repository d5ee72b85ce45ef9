/*
 * Implements the non-virtual helpers of the Bluetooth interface: address text conversion,
 * class-of-device decoding, the service channel check, the security setting, and the choice
 * between the simulated and BlueZ backends from environment variables.
 */
#include "platform/bluetooth/bluetooth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace qbt {

bool BdAddr::IsZero() const {
  for (std::uint8_t v : b)
    if (v) return false;
  return true;
}

std::string BdAddr::ToString() const {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

bool BdAddr::Parse(std::string_view text, BdAddr* out) {
  // The text must be exactly 17 characters with colons at offsets 2, 5, 8, 11 and 14, and hex
  // digits may be in either case. *out is written only on success, and a null out just validates.
  if (text.size() != 17) return false;
  BdAddr a;
  for (int i = 0; i < 6; ++i) {
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i * 3 + k];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        return false;
      v = v * 16 + d;
    }
    a.b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  if (out) *out = a;
  return true;
}

ClassOfDevice ClassOfDeviceFromNumber(std::uint32_t value) {
  // Keeps the low 24 bits, most significant first: 0x123456 gives {0x12, 0x34, 0x56}.
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

// The major class is the low 5 bits of the middle byte and the minor class is bits 7..2 of the
// last byte: 0x000204 gives {0x00, 0x02, 0x04}, which counts as cellular.
bool IsCellularPhone(const ClassOfDevice& cod) { return (cod[1] & 0x1F) == 0x02 && (cod[2] & 0xFC) == 0x04; }

bool ServiceRecord::FindRfcommScn(std::uint8_t* channelOut) const {
  // Only channels 1 to 30 pass, so the -1 of a record without a channel fails.
  if (channel < 1 || channel > 30) return false;
  if (channelOut) *channelOut = static_cast<std::uint8_t>(channel);
  return true;
}

SecurityLevel SecurityLevelFromSettings() {
  const char* v = std::getenv("QUILLON_BT_SECURITY");
  // The comparison is case-sensitive, so "Low" falls through to high.
  if (v && std::strcmp(v, "low") == 0) return SecurityLevel::kLow;
  if (v && std::strcmp(v, "medium") == 0) return SecurityLevel::kMedium;
  return SecurityLevel::kHigh;
}

const char* SecurityLevelName(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kLow: return "low";
    case SecurityLevel::kMedium: return "medium";
    case SecurityLevel::kHigh: return "high";
  }
  // Reached only by a value outside the three enumerators.
  return "high";
}

std::string SimulatedDirectory() {
  const char* v = std::getenv("QUILLON_BT_DIR");
  // An empty QUILLON_BT_DIR counts as unset.
  if (v && *v) return v;
  return qpaths::Join(qpaths::RuntimeDirectory(), "quillon-bt");
}

std::unique_ptr<BluetoothStack> CreateStack() {
  const char* backend = std::getenv("QUILLON_BT_BACKEND");
  if (backend && std::strcmp(backend, "sim") == 0) return CreateSimulatedStack(SimulatedDirectory());
  // Any value other than exactly "sim" gives BlueZ, which is null in builds without it.
  return CreateBluezStack();
}

}  // namespace qbt
