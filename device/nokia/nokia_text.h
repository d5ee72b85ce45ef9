#pragma once
// Text fields as every Nokia family sends them: a name is UCS-2 big-endian
// when its byte length is even and a 0x00 byte stands at an even offset
// (the high byte of a Latin character), otherwise one GSM default-alphabet
// character per byte. Pure functions over bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/cstring.h"

// Decodes a name field; *unicode tells which form the phone used.
CString DecodeNokiaName(std::span<const std::uint8_t> bytes, bool* unicode);
// Encodes a name in the form the phone uses (UCS-2 big-endian, or one GSM
// code per character, a character outside the alphabet as a space).
std::vector<std::uint8_t> EncodeNokiaName(const CString& name, bool unicode);
