/*
 * Converts text between UTF-8, UTF-32 code points, GSM 7-bit septets and the four TE character
 * sets, and moves septets and bytes into and out of packed and hex forms. UTF-32 is the hub
 * between these forms. EncodeForTe decodes its UTF-8 with Utf8ToUtf32 and emits each code point in
 * the chosen set. DecodeFromTe builds code points per set and returns UTF-8 through Utf32ToUtf8.
 * The tables kGsm and kExt serve both ToGsmSeptets and FromGsmSeptets, so editing a table changes
 * both directions, and no function keeps state between calls.
 */
#include "sim/text.h"

#include <array>
#include <cctype>

namespace phonesim {
namespace {

// GSM default alphabet, indexed by septet.
constexpr std::array<char32_t, 128> kGsm = {
    U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'\n', U'Ø', U'ø', U'\r', U'Å', U'å',
    U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ', 0xFFFF, U'Æ', U'æ', U'ß', U'É',
    U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'¡', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'Ä', U'Ö', U'Ñ', U'Ü', U'§',
    U'¿', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à',
};

struct Ext {
  std::uint8_t code;
  char32_t ch;
};
// ToGsmSeptets searches kGsm before this table, so a character present in both always gets its
// single base septet.
constexpr std::array<Ext, 10> kExt = {{{0x0A, U'\f'},
                                       {0x14, U'^'},
                                       {0x28, U'{'},
                                       {0x29, U'}'},
                                       {0x2F, U'\\'},
                                       {0x3C, U'['},
                                       {0x3D, U'~'},
                                       {0x3E, U']'},
                                       {0x40, U'|'},
                                       {0x65, U'€'}}};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads the lead byte to learn how many continuation bytes follow, keeps the lead's payload bits
// and appends six bits per continuation: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
// U+00E9.
std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra <= 0 ? c : (c & (0x3F >> extra));
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      // A sequence cut short by the end of input, or by a byte not of the form 10xxxxxx, fails as
      // a whole.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (!ok) {
      // A stray byte stands for itself as the replacement character.
      out.push_back(0xFFFD);
      // Only the lead byte is consumed, so the following bytes are decoded again on their own: "C3
      // 41" gives U+FFFD then 'A'.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Emits the kGsm index of each character, or else 0x1B plus its kExt code, so '€' becomes 0x1B
// 0x65. The first character in neither table returns nullopt with no partial result, and empty
// text gives an empty vector.
std::optional<std::vector<std::uint8_t>> ToGsmSeptets(std::u32string_view text) {
  std::vector<std::uint8_t> out;
  for (char32_t c : text) {
    bool found = false;
    for (std::size_t k = 0; k < kGsm.size(); ++k) {
      if (kGsm[k] == c) {
        out.push_back(static_cast<std::uint8_t>(k));
        found = true;
        break;
      }
    }
    if (found) continue;
    for (const Ext& e : kExt) {
      if (e.ch == c) {
        out.push_back(0x1B);
        out.push_back(e.code);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return out;
}

std::u32string FromGsmSeptets(const std::vector<std::uint8_t>& septets) {
  std::u32string out;
  for (std::size_t i = 0; i < septets.size(); ++i) {
    // The seven-bit mask keeps every index inside the 128-entry kGsm.
    std::uint8_t s = septets[i] & 0x7F;
    if (s == 0x1B) {
      // An escape that is the last septet is dropped, and nothing is appended for it.
      if (i + 1 >= septets.size()) break;
      std::uint8_t code = septets[++i] & 0x7F;
      char32_t ch = U' ';
      for (const Ext& e : kExt)
        if (e.code == code) ch = e.ch;
      out.push_back(ch);
    } else {
      out.push_back(kGsm[s]);
    }
  }
  return out;
}

// Lays the septets out as one bit stream, least significant bit first, starting fillBits into the
// first octet. For example, 0x41 0x42 with no fill take 14 bits in 2 octets: 0x41 plus bit 0 of
// 0x42 (zero) in the top bit, then 0x42 >> 1 = 0x21, giving 41 21. Bit 7 of an input value is
// never read.
std::vector<std::uint8_t> PackSeptets(const std::vector<std::uint8_t>& septets, int fillBits) {
  std::vector<std::uint8_t> out;
  std::size_t totalBits = static_cast<std::size_t>(fillBits) + septets.size() * 7;
  out.assign((totalBits + 7) / 8, 0);
  std::size_t bit = static_cast<std::size_t>(fillBits);
  for (std::uint8_t s : septets) {
    for (int b = 0; b < 7; ++b, ++bit)
      if (s & (1 << b)) out[bit / 8] |= static_cast<std::uint8_t>(1 << (bit % 8));
  }
  return out;
}

// Reverses PackSeptets, gathering seven bits per septet from bit fillBits on. When the octets run
// out mid-septet it returns only the complete ones. For example, 2 octets with count 3 give 2
// septets, because the third needs bits 14 to 20 and bit 16 lies in a third octet.
std::vector<std::uint8_t> UnpackSeptets(const std::uint8_t* data, std::size_t octets, std::size_t count, int fillBits) {
  std::vector<std::uint8_t> out;
  std::size_t bit = static_cast<std::size_t>(fillBits);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t s = 0;
    for (int b = 0; b < 7; ++b, ++bit) {
      if (bit / 8 >= octets) return out;
      if (data[bit / 8] & (1 << (bit % 8))) s |= static_cast<std::uint8_t>(1 << b);
    }
    out.push_back(s);
  }
  return out;
}

std::optional<Charset> CharsetFromName(std::string_view name) {
  std::string n;
  for (char c : name) n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (n == "GSM") return Charset::Gsm;
  if (n == "IRA") return Charset::Ira;
  if (n == "8859-1") return Charset::Latin1;
  if (n == "UCS2") return Charset::Ucs2;
  return std::nullopt;
}

// Returns exactly the spellings CharsetFromName accepts, so names round-trip; the final return
// only runs for a value outside the four enumerators.
const char* CharsetName(Charset c) {
  switch (c) {
    case Charset::Gsm: return "GSM";
    case Charset::Ira: return "IRA";
    case Charset::Latin1: return "8859-1";
    case Charset::Ucs2: return "UCS2";
  }
  return "GSM";
}

// Converts one character at a time, so only the characters the set cannot carry become '?'. GSM
// output is raw septet values, with an extension character as two bytes, not printable text. UCS2
// writes four uppercase hex digits per character ('é' gives "00E9"), and anything above U+FFFF is
// written as "FFFD".
std::string EncodeForTe(std::string_view utf8, Charset c) {
  std::u32string text = Utf8ToUtf32(utf8);
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  for (char32_t ch : text) {
    switch (c) {
      case Charset::Gsm: {
        auto s = ToGsmSeptets(std::u32string_view(&ch, 1));
        if (!s) {
          out.push_back('?');
        } else {
          for (std::uint8_t b : *s) out.push_back(static_cast<char>(b));
        }
        break;
      }
      case Charset::Ira:
        out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
        break;
      case Charset::Latin1:
        out.push_back(ch < 0x100 ? static_cast<char>(ch) : '?');
        break;
      case Charset::Ucs2: {
        char32_t u = ch > 0xFFFF ? 0xFFFD : ch;
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
        break;
      }
    }
  }
  return out;
}

// GSM and IRA reject any byte of 0x80 or above. Latin-1 maps each byte to the code point of the
// same value. UCS2 needs whole groups of four hex digits of either case, so "00E9" gives U+00E9
// and then C3 A9 in UTF-8. Any rejection returns nullopt, and empty input gives an empty string.
std::optional<std::string> DecodeFromTe(std::string_view bytes, Charset c) {
  std::u32string text;
  switch (c) {
    case Charset::Gsm: {
      std::vector<std::uint8_t> septets;
      for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        if (u >= 0x80) return std::nullopt;
        septets.push_back(u);
      }
      text = FromGsmSeptets(septets);
      break;
    }
    case Charset::Ira:
      for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        if (u >= 0x80) return std::nullopt;
        text.push_back(u);
      }
      break;
    case Charset::Latin1:
      for (char b : bytes) text.push_back(static_cast<unsigned char>(b));
      break;
    case Charset::Ucs2: {
      if (bytes.size() % 4 != 0) return std::nullopt;
      for (std::size_t i = 0; i < bytes.size(); i += 4) {
        char32_t u = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          int v = HexValue(bytes[i + k]);
          if (v < 0) return std::nullopt;
          u = (u << 4) | static_cast<char32_t>(v);
        }
        text.push_back(u);
      }
      break;
    }
  }
  return Utf32ToUtf8(text);
}

std::size_t CharacterCount(std::string_view utf8) { return Utf8ToUtf32(utf8).size(); }

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Odd length or a non-hex digit gives nullopt, while an empty string gives an empty vector; since
// both digit cases are accepted, FromHex(ToHex(x)) equals x.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace phonesim
