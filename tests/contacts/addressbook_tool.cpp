// Command-line bridge to the address book for checks with other programs.
//   addressbook_tool <dir> new <field>=<text>...   creates a contact, prints
//                                                 its identifier
//   addressbook_tool <dir> set <oid> <field>=<text>...
//   addressbook_tool <dir> list                   identifiers, one a line
//   addressbook_tool <dir> show <oid>             "<field><TAB><text>" for
//                                                 every field with a value
// Field numbers are those of the address book; 1 and 2 take YYYY-MM-DD.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/addressbook/addressbook.h"

namespace {
bool Apply(IContact& c, const std::string& arg) {
  std::size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  unsigned field = static_cast<unsigned>(std::strtoul(arg.substr(0, eq).c_str(), nullptr, 10));
  std::string value = arg.substr(eq + 1);
  if (field == 1 || field == 2) {
    int y = 0, m = 0, d = 0;
    if (value.empty()) return SUCCEEDED(c.PutDate(field, kNoOleDate));
    if (std::sscanf(value.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return false;
    return SUCCEEDED(c.PutDate(field, OleDateFromYmd(y, m, d)));
  }
  return SUCCEEDED(c.PutText(field, CString::FromUtf8(value)));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: addressbook_tool <dir> new|set|list|show ...\n");
    return 2;
  }
  IPOutlookApp book(argv[1]);
  if (FAILED(book.Logon())) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::string cmd = argv[2];
  std::unique_ptr<IContact> c;
  int first = 3;
  if (cmd == "new") {
    book.CreateContact(c);
  } else if ((cmd == "set" || cmd == "show") && argc > 3) {
    if (FAILED(book.GetItemFromOid(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), c))) {
      std::fprintf(stderr, "no contact %s\n", argv[3]);
      return 1;
    }
    first = 4;
  } else if (cmd == "list") {
    for (auto oid : book.EnumerateOids()) std::printf("%u\n", oid);
    return 0;
  } else {
    return 2;
  }
  if (cmd == "show") {
    for (const auto& p : c->GetProperties()) {
      int y, m, d;
      if (p.isDate && YmdFromOleDate(p.date, y, m, d))
        std::printf("%u\t%04d-%02d-%02d\n", p.id, y, m, d);
      else
        std::printf("%u\t%s\n", p.id, p.text.ToUtf8().c_str());
    }
    return 0;
  }
  for (int i = first; i < argc; ++i)
    if (!Apply(*c, argv[i])) {
      std::fprintf(stderr, "bad field %s\n", argv[i]);
      return 2;
    }
  if (FAILED(c->Save())) return 1;
  std::printf("%u\n", c->GetOid());
  return 0;
}
