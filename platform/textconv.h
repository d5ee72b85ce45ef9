#pragma once
// Character-set conversion and string folding (ICU underneath).
//
// The "ANSI code page" of the original handheld is Windows-1252 here:
// characters it cannot hold become its default character '?'.
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace textconv {
VELDRIN_API std::string ToAnsi(std::u16string_view text);
VELDRIN_API std::u16string FromAnsi(std::string_view bytes);
// Canonical decomposition (NFD): precomposed letters become base letter
// plus combining marks.
VELDRIN_API std::u16string Decompose(std::u16string_view text);
// Conversion through any charset ICU knows ("ISO-8859-5", "UTF-7", ...).
// nullopt when the charset is unknown.
VELDRIN_API std::optional<std::string> ToCharset(std::u16string_view text, const char* charset);
VELDRIN_API std::optional<std::u16string> FromCharset(std::string_view bytes, const char* charset);
}  // namespace textconv
