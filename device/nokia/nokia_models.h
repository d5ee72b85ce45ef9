#pragma once
// What a Nokia phone's product code says about it, and the identity
// replies every Nokia family shares. Pure functions over bytes and text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

// The driver class a product code selects.
enum class NokiaFamily {
  kProbe,  // only while the product code is read
  k5110,
  k3310,
  k8210,
  k7110,
  k6310,
  k6610,
};

const char* NokiaFamilyName(NokiaFamily family);

struct NokiaModel {
  std::string name;    // "Nokia 3310"; the code itself, or "Unknown", for a code not in the table
  NokiaFamily family;  // Nokia6610Driver for a code not in the table
  bool known;
};

// Looks the product code up (case does not matter; a table code anywhere
// in it counts, the first row that matches wins).
NokiaModel LookupNokiaModel(std::string_view productCode);

// The version reply (type 0xD2, subtype 0x0003): from data byte 4 on, text
// lines ended by "\n": firmware version, firmware date, product code.
struct NokiaVersionInfo {
  std::string firmware;     // "V 06.01"
  std::string date;         // "14-08-01"
  std::string productCode;  // "NHM-5"
};
// nullopt when fewer than three complete lines came.
std::optional<NokiaVersionInfo> ParseNokiaVersionReply(std::span<const std::uint8_t> data);

// The IMEI replies. 5110/3310/8210 families: type 0x04 subtype 0x0004,
// from data[5]; 7110 family: type 0x1B subtype 0x0002, from data[4];
// 6310/6610 families: type 0x1B subtype 0x0001, from data[10]. The IMEI is
// zero-terminated ASCII that may also end with the data; nullopt when the
// reply is too short or the IMEI empty.
std::optional<std::string> ParseNokiaImeiReply(NokiaFamily family, std::span<const std::uint8_t> data);
