/*
 * Converts Nokia name fields between bytes and CString. Decoding infers UCS-2 or GSM from the
 * bytes and reports which form it found, so the caller can encode back in that same form.
 */
#include "device/nokia/nokia_text.h"

#include "device/codec/gsm.h"

CString DecodeNokiaName(std::span<const std::uint8_t> bytes, bool* unicode) {
  bool ucs2 = false;
  // Only an even length can be UCS-2, and one 0x00 at any even offset picks it: 00 41 00 42
  // decodes to "AB".
  if (bytes.size() % 2 == 0)
    for (std::size_t i = 0; i < bytes.size(); i += 2)
      if (bytes[i] == 0x00) {
        ucs2 = true;
        break;
      }
  if (unicode) *unicode = ucs2;
  CString out;
  if (ucs2) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return out;
  }
  // Each byte is masked to its low 7 bits before it indexes the GSM alphabet table.
  for (std::uint8_t b : bytes) out += kGsmAlphabet[b & 0x7F];
  return out;
}

std::vector<std::uint8_t> EncodeNokiaName(const CString& name, bool unicode) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < name.GetLength(); ++i) {
    const char16_t c = name[i];
    if (unicode) {
      out.push_back(static_cast<std::uint8_t>(c >> 8));
      out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    } else {
      out.push_back(FindCharInGSM(c));
    }
  }
  return out;
}
