/*
 * Converts between UTF-16 and byte charsets through ICU, opening a fresh converter for each call
 * and closing it through the Converter guard. Encode and Decode convert into a buffer sized by an
 * estimate; when ICU reports overflow, they resize to the length ICU gave and convert again.
 * ToAnsi and FromAnsi fix the charset to windows-1252 and turn failure into an empty string, while
 * ToCharset and FromCharset pass nullopt through. Decompose applies NFD and returns the input
 * unchanged if ICU fails.
 */
#include "platform/textconv.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <vector>

namespace textconv {
namespace {
// One converter per call: ICU converters are not thread-safe and these
// conversions are short.
struct Converter {
  UConverter* c = nullptr;
  explicit Converter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    c = ucnv_open(name, &err);
    // A failed open leaves c null, so the destructor skips ucnv_close and callers can test for it.
    if (U_FAILURE(err)) c = nullptr;
  }
  ~Converter() {
    if (c) ucnv_close(c);
  }
};

std::optional<std::string> Encode(std::u16string_view text, const char* charset, bool questionMark) {
  Converter conv(charset);
  if (!conv.c) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  // Sets the substitution byte to '?', so unmappable characters come out as '?'; an error here is
  // discarded by the reset below, which leaves the default substitution in place.
  if (questionMark) ucnv_setSubstChars(conv.c, "?", 1, &err);
  err = U_ZERO_ERROR;
  // Four bytes per UTF-16 unit plus some slack usually suffices in one pass; otherwise ICU returns
  // the needed length together with U_BUFFER_OVERFLOW_ERROR.
  std::vector<char> out(text.size() * 4 + 16);
  int32_t n = ucnv_fromUChars(conv.c, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // n from the overflowed call is the full required length; the extra slot leaves room for ICU's
    // terminating NUL.
    out.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_fromUChars(conv.c, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  // n counts only the output units written, without a terminator, so the string is built from
  // exactly n bytes.
  return std::string(out.data(), static_cast<std::size_t>(n));
}

std::optional<std::u16string> Decode(std::string_view bytes, const char* charset) {
  Converter conv(charset);
  if (!conv.c) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  // Two UTF-16 units per input byte plus slack; the overflow branch handles any charset that
  // expands further.
  std::vector<UChar> out(bytes.size() * 2 + 16);
  int32_t n = ucnv_toUChars(conv.c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(conv.c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()), static_cast<std::size_t>(n));
}
}  // namespace

// An unknown converter or a conversion error becomes an empty string, which cannot be told apart
// from empty input.
std::string ToAnsi(std::u16string_view text) { return Encode(text, "windows-1252", true).value_or(std::string()); }

std::u16string FromAnsi(std::string_view bytes) {
  return Decode(bytes, "windows-1252").value_or(std::u16string());
}

std::u16string Decompose(std::u16string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  // If the normalizer cannot be loaded, the text is returned unchanged instead of failing.
  if (U_FAILURE(err)) return std::u16string(text);
  // The read-only aliasing constructor wraps the caller's buffer without copying it; out is a
  // separate string.
  icu::UnicodeString in(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
  icu::UnicodeString out = nfd->normalize(in, err);
  if (U_FAILURE(err)) return std::u16string(text);
  return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<std::size_t>(out.length()));
}

std::optional<std::string> ToCharset(std::u16string_view text, const char* charset) {
  return Encode(text, charset, true);
}

std::optional<std::u16string> FromCharset(std::string_view bytes, const char* charset) {
  return Decode(bytes, charset);
}
}  // namespace textconv
