/*
 * Chooses how a text is coded: forced Unicode keeps it as given, a text fitting the GSM alphabet
 * stays 7-bit, otherwise kGsmOnly sends the reduced text and kAutomatic switches to UCS-2.
 */
#include "app/sms/outgoing_text.h"

namespace quillon {

OutgoingText PlanOutgoingText(const CString& text, TextCoding coding) {
  OutgoingText out;
  out.text = text;
  if (coding == TextCoding::kUnicode) {
    out.unicode = true;
    return out;
  }
  if (FitsGsmAlphabet(text)) return out;
  GsmText reduced = ReduceToGsmAlphabet(text);
  if (coding == TextCoding::kGsmOnly) {
    out.text = reduced.text;
    out.replaced = std::move(reduced.replaced);
    return out;
  }
  out.unicode = true;
  out.switchedToUnicode = true;
  if (!reduced.replaced.empty()) out.firstOutside = reduced.replaced.front().original;
  return out;
}

}  // namespace quillon
