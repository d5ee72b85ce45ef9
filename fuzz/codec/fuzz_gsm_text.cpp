// Arbitrary UTF-16 text through the 7-bit send path: reduction to the GSM
// alphabet, the cuts into parts and the transfer units. The reduced text
// must fit the alphabet, the cuts must cover the text without splitting a
// surrogate pair or passing a part's limit, and every part must decode back
// to its share of the text.
#include <cstdint>
#include <vector>

#include "device/codec/gsm.h"
#include "device/codec/outgoing.h"
#include "device/codec/pdu.h"
#include "device/codec/sms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2 * 1200) return 0;
  const std::uint8_t coding = (data[0] & 3) == 0 ? SMS_CODING_UCS2 : SMS_CODING_GSM;
  std::u16string units;
  for (std::size_t i = 1; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  const CString input(units);

  const GsmText reduced = ReduceToGsmAlphabet(input);
  if (!FitsGsmAlphabet(reduced.text)) __builtin_trap();
  if (FitsGsmAlphabet(input) != reduced.replaced.empty()) __builtin_trap();
  if (reduced.replaced.empty() && reduced.text != input) __builtin_trap();

  const CString& text = coding == SMS_CODING_GSM ? reduced.text : input;
  const auto cuts = SmsTextParts(text, coding);
  if (cuts.empty() || cuts.front().first != 0 || cuts.back().second != text.GetLength()) __builtin_trap();
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const auto [b, e] = cuts[i];
    if (b > e || (i > 0 && b != cuts[i - 1].second)) __builtin_trap();
    const std::uint32_t limit = coding == SMS_CODING_GSM ? (cuts.size() == 1 ? 160 : 153) : (cuts.size() == 1 ? 70 : 67);
    const std::uint32_t cost = coding == SMS_CODING_GSM
                                   ? GsmSeptetCount(text.c_str() + b, static_cast<std::uint32_t>(e - b))
                                   : static_cast<std::uint32_t>(e - b);
    if (cost > limit) __builtin_trap();
    if (b > 0 && b < text.GetLength() && text.GetAt(b) >= 0xDC00 && text.GetAt(b) <= 0xDFFF &&
        text.GetAt(b - 1) >= 0xD800 && text.GetAt(b - 1) <= 0xDBFF)
      __builtin_trap();
  }

  // Up to 255 parts fit the header's count octet.
  if (cuts.size() > 255) return 0;
  const TransferUnits t = BuildTextTransferUnits(input, coding, 0x42);
  if (t.partCount != cuts.size()) __builtin_trap();
  CString joined;
  for (std::uint16_t p = 1; p <= t.partCount; ++p) {
    std::size_t partSize = 0;
    const std::uint8_t* ud = TransferUnitPart(t.block.data(), t.block.size(), p, t.partCount, &partSize);
    if (!ud) __builtin_trap();
    SubmitPart part;
    part.recipient = u"+447700900123";
    part.hasHeader = t.hasHeader;
    part.dcs = OutgoingDcs(SMS_KIND_SUBMIT, coding, false);
    part.userData = ud;
    part.userDataSize = partSize;
    const auto pdu = BuildSubmitPdu(part);
    if (!pdu) __builtin_trap();
    _SSMSMessage m;
    if (DecodeSmsPduHex(pdu->hex, m) != S_OK) __builtin_trap();
    joined += m.text;
  }
  if (joined != text) __builtin_trap();
  return 0;
}
