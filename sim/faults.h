#pragma once
// Misbehaviour on purpose, as given with --fault.
#include <string>

#include "sim/at_session.h"

namespace phonesim {

struct FaultPlan {
  long long dropAfterBytes = -1;  // drop the link once this many bytes have passed (in + out)
  int delayMs = 0;                // every answer leaves this much later
  AtFaults at;                    // swallowed commands, failing +CMGS
  int corruptFrame = 0;           // framed protocols only
  int repeatFrames = 0;           // framed protocols only
  int dropAck = 0;                // framed protocols: the Nth frame received is not acknowledged
  int splitMs = 0;                // framed protocols: every frame goes out in pieces this far apart
  int stallAfter = 0;             // framed protocols: silent from the Nth frame received on
};

// Adds one --fault value to the plan. Items: drop-after=N, delay=MS,
// ignore=COMMAND, fail-cmgs=N[:CODE], corrupt=N, repeat=N, drop-ack=N,
// split=MS, stall=N; several may be
// given separated by commas. False with a message on a malformed item.
bool ParseFault(const std::string& spec, FaultPlan& plan, std::string* error);
// False with a message when the plan asks for something the protocol
// cannot do (frame faults on a line protocol).
bool CheckFaultsForProtocol(const FaultPlan& plan, const std::string& protocol, std::string* error);
// "AT+CPBR=1" / "+cpbr" / "cpbr" -> "+CPBR"; "ATD" / "d" -> "D".
std::string NormaliseCommandName(const std::string& text);

}  // namespace phonesim
