#pragma once
// How a text to be sent is coded: GSM 7-bit (160 characters a message)
// when the alphabet, extension table included, holds every character;
// otherwise UCS-2 (70 a message), unless the user insists on 7-bit, in
// which case every character 7-bit cannot carry is replaced and listed.
// Both front ends decide the same way, and the Outbox keeps the text that
// is really sent.
#include <vector>

#include "device/codec/gsm.h"
#include "platform/cstring.h"

namespace quillon {

enum class TextCoding {
  kAutomatic,  // 7-bit when it fits, else UCS-2
  kUnicode,    // UCS-2 whatever the text
  kGsmOnly,    // 7-bit whatever the text, replacing what does not fit
};

struct OutgoingText {
  CString text;                             // what is sent and stored
  bool unicode = false;                     // UCS-2
  bool switchedToUnicode = false;           // automatic choice of UCS-2
  char32_t firstOutside = 0;                // a character that made it so
  std::vector<GsmReplacement> replaced;     // kGsmOnly: what was replaced
};

OutgoingText PlanOutgoingText(const CString& text, TextCoding coding);

}  // namespace quillon
