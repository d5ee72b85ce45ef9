// The simulator served for real: a pseudo-terminal opened through its
// symlink, the control socket, the rendezvous directories and the faults.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "sim/pdu.h"
#include "sim/server.h"
#include "sim/state.h"
#include "sim/text.h"

using namespace phonesim;
namespace fs = std::filesystem;

namespace {

// Upper bound on any single wait; reached only when something is broken.
constexpr int kPatienceMs = 5000;

// Starts the simulator's server in a private temporary directory and drives it the way a client
// would. The tests write and read in raw mode on the pseudo-terminal reached through the link
// path, send one-line requests over the Unix control socket, and connect to the rendezvous sockets
// named by environment variables. ServedPhone owns the Server and runs Server::Run on a thread of
// its own. StartServer must come before any OpenTerminal or Control call, and StopServer joins
// that thread before TearDown removes the directory. ReadUntil limits every wait to kPatienceMs,
// so a broken server fails a test instead of hanging it.
int OpenTerminal(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  // Returns -1 for a missing or dangling link, and callers assert on the result.
  if (fd < 0) return -1;
  termios t;
  tcgetattr(fd, &t);
  // Raw mode stops the line discipline on this side from echoing or translating CR and LF, so the
  // bytes read back are exactly the ones the simulator wrote.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

int ConnectSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path is zero-initialised and strncpy never writes its last byte, so the path stays
  // terminated. A longer path is cut short.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  // On failure nothing is left open and -1 comes back, including when socket itself failed and fd
  // is already -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ASSERT_EQ inside a void helper returns only from this helper. After a short write the calling
// test records the failure and keeps running.
void Write(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Reads until `needle` has arrived; returns everything read (or what came
// before a time-out or hang-up, for the assertion to show).
std::string ReadUntil(int fd, const std::string& needle, bool* hungUp = nullptr) {
  std::string got;
  // The deadline is fixed once, so all the partial reads share one budget of kPatienceMs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  // Each pass searches the whole buffer gathered so far. A needle split across two reads is still
  // found, and bytes that came after the needle in the same read are returned with it.
  while (got.find(needle) == std::string::npos) {
    // The time left is worked out again on each pass. For example, with 5000 ms in all and 1200 ms
    // used by earlier reads, poll may wait at most 3800 ms.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A time-out (0) or an error from poll ends the loop with whatever has arrived.
    if (poll(&p, 1, left) <= 0) break;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero or fewer bytes after poll reported the descriptor ready counts as the other side
    // hanging up.
    if (n <= 0) {
      if (hungUp) *hungUp = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class ServedPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // Stopping first lets the server remove its link and socket before remove_all deletes the
    // directory.
    StopServer();
    fs::remove_all(dir_);
  }
  void StartServer(ServerOptions o) {
    server_ = std::make_unique<Server>(phone_, std::move(o));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Run blocks on this thread until Stop. Its return value is stored in rc_ and checked after
    // the join.
    loop_ = std::thread([this] { rc_ = server_->Run(); });
  }
  void StopServer() {
    // Does nothing when no server is running. A test may stop the server itself, and TearDown then
    // calls this again harmlessly.
    if (!server_) return;
    server_->Stop();
    // The join must come before reset, because Run is still using the Server on loop_ until it
    // returns.
    loop_.join();
    server_.reset();
    EXPECT_EQ(rc_, 0);
  }
  ServerOptions Options() {
    ServerOptions o;
    o.linkPath = Path("phone");
    o.controlPath = Path("control");
    return o;
  }
  std::string Path(const char* name) const { return qpaths::Join(dir_, name); }
  // Each request opens a fresh connection, sends one line, reads one reply ending in a newline,
  // and closes. Returns an empty string when the socket cannot be reached.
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
  Phone phone_{DefaultPhone()};
  std::unique_ptr<Server> server_;
  std::thread loop_;
  // Stays -1 until Run returns, so the check in StopServer only passes after a real exit code of
  // 0.
  int rc_ = -1;
};

TEST_F(ServedPhone, SpeaksAtThroughThePty) {
  StartServer(Options());
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "ATE0\r");
  // Echo is still on when ATE0 arrives, so the command comes back before its reply. The next
  // command is answered without echo.
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "ATE0\r\r\nOK\r\n");
  Write(fd, "AT+CGMI;+CGSN\r");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "\r\nQuillon\r\n\r\n490154203237518\r\n\r\nOK\r\n");
  Write(fd, "AT+CMEE=1;+CPBR=99\r");
  // Both commands are on one line. +CMEE=1 turns on numeric errors, and the phonebook read then
  // fails, so the reply is the error line alone with no OK for the first command.
  EXPECT_EQ(ReadUntil(fd, "\r\n+CME ERROR: 21\r\n"), "\r\n+CME ERROR: 21\r\n");
  close(fd);
  StopServer();
  // The symlink and the control socket go away with the simulator.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("phone"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("control"))));
}

TEST_F(ServedPhone, ControlSocketInjectsAMessage) {
  StartServer(Options());
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "ATE0;+CNMI=2,1,0,1\r");
  // Reads up to the OK and throws it away, so the next read starts at the unsolicited notice.
  ReadUntil(fd, "OK\r\n");
  EXPECT_EQ(Control("sms-text +4912345 Hello from the test"), "OK\n");
  // The default phone state holds SM messages at 1 and 2, so the injected message is stored at 3.
  EXPECT_EQ(ReadUntil(fd, "\r\n+CMTI: \"SM\",3\r\n"), "\r\n+CMTI: \"SM\",3\r\n");
  Write(fd, "AT+CMGR=3\r");
  std::string answer = ReadUntil(fd, "OK\r\n");
  auto header = answer.find("+CMGR: 0,,");
  ASSERT_NE(header, std::string::npos) << answer;
  // The PDU is on the line after the +CMGR header; adding 2 skips the CRLF that ends the header.
  auto pduStart = answer.find("\r\n", header) + 2;
  std::string pdu = answer.substr(pduStart, answer.find("\r\n", pduStart) - pduStart);
  auto bytes = FromHex(pdu);
  ASSERT_TRUE(bytes);
  auto info = InspectPdu(*bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, PduType::Deliver);
  EXPECT_EQ(info->address, "+4912345");

  // A PDU as given, a ring with caller number, and refusals.
  Write(fd, "AT+CLIP=1\r");
  ReadUntil(fd, "OK\r\n");
  EXPECT_EQ(Control("ring +4930123"), "OK\n");
  EXPECT_EQ(ReadUntil(fd, "+CLIP: \"+4930123\",145\r\n"), "\r\nRING\r\n+CLIP: \"+4930123\",145\r\n");
  // Refusals come back as one line of the form "ERROR <reason>".
  EXPECT_EQ(Control("sms 0011"), "ERROR invalid PDU: truncated\n");
  EXPECT_EQ(Control("launch rockets"), "ERROR unknown command \"launch\"\n");
  EXPECT_EQ(Control("call busy"), "ERROR no dialled call is waiting for an outcome\n");
  close(fd);
}

TEST_F(ServedPhone, DeliveryReportForASentMessage) {
  // Set before StartServer. "wait" leaves an ATD pending until the control socket's call command
  // decides how it ends.
  phone_.state().dialOutcome = "wait";
  StartServer(Options());
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "ATE0;+CNMI=2,1,0,1\r");
  ReadUntil(fd, "OK\r\n");
  std::string pdu = ToHex(BuildSubmit("", 0, "+4915112345678", "report me"));
  // The AT+CMGS length leaves out the service-centre part. The hex string has two characters per
  // byte, and with an empty centre only the one length octet is dropped.
  Write(fd, "AT+CMGS=" + std::to_string(pdu.size() / 2 - 1) + "\r");
  EXPECT_EQ(ReadUntil(fd, "> "), "\r\n> ");
  // Ctrl-Z (0x1A) ends the PDU and submits it.
  Write(fd, pdu + "\x1A");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  // Reference 1 is the number +CMGS reported just above.
  EXPECT_EQ(Control("report-ref 1 delivered"), "OK\n");
  // "+CDS: <length>" and the PDU on the next line.
  std::string cds = ReadUntil(fd, "\r\n+CDS: ");
  // The notice may arrive in pieces. Reading goes on line by line until the header and the whole
  // PDU line after it are both in, and 4096 bytes bounds the loop.
  while (cds.size() < 4096) {
    auto header = cds.find("+CDS: ");
    auto pduAt = header == std::string::npos ? header : cds.find("\r\n", header);
    if (pduAt != std::string::npos && cds.find("\r\n", pduAt + 2) != std::string::npos) break;
    std::string more = ReadUntil(fd, "\r\n");
    // An empty result means a time-out or a hang-up. The loop stops and the assertions below show
    // what did arrive.
    if (more.empty()) break;
    cds += more;
  }
  auto pduAt = cds.find("\r\n", cds.find("+CDS: ")) + 2;
  std::string pduText = cds.substr(pduAt, cds.find("\r\n", pduAt) - pduAt);
  auto bytes = FromHex(pduText);
  ASSERT_TRUE(bytes) << cds;
  // The announced length is the PDU size minus the centre length octet minus the centre bytes it
  // announces. For example, 25 bytes with a first byte of 0 give "+CDS: 24".
  EXPECT_EQ(cds.substr(0, pduAt), "\r\n+CDS: " + std::to_string(bytes->size() - 1 - (*bytes)[0]) + "\r\n");
  auto info = InspectPdu(*bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, PduType::StatusReport);
  EXPECT_EQ(info->messageReference, 1);
  EXPECT_EQ(info->address, "+4915112345678");
  EXPECT_EQ(Control("report-ref 99 delivered"), "ERROR no sent message has reference 99\n");
  // A dial whose outcome the control socket decides.
  Write(fd, "ATD0301234;\r");
  // "call busy" is accepted only because the ATD above is still waiting for an outcome.
  EXPECT_EQ(Control("call busy"), "OK\n");
  EXPECT_EQ(ReadUntil(fd, "BUSY\r\n"), "\r\nBUSY\r\n");
  close(fd);
}

TEST_F(ServedPhone, DropReplacesTheTerminal) {
  StartServer(Options());
  // The link points at the current pty device. After a drop it must point at a different one.
  std::string before = fs::read_symlink(Path("phone"));
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "ATE0\r");
  ReadUntil(fd, "OK\r\n");
  EXPECT_EQ(Control("drop"), "OK\n");
  bool hungUp = false;
  // The needle never arrives, so this reads until the hang-up and records it in hungUp.
  ReadUntil(fd, "never", &hungUp);
  EXPECT_TRUE(hungUp);
  close(fd);
  EXPECT_NE(fs::read_symlink(Path("phone")).string(), before);
  // The new terminal is a fresh session: echo is back on.
  fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "AT\r");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "AT\r\r\nOK\r\n");
  close(fd);
}

TEST_F(ServedPhone, DropAfterNBytesCutsTheAnswer) {
  ServerOptions o = Options();
  o.faults.dropAfterBytes = 12;  // "ATE0\r" in (5), then 7 bytes of the answer
  StartServer(o);
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  Write(fd, "ATE0\r");
  bool hungUp = false;
  // The byte count covers both directions: 5 bytes in, then the 5 echoed bytes and the first 2 of
  // the reply make 12, and then the line is cut.
  EXPECT_EQ(ReadUntil(fd, "never", &hungUp), "ATE0\r\r\n");
  EXPECT_TRUE(hungUp);
  close(fd);
}

TEST_F(ServedPhone, DelayHoldsEveryAnswerBack) {
  ServerOptions o = Options();
  o.faults.delayMs = 300;
  StartServer(o);
  int fd = OpenTerminal(Path("phone"));
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  Write(fd, "AT\r");
  EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "AT\r\r\nOK\r\n");
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // At least 300 ms shows the delay was applied. The 5000 ms read budget leaves plenty of room.
  EXPECT_GE(waited.count(), 300);
  close(fd);
}

TEST_F(ServedPhone, AppearsInTheRendezvousDirectories) {
  // Set before StartServer, because the server finds its rendezvous directories through these
  // variables. They apply to the whole process until unset below.
  setenv("QUILLON_IRDA_DIR", Path("irda").c_str(), 1);
  setenv("QUILLON_BT_DIR", Path("bt").c_str(), 1);
  // No link or control path is set: this test reaches the phone only through the rendezvous
  // sockets.
  ServerOptions o;
  o.irdaName = "Demo phone";
  o.btAddress = "00:1a:7d:da:71:13";
  o.recordPath = Path("record.txt");
  StartServer(o);
  std::string irSocket = Path("irda") + "/Demo phone/IrDA:IrCOMM";
  // The directory name uses the address in upper case, although it was given in lower case.
  std::string btDir = Path("bt") + "/00:1A:7D:DA:71:13";
  // Both transports answer with the same AT session: echo on and the model reply.
  for (const std::string& sock : {irSocket, btDir + "/rfcomm-1"}) {
    int fd = ConnectSocket(sock);
    ASSERT_GE(fd, 0) << sock;
    Write(fd, "AT+CGMM\r");
    EXPECT_EQ(ReadUntil(fd, "OK\r\n"), "AT+CGMM\r\r\nQS-100 Demo\r\n\r\nOK\r\n") << sock;
    close(fd);
  }
  std::ifstream in(btDir + "/device.json");
  auto dev = nlohmann::json::parse(in);
  EXPECT_EQ(dev["class"], 5898756);  // cellular phone
  EXPECT_EQ(dev["services"][0]["uuid"], "0x1101");
  EXPECT_EQ(dev["services"][0]["channel"], 1);
  StopServer();
  // Stopping the server removes both rendezvous entries it created.
  EXPECT_FALSE(fs::exists(Path("irda") + "/Demo phone"));
  EXPECT_FALSE(fs::exists(btDir));
  std::ifstream rec(Path("record.txt"));
  std::stringstream text;
  text << rec.rdbuf();
  // The record file logs each transfer with its transport and direction, and the bytes in escaped
  // form.
  EXPECT_NE(text.str().find(" irda in \"AT+CGMM\\r\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" bt out \"AT+CGMM\\r\\r\\nQS-100 Demo\\r\\n\\r\\nOK\\r\\n\""), std::string::npos)
      << text.str();
  unsetenv("QUILLON_IRDA_DIR");
  unsetenv("QUILLON_BT_DIR");
}

TEST_F(ServedPhone, RefusesToClobberAFile) {
  // A regular file at the link path must make Start fail and leave the file's contents as they
  // were.
  std::ofstream(Path("phone")) << "precious";
  ServerOptions o = Options();
  // A local Server whose Start fails. server_ stays empty, so TearDown has nothing to stop.
  Server s(phone_, o);
  std::string error;
  EXPECT_FALSE(s.Start(&error));
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
  std::ifstream in(Path("phone"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

}  // namespace
