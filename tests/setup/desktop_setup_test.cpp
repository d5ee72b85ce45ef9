// The desktop installer's engine: containers, build selection and whole
// installation runs against a handheld directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/com/registry.h"
#include "setup/desktop/containers.h"
#include "setup/desktop/installer.h"
#include "setup/desktop/selection.h"
#include "tests/setup/setup_test_support.h"

using namespace setuptest;
using qsetup::Processor;
using qsetup::StackVersion;

namespace {

// For each format the release's own file must parse into as many entries as the release holds,
// each lying inside the file and equal byte for byte to its source; only the named format, used
// for Data1, has names to compare.
TEST(Containers, BuildAndParseAgree) {
  Release r;
  for (const auto* format : {&qsetup::kData1, &qsetup::kData2}) {
    Bytes file = format->named ? r.Data1() : r.Data2();
    auto entries = qsetup::ParseContainerHeader(file, *format);
    ASSERT_TRUE(entries);
    const auto& data = format->named ? r.data1 : r.data2;
    ASSERT_EQ(entries->size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      const auto& e = (*entries)[i];
      ASSERT_LE(e.offset + e.size, file.size());
      EXPECT_EQ(Bytes(file.begin() + e.offset, file.begin() + e.offset + e.size), data[i]);
      if (format->named) EXPECT_EQ(e.name, Release::Name(static_cast<int>(i)));
    }
  }
  // The layout itself: offsets, sizes, then the 20-byte names.
  Bytes one = *qsetup::BuildContainer(qsetup::kData1, {{"a.dll", {1, 2, 3}}});
  // The named header is seven 4-byte offsets from byte 0, seven 4-byte sizes from byte 28 and
  // seven 20-byte names from byte 56, 196 bytes in all, so one 3-byte entry makes 199 and its
  // offset, stored low byte first, reads 196.
  ASSERT_EQ(one.size(), 196u + 3u);
  EXPECT_EQ(one[0], 196);
  EXPECT_EQ(one[28], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&one[56])), "a.dll");
  EXPECT_EQ(one[196], 1);
  // The unnamed format has a 72-byte header, so a lone one-byte entry sits at byte 72.
  EXPECT_EQ(qsetup::BuildContainer(qsetup::kData2, {{"", {9}}})->at(72), 9);
}

TEST(Containers, ShortHeadersAndBadNamesAreRefused) {
  Release r;
  Bytes d1 = r.Data1(), d2 = r.Data2();
  // A header one byte short, or no bytes at all, is refused.
  EXPECT_FALSE(qsetup::ParseContainerHeader(std::span(d1).first(195), qsetup::kData1));
  EXPECT_FALSE(qsetup::ParseContainerHeader(std::span(d2).first(71), qsetup::kData2));
  EXPECT_FALSE(qsetup::ParseContainerHeader({}, qsetup::kData2));
  // A name must stay inside the system folder it is copied to.
  for (const char* bad : {"../evil.dll", "sub/x.dll", "..", ".", "a\\b.dll", ""}) {
    SCOPED_TRACE(bad);
    Bytes file = d1;
    // The name slot is cleared first so no characters of the old name trail the bad one.
    std::fill(file.begin() + 56, file.begin() + 76, 0);
    std::copy(bad, bad + std::strlen(bad), file.begin() + 56);
    EXPECT_FALSE(qsetup::ParseContainerHeader(file, qsetup::kData1));
    EXPECT_FALSE(qsetup::BuildContainer(qsetup::kData1, {{bad, {1}}}));
  }
  // This name is 21 characters, more than the 20-byte slot holds.
  EXPECT_FALSE(qsetup::BuildContainer(qsetup::kData1, {{"twenty-bytes-name.dll", {1}}}));
  EXPECT_FALSE(qsetup::BuildContainer(qsetup::kData2, std::vector<qsetup::ContainerItem>(10)));
}

TEST(Selection, ProductVersionBytes) {
  // Each field is the low byte of one 16-bit half, the higher word first: 0x01020304 gives 2 and
  // 4, its bytes 0x01 and 0x03 being dropped.
  EXPECT_EQ(qsetup::StackVersionFromWords(0x00010004, 0x00010000), (StackVersion{1, 4, 1, 0}));
  EXPECT_EQ(qsetup::StackVersionFromWords(0x01020304, 0x05060708), (StackVersion{2, 4, 6, 8}));
  EXPECT_EQ(qsetup::ReadProductVersion(StackLibrary(0x00010003, 0x00020001)), (StackVersion{1, 3, 2, 1}));
  // A file with no readable version, including an empty one, gives the all-zero version.
  EXPECT_EQ(qsetup::ReadProductVersion(Pattern(600, 0)), StackVersion{});
  EXPECT_EQ(qsetup::ReadProductVersion({}), StackVersion{});
}

TEST(Selection, StackClassForEveryRow) {
  struct Row {
    std::optional<StackVersion> stack;
    int arm, sh, mips;
  } rows[] = {
      {std::nullopt, 0, 0, 0},
      {StackVersion{2, 0, 0, 0}, 3, 0, 0},
      {StackVersion{3, 1, 0, 0}, 3, 0, 0},
      {StackVersion{1, 4, 1, 0}, 3, 0, 0},
      {StackVersion{0, 5, 0, 0}, 3, 0, 0},
      {StackVersion{1, 3, 0, 0}, 2, 2, 2},
      {StackVersion{0, 3, 9, 9}, 2, 2, 2},
      {StackVersion{0, 0, 0, 0}, 2, 2, 2},
      {StackVersion{1, 2, 0, 0}, 1, 1, 2},
      {StackVersion{1, 1, 0, 0}, 1, 1, 2},
      {StackVersion{1, 0, 0, 11}, 1, 1, 2},
      {StackVersion{0, 0, 1, 0}, 1, 1, 2},
      {StackVersion{0, 0, 0, 1}, 1, 1, 2},
  };
  // Class 3 appears only for ARM, and on SH and MIPS those rows give 0 as with no stack; MIPS
  // never gets class 1, its rows giving 2 instead.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stack ? std::to_string(row.stack->major) + "." + std::to_string(row.stack->minor) + "." +
                                 std::to_string(row.stack->build) + "." + std::to_string(row.stack->revision)
                           : std::string("no stack"));
    EXPECT_EQ(qsetup::ClassifyStack(row.stack, Processor::ARM), row.arm);
    EXPECT_EQ(qsetup::ClassifyStack(row.stack, Processor::SH), row.sh);
    EXPECT_EQ(qsetup::ClassifyStack(row.stack, Processor::MIPS), row.mips);
  }
  // Codes 1, 4 and 5 name MIPS, SH and ARM; each other code tried gives no processor.
  EXPECT_EQ(qsetup::ProcessorFromCode(1), Processor::MIPS);
  EXPECT_EQ(qsetup::ProcessorFromCode(4), Processor::SH);
  EXPECT_EQ(qsetup::ProcessorFromCode(5), Processor::ARM);
  for (std::uint32_t code : {0u, 2u, 3u, 6u, 0xFFFFFFFFu}) EXPECT_FALSE(qsetup::ProcessorFromCode(code));
}

TEST(Selection, EntriesAndProgressShares) {
  using Steps = std::vector<qsetup::CopyStep>;
  struct Row {
    int cls;
    Processor p;
    // A step is the container number, the entry index in it, and the progress percentages at its
    // start and end; copying fills 40 to 100, the module taking 75 to 100 whenever libraries come
    // first, and class 3's two libraries splitting 40 to 75 at 55.
    Steps steps;
  } rows[] = {
      {0, Processor::ARM, {{2, 0, 40, 100}}},
      {0, Processor::SH, {{2, 1, 40, 100}}},
      {0, Processor::MIPS, {{2, 2, 40, 100}}},
      {1, Processor::ARM, {{1, 0, 40, 75}, {2, 3, 75, 100}}},
      {1, Processor::SH, {{1, 1, 40, 75}, {2, 4, 75, 100}}},
      {1, Processor::MIPS, {}},
      {2, Processor::ARM, {{1, 2, 40, 75}, {2, 5, 75, 100}}},
      {2, Processor::SH, {{1, 3, 40, 75}, {2, 6, 75, 100}}},
      {2, Processor::MIPS, {{1, 4, 40, 75}, {2, 7, 75, 100}}},
      {3, Processor::ARM, {{1, 6, 40, 55}, {1, 5, 55, 75}, {2, 8, 75, 100}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cls * 10 + static_cast<int>(row.p));
    // Class 1 on MIPS plans nothing, matching ClassifyStack never yielding class 1 there.
    EXPECT_EQ(qsetup::PlanCopies(row.cls, row.p), row.steps);
  }
}

// What the worker told the front end, in order.
struct Recorder : qsetup::InstallReporter {
  void Status(const std::string& t) override { statuses.push_back(t); }
  void Progress(int p) override { progress.push_back(p); }
  // Counted so every run can be checked for exactly one Finished call; the last text and outcome
  // are kept.
  void Finished(const std::string& t, bool ok) override {
    ++finished;
    result = t;
    succeeded = ok;
  }
  void MessageBox(const std::string& t) override { boxes.push_back(t); }
  std::vector<std::string> statuses, boxes;
  std::vector<int> progress;
  int finished = 0;
  std::string result;
  bool succeeded = false;
};

class Installation : public ::testing::Test {
 protected:
  // Every test gets a private home set as the home override, a release folder holding both
  // containers and the two description files, a manager script registered under the manager key
  // that writes its arguments to a record file, and a handheld directory.
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    ASSERT_FALSE(home_.empty());
    setenv("QUILLON_HOME", home_.c_str(), 1);
    // The space in this folder name is what the command-line test checks is quoted.
    start_ = fs::path(home_) / "release 1";
    device_ = fs::path(home_) / "device";
    fs::create_directories(start_);
    WriteBytes(start_ / "Data1.cab", release_.Data1());
    WriteBytes(start_ / "Data2.cab", release_.Data2());
    std::ofstream(start_ / "Quillon.ini") << "Name=Quillon\nSetup=1\n";
    std::ofstream(start_ / "Instruments.ini") << "Name=Instruments\n";
    manager_ = fs::path(home_) / "manager.sh";
    record_ = fs::path(home_) / "manager.record";
    WriteRecordingManager(manager_, record_);
    ASSERT_EQ(qreg::SetString(qsetup::kManagerKey, "", manager_.string()), S_OK);
    // Code 5 is ARM and, with no stack library, the default run is class 0, copying Data2 entry 0
    // only.
    Handheld(5, "3.0");
    options_.startFolder = start_.string();
    options_.device = device_.string();
  }
  void TearDown() override { fs::remove_all(home_); }

  // Rewrites the descriptor, so a later call replaces the processor and OS version of an earlier
  // one while the Windows folder keeps its files.
  void Handheld(int processor, const std::string& os) {
    fs::create_directories(device_ / "Windows");
    std::ofstream(device_ / qsetup::kDeviceDescriptor) << "# a handheld\nprocessor = " << processor
                                                       << "\nos_version = " << os << "\n";
  }
  void Stack(const Bytes& library) { WriteBytes(device_ / "Windows" / "wbtapiCE.dll", library); }
  // Every run, successful or not, must end in exactly one Finished call.
  Recorder Run() {
    Recorder r;
    qsetup::RunInstallation(options_, r);
    EXPECT_EQ(r.finished, 1);
    return r;
  }
  void ExpectCopied(const std::string& name, const Bytes& entry) {
    EXPECT_EQ(ReadBytes(device_ / "Windows" / name), entry) << name;
  }
  // Sorted so the comparison does not depend on directory iteration order.
  std::vector<std::string> WindowsFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(device_ / "Windows")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string home_;
  fs::path start_, device_, manager_, record_;
  Release release_;
  qsetup::InstallOptions options_;
};

TEST_F(Installation, ArmWithNewStackCopiesBothSupportLibrariesAndTheModule) {
  Stack(StackLibrary(0x00010004, 0x00010000));
  Recorder r = Run();
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.result, qsetup::texts::kSuccess);
  EXPECT_EQ(r.statuses, (std::vector<std::string>{qsetup::texts::kGathering, qsetup::texts::kCopying}));
  EXPECT_TRUE(r.boxes.empty());
  ExpectCopied("lib6.dll", release_.data1[6]);
  ExpectCopied("lib5.dll", release_.data1[5]);
  ExpectCopied("Veldrin.dll", release_.data2[8]);
  EXPECT_EQ(WindowsFiles(), (std::vector<std::string>{"Veldrin.dll", "lib5.dll", "lib6.dll", "wbtapiCE.dll"}));
  // Progress only rises, passes every share's boundary and ends full.
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
  // Besides the copy shares' edges at 40, 55, 75 and 100, progress must pass 5 and 10, which being
  // below 40 come earlier.
  for (int mark : {5, 10, 40, 55, 75, 100})
    EXPECT_NE(std::find(r.progress.begin(), r.progress.end(), mark), r.progress.end()) << mark;
  EXPECT_EQ(r.progress.back(), 100);
  // The manager got the application's description and the handheld.
  EXPECT_EQ(ReadText(record_), (start_ / "Quillon.ini").string() + "\ndevice=" + device_.string() + "\n");
}

TEST_F(Installation, EntriesFollowTheHandheld) {
  struct Case {
    const char* what;
    int processor;
    const char* os;
    std::optional<Bytes> stack;
    std::vector<std::pair<std::string, Bytes>> copied;
  } cases[] = {
      {"no stack, SH", 4, "3.0", std::nullopt, {{"Veldrin.dll", release_.data2[1]}}},
      {"no stack, MIPS", 1, "3.0", std::nullopt, {{"Veldrin.dll", release_.data2[2]}}},
      {"unversioned 51712-byte stack is 1.0.0.11, SH", 4, "3.0", Pattern(51712, 0),
       {{"lib1.dll", release_.data1[1]}, {"Veldrin.dll", release_.data2[4]}}},
      {"unversioned stack of another size is 0.0.0.0, MIPS", 1, "3.0", Pattern(51711, 0),
       {{"lib4.dll", release_.data1[4]}, {"Veldrin.dll", release_.data2[7]}}},
      {"1.3 stack, ARM", 5, "3.0", StackLibrary(0x00010003, 0),
       {{"lib2.dll", release_.data1[2]}, {"Veldrin.dll", release_.data2[5]}}},
      // A newer system is taken as 1.4.1.0 without reading the library.
      {"OS 4 with an old stack library, ARM", 5, "4.20", StackLibrary(0x00010001, 0),
       {{"lib6.dll", release_.data1[6]}, {"lib5.dll", release_.data1[5]}, {"Veldrin.dll", release_.data2[8]}}},
      {"OS 4, SH", 4, "4.20", StackLibrary(0x00010001, 0), {{"Veldrin.dll", release_.data2[1]}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The device directory is rebuilt for each case so files from the previous case cannot count.
    fs::remove_all(device_);
    Handheld(c.processor, c.os);
    if (c.stack) Stack(*c.stack);
    Recorder r = Run();
    EXPECT_TRUE(r.succeeded) << r.result;
    std::vector<std::string> expected{};
    for (const auto& [name, bytes] : c.copied) {
      ExpectCopied(name, bytes);
      expected.push_back(name);
    }
    // A stack library placed by the case stays in the folder, so it joins the expected listing.
    if (c.stack) expected.push_back("wbtapiCE.dll");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(WindowsFiles(), expected);
  }
}

// Problems with the containers or the copy each show one message box; manager problems, including
// a manager path of 257 characters, and no handheld, an unknown processor or no OS version report
// only through the final text.
TEST_F(Installation, FailuresEndWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> boxes;
    std::string result;
  } cases[] = {
      {"no application manager", [] { qreg::DeleteTree(qsetup::kManagerKey); }, {}, qsetup::texts::kNoSyncSoftware},
      {"application manager path too long",
       [] { qreg::SetString(qsetup::kManagerKey, "", "/" + std::string(256, 'm')); }, {}, qsetup::texts::kNoSyncSoftware},
      {"no handheld", [&] { fs::remove_all(device_); }, {}, qsetup::texts::kNotConnected},
      {"unknown processor", [&] { Handheld(2, "3.0"); }, {}, qsetup::texts::kUnknownProcessor},
      {"no OS version", [&] { std::ofstream(device_ / qsetup::kDeviceDescriptor) << "processor = 5\n"; }, {},
       qsetup::texts::kNoSyncSoftware},
      {"Data2 missing", [&] { fs::remove(start_ / "Data2.cab"); }, {"Setup could not open file 'data2.cab'"},
       qsetup::texts::kNoSyncSoftware},
      {"Data1 missing", [&] { Stack(StackLibrary(0x00010002, 0)); fs::remove(start_ / "Data1.cab"); },
       {"Setup could not open file 'data1.cab'"}, qsetup::texts::kNoSyncSoftware},
      {"Data2 header short", [&] { WriteBytes(start_ / "Data2.cab", Pattern(71, 0)); },
       {"File 'data2.cab' is corrupted."}, qsetup::texts::kNoSyncSoftware},
      {"Data1 header short", [&] { Stack(StackLibrary(0x00010002, 0)); WriteBytes(start_ / "Data1.cab", Pattern(195, 0)); },
       {"File 'data1.cab' is corrupted."}, qsetup::texts::kNoSyncSoftware},
      {"Data2 entry short",
       [&] {
         Bytes d2 = release_.Data2();  // ARM without a stack takes entry 0: cut it short
         // Keeps the 72-byte header and 100 bytes of data, so entry 0 ends past the end of the
         // file.
         WriteBytes(start_ / "Data2.cab", Bytes(d2.begin(), d2.begin() + 72 + 100));
       },
       {"File 'data2.cab' is corrupted."}, qsetup::texts::kNoSyncSoftware},
      {"Data1 entry short",
       [&] {
         // Version 1.2 is class 1 on ARM, whose plan starts with Data1 entry 0, so Data1 is
         // needed; the other Data1 cases set the same stack for that reason.
         Stack(StackLibrary(0x00010002, 0));
         Bytes d1 = release_.Data1();
         // The 196-byte header plus 100 bytes leaves that entry short.
         WriteBytes(start_ / "Data1.cab", Bytes(d1.begin(), d1.begin() + 196 + 100));
       },
       {"File 'data1.cab' is corrupted."}, qsetup::texts::kNoSyncSoftware},
      {"the module's place is taken by a directory", [&] { fs::create_directories(device_ / "Windows" / "Veldrin.dll"); },
       {qsetup::texts::kCannotCopy}, qsetup::texts::kNoSyncSoftware},
      {"application manager fails", [&] { WriteRecordingManager(manager_, record_, 1); }, {},
       qsetup::texts::kManagerFailed},
      {"application manager cannot start",
       [&] { qreg::SetString(qsetup::kManagerKey, "", (fs::path(home_) / "no-such-manager").string()); }, {},
       qsetup::texts::kManagerFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // every case from a fresh release and handheld
    SetUp();
    // Each arrange step runs after SetUp, breaking one thing in an otherwise working setup.
    c.arrange();
    Recorder r = Run();
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.boxes, c.boxes);
  }
}

TEST_F(Installation, InstrumentsAloneOnlyRunTheManager) {
  // Installing only the instruments copies nothing, so no status is shown and the manager receives
  // just the instruments description.
  fs::remove_all(device_);  // no handheld needed
  options_.components = qsetup::kComponentInstruments;
  Recorder r = Run();
  EXPECT_TRUE(r.succeeded);
  EXPECT_TRUE(r.statuses.empty());
  EXPECT_EQ(ReadText(record_), (start_ / "Instruments.ini").string() + "\ndevice=" + device_.string() + "\n");
}

TEST_F(Installation, CommandLineQuotesThePathsInOrder) {
  options_.components = qsetup::kComponentApplication | qsetup::kComponentInstruments;
  const std::string start = start_.string();  // ends in "release 1"
  // The instruments description precedes the application's, and every path is wrapped in double
  // quotes, so the space in the release folder stays inside one argument.
  EXPECT_EQ(qsetup::ManagerCommandLine("/usr/bin/quillon-appmgr", options_),
            "\"/usr/bin/quillon-appmgr\" \"" + start + "/Instruments.ini\" \"" + start + "/Quillon.ini\"");
  Recorder r = Run();  // the same order reaches the manager, spaces and all
  EXPECT_TRUE(r.succeeded);
  // The record shows the manager received each path whole, space included, then the device.
  EXPECT_EQ(ReadText(record_), start + "/Instruments.ini\n" + start + "/Quillon.ini\ndevice=" + device_.string() + "\n");
}

}  // namespace
