/*
 * Finds the mobile broadband provider list under the XDG data directories and streams it through
 * an Expat parser. The parser's Start, End and Text callbacks share one Parse state that collects
 * each provider's name, region and GSM network codes. That state tracks element depth so that only
 * a provider's direct <name> child counts. FromFile keeps one entry per network code, preferring
 * primary providers, and sorts the table by MCC and MNC. System builds the table once per process;
 * lookups and searches scan the entries one by one and ask ICU for English country names.
 */
#include "app/core/operators.h"

#include <expat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace quillon {
namespace {

constexpr const char* kListFile = "mobile-broadband-provider-info/serviceproviders.xml";

// The list as the XDG base directories place shared data.
std::string FindSystemList() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty variable falls back to the XDG default; empty items between colons are
  // skipped below.
  std::string all = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream ss(all);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string path = dir + "/" + kListFile;
    // The first directory holding a readable list wins, so earlier entries in XDG_DATA_DIRS take
    // precedence.
    if (std::ifstream(path).good()) return path;
  }
  return {};
}

struct Parse {
  struct Provider {
    std::string name;
    bool primary = false;
    std::vector<std::pair<std::string, std::string>> ids;
  };
  std::string region;
  int depth = 0;
  // Stays -1 while no provider is open; a provider's name and gsm block are only taken while it is
  // set.
  int providerDepth = -1;  // depth of the open <provider>
  bool inGsm = false;
  bool inName = false;
  // Whether the name kept so far came with xml:lang, so a later plain name may still replace it.
  bool nameHasLang = false;
  Provider current;
  std::vector<std::pair<Provider, std::string>> providers;  // with region
};

const char* Attribute(const char** attrs, const char* name) {
  // Expat passes attributes as a null-terminated array of name/value pairs, hence the step of 2.
  for (int i = 0; attrs[i]; i += 2)
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  return nullptr;
}

void Start(void* data, const char* el, const char** attrs) {
  auto& p = *static_cast<Parse*>(data);
  ++p.depth;
  if (std::strcmp(el, "country") == 0) {
    const char* code = Attribute(attrs, "code");
    // Providers take the region of the last <country> opened; a country without a code gives an
    // empty region.
    p.region = code ? code : "";
  } else if (std::strcmp(el, "provider") == 0) {
    p.providerDepth = p.depth;
    p.current = Parse::Provider();
    const char* primary = Attribute(attrs, "primary");
    p.current.primary = primary && std::strcmp(primary, "true") == 0;
  } else if (std::strcmp(el, "name") == 0 && p.depth == p.providerDepth + 1) {
    // The provider's own name, not an access point's; one in a chosen
    // language only when there is no plain one.
    const bool lang = Attribute(attrs, "xml:lang") != nullptr;
    // The first name is taken, and a plain name later in the provider replaces one that carried
    // xml:lang. For example, <name xml:lang="x">A</name><name>B</name> ends with B, while a plain
    // first name is never replaced.
    if (p.current.name.empty() || (p.nameHasLang && !lang)) {
      p.inName = true;
      p.nameHasLang = lang;
      p.current.name.clear();
    }
  } else if (std::strcmp(el, "gsm") == 0 && p.providerDepth >= 0) {
    // Only network-id elements inside a provider's gsm block are collected; network-id elements
    // elsewhere are ignored.
    p.inGsm = true;
  } else if (std::strcmp(el, "network-id") == 0 && p.inGsm) {
    const char* mcc = Attribute(attrs, "mcc");
    const char* mnc = Attribute(attrs, "mnc");
    if (mcc && mnc) p.current.ids.emplace_back(mcc, mnc);
  }
}

void End(void* data, const char* el) {
  auto& p = *static_cast<Parse*>(data);
  if (std::strcmp(el, "name") == 0) p.inName = false;
  if (std::strcmp(el, "gsm") == 0) p.inGsm = false;
  if (std::strcmp(el, "provider") == 0 && p.depth == p.providerDepth) {
    // Providers without a name or without any GSM network code are dropped.
    if (!p.current.ids.empty() && !p.current.name.empty()) p.providers.emplace_back(p.current, p.region);
    p.providerDepth = -1;
    p.nameHasLang = false;
  }
  // Decremented after the provider check because Start recorded providerDepth after its own
  // increment.
  --p.depth;
}

void Text(void* data, const char* s, int len) {
  auto& p = *static_cast<Parse*>(data);
  // Expat may deliver one text run in several calls, so the pieces are appended.
  if (p.inName) p.current.name.append(s, static_cast<std::size_t>(len));
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t a = 0;
  while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  return s.substr(a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RegionName(const std::string& region) {
  if (region.size() != 2) return {};
  std::string upper = region;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  icu::Locale where("", upper.c_str());
  icu::UnicodeString name;
  where.getDisplayCountry(icu::Locale::getEnglish(), name);
  std::string out;
  name.toUTF8String(out);
  // ICU gives back the code itself for a region it does not know.
  return out == upper ? std::string() : out;
}

OperatorTable OperatorTable::FromFile(const std::string& path) {
  OperatorTable t;
  std::ifstream in(path, std::ios::binary);
  if (!in) return t;
  // The whole file is read into memory and then parsed in a single final XML_Parse call.
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parse p;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return t;
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(parser, Start, End);
  XML_SetCharacterDataHandler(parser, Text);
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok) return t;  // a damaged list is no list: the codes are shown bare
  // One entry per network code: a primary provider before the others, then
  // the file's order.
  std::stable_sort(p.providers.begin(), p.providers.end(),
                   [](const auto& a, const auto& b) { return a.first.primary && !b.first.primary; });
  // Deduplicates by (mcc, mnc). After the stable sort, the first provider seen for a code is a
  // primary one if any exists; otherwise it is the earliest in the file.
  std::map<std::pair<std::string, std::string>, bool> seen;
  for (const auto& [prov, region] : p.providers)
    for (const auto& id : prov.ids) {
      if (seen[id]) continue;
      seen[id] = true;
      // The name is trimmed because Text collects the whitespace around the element's text as
      // well.
      t.entries_.push_back({id.first, id.second, Trimmed(prov.name), region});
    }
  // Keys are unique after deduplication, so the unstable std::sort still gives one fixed order.
  std::sort(t.entries_.begin(), t.entries_.end(),
            [](const OperatorEntry& a, const OperatorEntry& b) { return std::tie(a.mcc, a.mnc) < std::tie(b.mcc, b.mnc); });
  // Source stays empty on every early return above, so tables that failed to load have no source.
  t.source_ = path;
  return t;
}

const OperatorTable& OperatorTable::System() {
  // Built by the first caller; C++ static initialisation makes concurrent first calls wait for it.
  // A missing list gives an empty table for the rest of the process.
  static const OperatorTable table = [] {
    std::string path = FindSystemList();
    return path.empty() ? OperatorTable() : FromFile(path);
  }();
  return table;
}

const OperatorEntry* OperatorTable::Find(const std::string& mcc, const std::string& mnc) const {
  for (const OperatorEntry& e : entries_)
    if (e.mcc == mcc && e.mnc == mnc) return &e;
  // Two- and three-digit network codes are written either way ("01", "001").
  for (const OperatorEntry& e : entries_)
    if (e.mcc == mcc && std::atoi(e.mnc.c_str()) == std::atoi(mnc.c_str()) && !mnc.empty()) return &e;
  return nullptr;
}

std::string OperatorTable::CountryName(const std::string& mcc) const {
  // Entries are sorted by code, so the region of the lowest network code under this MCC is the one
  // used.
  for (const OperatorEntry& e : entries_)
    if (e.mcc == mcc) return RegionName(e.region);
  return {};
}

std::vector<OperatorEntry> OperatorTable::Search(const std::string& text) const {
  std::vector<OperatorEntry> out;
  const std::string want = Lower(Trimmed(text));
  if (want.empty()) return out;
  // Spaces are removed, so "262 01" and "26201" both match mcc "262" with mnc "01".
  std::string digits;
  for (char c : want)
    if (c != ' ') digits += c;
  for (const OperatorEntry& e : entries_) {
    const bool code = digits == e.mcc + e.mnc;
    // Case is folded with std::tolower on both sides, so matching ignores case only for plain
    // ASCII letters.
    if (code || Lower(e.name).find(want) != std::string::npos ||
        Lower(RegionName(e.region)).find(want) != std::string::npos)
      out.push_back(e);
  }
  return out;
}

}  // namespace quillon
