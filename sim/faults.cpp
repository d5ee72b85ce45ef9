/*
 * Parses --fault specifications into a FaultPlan and checks the plan against the protocol. A spec
 * is a list of comma-separated key=value items. Each key checks its number with ToNumber and sets
 * one field, so several specs can be folded into one plan, with later values overwriting earlier
 * ones. Ignored command names are normalised the way AtSession names commands, and they accumulate
 * in a set. CheckFaultsForProtocol is meant to run once every spec has been added.
 */
#include "sim/faults.h"

#include <cctype>
#include <sstream>

namespace phonesim {
namespace {

// At most twelve digits keeps v below 10^12, which fits in a long long and covers drop-after's
// limit of 2^40.
bool ToNumber(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty() || s.size() > 12) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// Spaces are removed and letters upper-cased before any matching, so " at cpbr? " becomes "+CPBR".
std::string NormaliseCommandName(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != ' ') s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // "AT" is stripped only as a prefix, so a bare "AT" ends up empty and ParseFault rejects it.
  if (s.size() >= 2 && s[0] == 'A' && s[1] == 'T') s.erase(0, 2);
  std::size_t end = s.find_first_of("=?;");
  if (end != std::string::npos) s.erase(end);
  if (s.empty()) return s;
  if (std::isalpha(static_cast<unsigned char>(s[0]))) {
    // A single letter is a basic command (D, E, H ...); longer names are
    // extended commands written without their '+'.
    if (s.size() == 1) return s;
    return "+" + s;
  }
  // Names that start with a non-letter, such as "+CPBR" or "&F", come back only upper-cased.
  return s;
}

bool ParseFault(const std::string& spec, FaultPlan& plan, std::string* error) {
  std::stringstream items(spec);
  std::string item;
  bool any = false;
  // Empty items from ",," or a trailing comma are skipped, and `any` records whether a real item
  // was seen.
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    any = true;
    auto eq = item.find('=');
    std::string key = item.substr(0, eq);
    // An item without '=' gets an empty value, which every numeric key and ignore reject.
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    long long n = 0;
    if (key == "drop-after") {
      // The comma expression stores the message and returns false in one statement, so `error`
      // must never be null.
      if (!ToNumber(value, 1, 1LL << 40, n)) return *error = "drop-after needs a byte count above 0", false;
      plan.dropAfterBytes = n;
    } else if (key == "delay") {
      if (!ToNumber(value, 0, 600000, n)) return *error = "delay needs milliseconds (0-600000)", false;
      plan.delayMs = static_cast<int>(n);
    } else if (key == "ignore") {
      std::string name = NormaliseCommandName(value);
      if (name.empty()) return *error = "ignore needs a command name such as +CPBR", false;
      plan.at.ignored.insert(name);
    } else if (key == "fail-cmgs") {
      // "3" fails the third +CMGS with code 500, and "3:42" fails it with code 42.
      std::string count = value, code = "500";
      auto colon = value.find(':');
      if (colon != std::string::npos) {
        count = value.substr(0, colon);
        code = value.substr(colon + 1);
      }
      long long c = 0;
      if (!ToNumber(count, 1, 1000000, n) || !ToNumber(code, 0, 511, c))
        return *error = "fail-cmgs needs N or N:CODE (CODE 0-511)", false;
      plan.at.failSendAt = static_cast<int>(n);
      plan.at.failSendCode = static_cast<int>(c);
    } else if (key == "corrupt") {
      if (!ToNumber(value, 1, 1000000, n)) return *error = "corrupt needs a frame number above 0", false;
      plan.corruptFrame = static_cast<int>(n);
    } else if (key == "repeat") {
      if (!ToNumber(value, 1, 1000000, n)) return *error = "repeat needs a frame number above 0", false;
      plan.repeatFrames = static_cast<int>(n);
    } else if (key == "drop-ack") {
      if (!ToNumber(value, 1, 1000000, n)) return *error = "drop-ack needs a frame number above 0", false;
      plan.dropAck = static_cast<int>(n);
    } else if (key == "split") {
      if (!ToNumber(value, 1, 60000, n)) return *error = "split needs milliseconds (1-60000)", false;
      plan.splitMs = static_cast<int>(n);
    } else if (key == "stall") {
      if (!ToNumber(value, 1, 1000000, n)) return *error = "stall needs a frame number above 0", false;
      plan.stallAfter = static_cast<int>(n);
    } else {
      return *error = "unknown fault \"" + key + "\"", false;
    }
  }
  // A spec made only of commas counts as empty.
  if (!any) return *error = "empty fault description", false;
  return true;
}

bool CheckFaultsForProtocol(const FaultPlan& plan, const std::string& protocol, std::string* error) {
  // Only "at" and "at-ericsson" count as line protocols. drop-after, delay, ignore and fail-cmgs
  // pass for every protocol.
  bool lineProtocol = protocol == "at" || protocol == "at-ericsson";
  if (lineProtocol && (plan.corruptFrame || plan.repeatFrames || plan.dropAck || plan.splitMs || plan.stallAfter)) {
    *error = "corrupt, repeat, drop-ack, split and stall apply to framed protocols; AT phones have no frames";
    return false;
  }
  return true;
}

}  // namespace phonesim
