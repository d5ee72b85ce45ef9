#pragma once
// Commands of the control socket, one per line (see docs/phonesim.md).
// Pure: acts on the phone and says what to answer; dropping the link is
// left to the caller.
#include <string>

#include "sim/phone.h"

namespace phonesim {

struct ControlReply {
  std::string text;  // "OK" or "ERROR <reason>"
  bool dropLink = false;
};

ControlReply HandleControlLine(Phone& phone, const std::string& line);

}  // namespace phonesim
