// quillon-mkcab: makes the installer's package containers from files.
//
//   quillon-mkcab data1 OUT [NAME=]FILE|- ...   up to 7 support libraries
//   quillon-mkcab data2 OUT FILE|- ...          up to 9 device-module builds
//
// Arguments fill the entries in order; "-" leaves an entry empty. A Data1
// entry is named after its file unless NAME= says otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/paths.h"
#include "setup/desktop/containers.h"

namespace {
void Usage(FILE* out) {
  std::fputs(
      "Usage: quillon-mkcab data1 OUT [NAME=]FILE|- ...  (at most 7 entries)\n"
      "       quillon-mkcab data2 OUT FILE|- ...         (at most 9 entries)\n"
      "Makes the installer's containers Data1.cab and Data2.cab. Arguments fill\n"
      "the entries in order; '-' leaves one empty. Data1 entries are named after\n"
      "their files (at most 19 bytes) unless NAME= gives the name.\n",
      out);
}
}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the first argument.
  if (argc >= 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    Usage(stdout);
    return 0;
  }
  if (argc < 3 || (std::string(argv[1]) != "data1" && std::string(argv[1]) != "data2")) {
    Usage(stderr);
    return 2;
  }
  const bool data1 = std::string(argv[1]) == "data1";
  const qsetup::ContainerFormat& format = data1 ? qsetup::kData1 : qsetup::kData2;
  // argc - 3 is the number of entry arguments; more than the format holds is refused before any
  // file is read.
  if (argc - 3 > format.entries) {
    std::fprintf(stderr, "quillon-mkcab: %s holds at most %d entries\n", argv[1], format.entries);
    return 2;
  }
  std::vector<qsetup::ContainerItem> items;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    qsetup::ContainerItem item;
    // "-" adds an item with no name and no data, without the name check.
    if (arg == "-") {
      items.push_back(item);
      continue;
    }
    std::string file = arg;
    auto eq = arg.find('=');
    // Only Data1 splits on '=', at its first one: "a=b=c" gives the name "a" and the file "b=c".
    // For Data2 the whole argument is a path.
    if (data1 && eq != std::string::npos) {
      item.name = arg.substr(0, eq);
      file = arg.substr(eq + 1);
    } else if (data1) {
      auto slash = file.find_last_of('/');
      // Otherwise the name is the path's last component: "libs/x.dll" gives "x.dll".
      item.name = slash == std::string::npos ? file : file.substr(slash + 1);
    }
    // At most 19 bytes, so the name fits the 20-byte header field with a NUL left.
    if (data1 && (item.name.size() > 19 || !qsetup::IsPlainFileName(item.name))) {
      std::fprintf(stderr, "quillon-mkcab: '%s' is no file name of at most 19 bytes\n", item.name.c_str());
      return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quillon-mkcab: cannot read %s\n", file.c_str());
      return 1;
    }
    item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    items.push_back(std::move(item));
  }
  auto bytes = qsetup::BuildContainer(format, items);
  if (!bytes) {
    std::fprintf(stderr, "quillon-mkcab: the entries do not fit a container\n");
    return 1;
  }
  // Exit status is 2 for usage errors and 1 for read, fit or write failures.
  if (!qpaths::WriteFileAtomically(argv[2], std::string(bytes->begin(), bytes->end()), 0644)) {
    std::fprintf(stderr, "quillon-mkcab: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
