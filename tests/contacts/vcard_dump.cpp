// Small command-line bridge for checking our vCards against another
// program's reader and writer.
//   vcard_dump write   stdin: "first<TAB>last", then "type<TAB>text[<TAB>default]"
//                      lines; prints the contact's vCard.
//   vcard_dump read    stdin: a vCard; prints "first", "last", "location"
//                      and one "item<TAB>type<TAB>text<TAB>default" per item.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "device/data/contact.h"
#include "device/data/vcard.h"

namespace {
// Splits on tabs. An empty line gives no fields, and a trailing tab adds no empty field.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string part;
  while (std::getline(s, part, '\t')) out.push_back(part);
  return out;
}

// Only memory 1 with no item types is set up; plain AddItem does not check memory limits.
CProfileItem Profile() {
  CProfileItem p;
  p.m_nId = 1;
  CPhonebookProperty m;
  m.m_nMemory = 1;
  p.m_memories.push_back(m);
  return p;
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  CContact c(Profile());
  if (mode == "write") {
    std::string line;
    // The first line is "first<TAB>last". Either part can be missing.
    if (std::getline(std::cin, line)) {
      auto names = Split(line);
      if (names.size() > 0) c.m_strFirstName = CString::FromUtf8(names[0]);
      if (names.size() > 1) c.m_strLastName = CString::FromUtf8(names[1]);
    }
    while (std::getline(std::cin, line)) {
      auto f = Split(line);
      // Lines with fewer than type and text are skipped. A type that is not a number becomes 0
      // through atoi.
      if (f.size() < 2) continue;
      // The default flag is set only when a third field is exactly "1".
      c.AddItem(static_cast<std::uint16_t>(std::atoi(f[0].c_str())), CString::FromUtf8(f[1]),
                f.size() > 2 && f[2] == "1");
    }
    std::fwrite(c.MakeVCard().data(), 1, c.MakeVCard().size(), stdout);
    return 0;
  }
  if (mode == "read") {
    // Reads all of stdin, so a card may span any number of lines.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    MakeContactFromVCard(text, c);
    std::printf("first\t%s\nlast\t%s\nlocation\t%s\n", c.m_strFirstName.ToUtf8().c_str(),
                c.m_strLastName.ToUtf8().c_str(), c.m_strLocation.ToUtf8().c_str());
    for (int i = 0; i < c.GetItemsCount(); ++i)
      std::printf("item\t%u\t%s\t%d\n", static_cast<unsigned>(c.GetItemTypeAt(i)),
                  c.GetItemTextAt(i, false).ToUtf8().c_str(), c.IsDefault(i) ? 1 : 0);
    return 0;
  }
  std::fprintf(stderr, "usage: vcard_dump write|read < input\n");
  return 2;
}
