#pragma once
// Conversion between UTF-16 text and the GSM 7-bit default alphabet, and the
// text filters that prepare text for a phone. Stateless; any thread.
#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"

// The 128-entry alphabet as this module reads and writes it. It differs from
// the standard table in three places: 0x09 is the small c with cedilla,
// 0x11 (low line) and 0x1B (the escape to the extension table) read as a
// space. There is no extension table.
VELDRIN_API extern const char16_t kGsmAlphabet[128];

// The GSM code of a character: the highest code whose entry matches, 0x20
// for anything the alphabet lacks.
VELDRIN_API unsigned char FindCharInGSM(unsigned short ch);

// Packs `count` characters of `text` as 7-bit user data starting at septet
// `offset` (7 after a 6-octet concatenation header, else 0). `out` points at
// the octet holding that septet; with a non-zero offset its low fill bits
// must already be zero. Returns the octets used from `out`. With
// write=false nothing is stored and only the count is returned.
VELDRIN_API std::uint32_t EightToSeven(const char16_t* text, unsigned char* out, std::uint32_t count,
                                       std::uint32_t offset, bool write);

// Unpacks `septets` septets of user data. The first `headerOctets` octets
// (length octet included) are a user-data header whose septets and fill
// bits are skipped. Never reads beyond the octets the septets occupy.
VELDRIN_API CString SevenToEight(const unsigned char* data, std::uint32_t septets, std::uint32_t headerOctets);

// Text an SMS can carry: characters of the ANSI code page or of the GSM
// alphabet survive, others become '?'.
VELDRIN_API CString UnicodeToSMS(CString& text);
// Round trip through the ANSI code page.
VELDRIN_API CString UnicodeToAnsi(CString& text);
// Strips diacritics and keeps only printable ASCII, LF and CR.
VELDRIN_API CString RemoveAccentedCharacters(CString& text);
