#pragma once
// The network operators and their countries, from the mobile broadband
// provider list the system keeps up to date (its serviceproviders.xml,
// found through the XDG data directories), with country names from ICU.
// Read once, on first use; without the list every lookup finds nothing
// and callers show the bare codes.
#include <string>
#include <vector>

namespace quillon {

struct OperatorEntry {
  std::string mcc, mnc;   // "262", "01"
  std::string name;       // "T-Mobile(Telekom)"
  std::string region;     // ISO 3166 code, lower case: "de"
};

class OperatorTable {
 public:
  // The system's list, read on first use (thread-safe).
  static const OperatorTable& System();
  // A list read from this file (tests, and a user's own copy).
  static OperatorTable FromFile(const std::string& path);

  bool Empty() const { return entries_.empty(); }
  const std::string& Source() const { return source_; }
  // The operator of a network code; its primary provider when several
  // share the code. Null when unknown.
  const OperatorEntry* Find(const std::string& mcc, const std::string& mnc) const;
  // The country of a mobile country code, in English ("Germany"); "" when
  // unknown.
  std::string CountryName(const std::string& mcc) const;
  // Operators whose name or country holds `text` (any case), or whose
  // "MCC MNC" / "MCCMNC" code is `text`; one entry per network code.
  std::vector<OperatorEntry> Search(const std::string& text) const;
  const std::vector<OperatorEntry>& Entries() const { return entries_; }

 private:
  std::vector<OperatorEntry> entries_;  // primary providers first for each code
  std::string source_;
};

// The English name of an ISO 3166 region code ("de" → "Germany"), "" when
// ICU does not know it.
std::string RegionName(const std::string& region);

}  // namespace quillon
