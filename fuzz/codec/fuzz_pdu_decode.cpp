// Decodes arbitrary bytes as an SMS PDU: the result is a record or one of
// the decoder's refusals, never a read outside the input.
#include <cstdint>
#include <vector>

#include "device/codec/pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> pdu(data, data + size);  // exact-size heap copy for ASan
  _SSMSMessage m;
  HRESULT hr = DecodeSmsPdu(pdu.data(), pdu.size(), m);
  if (hr != S_OK && hr != SMS_E_BAD_PDU && hr != E_FAIL) __builtin_trap();
  if (hr == S_OK && m.kind != SMS_KIND_DELIVER && m.kind != SMS_KIND_SUBMIT && m.kind != SMS_KIND_STATUS_REPORT)
    __builtin_trap();
  // A decoded text never holds more characters than the PDU has bits for.
  if (hr == S_OK && static_cast<std::size_t>(m.text.GetLength()) > size * 8 / 7 + 40) __builtin_trap();
  return 0;
}
