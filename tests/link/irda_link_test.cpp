// The infrared stand-in and the infrared link against fake devices that the
// test makes in its own rendezvous directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "device/link/irda_medium.h"
#include "device/link/link_timeouts.h"
#include "platform/irda/irda.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Points QUILLON_IRDA_DIR at a private directory. A device in range is a subdirectory named after
// it, holding one listening socket per service name.
class IrdaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::Join(home_.path(), "irda");
    ASSERT_TRUE(qpaths::EnsureDirectory(dir_));
    setenv("QUILLON_IRDA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    unsetenv("QUILLON_IRDA_DIR");
  }
  // A device in range offering `service`; returns the listening socket.
  int AddDevice(const std::string& name, const std::string& service = qirda::kServiceIrComm) {
    // The socket path is <dir>/<name>/<service>.
    int fd = linktest::Listen(qpaths::Join(qpaths::Join(dir_, name), service));
    EXPECT_GE(fd, 0) << name;
    fds_.push_back(fd);
    return fd;
  }
  // Keeps a valid accepted socket so TearDown closes it; a negative value passes through for the
  // test to check.
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  linktest::TempHome home_;
  std::string dir_;
  std::vector<int> fds_;
};

// Listing is sorted by name, whatever service a device offers and whatever order the devices were
// created in.
TEST_F(IrdaTest, DevicesAreListedInNameOrder) {
  AddDevice("Phone B");
  AddDevice("Phone A", qirda::kServicePhonet);
  AddDevice("Nokia 6310i");
  std::vector<std::string> names;
  ASSERT_EQ(qirda::ListDevices(&names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Nokia 6310i", "Phone A", "Phone B"}));
}

TEST_F(IrdaTest, DeviceWithoutAListenerIsNotInRange) {
  AddDevice("Live");
  // A socket nobody listens on any more (the phone went away untidily).
  int gone = linktest::Listen(qpaths::Join(qpaths::Join(dir_, "Gone"), qirda::kServiceIrComm));
  ASSERT_GE(gone, 0);
  close(gone);
  // An empty directory, a plain file and an over-long name.
  ASSERT_TRUE(qpaths::EnsureDirectory(qpaths::Join(dir_, "Empty")));
  ASSERT_TRUE(qpaths::WriteFileAtomically(qpaths::Join(dir_, "NotADir"), "x"));
  AddDevice("A name longer than twenty-two bytes");
  // Of the five entries only Live counts: a closed socket, an empty directory, a plain file and a
  // name over 22 bytes are all skipped.
  std::vector<std::string> names;
  ASSERT_EQ(qirda::ListDevices(&names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"Live"});
}

TEST_F(IrdaTest, MissingRendezvousDirectoryMeansNoDevice) {
  setenv("QUILLON_IRDA_DIR", qpaths::Join(dir_, "absent").c_str(), 1);
  // names is cleared even when the directory is missing, and the result is still 0.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(qirda::ListDevices(&names), 0);
  EXPECT_TRUE(names.empty());
}

// Nicknames may hold up to 22 bytes and no path parts, and service names may not climb out either.
// ConnectService refuses such a nickname with EINVAL.
TEST_F(IrdaTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  EXPECT_FALSE(qirda::IsValidNickname(".."));
  EXPECT_FALSE(qirda::IsValidNickname("a/b"));
  EXPECT_FALSE(qirda::IsValidNickname(""));
  EXPECT_FALSE(qirda::IsValidNickname(std::string(23, 'x')));
  EXPECT_TRUE(qirda::IsValidNickname(std::string(22, 'x')));
  EXPECT_FALSE(qirda::IsValidServiceName("../OBEX"));
  EXPECT_TRUE(qirda::IsValidServiceName("IrDA:IrCOMM"));
  int fd = -1;
  ASSERT_EQ(qirda::CreateSocket(&fd), 0);
  EXPECT_EQ(qirda::ConnectService(fd, "..", "x", false), EINVAL);
  close(fd);
}

TEST_F(IrdaTest, DirectoryOthersMayWriteToIsNotTrusted) {
  AddDevice("Impostor");
  // Once the rendezvous directory is writable by everyone, listing reports EACCES, the link's
  // connect gives LINK_E_OPEN and a direct connect gives EACCES, though a device is there.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  std::vector<std::string> names;
  EXPECT_EQ(qirda::ListDevices(&names), EACCES);
  EXPECT_TRUE(names.empty());
  IrdaMedium link(qirda::kServiceIrComm, true);
  EXPECT_EQ(link.ConnectService(qirda::kServiceIrComm, true), LINK_E_OPEN);
  int fd = -1;
  ASSERT_EQ(qirda::CreateSocket(&fd), 0);
  EXPECT_EQ(qirda::ConnectService(fd, "Impostor", qirda::kServiceIrComm, false), EACCES);
  close(fd);
}

TEST_F(IrdaTest, NoDeviceInRange) {
  IrdaMedium link(qirda::kServiceIrComm, true);
  // An empty directory gives MM_E_NO_DEVICE and leaves no socket open.
  EXPECT_EQ(link.ConnectService(qirda::kServiceIrComm, true), MM_E_NO_DEVICE);
  EXPECT_FALSE(link.IsSocketOpen());
}

// Zeta is created first, but Alpha is chosen because devices are taken in name order.
TEST_F(IrdaTest, ConnectsToTheFirstDeviceAndCarriesBytesBothWays) {
  int second = AddDevice("Zeta");
  int first = AddDevice("Alpha");
  IrdaMedium link(qirda::kServiceIrComm, true);
  ASSERT_EQ(link.ConnectService(qirda::kServiceIrComm, true), S_OK);
  EXPECT_EQ(link.DeviceName(), "Alpha");

  const std::string cmd = "ATE0\r";
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(cmd.data()), 5), S_OK);
  std::string firstData;
  int phone = Keep(linktest::AcceptWithData(first, 2000, &firstData));
  ASSERT_GE(phone, 0);
  EXPECT_EQ(firstData, cmd);
  EXPECT_LT(linktest::AcceptWithData(second, 50, nullptr), 0) << "the second device got no connection";

  linktest::WriteAll(phone, "OK\r\n");
  std::uint8_t buf[16];
  std::string got;
  while (got.size() < 4) {
    HRESULT hr = link.Read(buf, sizeof buf, 2000);
    ASSERT_GT(hr, 0);
    got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(hr));
  }
  EXPECT_EQ(got, "OK\r\n");
}

TEST_F(IrdaTest, MissingServiceFailsToOpen) {
  AddDevice("Phone", qirda::kServiceObex);
  IrdaMedium link(qirda::kServiceIrComm, true);
  // The device exists but offers only OBEX, so opening Phonet fails with LINK_E_OPEN rather than
  // MM_E_NO_DEVICE.
  EXPECT_EQ(link.ConnectService(qirda::kServicePhonet, false), LINK_E_OPEN);
  EXPECT_FALSE(link.IsSocketOpen());
}

TEST_F(IrdaTest, ReadWaitsAtLeastTheMinimum) {
  AddDevice("Phone");
  IrdaMedium link(qirda::kServiceIrComm, true);
  ASSERT_EQ(link.ConnectService(qirda::kServiceIrComm, true), S_OK);
  std::uint8_t b;
  auto start = Clock::now();
  // A 1 ms timeout is raised to the scaled minimum, so the read waits at least that long before
  // LINK_E_TIMEOUT.
  EXPECT_EQ(link.Read(&b, 1, 1), LINK_E_TIMEOUT);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, static_cast<long>(ScaledTimeout(link_timeouts::kIrdaMinReadMs)));
}

TEST_F(IrdaTest, SocketCanBeReopenedWithoutClosingTheLink) {
  int listener = AddDevice("Phone", qirda::kServicePhonet);
  IrdaMedium link(qirda::kServicePhonet, false);
  ASSERT_EQ(link.ConnectService(qirda::kServicePhonet, false), S_OK);
  // A second open while the socket is open fails. After CloseSocket the same link opens again, and
  // its write reaches the device.
  EXPECT_EQ(link.ConnectService(qirda::kServicePhonet, false), LINK_E_OPEN) << "already open";
  link.CloseSocket();
  EXPECT_FALSE(link.IsSocketOpen());
  ASSERT_EQ(link.ConnectService(qirda::kServicePhonet, false), S_OK);
  std::uint8_t b = 0x14;
  ASSERT_EQ(link.Write(&b, 1), S_OK);
  std::string got;
  int phone = Keep(linktest::AcceptWithData(listener, 2000, &got));
  EXPECT_GE(phone, 0);
  EXPECT_EQ(got, std::string(1, '\x14'));
}

}  // namespace
