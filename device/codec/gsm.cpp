#include "device/codec/gsm.h"

#include "platform/textconv.h"

const char16_t kGsmAlphabet[128] = {
    u'@',    u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',  // 0x00
    u'\u00F2', u'\u00E7', u'\n',   u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',  // 0x08
    u'\u0394', u' ',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',  // 0x10
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',  // 0x18
    u' ',    u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',      // 0x20
    u'(',    u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',       // 0x28
    u'0',    u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',       // 0x30
    u'8',    u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',       // 0x38
    u'\u00A1', u'A',    u'B',      u'C',      u'D',      u'E',      u'F',      u'G',       // 0x40
    u'H',    u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',       // 0x48
    u'P',    u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',       // 0x50
    u'X',    u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',  // 0x58
    u'\u00BF', u'a',    u'b',      u'c',      u'd',      u'e',      u'f',      u'g',       // 0x60
    u'h',    u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',       // 0x68
    u'p',    u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',       // 0x70
    u'x',    u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',  // 0x78
};

unsigned char FindCharInGSM(unsigned short ch) {
  // From the top down, so the space finds 0x20 before 0x1B and 0x11.
  for (int code = 127; code >= 0; --code)
    if (kGsmAlphabet[code] == ch) return static_cast<unsigned char>(code);
  return 0x20;
}

std::uint32_t EightToSeven(const char16_t* text, unsigned char* out, std::uint32_t count, std::uint32_t offset,
                           bool write) {
  std::uint32_t shift = offset % 8;
  std::uint32_t index = shift != 0 ? 1 : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned g = FindCharInGSM(text[i]);
    if (shift == 0) {
      // A new octet starts with the whole septet.
      if (write) out[index] = static_cast<unsigned char>(g);
    } else {
      // The low bits of the septet fill the top of the previous octet, the
      // rest starts the current one.
      if (write) {
        out[index - 1] = static_cast<unsigned char>(out[index - 1] | (g << (8 - shift)));
        if (shift < 7) out[index] = static_cast<unsigned char>(g >> shift);
      }
    }
    if (++shift == 8) {
      shift = 0;  // the septet fitted wholly into the previous octet
    } else {
      ++index;
    }
  }
  return index;
}

CString SevenToEight(const unsigned char* data, std::uint32_t septets, std::uint32_t headerOctets) {
  CString result;
  if (septets == 0 || data == nullptr) return result;
  std::uint64_t first = 0;  // first text septet
  if (headerOctets != 0) first = std::uint64_t(headerOctets) + 1 + (headerOctets - 1) / 7;
  if (first >= septets) return result;
  // Octets that the given septets occupy: nothing beyond them is read.
  const std::uint64_t octets = (std::uint64_t(septets) * 7 + 7) / 8;
  result.str().reserve(septets - first);
  for (std::uint64_t k = first; k < septets; ++k) {
    std::uint64_t bit = k * 7;
    std::uint64_t n = bit / 8;
    unsigned s = static_cast<unsigned>(bit % 8);
    unsigned v = data[n] >> s;
    if (s > 1 && n + 1 < octets) v |= unsigned(data[n + 1]) << (8 - s);
    result += kGsmAlphabet[v & 0x7F];
  }
  return result;
}

CString UnicodeToAnsi(CString& text) { return CString(textconv::FromAnsi(textconv::ToAnsi(text.str()))); }

CString UnicodeToSMS(CString& text) {
  CString r = UnicodeToAnsi(text);
  if (r.GetLength() != text.GetLength()) return r;
  for (int i = 0; i < r.GetLength(); ++i) {
    char16_t in = text.GetAt(i);
    if (r.GetAt(i) == in) continue;
    bool inAlphabet = false;
    for (char16_t c : kGsmAlphabet)
      if (c == in) {
        inAlphabet = true;
        break;
      }
    r.SetAt(i, inAlphabet ? in : u'?');
  }
  return r;
}

CString RemoveAccentedCharacters(CString& text) {
  std::u16string d = textconv::Decompose(text.str());
  CString out;
  for (char16_t c : d)
    if ((c >= 0x20 && c <= 0x7F) || c == u'\n' || c == u'\r') out += c;
  return out;
}
