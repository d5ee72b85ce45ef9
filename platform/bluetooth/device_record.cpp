/*
 * Turns device.json text into a DeviceRecord, taking each field only when it has the expected JSON
 * type and range, and skipping malformed service entries one at a time. The whole parse fails only
 * for oversized text or text that is not a JSON object.
 */
#include "platform/bluetooth/device_record.h"

#include <nlohmann/json.hpp>

namespace qbt {
namespace {
// "0x1101" or "1101": a 16-bit UUID in hexadecimal.
bool ParseUuid16(const std::string& text, std::uint16_t* out) {
  std::string_view t = text;
  // The prefix is stripped only when digits follow it, so a bare "0x" then fails on 'x'. At most
  // four digits remain, so "0x1101" fits 16 bits as 0x1101.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  if (t.empty() || t.size() > 4) return false;
  unsigned v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = static_cast<std::uint16_t>(v);
  return true;
}
}  // namespace

bool ParseDeviceRecord(std::string_view json, DeviceRecord* out) {
  if (json.size() > kMaxDeviceRecordSize) return false;
  // Exceptions are turned off, so malformed text yields a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  DeviceRecord r;
  auto name = j.find("name");
  if (name != j.end() && name->is_string()) r.name = name->get<std::string>();
  auto cod = j.find("class");
  if (cod != j.end() && cod->is_number_unsigned()) {
    std::uint64_t c = cod->get<std::uint64_t>();
    // A negative, fractional or wider-than-24-bit class leaves cod at 0.
    if (c <= 0xFFFFFF) r.cod = static_cast<std::uint32_t>(c);
  }
  auto services = j.find("services");
  if (services != j.end() && services->is_array()) {
    for (const auto& s : *services) {
      if (!s.is_object()) continue;
      auto uuid = s.find("uuid");
      if (uuid == s.end() || !uuid->is_string()) continue;
      ServiceRecord rec;
      if (!ParseUuid16(uuid->get<std::string>(), &rec.serviceClass)) continue;
      auto sname = s.find("name");
      if (sname != s.end() && sname->is_string()) rec.name = sname->get<std::string>();
      auto ch = s.find("channel");
      if (ch != s.end() && ch->is_number_integer()) {
        std::int64_t v = ch->get<std::int64_t>();
        // A missing or out-of-range channel leaves -1, but the service is still kept.
        if (v >= 1 && v <= 30) rec.channel = static_cast<int>(v);
      }
      r.services.push_back(std::move(rec));
    }
  }
  if (out) *out = std::move(r);
  return true;
}

}  // namespace qbt
