// The Ericsson-style phone served for real: "AT*EOBEX" on the terminal,
// the infrared "OBEX" service and the Bluetooth OBEX channels.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/paths.h"
#include "sim/server.h"
#include "sim/state.h"

using namespace phonesim;
namespace fs = std::filesystem;

namespace {

// Upper bound on any single wait; reached only when something is broken.
constexpr int kPatienceMs = 5000;

// Encodes a length as two big-endian bytes, high byte first; for example 300 gives 0x01 then 0x2C.
// Only the low 16 bits of the value are kept.
std::string U16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// Builds one OBEX packet: the opcode byte, then a 16-bit length that counts the opcode and itself
// as well as the data (hence 3 +). An empty data string gives the 3-byte packet that Packet(0x81,
// "") sends as a disconnect.
std::string Packet(std::uint8_t code, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + U16(3 + data.size()) + data;
}
// Builds a Name header. Each ASCII character is widened to big-endian UTF-16 by a leading zero
// byte, and two zero bytes end the string. The header length counts the id and length bytes, so
// "x" becomes 01 00 07 00 78 00 00.
std::string Name(const std::string& ascii) {
  std::string v;
  for (char c : ascii) v += std::string{'\0', c};
  v += std::string(2, '\0');
  return "\x01" + U16(3 + v.size()) + v;
}
// A CONNECT with version 0x10, no flags and a 0x4000 maximum packet, plus a Target header (0x46)
// naming the sync service. Its length of 12 is the 3 header bytes plus the 9 characters.
const std::string kIrmcConnect =
    Packet(0x80, std::string{0x10, 0x00, 0x40, 0x00} + "\x46" + U16(12) + "IRMC-SYNC");
// Without a Target header the connect reaches the phone's default inbox and not the sync service.
const std::string kPlainConnect = Packet(0x80, std::string{0x10, 0x00, 0x40, 0x00});

// Returns -1 only when open fails. O_NOCTTY keeps the test from taking the terminal as its
// controlling one. Raw mode passes CR and the binary OBEX bytes through without translation or
// line buffering.
int OpenTerminal(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Returns -1, with the descriptor closed, when nothing listens at the path. strncpy copies one
// byte less than sun_path, so the zeroed last byte always ends the path.
int ConnectSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole string must go out in one write call. ASSERT_EQ inside a void helper returns only from
// the helper, so the calling test carries on after a failed write.
void Write(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Reads until `done` says the bytes are complete, or the patience runs out.
template <typename Done>
std::string ReadWhile(int fd, Done done) {
  std::string got;
  // The deadline is fixed once, so the total wait over all reads stays within kPatienceMs rather
  // than restarting with each chunk.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (!done(got)) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Timeout, poll error and end of file all end the loop with whatever arrived, so a broken
    // exchange shows up as a failed comparison instead of a hang.
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string ReadUntil(int fd, const std::string& needle) {
  // Can return bytes past the needle when they arrived in the same read, which is why the tests
  // compare the whole result.
  return ReadWhile(fd, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

// One whole OBEX response.
std::string ReadPacket(int fd) {
  // Complete once the 3-byte head is in and the buffer holds as many bytes as bytes 1–2 declare;
  // for example A0 00 03 is complete at 3 bytes.
  return ReadWhile(fd, [](const std::string& s) {
    return s.size() >= 3 &&
           s.size() >= static_cast<std::size_t>((static_cast<unsigned char>(s[1]) << 8) | static_cast<unsigned char>(s[2]));
  });
}

// Each test gets its own private directory. The IrDA and Bluetooth directories are named through
// the environment before the server starts, so it creates its endpoints inside that directory.
class ServedEricsson : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    ASSERT_FALSE(dir_.empty());
    setenv("QUILLON_IRDA_DIR", Path("irda").c_str(), 1);
    setenv("QUILLON_BT_DIR", Path("bt").c_str(), 1);
  }
  // Stop has to come before join, or join would wait forever on Run. Tests that shut the server
  // down themselves reset server_, so this step is skipped for them.
  void TearDown() override {
    if (server_) {
      server_->Stop();
      loop_.join();
      server_.reset();
    }
    unsetenv("QUILLON_IRDA_DIR");
    unsetenv("QUILLON_BT_DIR");
    fs::remove_all(dir_);
  }
  // The protocol picks the kind of phone. Run goes on its own thread so that the test thread can
  // act as the client on the terminal and sockets.
  void Start(const std::string& protocol) {
    ServerOptions o;
    o.protocol = protocol;
    o.linkPath = Path("phone");
    o.controlPath = Path("control");
    o.irdaName = "T68";
    o.btAddress = "00:80:37:12:34:56";
    server_ = std::make_unique<Server>(phone_, std::move(o));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    loop_ = std::thread([this] { server_->Run(); });
  }
  std::string Path(const char* name) const { return qpaths::Join(dir_, name); }
  // One request per connection: the reply is read up to its first newline and the socket is
  // closed.
  std::string Control(const std::string& line) {
    int fd = ConnectSocket(Path("control"));
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    Write(fd, line + "\n");
    std::string reply = ReadUntil(fd, "\n");
    close(fd);
    return reply;
  }

  std::string dir_;
  // The server is built on this phone, and its state is read directly once the server has stopped.
  Phone phone_{DefaultPhone()};
  std::unique_ptr<Server> server_;
  std::thread loop_;
};

TEST_F(ServedEricsson, EobexSwitchesTheTerminalUntilTheClientDisconnects) {
  Start("at-ericsson");
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  // The echo of this line still appears because E0 takes effect only after the line. CNMI=2,1 asks
  // for +CMTI indications of new messages.
  Write(fd, "ATE0;+CNMI=2,1,0,0\r");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "ATE0;+CNMI=2,1,0,0\r\r\nOK\r\n");
  Write(fd, "AT*EOBEX\r");
  // From CONNECT onward the terminal carries OBEX packets instead of AT lines.
  EXPECT_EQ(ReadUntil(fd, "CONNECT\r\n"), "\r\nCONNECT\r\n");
  Write(fd, kIrmcConnect);
  EXPECT_EQ(static_cast<unsigned char>(ReadPacket(fd)[0]), 0xA0);
  // A message arriving now is indicated only once the line speaks AT again.
  EXPECT_EQ(Control("sms-text +4912345 while in OBEX"), "OK\n");
  Write(fd, Packet(0x83, Name("telecom/pb/luid/cc.log")));
  std::string cc = ReadPacket(fd);
  // A 12-byte success response: a 0xC3 header with a four-byte value of 1, then an End-of-Body
  // header of length 4 carrying "3".
  EXPECT_EQ(cc, std::string("\xA0\x00\x0C\xC3\x00\x00\x00\x01\x49\x00\x04", 11) + "3");
  Write(fd, Packet(0x81, ""));
  // The disconnect is answered with a bare A0 00 03, and the held indication follows at once, now
  // as AT text. The message was stored at index 3.
  EXPECT_EQ(ReadUntil(fd, "+CMTI: \"SM\",3\r\n"), std::string("\xA0\x00\x03", 3) + "\r\n+CMTI: \"SM\",3\r\n");
  Write(fd, "AT+CGMI\r");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "\r\nQuillon\r\n\r\nOK\r\n");
  close(fd);
}

TEST_F(ServedEricsson, ObexOnInfraredAndBluetooth) {
  Start("at-ericsson");
  // The Bluetooth endpoints live in a directory named after the btAddress given in Start.
  const std::string btDir = Path("bt") + "/00:80:37:12:34:56";
  std::ifstream in(btDir + "/device.json");
  auto dev = nlohmann::json::parse(in);
  // Three services are expected: entry 0 is the serial port on rfcomm-1, and entries 1 and 2 are
  // the OBEX channels 2 and 3.
  ASSERT_EQ(dev["services"].size(), 3u);
  EXPECT_EQ(dev["services"][1]["uuid"], "0x1104");
  EXPECT_EQ(dev["services"][1]["channel"], 2);
  EXPECT_EQ(dev["services"][2]["uuid"], "0x1105");
  EXPECT_EQ(dev["services"][2]["channel"], 3);
  for (const std::string& sock : {Path("irda") + "/T68/OBEX", btDir + "/rfcomm-2", btDir + "/rfcomm-3"}) {
    SCOPED_TRACE(sock);
    int fd = ConnectSocket(sock);
    ASSERT_GE(fd, 0);
    Write(fd, kPlainConnect);
    EXPECT_EQ(static_cast<unsigned char>(ReadPacket(fd)[0]), 0xA0);
    // PUT with an End-of-Body header of length 5, which is 3 bytes of head plus "hi".
    Write(fd, Packet(0x82, Name("hello.txt") + "\x49" + U16(5) + "hi"));
    EXPECT_EQ(ReadPacket(fd), std::string("\xA0\x00\x03", 3));
    // After a disconnect the socket still speaks OBEX: no AT on these.
    Write(fd, Packet(0x81, ""));
    // The disconnect's response is read only so that the next connect's reply is not mixed with
    // it.
    ReadPacket(fd);
    Write(fd, kIrmcConnect);
    EXPECT_EQ(static_cast<unsigned char>(ReadPacket(fd)[0]), 0xA0);
    close(fd);
  }
  // The AT serial port is still there beside them.
  int at = ConnectSocket(btDir + "/rfcomm-1");
  ASSERT_GE(at, 0);
  Write(at, "AT\r");
  EXPECT_EQ(ReadUntil(at, "OK\r\n"), "AT\r\r\nOK\r\n");
  close(at);
  // Shutting down here lets the test check the phone state and the endpoint cleanup while the
  // fixture is still alive.
  server_->Stop();
  loop_.join();
  server_.reset();
  // Three sockets each put hello.txt, yet only one file remains, because a put under an existing
  // name replaces that file.
  ASSERT_EQ(phone_.state().obex.files.size(), 1u);
  EXPECT_EQ(phone_.state().obex.files[0].data, "hi");
  // Stopping the server removes the directories it created for both transports.
  EXPECT_FALSE(fs::exists(btDir));
  EXPECT_FALSE(fs::exists(Path("irda") + "/T68"));
}

TEST_F(ServedEricsson, PlainAtPhonesOfferNoObex) {
  // The "at" protocol creates neither the infrared OBEX service nor RFCOMM channel 2.
  Start("at");
  EXPECT_FALSE(fs::exists(Path("irda") + "/T68/OBEX"));
  EXPECT_FALSE(fs::exists(Path("bt") + "/00:80:37:12:34:56/rfcomm-2"));
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "AT*EOBEX\r");
  // Echo is on by default here, so the command comes back before the ERROR.
  EXPECT_EQ(ReadUntil(fd, "ERROR\r\n"), "AT*EOBEX\r\r\nERROR\r\n");
  close(fd);
}

}  // namespace
