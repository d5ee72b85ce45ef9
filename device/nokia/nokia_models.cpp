/*
 * Maps a Nokia product code to a model name and driver family, names each family's driver class,
 * and parses the identity replies all families share. LookupNokiaModel lowercases the code and
 * returns the first table row whose code appears anywhere in it. An unmatched code falls back to
 * the 6610 family with known set to false. ParseNokiaVersionReply splits the text after the fourth
 * byte into three newline-ended lines. ParseNokiaImeiReply chooses the IMEI's start offset from
 * the family. Nothing is shared between calls.
 */
#include "device/nokia/nokia_models.h"

#include <array>

namespace {

struct Row {
  // Must be lowercase: only the input is lowercased, so an uppercase code here would never match.
  const char* code;
  const char* name;
  NokiaFamily family;
};

// Searched in this order; the first code found in the product code wins.
constexpr Row kModels[] = {
    {"nse-8", "Nokia 3210", NokiaFamily::k3310},
    {"nse-9", "Nokia 3210", NokiaFamily::k3310},
    {"nsd-1", "Nokia 3285", NokiaFamily::k3310},
    {"nhm-5", "Nokia 3310", NokiaFamily::k3310},
    {"npc-1", "Nokia 3320", NokiaFamily::k3310},
    {"nhm-6", "Nokia 3330", NokiaFamily::k3310},
    {"nhm-9", "Nokia 3350", NokiaFamily::k3310},
    {"npw-1", "Nokia 3360", NokiaFamily::k3310},
    {"npb-1", "Nokia 3390", NokiaFamily::k3310},
    {"nhm-2", "Nokia 3410", NokiaFamily::k3310},
    {"nhm-8", "Nokia 3510", NokiaFamily::k6610},
    {"nhe-9", "Nokia 3810", NokiaFamily::k3310},
    {"npm-6", "Nokia 5100", NokiaFamily::k6610},
    {"nse-1", "Nokia 5110", NokiaFamily::k5110},
    {"nse-2", "Nokia 5110i", NokiaFamily::k5110},
    {"nsc-1", "Nokia 5120", NokiaFamily::k5110},
    {"nsk-1", "Nokia 5130", NokiaFamily::k5110},
    {"nsw-1", "Nokia 5160", NokiaFamily::k5110},
    {"nsb-1", "Nokia 5190", NokiaFamily::k5110},
    {"nsm-5", "Nokia 5210", NokiaFamily::k3310},
    {"npm-5", "Nokia 5510", NokiaFamily::k3310},
    {"npl-2", "Nokia 6100", NokiaFamily::k6610},
    {"nse-3", "Nokia 6110", NokiaFamily::k3310},
    {"nsc-3", "Nokia 6120", NokiaFamily::k3310},
    {"nsk-3", "Nokia 6130", NokiaFamily::k3310},
    {"nsm-1", "Nokia 6150", NokiaFamily::k3310},
    {"nsw-3", "Nokia 6160", NokiaFamily::k3310},
    {"nsd-3", "Nokia 6185", NokiaFamily::k3310},
    {"nsb-3", "Nokia 6190", NokiaFamily::k3310},
    {"npl-3", "Nokia 6200", NokiaFamily::k6610},
    {"npe-3", "Nokia 6210", NokiaFamily::k7110},
    {"nhm-3", "Nokia 6250", NokiaFamily::k7110},
    {"npe-4", "Nokia 6310", NokiaFamily::k6310},
    {"npl-1", "Nokia 6310i", NokiaFamily::k6310},
    {"npm-2", "Nokia 6340", NokiaFamily::k6310},
    {"rh-13", "Nokia 6340i", NokiaFamily::k6310},
    {"npw-2", "Nokia 6360", NokiaFamily::k6310},
    {"nhp-2", "Nokia 6370", NokiaFamily::k6310},
    {"npm-9", "Nokia 6510", NokiaFamily::k6310},
    {"nhl-4u", "Nokia 6610", NokiaFamily::k6610},
    {"nhl-6", "Nokia 6800", NokiaFamily::k6610},
    {"nse-5", "Nokia 7110", NokiaFamily::k7110},
    {"nsw-5", "Nokia 7160", NokiaFamily::k7110},
    {"nsb-5", "Nokia 7190", NokiaFamily::k7110},
    {"nhl-4j", "Nokia 7250", NokiaFamily::k6610},
    {"nhl-4", "Nokia 7210", NokiaFamily::k6610},
    {"nhl-2", "Nokia 7650", NokiaFamily::k6610},
    {"nsm-3", "Nokia 8210/8250", NokiaFamily::k8210},
    {"nsb-7", "Nokia 8290", NokiaFamily::k8210},
    {"nsw-4", "Nokia 8260", NokiaFamily::k8210},
    {"npw-3", "Nokia 8265", NokiaFamily::k8210},
    {"nsd-5", "Nokia 8270", NokiaFamily::k8210},
    {"nhm-7", "Nokia 8310", NokiaFamily::k6310},
    {"nsb-8", "Nokia 8390", NokiaFamily::k6310},
    {"nse-6", "Nokia 8810", NokiaFamily::k8210},
    {"nsm-2", "Nokia 8850", NokiaFamily::k8210},
    {"nsm-4", "Nokia 8855", NokiaFamily::k8210},
    {"nsw-6", "Nokia 8860", NokiaFamily::k8210},
    {"nsb-6", "Nokia 8890", NokiaFamily::k8210},
    {"nhm-4", "Nokia 8910", NokiaFamily::k6310},
};

// ASCII-only lowering: bytes outside 'A'..'Z', including non-ASCII ones, pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Returns the name of the driver class for a family.
const char* NokiaFamilyName(NokiaFamily family) {
  switch (family) {
    case NokiaFamily::kProbe: return "NokiaProbeDriver";
    case NokiaFamily::k5110: return "Nokia5110Driver";
    case NokiaFamily::k3310: return "Nokia3310Driver";
    case NokiaFamily::k8210: return "Nokia8210Driver";
    case NokiaFamily::k7110: return "Nokia7110Driver";
    case NokiaFamily::k6310: return "Nokia6310Driver";
    case NokiaFamily::k6610: return "Nokia6610Driver";
  }
  // The switch covers every enumerator, so this is reached only for a value cast from outside the
  // enum.
  return "?";
}

NokiaModel LookupNokiaModel(std::string_view productCode) {
  const std::string code = Lower(productCode);
  // A row matches anywhere in the code, so "nhl-4" would also match "NHL-4J". The "nhl-4u" and
  // "nhl-4j" rows come before it so the longer codes win.
  for (const Row& row : kModels)
    if (code.find(row.code) != std::string::npos) return {row.name, row.family, true};
  // The name keeps the caller's original spelling, not the lowercased copy: "RM-1" gives name
  // "RM-1", family k6610, known false.
  return {productCode.empty() ? std::string("Unknown") : std::string(productCode), NokiaFamily::k6610, false};
}

std::optional<NokiaVersionInfo> ParseNokiaVersionReply(std::span<const std::uint8_t> data) {
  // The first four bytes are header and are skipped.
  if (data.size() < 4) return std::nullopt;
  std::array<std::string, 3> lines;
  std::size_t line = 0;
  std::string current;
  // Collection stops at the third newline, and anything after it is ignored. For the header plus
  // "V 06.01\n14-08-01\nNHM-5" (no final newline), "NHM-5" is never stored, line stays 2, and the
  // result is nullopt.
  for (std::size_t i = 4; i < data.size() && line < lines.size(); ++i) {
    if (data[i] == '\n') {
      lines[line++] = std::move(current);
      current.clear();
    } else {
      // Bytes are copied as they are, so a '\r' before a newline stays part of the line.
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (line < lines.size()) return std::nullopt;
  return NokiaVersionInfo{lines[0], lines[1], lines[2]};
}

std::optional<std::string> ParseNokiaImeiReply(NokiaFamily family, std::span<const std::uint8_t> data) {
  std::size_t from = 0;
  switch (family) {
    case NokiaFamily::k5110:
    case NokiaFamily::k3310:
    case NokiaFamily::k8210: from = 5; break;
    case NokiaFamily::k7110: from = 4; break;
    case NokiaFamily::k6310:
    case NokiaFamily::k6610: from = 10; break;
    // The probe state has no IMEI reply layout.
    case NokiaFamily::kProbe: return std::nullopt;
  }
  std::string imei;
  // Copies up to the first zero byte or the end of the data. A reply no longer than the offset
  // (for example 10 bytes for a 6310) yields an empty string and then nullopt.
  for (std::size_t i = from; i < data.size() && data[i] != 0; ++i) imei.push_back(static_cast<char>(data[i]));
  if (imei.empty()) return std::nullopt;
  return imei;
}
