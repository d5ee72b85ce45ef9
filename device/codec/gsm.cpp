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

namespace {

// The extension table, by code. Everything not listed is empty.
struct ExtensionEntry {
  unsigned char code;
  char16_t ch;
};
constexpr ExtensionEntry kExtension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// Reverse index of both tables for the characters below U+0400 (Latin,
// Greek): the main-table code (below 0x80), 0x80 | the extension code, or
// kNone. The euro sign, the one character above, is looked up apart. The
// main table is walked upwards so that the highest matching code wins, as a
// scan from the top would find it (the space stands at 0x11, 0x1B and 0x20).
constexpr unsigned char kNone = 0xFF;
constexpr char16_t kIndexed = 0x400;
struct ReverseIndex {
  unsigned char code[kIndexed];
  char16_t extension[128];
};

const ReverseIndex& Index() {
  static const ReverseIndex index = [] {
    ReverseIndex r{};
    for (auto& c : r.code) c = kNone;
    for (unsigned code = 0; code < 128; ++code)
      if (kGsmAlphabet[code] < kIndexed) r.code[kGsmAlphabet[code]] = static_cast<unsigned char>(code);
    for (const ExtensionEntry& e : kExtension) {
      r.extension[e.code] = e.ch;
      if (e.ch < kIndexed) r.code[e.ch] = static_cast<unsigned char>(0x80 | e.code);
    }
    return r;
  }();
  return index;
}

// Main-table code, 0x80 | extension code, or kNone.
inline unsigned char Lookup(const ReverseIndex& index, char16_t ch) {
  if (ch < kIndexed) return index.code[ch];
  return ch == u'\u20AC' ? static_cast<unsigned char>(0x80 | 0x65) : kNone;
}

// The 7-bit packer, one septet at a time, exactly as the octet counting of
// EightToSeven describes it.
class SeptetWriter {
 public:
  SeptetWriter(unsigned char* out, std::uint32_t offset, bool write)
      : out_(out), shift_(offset % 8), index_(shift_ != 0 ? 1 : 0), write_(write) {}
  void Put(unsigned g) {
    if (write_) {
      if (shift_ == 0) {
        out_[index_] = static_cast<unsigned char>(g);  // a new octet starts with the whole septet
      } else {
        // The low bits of the septet fill the top of the previous octet, the
        // rest starts the current one.
        out_[index_ - 1] = static_cast<unsigned char>(out_[index_ - 1] | (g << (8 - shift_)));
        if (shift_ < 7) out_[index_] = static_cast<unsigned char>(g >> shift_);
      }
    }
    if (++shift_ == 8)
      shift_ = 0;  // the septet fitted wholly into the previous octet
    else
      ++index_;
  }
  std::uint32_t Octets() const { return index_; }

 private:
  unsigned char* out_;
  std::uint32_t shift_;
  std::uint32_t index_;
  bool write_;
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsWhiteSpace(char16_t c) {
  return c == u'\t' || c == u'\v' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Typographic punctuation that word processors put into a text, and the
// plain mark a phone shows for it.
char16_t PlainPunctuation(char16_t c) {
  switch (c) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x00B4: case 0x0060:
      return u'\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x00AB: case 0x00BB:
      return u'"';
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return u'-';
    default:
      return 0;
  }
}

}  // namespace

unsigned char FindCharInGSM(unsigned short ch) {
  const unsigned char code = Lookup(Index(), static_cast<char16_t>(ch));
  return code < 0x80 ? code : 0x20;
}

unsigned char FindCharInGSMExtension(unsigned short ch) {
  const unsigned char code = Lookup(Index(), static_cast<char16_t>(ch));
  return code != kNone && (code & 0x80) ? static_cast<unsigned char>(code & 0x7F) : 0;
}

char16_t GsmExtensionChar(unsigned char code) { return code < 128 ? Index().extension[code] : 0; }

std::uint32_t GsmSeptetCount(const char16_t* text, std::uint32_t count) {
  const ReverseIndex& index = Index();
  std::uint32_t septets = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char code = Lookup(index, text[i]);
    if (code != kNone && (code & 0x80)) ++septets;
  }
  return septets;
}

std::uint32_t EightToSeven(const char16_t* text, unsigned char* out, std::uint32_t count, std::uint32_t offset,
                           bool write) {
  const ReverseIndex& index = Index();
  SeptetWriter w(out, offset, write);
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char code = Lookup(index, text[i]);
    if (code == kNone) {
      w.Put(0x20);  // not in the alphabet: a space
    } else if (code & 0x80) {
      w.Put(kGsmEscape);
      w.Put(code & 0x7F);
    } else {
      w.Put(code);
    }
  }
  return w.Octets();
}

CString SevenToEight(const unsigned char* data, std::uint32_t septets, std::uint32_t headerOctets) {
  CString result;
  if (septets == 0 || data == nullptr) return result;
  std::uint64_t first = 0;  // first text septet
  if (headerOctets != 0) first = std::uint64_t(headerOctets) + 1 + (headerOctets - 1) / 7;
  if (first >= septets) return result;
  // Octets that the given septets occupy: nothing beyond them is read.
  const std::uint64_t octets = (std::uint64_t(septets) * 7 + 7) / 8;
  const ReverseIndex& index = Index();
  std::u16string& out = result.str();
  out.resize(static_cast<std::size_t>(septets - first));
  char16_t* w = out.data();
  bool escaped = false;
  for (std::uint64_t k = first; k < septets; ++k) {
    const std::uint64_t bit = k * 7;
    const std::uint64_t n = bit / 8;
    const unsigned s = static_cast<unsigned>(bit % 8);
    unsigned v = data[n] >> s;
    if (s > 1 && n + 1 < octets) v |= unsigned(data[n + 1]) << (8 - s);
    v &= 0x7F;
    if (escaped) {
      escaped = false;
      const char16_t ext = index.extension[v];
      // An escape the table does not know shows the main-table character;
      // a second escape (reserved for further tables) shows a space.
      *w++ = ext ? ext : v == kGsmEscape ? u' ' : kGsmAlphabet[v];
    } else if (v == kGsmEscape) {
      escaped = true;
    } else {
      *w++ = kGsmAlphabet[v];
    }
  }
  if (escaped) *w++ = u' ';  // an escape with nothing after it
  out.resize(static_cast<std::size_t>(w - out.data()));
  return result;
}

bool FitsGsmAlphabet(const CString& text) {
  const ReverseIndex& index = Index();
  for (char16_t c : text.str())
    if (Lookup(index, c) == kNone) return false;
  return true;
}

GsmText ReduceToGsmAlphabet(const CString& input) {
  const ReverseIndex& index = Index();
  GsmText r;
  const std::u16string& in = input.str();
  std::u16string& out = r.text.str();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (Lookup(index, c) != kNone) {
      out += c;
      continue;
    }
    GsmReplacement rep;
    rep.position = static_cast<int>(i);
    rep.original = c;
    if (IsHighSurrogate(c) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
      rep.original = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00);
      rep.replacement = u'?';
      ++i;
    } else if (IsWhiteSpace(c)) {
      rep.replacement = u' ';
    } else if (char16_t p = PlainPunctuation(c)) {
      rep.replacement = p;
    } else {
      rep.replacement = u'?';
      if (!IsHighSurrogate(c) && !IsLowSurrogate(c)) {
        // An accented letter the alphabet lacks: its base letter.
        const std::u16string d = textconv::Decompose(std::u16string(1, c));
        if (!d.empty() && d[0] != c) {
          const unsigned char code = Lookup(index, d[0]);
          if (code < 0x80 && d[0] >= 0x20) rep.replacement = d[0];
        }
      }
    }
    out += rep.replacement;
    r.replaced.push_back(rep);
  }
  return r;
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
