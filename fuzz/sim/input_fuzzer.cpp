// Outside input the simulator parses besides AT commands: state files,
// PDUs, control-socket lines and fault specifications.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/control.h"
#include "sim/faults.h"
#include "sim/pdu.h"
#include "sim/state.h"
#include "sim/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto s = phonesim::FromJson(text, &error)) {
    // Whatever loads must save and load again to the same thing.
    auto again = phonesim::FromJson(phonesim::ToJson(*s), &error);
    if (!again || phonesim::ToJson(*again) != phonesim::ToJson(*s)) __builtin_trap();
  }
  std::vector<std::uint8_t> bytes(data, data + size);
  std::string why;
  auto info = phonesim::InspectPdu(bytes, &why);
  if (info && info->scaOctets + info->tpduOctets != size) __builtin_trap();
  if (!info && why.empty()) __builtin_trap();
  phonesim::Phone phone(phonesim::DefaultPhone());
  auto reply = phonesim::HandleControlLine(phone, text);
  if (reply.text != "OK" && reply.text.rfind("ERROR ", 0) != 0) __builtin_trap();
  phonesim::FaultPlan plan;
  phonesim::ParseFault(text, plan, &error);
  phonesim::DecodeFromTe(text, phonesim::Charset::Ucs2);
  phonesim::DecodeFromTe(text, phonesim::Charset::Gsm);
  return 0;
}
