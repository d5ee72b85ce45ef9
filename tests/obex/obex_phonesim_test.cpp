// End to end: the AT driver switches the simulated Ericsson-style phone to
// OBEX over a pty, the infrared rendezvous and the simulated Bluetooth
// stack, and the IrMC phonebook driver reads, writes and follows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/un.h>

#include "device/connection_factory.h"
#include "device/at/general_driver.h"
#include "device/data/contact.h"
#include "device/data/vcard.h"
#include "device/obex/irmc_phonebook_driver.h"
#include "platform/paths.h"
#include "tests/at/at_harness.h"

#ifndef PHONESIM_PATH
#error "the test needs the path of the phone simulator"
#endif

namespace {

using nlohmann::json;

// 40 entries make the phonebook larger than one packet and set the expected change counters below.
constexpr int kContacts = 40;

// Starting state written to state.json for the simulator: an identity whose imei later serves as
// the changed log's serial number, 40 phone entries with numbers +49301001 to +49301040, and an
// empty SM memory of capacity 10.
json State() {
  json entries = json::array();
  for (int i = 1; i <= kContacts; ++i)
    entries.push_back({{"index", i}, {"number", "+4930" + std::to_string(1000 + i)}, {"name", "Person " + std::to_string(i)}});
  return {{"identity",
           {{"manufacturer", "Ericsson"}, {"model", "T68"}, {"revision", "R2A"}, {"imei", "520127111111111"},
            {"imsi", "262011234567890"}}},
          {"phonebook",
           {{"ME", {{"capacity", 200}, {"number_length", 32}, {"text_length", 20}, {"entries", entries}}},
            {"SM", {{"capacity", 10}, {"entries", json::array()}}}}}};
}

// The simulator for one test; ready once it says it is serving.
class Simulator {
 public:
  // Starts the simulator as a child process with its stderr on a pipe, so WaitServing can read its
  // start-up text. The link, the control socket and the state file all live in the test directory.
  Simulator(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
    int err[2];
    if (pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stderr becomes the pipe's write end before exec.
      dup2(err[1], 2);
      close(err[0]);
      close(err[1]);
      std::vector<std::string> all = {PHONESIM_PATH, "--protocol", "at-ericsson", "--state", dir + "/state.json",
                                      "--link", dir + "/phone", "--control", dir + "/control"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(PHONESIM_PATH, argv.data());
      // _exit leaves the child without running the parent's exit handlers when execv fails.
      _exit(127);
    }
    // Once the parent drops its copy of the write end, read returns 0 when the child exits.
    close(err[1]);
    errFd_ = err[0];
  }
  ~Simulator() {
    if (pid_ > 0) {
      // SIGTERM, then waitpid, so the child is reaped before the test directory is removed.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (errFd_ >= 0) close(errFd_);
  }
  // Gathers stderr until "serving" appears. It returns false after 10 seconds of silence or at end
  // of output.
  bool WaitServing() {
    std::string text;
    while (text.find("serving") == std::string::npos) {
      pollfd p = {errFd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char buf[256];
      ssize_t n = read(errFd_, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends one command line to the control socket and returns the reply without its newline.
  // "connect" is returned when no connection could be made.
  std::string Control(const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/control", dir_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return "connect";
    }
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    std::string answer;
    char c;
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
    close(fd);
    return answer;
  }
  // Reads back the state file the simulator writes.
  json SavedState() const {
    std::ifstream in(dir_ + "/state.json");
    return json::parse(in);
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int errFd_ = -1;
};

class Progress : public IProgressWindow {
 public:
  // Every post must be a transfer progress message; the percentages are kept for the ordering
  // checks.
  void PostProgress(std::uint32_t message, std::int32_t percent) override {
    EXPECT_EQ(message, kMsgTransferProgress);
    steps.push_back(percent);
  }
  std::vector<std::int32_t> steps;
};

// Casts an object to the byte pointer that the connection interface takes.
std::uint8_t* Bytes(void* p) { return reinterpret_cast<std::uint8_t*>(p); }

// The same address that is passed to the simulator with --bt.
const std::uint8_t kAddress[6] = {0x00, 0x80, 0x37, 0x12, 0x34, 0x56};

// The medium under test.
enum class Medium { kSerial, kInfrared, kBluetooth };

class IrmcPhonesim : public ::testing::TestWithParam<Medium> {
 protected:
  // The environment points the infrared and Bluetooth rendezvous into the test directory and
  // selects the simulated Bluetooth backend, before the simulator starts.
  void SetUp() override {
    attest::UseTempHome();
    dir_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_IRDA_DIR", (dir_ + "/irda").c_str(), 1);
    setenv("QUILLON_BT_DIR", (dir_ + "/bt").c_str(), 1);
    setenv("QUILLON_BT_BACKEND", "sim", 1);
    std::ofstream(dir_ + "/state.json") << State().dump(2);
    sim_ = std::make_unique<Simulator>(dir_, std::vector<std::string>{"--irda", "T68", "--bt", "00:80:37:12:34:56"});
    ASSERT_TRUE(sim_->WaitServing());
    // Taken after the simulator is up, so that the final comparison shows only descriptors the
    // connection leaked.
    baseline_ = attest::CountOpenFds();
  }
  void TearDown() override {
    // The simulator stops before its directory is removed.
    sim_.reset();
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  // Only the serial medium passes the pty path, and only Bluetooth passes kAddress. irmc is 1 for
  // the phonebook test and 0 for the file transfer.
  HRESULT Connect(std::int32_t irmc, IMobileConnection** conn) {
    const std::u16string port = CString::FromUtf8(dir_ + "/phone").str();
    switch (GetParam()) {
      case Medium::kSerial: return ConnectPhone(ObexSerial, port.c_str(), nullptr, irmc, conn);
      case Medium::kInfrared: return ConnectPhone(ObexInfrared, nullptr, nullptr, irmc, conn);
      case Medium::kBluetooth: return ConnectPhone(ObexBluetooth, nullptr, kAddress, irmc, conn);
    }
    return E_FAIL;
  }

  std::string dir_;
  std::unique_ptr<Simulator> sim_;
  int baseline_ = 0;
};

TEST_P(IrmcPhonesim, PhonebookThroughIrmcAndBackToAt) {
  IMobileConnection* conn = nullptr;
  // The factory proves the OBEX side before handing the connection out.
  ASSERT_EQ(Connect(1, &conn), S_OK);
  ASSERT_NE(conn, nullptr);
  std::int32_t level = -1;
  ASSERT_EQ(conn->ConnectToIrMC(), S_OK);
  // While in OBEX mode, a second switch fails and AT calls such as GetSignalInfo fail too.
  EXPECT_EQ(conn->ConnectToIrMC(), E_FAIL);
  EXPECT_EQ(conn->GetSignalInfo(&level), E_FAIL);

  // The description comes from info.log.
  CPhonebookProperty property;
  ASSERT_EQ(conn->GetPhonebookProperty(Bytes(&property)), S_OK);
  EXPECT_EQ(property.GetPhonebookItem(PIT_MOBILE).maxLength, 32);
  EXPECT_EQ(property.GetPhonebookItem(VK_LASTNAME).maxLength, 20);

  // The whole phonebook, larger than one packet, every contact once.
  CProfileItem profile;
  profile.m_nId = 1;
  CContact contact(profile);
  std::vector<std::string> names;
  // GetFullPhonebook returns the first contact and GetNextContact the rest, until IRMC_S_NO_MORE.
  HRESULT hr = conn->GetFullPhonebook(kMemoryPhone, Bytes(&contact));
  while (hr == S_OK) {
    names.push_back(contact.m_strLastName.ToUtf8() + "@" + contact.m_strLocation.ToUtf8());
    hr = conn->GetNextContact(Bytes(&contact));
  }
  EXPECT_EQ(hr, IRMC_S_NO_MORE);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kContacts));
  // Locations read back as "B" plus the four-digit entry index.
  EXPECT_EQ(names.front(), "Person 1@B0001");
  EXPECT_EQ(names.back(), "Person 40@B0040");
  EXPECT_EQ(conn->GetFullPhonebook(kMemorySim, Bytes(&contact)), E_FAIL);

  // Change counter and log.
  EXPECT_EQ(conn->GetMaxChangedLog(), kContacts);
  SChangedLog log;
  // Asking from counter 38 returns the two changes 39 and 40.
  ASSERT_EQ(conn->GetChangedLog(kContacts - 2, Bytes(&log)), S_OK);
  EXPECT_EQ(log.serialNumber.ToUtf8(), "520127111111111");
  EXPECT_EQ(log.totalRecords, kContacts);
  ASSERT_EQ(log.changes.size(), 2u);
  EXPECT_EQ(log.changes[1].changeCounter, static_cast<std::uint32_t>(kContacts));
  EXPECT_EQ(log.changes[1].location.ToUtf8(), "B0040");

  // A new contact takes the LUID the phone gives; then it changes and goes.
  CContact fresh(profile);
  fresh.m_strLastName = u"Newcomer";
  fresh.AddItem(PIT_MOBILE, u"+491701112233", true);
  fresh.m_bNew = true;
  // A save returns the new change counter, 41, and writes the phone's location B0041 into the
  // contact.
  EXPECT_EQ(conn->SavePhonebookEntry(Bytes(&fresh)), kContacts + 1);
  EXPECT_EQ(fresh.m_strLocation.ToUtf8(), "B0041");
  CContact read(profile);
  read.m_strLocation = u"B0041";
  ASSERT_EQ(conn->GetPhonebookEntry(Bytes(&read)), S_OK);
  EXPECT_EQ(read.m_strLastName.ToUtf8(), "Newcomer");
  ASSERT_EQ(read.GetItemsCount(), 1);
  EXPECT_EQ(read.GetItemTextAt(0, false).ToUtf8(), "+491701112233");
  fresh.m_bNew = false;
  fresh.m_strFirstName = u"Nina";
  // The edit raises the counter to 42 and the delete to 43.
  EXPECT_EQ(conn->SavePhonebookEntry(Bytes(&fresh)), kContacts + 2);
  EXPECT_EQ(conn->DeletePhonebookEntry(u"B0041"), kContacts + 3);
  EXPECT_EQ(conn->GetPhonebookEntry(Bytes(&read)), IRMC_S_ENTRY_EMPTY);
  read.m_strLocation = u"C1";
  // "C1" is no location of this phone memory.
  EXPECT_EQ(conn->GetPhonebookEntry(Bytes(&read)), E_INVALIDARG);

  // The owner changes a contact on the phone: the log says so.
  EXPECT_EQ(sim_->Control("irmc-set 0007 N:Renamed;\\nTEL:+49301007"), "OK");
  ASSERT_EQ(conn->GetChangedLog(kContacts + 3, Bytes(&log)), S_OK);
  ASSERT_EQ(log.changes.size(), 1u);
  EXPECT_EQ(log.changes[0].location.ToUtf8(), "B0007");
  EXPECT_EQ(log.changes[0].kind, kChangeModified);
  // A change made on the basis of an older counter is refused.
  EXPECT_EQ(sim_->Control("irmc-set 0008 N:Other;"), "OK");
  CContact stale(profile);
  stale.m_strLocation = u"B0008";
  stale.m_bNew = false;
  stale.m_strLastName = u"Stale";
  EXPECT_EQ(conn->SavePhonebookEntry(Bytes(&stale)), OBEX_E_REFUSED);

  // Back to AT commands.
  EXPECT_EQ(conn->DisconnectFromIrMC(), S_OK);
  EXPECT_EQ(conn->GetSignalInfo(&level), S_OK);
  // In AT mode the IrMC counter query fails.
  EXPECT_EQ(conn->GetMaxChangedLog(), E_INVALIDARG);
  // And into OBEX again.
  ASSERT_EQ(conn->ConnectToIrMC(), S_OK);
  // The counter survives the switch: 40 + 5.
  EXPECT_EQ(conn->GetMaxChangedLog(), kContacts + 5);
  EXPECT_EQ(conn->DisconnectFromIrMC(), S_OK);
  // Releasing the last reference closes every descriptor, so the count returns to the baseline.
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

TEST_P(IrmcPhonesim, SendsAFileWithProgress) {
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(Connect(0, &conn), S_OK);
  std::string content;
  // 1000 bytes with varied values.
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>(i * 31));
  const std::string path = dir_ + "/ringtone.mid";
  std::ofstream(path, std::ios::binary) << content;
  Progress progress;
  EXPECT_EQ(conn->SaveFile(Bytes(&progress), CString::FromUtf8(path).c_str()), S_OK);
  // 1000 / 119 rounds up to 9 packets, one progress step each at least.
  ASSERT_GE(progress.steps.size(), 9u);  // 1000 bytes in packets of at most 119
  EXPECT_TRUE(std::is_sorted(progress.steps.begin(), progress.steps.end()));
  EXPECT_EQ(progress.steps.back(), 100);
  // The simulator records each received file in its saved state.
  json files = sim_->SavedState()["obex"]["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "ringtone.mid");
  EXPECT_EQ(files[0]["size"], 1000);
  // Still an AT phone afterwards; a file that is not there is refused.
  std::int32_t level = -1;
  EXPECT_EQ(conn->GetSignalInfo(&level), S_OK);
  // The refused transfer still leaves the connection usable for AT calls.
  EXPECT_EQ(conn->SaveFile(nullptr, CString::FromUtf8(dir_ + "/missing.bin").c_str()), OBEX_E_REFUSED);
  EXPECT_EQ(conn->GetSignalInfo(&level), S_OK);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

INSTANTIATE_TEST_SUITE_P(Media, IrmcPhonesim,
                         ::testing::Values(Medium::kSerial, Medium::kInfrared, Medium::kBluetooth),
                         [](const ::testing::TestParamInfo<Medium>& info) {
                           switch (info.param) {
                             case Medium::kSerial: return std::string("Serial");
                             case Medium::kInfrared: return std::string("Infrared");
                             case Medium::kBluetooth: return std::string("Bluetooth");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
