// Every medium through the same cases: open and close, writing in pieces of
// 32 bytes, reading, the phone hanging up, injected failures of the Nth read
// or write and a line that drops after so many bytes, and a link's reader
// over the medium. Each medium has a bench that plays the phone's end: the
// in-memory pair, a pseudo-terminal, the infrared stand-in's rendezvous
// directory, and the simulated Bluetooth stack.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "device/link/bluetooth_medium.h"
#include "device/link/irda_medium.h"
#include "device/link/phone_link.h"
#include "device/link/serial_medium.h"
#include "platform/bluetooth/bluetooth.h"
#include "platform/irda/irda.h"
#include "platform/paths.h"
#include "tests/link/line_framer.h"
#include "tests/link/link_test_util.h"
#include "tests/link/memory_medium.h"

namespace {

// The phone's end of one medium.
class Bench {
 public:
  virtual ~Bench() = default;
  // A new medium to this phone, not yet open.
  virtual std::unique_ptr<Medium> Make() = 0;
  // After the medium opened: the phone takes the connection.
  virtual bool Connect() { return true; }
  virtual void PhoneWrite(const std::string& bytes) = 0;
  // What the link wrote, up to `n` bytes, waiting up to two seconds.
  virtual std::string PhoneRead(std::size_t n) = 0;
  virtual void HangUp() = 0;
  // Lets go of the connection the phone took (sockets), nothing else.
  virtual void Disconnect() {}
};

class MemoryBench : public Bench {
 public:
  std::unique_ptr<Medium> Make() override {
    auto m = std::make_unique<MemoryMedium>();
    medium_ = m.get();
    taken_ = 0;
    return m;
  }
  void PhoneWrite(const std::string& bytes) override { medium_->Feed(bytes); }
  std::string PhoneRead(std::size_t n) override {
    medium_->WaitForWritten(taken_ + n, 2000);
    std::string all = medium_->Written();
    std::string out = all.substr(std::min(taken_, all.size()), n);
    taken_ += out.size();
    return out;
  }
  void HangUp() override {
    if (medium_) medium_->HangUp();
  }

 private:
  MemoryMedium* medium_ = nullptr;
  std::size_t taken_ = 0;
};

class SerialBench : public Bench {
 public:
  SerialBench() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    slaveName_ = name;
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  ~SerialBench() override {
    // The test's own slave keeps the pty from hanging up between opens.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  std::unique_ptr<Medium> Make() override { return std::make_unique<SerialMedium>(slaveName_); }
  void PhoneWrite(const std::string& bytes) override { linktest::WriteAll(master_, bytes); }
  std::string PhoneRead(std::size_t n) override { return linktest::ReadFor(master_, n, 2000); }
  void HangUp() override {
    // The cable is pulled.
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

// A phone listening on a socket: the infrared and Bluetooth stand-ins.
class SocketBench : public Bench {
 public:
  ~SocketBench() override {
    if (phone_ >= 0) close(phone_);
    if (listener_ >= 0) close(listener_);
  }
  bool Connect() override {
    phone_ = linktest::AcceptPhone(listener_, 2000);
    return phone_ >= 0;
  }
  void PhoneWrite(const std::string& bytes) override { linktest::WriteAll(phone_, bytes); }
  std::string PhoneRead(std::size_t n) override { return linktest::ReadFor(phone_, n, 2000); }
  void HangUp() override {
    if (phone_ >= 0) close(phone_);
    phone_ = -1;
  }
  void Disconnect() override { HangUp(); }

 protected:
  int listener_ = -1;
  int phone_ = -1;
};

class InfraredBench : public SocketBench {
 public:
  explicit InfraredBench(const std::string& home) {
    std::string dir = qpaths::Join(home, "irda");
    setenv("QUILLON_IRDA_DIR", dir.c_str(), 1);
    listener_ = linktest::Listen(qpaths::Join(qpaths::Join(dir, "Phone"), qirda::kServiceIrComm));
  }
  ~InfraredBench() override { unsetenv("QUILLON_IRDA_DIR"); }
  std::unique_ptr<Medium> Make() override { return std::make_unique<IrdaMedium>(qirda::kServiceIrComm, true); }
};

class BluetoothBench : public SocketBench {
 public:
  explicit BluetoothBench(const std::string& home) : dir_(qpaths::Join(home, "bt")) {
    ClearLastBluetoothAddress();
    std::string device = qpaths::Join(dir_, "00:00:00:00:00:03");
    qpaths::EnsureDirectory(device);
    qpaths::WriteFileAtomically(qpaths::Join(device, "device.json"),
                                "{\"name\": \"Phone\", \"class\": " + std::to_string(0x5A0204) +
                                    ", \"services\": [{\"uuid\": \"0x1101\", \"name\": \"Serial Port\", "
                                    "\"channel\": 1}]}");
    listener_ = linktest::Listen(qpaths::Join(device, "rfcomm-1"));
  }
  ~BluetoothBench() override { ClearLastBluetoothAddress(); }
  std::unique_ptr<Medium> Make() override {
    const std::uint8_t address[6] = {0, 0, 0, 0, 0, 3};
    return std::make_unique<BluetoothMedium>(address, qbt::kServiceClassSerialPort,
                                             qbt::CreateSimulatedStack(dir_));
  }

 private:
  std::string dir_;
};

class MediumTable : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string kind = GetParam();
    if (kind == "memory") bench_ = std::make_unique<MemoryBench>();
    if (kind == "serial") bench_ = std::make_unique<SerialBench>();
    if (kind == "infrared") bench_ = std::make_unique<InfraredBench>(home_.path());
    if (kind == "bluetooth") bench_ = std::make_unique<BluetoothBench>(home_.path());
    ASSERT_TRUE(bench_);
  }
  void TearDown() override {
    if (medium_) medium_->SetLog(nullptr);
    medium_.reset();
    bench_.reset();
  }

  // A medium, open and connected to the phone, logging into the table's log.
  void Open() {
    medium_ = bench_->Make();
    medium_->SetLog(&log_);
    ASSERT_TRUE(SUCCEEDED(medium_->Open()));
    ASSERT_TRUE(medium_->IsOpen());
    ASSERT_TRUE(bench_->Connect());
  }
  HRESULT Write(const std::string& bytes) {
    return medium_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()));
  }
  // Reads until `n` bytes came or a read brought none; the last status in
  // *last.
  std::string ReadUpTo(std::size_t n, HRESULT* last = nullptr, std::uint32_t perReadMs = 2000) {
    std::string got;
    HRESULT hr = S_OK;
    while (got.size() < n) {
      std::uint8_t buf[64];
      hr = medium_->Read(buf, static_cast<std::uint32_t>(std::min<std::size_t>(sizeof buf, n - got.size())),
                         perReadMs);
      if (hr < 1) break;
      got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(hr));
    }
    if (last) *last = hr;
    return got;
  }

  linktest::TempHome home_;
  LinkLog log_{"QDL_Table.log", LogMode::kCreate};
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<Medium> medium_;
};

TEST_P(MediumTable, OpensAndClosesLeavingNothingOpen) {
  const int before = linktest::CountOpenFds();
  Open();
  EXPECT_EQ(medium_->Open(), LINK_E_OPEN) << "already open";
  medium_->Close();
  EXPECT_FALSE(medium_->IsOpen());
  medium_->Close();  // twice is harmless
  std::uint8_t b = 'x';
  EXPECT_EQ(medium_->Write(&b, 1), LINK_E_NOT_CONNECTED);
  medium_.reset();
  bench_->Disconnect();
  EXPECT_EQ(linktest::CountOpenFds(), before);
}

TEST_P(MediumTable, WritesInPiecesOf32AndLogsEachOnce) {
  Open();
  std::string data;
  for (int i = 0; i < 70; ++i) data.push_back(static_cast<char>('0' + i % 40));
  ASSERT_EQ(Write(data), S_OK);
  EXPECT_EQ(bench_->PhoneRead(70), data);
  EXPECT_EQ(linktest::WrittenPieces(log_.Path()), (std::vector<int>{32, 32, 6}));
}

TEST_P(MediumTable, ReadsWhatThePhoneSendsAndTimesOutWithoutIt) {
  Open();
  std::uint8_t b = 0;
  EXPECT_EQ(medium_->Read(&b, 0, 100), 0);
  bench_->PhoneWrite("\r\nOK\r\n");
  EXPECT_EQ(ReadUpTo(6), "\r\nOK\r\n");
  EXPECT_EQ(medium_->Read(&b, 1, 100), LINK_E_TIMEOUT);
}

TEST_P(MediumTable, PhoneHangingUpFailsReadsAndWrites) {
  Open();
  bench_->PhoneWrite("bye");
  EXPECT_EQ(ReadUpTo(3), "bye");
  bench_->HangUp();
  HRESULT last = S_OK;
  EXPECT_EQ(ReadUpTo(1, &last), "");
  EXPECT_EQ(last, E_FAIL);
  // The first write after a hang-up may still be buffered by the system;
  // later ones fail.
  HRESULT hr = S_OK;
  for (int i = 0; i < 4 && hr == S_OK; ++i) hr = Write(std::string(64, 'y'));
  EXPECT_EQ(hr, E_FAIL);
}

TEST_P(MediumTable, NthReadFailsAndLosesItsBytes) {
  Open();
  MediumFaults f;
  f.failReadAt = 2;
  medium_->SetFaults(f);
  const char* sends[] = {"a", "b", "c"};
  const HRESULT want[] = {1, E_FAIL, 1};
  for (int i = 0; i < 3; ++i) {
    bench_->PhoneWrite(sends[i]);
    std::uint8_t buf[8] = {};
    HRESULT hr = medium_->Read(buf, sizeof buf, 2000);
    EXPECT_EQ(hr, want[i]) << "read " << i + 1;
    if (hr == 1) {
      EXPECT_EQ(buf[0], sends[i][0]);
    }
  }
}

TEST_P(MediumTable, NthWriteFailsWithoutSendingAnything) {
  Open();
  MediumFaults f;
  f.failWriteAt = 2;
  medium_->SetFaults(f);
  EXPECT_EQ(Write("1"), S_OK);
  EXPECT_EQ(Write("2"), E_FAIL);
  EXPECT_EQ(Write("3"), S_OK);
  EXPECT_EQ(bench_->PhoneRead(2), "13");
}

TEST_P(MediumTable, PersistentFailureFailsEverythingAfterIt) {
  Open();
  MediumFaults f;
  f.failWriteAt = 1;
  f.persistent = true;
  medium_->SetFaults(f);
  EXPECT_EQ(Write("1"), E_FAIL);
  EXPECT_EQ(Write("2"), E_FAIL);
  bench_->PhoneWrite("z");
  std::uint8_t b;
  EXPECT_EQ(medium_->Read(&b, 1, 100), E_FAIL);
}

TEST_P(MediumTable, LineDropsAfterSoManyBytesWritten) {
  Open();
  MediumFaults f;
  f.dropAfterWritten = 40;
  medium_->SetFaults(f);
  std::string data(70, 'd');
  EXPECT_EQ(Write(data), E_FAIL);
  EXPECT_EQ(bench_->PhoneRead(70), std::string(40, 'd'));
  EXPECT_TRUE(medium_->Dropped());
  EXPECT_EQ(Write("x"), E_FAIL);
  std::uint8_t b;
  EXPECT_EQ(medium_->Read(&b, 1, 100), E_FAIL);
}

TEST_P(MediumTable, LineDropsAfterSoManyBytesRead) {
  Open();
  MediumFaults f;
  f.dropAfterRead = 3;
  medium_->SetFaults(f);
  bench_->PhoneWrite("hello");
  HRESULT last = S_OK;
  EXPECT_EQ(ReadUpTo(5, &last), "hel");
  EXPECT_EQ(last, E_FAIL);
  EXPECT_TRUE(medium_->Dropped());
  EXPECT_EQ(Write("x"), E_FAIL) << "a dropped line is dead both ways";
}

// The link's one reader loop on this medium: a unit reaches the waiting
// request, and Close wakes a reader that waits for the phone.
TEST_P(MediumTable, LinkReaderDeliversAndCloseWakesIt) {
  auto framer = std::make_unique<LineFramer>(600000);  // a read would wait ten minutes
  PhoneLink link(bench_->Make(), std::move(framer), "QDL_TableLink.log", LogMode::kCreate);
  ASSERT_TRUE(SUCCEEDED(link.OpenMedium()));
  ASSERT_TRUE(bench_->Connect());
  ASSERT_EQ(link.Start(), S_OK);
  link.SetConnected(true);
  bench_->PhoneWrite("RING\r\n");
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link.WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(std::string(got.begin(), got.end()), "RING\r");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Close(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "Close waited for the read";
  EXPECT_FALSE(link.ReaderRunning());
  EXPECT_FALSE(link.IsConnected());
  EXPECT_FALSE(link.GetMedium().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Media, MediumTable, ::testing::Values("memory", "serial", "infrared", "bluetooth"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
