#pragma once
// GUIDs as the component runtime uses them: 16 bytes in the usual
// Data1..Data4 split, parsed from and printed as "{XXXXXXXX-XXXX-...}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

// Parses "{0DF3F4D9-16BC-47ED-B576-5088E6D88B1D}" (braces optional,
// case-insensitive); nullopt for anything else.
VELDRIN_API std::optional<GUID> ParseGuid(std::string_view text);
// Upper-case registry form with braces.
VELDRIN_API std::string GuidToString(const GUID& g);
