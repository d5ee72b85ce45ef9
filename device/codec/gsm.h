#pragma once
// Conversion between UTF-16 text and the GSM 7-bit default alphabet, and the
// text filters that prepare text for a phone. Stateless; any thread.
#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

// The 128-entry alphabet as this module reads and writes it. It differs from
// the standard table in three places: 0x09 is the small c with cedilla,
// 0x11 (low line) reads as a space, and 0x1B, the escape to the extension
// table, reads as a space where it stands alone (a name in the phone's GSM
// character set, a trailing escape).
VELDRIN_API extern const char16_t kGsmAlphabet[128];

// The escape code: the septet after it is looked up in the extension table.
constexpr unsigned char kGsmEscape = 0x1B;

// The GSM code of a character in the 128-entry table: the highest code
// whose entry matches, 0x20 for anything the table lacks (the characters of
// the extension table included: they need two septets).
VELDRIN_API unsigned char FindCharInGSM(unsigned short ch);

// The extension-table code of a character (the septet that follows the
// escape): form feed 0x0A, circumflex 0x14, braces 0x28 0x29, backslash
// 0x2F, brackets 0x3C 0x3E, tilde 0x3D, vertical bar 0x40, the euro sign
// 0x65. 0 for any other character.
VELDRIN_API unsigned char FindCharInGSMExtension(unsigned short ch);
// The character an escape followed by `code` stands for, 0 when the
// extension table has no entry there.
VELDRIN_API char16_t GsmExtensionChar(unsigned char code);

// Septets that `count` characters take when packed: two for a character of
// the extension table, one for any other (a character outside the alphabet
// is packed as a space).
VELDRIN_API std::uint32_t GsmSeptetCount(const char16_t* text, std::uint32_t count);

// Packs `count` characters of `text` as 7-bit user data starting at septet
// `offset` (7 after a 6-octet concatenation header, else 0): characters of
// the extension table as the escape and their code, every other character
// as its `FindCharInGSM` code. `out` points at the octet holding that
// septet; with a non-zero offset its low fill bits must already be zero.
// Returns the octets used from `out`. With write=false nothing is stored
// and only the count is returned.
VELDRIN_API std::uint32_t EightToSeven(const char16_t* text, unsigned char* out, std::uint32_t count,
                                       std::uint32_t offset, bool write);

// Unpacks `septets` septets of user data. The first `headerOctets` octets
// (length octet included) are a user-data header whose septets and fill
// bits are skipped. An escape reads the next septet from the extension
// table; where that table has no entry the character of the main table
// stands, a second escape reads as a space, and an escape as the last
// septet reads as a space. Never reads beyond the octets the septets occupy.
VELDRIN_API CString SevenToEight(const unsigned char* data, std::uint32_t septets, std::uint32_t headerOctets);

// Whether every character of `text` can go in the GSM 7-bit alphabet, its
// extension table included: the test a front end makes before choosing
// between 7-bit and UCS-2.
VELDRIN_API bool FitsGsmAlphabet(const CString& text);

// A character that 7-bit coding cannot carry, and what goes in its place.
struct GsmReplacement {
  int position = 0;          // index of the character in the original text (UTF-16 units)
  char32_t original = 0;     // the character (a whole code point for a surrogate pair)
  char16_t replacement = 0;  // what is sent instead
};
// The text as 7-bit coding sends it, and every character that had to be
// replaced.
struct GsmText {
  CString text;
  std::vector<GsmReplacement> replaced;
};
// Reduces `text` to the GSM alphabet with its extension table. A character
// outside it becomes its base letter when it is an accented form of a
// letter the alphabet has (u acute -> u, C cedilla -> C), a space when it is
// white space (tab, no-break space), and "?" otherwise; a surrogate pair
// becomes one "?". Characters the alphabet has are kept, so a text for
// which FitsGsmAlphabet is true comes back unchanged with nothing replaced.
VELDRIN_API GsmText ReduceToGsmAlphabet(const CString& text);

// Text an SMS can carry: characters of the ANSI code page or of the GSM
// alphabet survive, others become '?'.
VELDRIN_API CString UnicodeToSMS(CString& text);
// Round trip through the ANSI code page.
VELDRIN_API CString UnicodeToAnsi(CString& text);
// Strips diacritics and keeps only printable ASCII, LF and CR.
VELDRIN_API CString RemoveAccentedCharacters(CString& text);
