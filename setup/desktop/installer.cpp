/*
 * Carries out the installation on one thread. It reads the manager's path from the registry; when
 * the application component is chosen, it connects to the handheld directory, maps its processor
 * code, finds and classifies the Bluetooth stack, and copies the planned container entries into
 * the handheld's system folder. After that it spawns the application manager with the package
 * description files. Progress goes 5, 10, then 10 to 40 while the stack library is read, 40 before
 * copying, and up to 100 as each planned copy fills its own stretch. One shared int holds the last
 * percent reported, so no value is sent twice. Every way out ends with a single Finished call.
 */
#include "setup/desktop/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/com/registry.h"
#include "platform/paths.h"
#include "setup/desktop/containers.h"
#include "setup/desktop/selection.h"

// The process environment, copied for the spawned manager so that only QUILLON_DEVICE differs from
// this process.
extern char** environ;

namespace qsetup {

namespace texts {
const char kGathering[] = "Gathering required informations from computer device";
const char kCopying[] = "Copying files to your computer";
const char kNoSyncSoftware[] =
    "Failed! Setup Program could not install Quillon application on your computer device.\n\n"
    "Please ensure that Microsoft ActiveSync is properly installed onto your desktop computer.";
const char kNotConnected[] =
    "Failed! Setup Program could not install Quillon application on your computer device.\n\n"
    "Please ensure that your computer is properly connected to your deskop PC and run this Setup program again.";
const char kUnknownProcessor[] =
    "Failed! Setup Program could not install Quillon application on your computer device due to unknown "
    "processor in your computer device.\n\n";
const char kNoTempFile[] = "Setup could not create tempory files.";
const char kCannotCopy[] =
    "Setup could not copy one or more files to your computer device. Please ensure that Quillon is not running "
    "on your computer device.";
const char kManagerFailed[] = "Failed! Setup Program could not install Quillon application on your computer device.";
const char kSuccess[] =
    "Setup has finished installing Quillon on your computer device. Please wait while Microsoft ActiveSync ends "
    "the installation process.\n\nThe application may be lunched by selecting the program icon from Start menu.";
}  // namespace texts

namespace {

// Size of the stack buffer used both for reading the stack library and for copying container
// entries.
constexpr std::size_t kChunk = 4096;
// A registered manager path longer than this is rejected as if no manager were installed.
constexpr std::size_t kMaxManagerPath = 256;
// The one stack build whose library carries no version: known by its size.
constexpr off_t kUnversionedStackSize = 51712;
constexpr char kStackLibrary[] = "wbtapiCE.dll";
constexpr char kModuleFileName[] = "Veldrin.dll";

// A file descriptor closed on every way out.
struct Fd {
  // -1 means no descriptor; the destructor closes only values of 0 or more, so a failed open() can
  // be stored here directly.
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Reads exactly n bytes from file offset `at` with pread, leaving the descriptor's own position
// alone. It retries on EINTR and continues after short reads; it returns false on an error or on
// end of file (r == 0) before n bytes arrive.
bool ReadFully(int fd, std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    at += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Writes all n bytes at the current position, looping over partial writes and EINTR; a write of 0
// counts as failure, since n would otherwise never shrink.
bool WriteFully(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reports progress from `from` to `to` as `done` of `total` bytes pass,
// only when the percentage changes.
class ProgressStretch {
 public:
  ProgressStretch(InstallReporter& r, int& last, int from, int to, std::uint64_t total)
      : r_(r), last_(last), from_(from), to_(to), total_(total) {}
  void Update(std::uint64_t done) {
    // Example: from 40, to 75, total 1000, done 500 gives 40 + 35 * 500 / 1000 = 57. The product
    // is taken in 64 bits, and a zero total jumps straight to `to`.
    int p = total_ == 0 ? to_ : from_ + static_cast<int>((to_ - from_) * done / total_);
    if (p != last_) {
      last_ = p;
      r_.Progress(p);
    }
  }
 private:
  InstallReporter& r_;
  // A reference to the caller's counter, shared with RunInstallation and every other stretch, so a
  // percent already reported by any of them is not sent again.
  int& last_;
  int from_, to_;
  std::uint64_t total_;
};

// The handheld stand-in: its descriptor and its files.
struct Handheld {
  std::string root;
  // Stays empty unless device.conf has a valid processor line; RunInstallation reports "not
  // connected" without it.
  std::optional<std::uint32_t> processor;
  // Stays empty unless os_version parses; DetectStack ends the installation without it.
  std::optional<int> osMajor;

  std::string SystemFolder() const { return qpaths::Join(root, "Windows"); }

  // Connecting works when the directory is there and describes itself.
  static std::optional<Handheld> Connect(const std::string& root) {
    // No device given counts as not connected.
    if (root.empty()) return std::nullopt;
    std::ifstream in(qpaths::Join(root, kDeviceDescriptor));
    if (!in) return std::nullopt;
    Handheld h;
    h.root = root;
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      // The '=' test comes first, so line[0] is read only on a non-empty line; comment lines and
      // lines without '=' are skipped.
      if (eq == std::string::npos || line[0] == '#') continue;
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t\r"));
        // An all-blank string ends up empty: npos from the first search erases everything, and
        // npos + 1 wraps to 0 in the second.
        s.erase(s.find_last_not_of(" \t\r") + 1);
        return s;
      };
      std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
      char* end = nullptr;
      errno = 0;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      // A number needs at least one digit consumed and no range error. For example, "3.0" gives n
      // = 3 with end at '.', while "5x" parses but fails the whole-string test for the processor.
      bool number = !value.empty() && end != value.c_str() && errno == 0;
      if (key == "processor" && number && *end == '\0' && n <= 0xFFFFFFFFul)
        h.processor = static_cast<std::uint32_t>(n);
      // "3.0": the major version is what the installer looks at.
      if (key == "os_version" && number && (*end == '\0' || *end == '.') && n < 1000) h.osMajor = static_cast<int>(n);
    }
    return h;
  }
};

// Found sets the version, None leaves it empty (no stack), and Stop means Finished has already
// been called and the caller must return.
enum class StackResult { Found, None, Stop };

// Finds the Bluetooth stack's version (progress 10 to 40).
StackResult DetectStack(const Handheld& handheld, InstallReporter& reporter, int& progress,
                        std::optional<StackVersion>& version) {
  if (!handheld.osMajor) {
    reporter.Finished(texts::kNoSyncSoftware, false);
    return StackResult::Stop;
  }
  const std::string library = qpaths::Join(handheld.SystemFolder(), kStackLibrary);
  struct stat st {};
  // A missing or non-regular stack library means the handheld has no stack; ClassifyStack then
  // gives class 0.
  if (::stat(library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return StackResult::None;
  // Above OS major version 3 the version is set without reading the library at all.
  if (*handheld.osMajor > 3) {
    version = StackVersion{1, 4, 1, 0};
    return StackResult::Found;
  }
  // The version is read from a copy on this side; the copy goes into a
  // private temporary directory rather than a fixed name in the start
  // folder, so nothing of the user's is overwritten and no one else can
  // slip a file in its place.
  const std::string tempDir = qpaths::MakePrivateTempDirectory();
  const std::string copy = tempDir.empty() ? std::string() : qpaths::Join(tempDir, "tmp.dll");
  Fd out(copy.empty() ? -1 : ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    if (!tempDir.empty()) ::rmdir(tempDir.c_str());
    reporter.MessageBox(texts::kNoTempFile);
    reporter.Finished(texts::kNoSyncSoftware, false);
    return StackResult::Stop;
  }
  // Removes the copy, then its directory; it runs once after the read loop, whether the read
  // succeeded or not.
  auto cleanUp = [&] {
    ::unlink(copy.c_str());
    ::rmdir(tempDir.c_str());
  };
  Fd in(::open(library.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> bytes;
  bool ok = in.fd >= 0;
  // Fills the 10 to 40 stretch by bytes read against the size stat reported.
  ProgressStretch stretch(reporter, progress, 10, 40, static_cast<std::uint64_t>(st.st_size));
  std::uint8_t chunk[kChunk];
  // Reads to end of file. A read of 0 ends with ok still true, and an error other than EINTR sets
  // ok false. The whole file is also kept in `bytes` for the version scan.
  while (ok) {
    ssize_t r = ::read(in.fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    ok = WriteFully(out.fd, chunk, static_cast<std::size_t>(r));
    bytes.insert(bytes.end(), chunk, chunk + r);
    stretch.Update(bytes.size());
  }
  cleanUp();
  if (!ok) {
    reporter.Finished(texts::kNoSyncSoftware, false);
    return StackResult::Stop;
  }
  StackVersion v = ReadProductVersion(bytes);
  if (v == StackVersion{} && static_cast<off_t>(bytes.size()) == kUnversionedStackSize) v = StackVersion{1, 0, 0, 11};
  version = v;
  return StackResult::Found;
}

// An opened package container.
struct Container {
  std::string displayName;  // as the messages name it
  Fd fd;
  off_t size = 0;
  std::vector<ContainerEntry> entries;
};

// Opens and checks a container's header; shows the message box and
// returns false on failure.
bool OpenContainer(const std::string& startFolder, const std::string& fileName, const std::string& displayName,
                   const ContainerFormat& format, Container& c, InstallReporter& reporter) {
  c.displayName = displayName;
  // The file is opened under fileName, while messages use displayName.
  c.fd.fd = ::open(qpaths::Join(startFolder, fileName).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (c.fd.fd < 0 || ::fstat(c.fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reporter.MessageBox("Setup could not open file '" + displayName + "'");
    return false;
  }
  c.size = st.st_size;
  // The header size comes from the format: Data1 is 7 * (8 + 20) = 196 bytes, Data2 is 9 * 8 = 72.
  // A shorter file or a failed read counts as corrupted.
  std::vector<std::uint8_t> header(format.HeaderSize());
  std::optional<std::vector<ContainerEntry>> entries;
  if (static_cast<std::size_t>(c.size) >= header.size() && ReadFully(c.fd.fd, header.data(), header.size(), 0))
    entries = ParseContainerHeader(header, format);
  if (!entries) {
    reporter.MessageBox("File '" + displayName + "' is corrupted.");
    return false;
  }
  c.entries = std::move(*entries);
  return true;
}

// Copies one entry into the handheld's system folder. The file is written
// beside its final name and renamed over it when complete, so a failed copy
// never leaves half a module where the old one was.
bool CopyEntry(const Container& c, const ContainerEntry& e, const std::string& target, ProgressStretch& stretch,
               InstallReporter& reporter) {
  // The end is summed in 64 bits so offset + size cannot wrap. For example, offset 0xFFFFFFF0 with
  // size 0x20 gives 0x100000010, which exceeds any 32-bit-sized file.
  const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.size;
  if (e.size == 0 || end > static_cast<std::uint64_t>(c.size)) {
    // An entry the header promises but the file does not hold, or a build
    // the release left out.
    reporter.MessageBox("File '" + c.displayName + "' is corrupted.");
    return false;
  }
  // mkstemp replaces the six X's with a unique suffix beside the target, so the later rename stays
  // within one directory.
  std::string temp = target + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  Fd out(::mkstemp(pattern.data()));
  // Takes back the name mkstemp actually created, which unlink and rename need.
  temp.assign(pattern.data());
  bool ok = out.fd >= 0;
  // mkstemp creates the file readable by its owner only; it is widened to 0644 for the installed
  // module.
  if (ok) ::fchmod(out.fd, 0644);
  std::uint8_t chunk[kChunk];
  std::uint64_t done = 0;
  while (ok && done < e.size) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, e.size - done));
    // A failed read is reported as a corrupted container, not as a copy failure.
    if (!ReadFully(c.fd.fd, chunk, n, static_cast<off_t>(e.offset + done))) {
      if (out.fd >= 0) ::unlink(temp.c_str());
      reporter.MessageBox("File '" + c.displayName + "' is corrupted.");
      return false;
    }
    ok = WriteFully(out.fd, chunk, n);
    // done grows only after a successful write; a failed write ends the loop with ok false.
    done += ok ? n : 0;
    stretch.Update(done);
  }
  // fsync runs before rename, so the data is on disk before the final name points at it; any
  // failure removes the temporary file and shows kCannotCopy.
  ok = ok && done == e.size && ::fsync(out.fd) == 0 && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    if (out.fd >= 0) ::unlink(temp.c_str());
    reporter.MessageBox(texts::kCannotCopy);
  }
  return ok;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// argv[0] is the manager path, then Instruments.ini and/or Quillon.ini from the start folder, in
// that order, according to the component bits.
std::vector<std::string> ManagerArguments(const std::string& manager, const InstallOptions& options) {
  std::vector<std::string> args{manager};
  if (options.components & kComponentInstruments) args.push_back(qpaths::Join(options.startFolder, "Instruments.ini"));
  if (options.components & kComponentApplication) args.push_back(qpaths::Join(options.startFolder, "Quillon.ini"));
  return args;
}

// Starts the application manager and waits for it, so that a script learns
// whether the installation really went through. No shell sees the paths.
bool RunManager(const std::vector<std::string>& args, const InstallOptions& options) {
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; the strings live in `args`, which outlives the spawn and
  // wait.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The manager installs on the handheld this installer is connected to.
  std::vector<std::string> env;
  // Drops any inherited QUILLON_DEVICE so that the manager sees exactly options.device, or no
  // device when it is empty.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QUILLON_DEVICE=", 0) != 0) env.emplace_back(*e);
  if (!options.device.empty()) env.push_back("QUILLON_DEVICE=" + options.device);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // argv[0] is used as the path, with no PATH search, so the registry's path is run as it stands.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  // waitpid is retried on EINTR; success needs a normal exit with status 0.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CopyFiles(const InstallOptions& options, const Handheld& handheld, int stackClass, Processor processor,
               InstallReporter& reporter, int& progress) {
  // An empty plan (no build for this stack class and processor) copies nothing, and CopyFiles
  // still returns true.
  const std::vector<CopyStep> steps = PlanCopies(stackClass, processor);
  Container data1, data2;
  bool have1 = false, have2 = false;
  const std::string system = handheld.SystemFolder();
  if (!qpaths::EnsureDirectory(system)) {
    reporter.MessageBox(texts::kCannotCopy);
    return false;
  }
  for (const CopyStep& step : steps) {
    // Each container is opened the first time a step needs it and is then reused, so neither is
    // opened twice.
    Container& c = step.container == 1 ? data1 : data2;
    bool& have = step.container == 1 ? have1 : have2;
    if (!have) {
      if (!(step.container == 1 ? OpenContainer(options.startFolder, "Data1.cab", "data1.cab", kData1, c, reporter)
                                : OpenContainer(options.startFolder, "Data2.cab", "data2.cab", kData2, c, reporter)))
        return false;
      have = true;
    }
    // PlanCopies' indices run up to 6 for Data1 and 8 for Data2, one below each format's entry
    // count.
    const ContainerEntry& e = c.entries[static_cast<std::size_t>(step.entry)];
    // Data1 entries keep the names from their header; every Data2 build is installed under the
    // same module file name.
    const std::string name = step.container == 1 ? e.name : std::string(kModuleFileName);
    ProgressStretch stretch(reporter, progress, step.progressFrom, step.progressTo, e.size);
    if (!CopyEntry(c, e, qpaths::Join(system, name), stretch, reporter)) return false;
    stretch.Update(e.size);
  }
  return true;
}

}  // namespace

// Quotes each argument and joins them with spaces, for display only; RunManager passes the
// arguments without a command line.
std::string ManagerCommandLine(const std::string& manager, const InstallOptions& options) {
  std::string line;
  for (const auto& a : ManagerArguments(manager, options)) line += (line.empty() ? "" : " ") + Quoted(a);
  return line;
}

void RunInstallation(const InstallOptions& options, InstallReporter& reporter) {
  // Starts at -1 so that the first value reported always goes through.
  int progress = -1;
  auto setProgress = [&](int p) {
    if (p != progress) {
      progress = p;
      reporter.Progress(p);
    }
  };

  // 1. The application manager must be there to finish the job.
  const auto manager = qreg::GetString(kManagerKey);
  // A missing, empty or overlong manager path ends the installation before the handheld is
  // touched.
  if (!manager || manager->empty() || manager->size() > kMaxManagerPath) {
    reporter.Finished(texts::kNoSyncSoftware, false);
    return;
  }

  // With only the instruments component chosen, every handheld step is skipped and only the
  // manager runs.
  if (options.components & kComponentApplication) {
    reporter.Status(texts::kGathering);
    // 3. Connect to the handheld.
    std::optional<Handheld> handheld = Handheld::Connect(options.device);
    if (!handheld || !handheld->processor) {
      reporter.Finished(texts::kNotConnected, false);
      return;
    }
    setProgress(5);
    // 4. Processor.
    setProgress(10);
    std::optional<Processor> processor = ProcessorFromCode(*handheld->processor);
    if (!processor) {
      reporter.Finished(texts::kUnknownProcessor, false);
      return;
    }
    // 5. Bluetooth stack.
    std::optional<StackVersion> stack;
    // DetectStack shares the progress counter; on Stop it has already sent Finished.
    if (DetectStack(*handheld, reporter, progress, stack) == StackResult::Stop) return;
    setProgress(kProgressBeforeCopies);
    // 6., 7. Class, entries, copies.
    const int stackClass = ClassifyStack(stack, *processor);
    reporter.Status(texts::kCopying);
    // CopyFiles has already shown its own message box; the final text is still kNoSyncSoftware.
    if (!CopyFiles(options, *handheld, stackClass, *processor, reporter, progress)) {
      reporter.Finished(texts::kNoSyncSoftware, false);
      return;
    }
    setProgress(100);
  }

  // 8. Hand the package descriptions to the application manager.
  if (!RunManager(ManagerArguments(*manager, options), options)) {
    reporter.Finished(texts::kManagerFailed, false);
    return;
  }
  reporter.Finished(texts::kSuccess, true);
}

}  // namespace qsetup
