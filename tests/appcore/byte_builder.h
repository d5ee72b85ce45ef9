#pragma once
// Builds archive bytes by hand, so file tests do not lean on the writers
// they check: little-endian integers and marked UTF-16 strings.
#include <cstdint>
#include <string>
#include <vector>

struct ByteBuilder {
  std::vector<unsigned char> b;
  ByteBuilder& U8(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  ByteBuilder& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8 & 0xFF); }
  ByteBuilder& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // Strings shorter than 255 units: marker, one-byte length, UTF-16LE.
  ByteBuilder& Str(const std::u16string& s) {
    U8(0xFF).U8(0xFE).U8(0xFF).U8(static_cast<unsigned>(s.size()));
    for (char16_t c : s) U16(c);
    return *this;
  }
};
