#pragma once
// Text conversions a GSM phone performs: UTF-8 <-> the GSM default
// alphabet (with its extension table), the TE character sets selectable
// with +CSCS, and septet packing for SMS user data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phonesim {

std::u32string Utf8ToUtf32(std::string_view s);
std::string Utf32ToUtf8(std::u32string_view s);

// Septet codes of the GSM default alphabet; characters of the extension
// table come as 0x1B followed by their code. nullopt when a character has
// no GSM representation.
std::optional<std::vector<std::uint8_t>> ToGsmSeptets(std::u32string_view text);
// Inverse of ToGsmSeptets; an unknown escape decodes as a space.
std::u32string FromGsmSeptets(const std::vector<std::uint8_t>& septets);

// Packs septets into octets, starting after `fillBits` padding bits (used
// when a user-data header precedes the text).
std::vector<std::uint8_t> PackSeptets(const std::vector<std::uint8_t>& septets, int fillBits = 0);
std::vector<std::uint8_t> UnpackSeptets(const std::uint8_t* data, std::size_t octets, std::size_t count, int fillBits = 0);

// The character sets offered by +CSCS.
enum class Charset { Gsm, Ira, Latin1, Ucs2 };
std::optional<Charset> CharsetFromName(std::string_view name);
const char* CharsetName(Charset c);
// Encodes UTF-8 text for the TE; characters the set cannot carry become '?'.
std::string EncodeForTe(std::string_view utf8, Charset c);
// Decodes a string from the TE into UTF-8; nullopt on invalid input (for
// example odd or non-hex UCS2 text, or a byte outside the set).
std::optional<std::string> DecodeFromTe(std::string_view bytes, Charset c);
// Length of UTF-8 text in characters as the phone counts them for its
// name fields.
std::size_t CharacterCount(std::string_view utf8);

std::string ToHex(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex);

}  // namespace phonesim
