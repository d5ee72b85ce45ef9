/*
 * Runs a single-threaded poll loop that serves the simulated phone over a pseudo-terminal reached
 * through a symbolic link, over Unix sockets that stand in for infrared and Bluetooth channels,
 * and over a line-based control socket. Start creates these endpoints, and Run loops until Stop
 * writes to a self-pipe. Each Connection holds a Nokia, AT or OBEX session whose output callback
 * appends to outbuf or to a time-ordered delayed queue. Run releases due output, paces writes by
 * baud and latency, applies the drop-after fault through CountBytes, and replaces dropped links
 * once they have drained. Cleanup, also run by the destructor, closes and removes whatever was
 * created.
 */
#include "sim/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/sync.h"
#include "sim/control.h"

namespace phonesim {
namespace {

// Output that would push a connection's pending bytes past this cap is discarded, not queued.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
// A control client's input with no newline longer than this is thrown away with an error reply.
constexpr std::size_t kMaxControlLine = 1 << 16;

// Steady clock, so deadlines do not jump when the wall clock is changed; milliseconds serve
// deadlines and microseconds serve pacing.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Also sets close-on-exec, replacing any other descriptor flags.
void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool FillAddress(const std::string& path, sockaddr_un& addr, std::string* error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, so at most sizeof sun_path minus one
  // characters fit.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections on the socket at path.
bool SocketAlive(const std::string& path) {
  sockaddr_un addr;
  std::string ignored;
  if (!FillAddress(path, addr, &ignored)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool alive = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return alive;
}

// Record-file form: CR, LF, backslash and double quote get backslash escapes, other printable
// ASCII stays, and any other byte becomes \xNN, so "AT\r" with a trailing 0x00 is written as
// AT\r\x00.
std::string Escape(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// UTC time with milliseconds and a trailing Z, for the record file.
std::string WallClock() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &g);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03ldZ", buf, ms);
  return out;
}

// The name becomes a directory under the infrared root, so '/', "." and ".." are refused.
bool ValidNickname(const std::string& n) {
  if (n.empty() || n.size() > 22 || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c < 0x20 || c > 0x7E || c == '/') return false;
  return true;
}

// Accepts exactly six hex pairs separated by colons and upper-cases them, so "00:11:22:aa:bb:cc"
// becomes "00:11:22:AA:BB:CC".
bool NormaliseBtAddress(const std::string& in, std::string& out) {
  if (in.size() != 17) return false;
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
      out.push_back(':');
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return true;
}

}  // namespace

// An environment variable overrides the default directory under the runtime directory.
std::string IrdaDirectory() {
  std::string d = Env("QUILLON_IRDA_DIR");
  return d.empty() ? qpaths::Join(qpaths::RuntimeDirectory(), "quillon-irda") : d;
}

std::string BluetoothDirectory() {
  std::string d = Env("QUILLON_BT_DIR");
  return d.empty() ? qpaths::Join(qpaths::RuntimeDirectory(), "quillon-bt") : d;
}

// Paced output leaves in pieces of about 5 ms of wire time.
std::size_t Server::PaceChunk(std::size_t pending) const {
  // A byte takes 10 bits on the wire and 5 ms is 1/200 of a second; at 9600 baud that is 960 bytes
  // per second and 4 bytes per piece, never below 1 nor above what is pending.
  return std::min<std::size_t>(pending, std::max(1u, opt_.baud / 10 / 200));
}

Server::Server(Phone& phone, ServerOptions options) : phone_(phone), opt_(std::move(options)) {}

Server::~Server() { Cleanup(); }

// The terminal's connection fd is the pty master, closed below through ptyMaster_ so that it is
// not closed twice. Each fd is reset to -1, so a second call does nothing more.
void Server::Cleanup() {
  for (auto& c : conns_)
    if (!c->pty) close(c->fd);
  conns_.clear();
  for (auto& c : controls_) close(c->fd);
  controls_.clear();
  if (ptyMaster_ >= 0) close(ptyMaster_);
  if (ptySlave_ >= 0) close(ptySlave_);
  ptyMaster_ = ptySlave_ = -1;
  if (createdLink_) {
    // Only remove the link if it still points at our terminal.
    char target[512];
    // Leaves the link alone when another process has since pointed it elsewhere.
    ssize_t n = readlink(opt_.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      if (ptyName_ == target) unlink(opt_.linkPath.c_str());
    }
    createdLink_ = false;
  }
  for (auto [fd, path] : {std::pair<int*, std::string*>{&irdaObexListen_, &irdaObexSocket_},
                          {&btSyncListen_, &btSyncSocket_},
                          {&btPushListen_, &btPushSocket_}}) {
    if (*fd < 0) continue;
    close(*fd);
    unlink(path->c_str());
    *fd = -1;
  }
  if (irdaListen_ >= 0) {
    close(irdaListen_);
    unlink(irdaSocket_.c_str());
    // rmdir succeeds only when the directory is empty, so files placed there by others keep it.
    rmdir(irdaDir_.c_str());
    irdaListen_ = -1;
  }
  if (btListen_ >= 0) {
    close(btListen_);
    unlink(btSocket_.c_str());
    unlink(btJson_.c_str());
    rmdir(btDir_.c_str());
    btListen_ = -1;
  }
  if (controlListen_ >= 0) {
    close(controlListen_);
    if (createdControl_) unlink(opt_.controlPath.c_str());
    controlListen_ = -1;
  }
  if (recordFd_ >= 0) close(recordFd_);
  recordFd_ = -1;
  for (int& fd : stopPipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Refuses a path that is not a socket or that something still serves, replaces a stale socket, and
// makes the new one owner-only with a backlog of 4.
bool Server::Listen(const std::string& path, int& fd, std::string* error) {
  sockaddr_un addr;
  if (!FillAddress(path, addr, error)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    if (SocketAlive(path)) {
      *error = "another simulator already serves " + path;
      return false;
    }
    unlink(path.c_str());  // left behind by a simulator that died
  }
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    fd = -1;
    return false;
  }
  chmod(path.c_str(), 0600);
  SetNonBlocking(fd);
  return true;
}

// The slave side is put in raw mode so the kernel neither echoes nor translates line endings. The
// link is made under a temporary name and renamed over linkPath, so an existing link is replaced
// in one step.
bool Server::OpenPty(std::string* error) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    *error = std::string("openpty failed: ") + std::strerror(errno);
    return false;
  }
  termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  SetNonBlocking(master);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const char* name = ttyname(slave);
  if (!name) {
    *error = "cannot name the pseudo-terminal";
    close(master);
    close(slave);
    return false;
  }
  std::string tmp = opt_.linkPath + ".new";
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), opt_.linkPath.c_str()) != 0) {
    *error = "cannot create the link " + opt_.linkPath + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    close(master);
    close(slave);
    return false;
  }
  createdLink_ = true;
  ptyName_ = name;
  // The simulator keeps the slave open too, so that the master side does
  // not see a hang-up every time the client closes its end.
  ptyMaster_ = master;
  ptySlave_ = slave;
  conns_.push_back(MakeConnection(master, "link", true));
  return true;
}

// A Nokia protocol takes precedence and ignores the obex flag; otherwise an OBEX endpoint speaks
// OBEX from the start, and anything else gets an AT session. The callbacks keep a raw pointer,
// valid while conns_ owns the connection.
std::unique_ptr<Server::Connection> Server::MakeConnection(int fd, const std::string& channel, bool pty, bool obex) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->channel = channel;
  c->pty = pty;
  Connection* raw = c.get();
  if (auto family = NokiaFamilyFor(opt_.protocol)) {
    NokiaMedium medium = channel == "irda" ? NokiaMedium::kInfrared
                         : channel == "bt" ? NokiaMedium::kBluetooth
                                           : NokiaMedium::kSerial;
    NokiaFaults f{opt_.faults.dropAck, opt_.faults.corruptFrame, opt_.faults.repeatFrames, opt_.faults.splitMs,
                  opt_.faults.stallAfter};
    c->nokia = std::make_unique<NokiaSession>(
        phone_, *family, medium,
        [this, raw](std::string_view bytes, std::uint64_t notBefore) {
          // Frames leave in order; a piece held back (split frames, the
          // delay fault) keeps everything after it back too.
          std::uint64_t at = notBefore + static_cast<std::uint64_t>(opt_.faults.delayMs);
          // Sent at once only when due and nothing is queued before it, so frames never overtake
          // each other.
          if (at <= NowMs() && raw->delayed.empty()) {
            if (raw->outbuf.size() + bytes.size() <= kMaxPendingOutput) raw->outbuf.append(bytes);
            return;
          }
          // A piece never leaves before the last queued one: a piece due at 100 behind one due at
          // 120 is held until 120.
          if (!raw->delayed.empty()) at = std::max(at, raw->delayed.back().first);
          raw->delayed.emplace_back(at, std::string(bytes));
        },
        f, std::max<std::uint64_t>(ScaledTimeout(NokiaSession::kAckWaitMs), 100));
    Record(channel, "--", "connected");
    return c;
  }
  if (obex) {
    c->obex = MakeObexSession(*c);
    Record(channel, "--", "connected (OBEX)");
    return c;
  }
  c->session = std::make_unique<AtSession>(
      phone_,
      [this, raw](std::string_view bytes) {
        std::string b(bytes);
        // FeedConnection releases these held bytes once the OBEX session ends.
        if (raw->obex) {
          // An indication while the line speaks OBEX waits for AT mode.
          if (raw->heldAt.size() + b.size() <= kMaxPendingOutput) raw->heldAt += b;
          return;
        }
        if (opt_.faults.delayMs > 0) {
          // One extra millisecond: the clock is read in whole milliseconds,
          // and the answer must never leave early.
          raw->delayed.emplace_back(NowMs() + static_cast<std::uint64_t>(opt_.faults.delayMs) + 1, std::move(b));
        } else if (raw->outbuf.size() + b.size() <= kMaxPendingOutput) {
          raw->outbuf += b;
        }
      },
      opt_.faults.at, opt_.protocol == "at-ericsson");
  Record(channel, "--", "connected");
  return c;
}

// Creates, in order, the stop pipe, the record file, the terminal link, the infrared sockets, the
// Bluetooth sockets and device description, and the control socket. A failure returns at once with
// the reason, leaving what was made for Cleanup.
bool Server::Start(std::string* error) {
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot create a pipe";
    return false;
  }
  if (!opt_.recordPath.empty()) {
    recordFd_ = open(opt_.recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (recordFd_ < 0) {
      *error = "cannot write the record file " + opt_.recordPath + ": " + std::strerror(errno);
      return false;
    }
    std::string head = "# quillon-phonesim record: <UTC time> <channel> <in|out|--> \"<bytes>\"\n";
    if (write(recordFd_, head.data(), head.size()) < 0) {
      *error = "cannot write the record file";
      return false;
    }
  }
  if (!opt_.linkPath.empty()) {
    struct stat st;
    // A missing path or an existing symbolic link may be replaced; anything else is kept.
    if (lstat(opt_.linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      *error = opt_.linkPath + " exists and is not a symbolic link; not replacing it";
      return false;
    }
    if (!OpenPty(error)) return false;
  }
  if (!opt_.irdaName.empty()) {
    if (!ValidNickname(opt_.irdaName)) {
      *error = "the infrared name must be 1-22 printable ASCII characters without '/'";
      return false;
    }
    std::string root = IrdaDirectory();
    if (!qpaths::EnsureDirectory(root)) {
      *error = "cannot create " + root;
      return false;
    }
    irdaDir_ = qpaths::Join(root, opt_.irdaName);
    // An existing directory is reused.
    if (mkdir(irdaDir_.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + irdaDir_ + ": " + std::strerror(errno);
      return false;
    }
    // A Nokia phone offers its own PhoNet service instead of IrCOMM.
    irdaSocket_ = qpaths::Join(irdaDir_, IsNokiaProtocol(opt_.protocol) ? "Nokia:PhoNet" : "IrDA:IrCOMM");
    if (!Listen(irdaSocket_, irdaListen_, error)) return false;
    if (ServesObex()) {
      irdaObexSocket_ = qpaths::Join(irdaDir_, "OBEX");
      if (!Listen(irdaObexSocket_, irdaObexListen_, error)) return false;
    }
  }
  if (!opt_.btAddress.empty()) {
    std::string addr;
    if (!NormaliseBtAddress(opt_.btAddress, addr)) {
      *error = "the Bluetooth address must look like 00:11:22:AA:BB:CC";
      return false;
    }
    std::string root = BluetoothDirectory();
    if (!qpaths::EnsureDirectory(root)) {
      *error = "cannot create " + root;
      return false;
    }
    btDir_ = qpaths::Join(root, addr);
    if (mkdir(btDir_.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + btDir_ + ": " + std::strerror(errno);
      return false;
    }
    btSocket_ = qpaths::Join(btDir_, "rfcomm-1");
    if (!Listen(btSocket_, btListen_, error)) return false;
    nlohmann::json dev = {{"name", phone_.state().model},
                          {"class", 5898756},
                          {"services", {{{"uuid", "0x1101"}, {"name", "Serial Port"}, {"channel", 1}}}}};
    // OBEX services take RFCOMM channels 2 and 3, beside the serial port on channel 1.
    if (ServesObex()) {
      btSyncSocket_ = qpaths::Join(btDir_, "rfcomm-2");
      btPushSocket_ = qpaths::Join(btDir_, "rfcomm-3");
      if (!Listen(btSyncSocket_, btSyncListen_, error) || !Listen(btPushSocket_, btPushListen_, error)) return false;
      dev["services"].push_back({{"uuid", "0x1104"}, {"name", "IrMC Synchronization"}, {"channel", 2}});
      dev["services"].push_back({{"uuid", "0x1105"}, {"name", "OBEX Object Push"}, {"channel", 3}});
    }
    btJson_ = qpaths::Join(btDir_, "device.json");
    if (!qpaths::WriteFileAtomically(btJson_, dev.dump(2) + "\n")) {
      *error = "cannot write " + btJson_;
      return false;
    }
  }
  if (!opt_.controlPath.empty()) {
    if (!Listen(opt_.controlPath, controlListen_, error)) return false;
    createdControl_ = true;
  }
  return true;
}

// Run polls the read end of this pipe and returns 0 as soon as it shows any event.
void Server::Stop() {
  char b = 1;
  if (stopPipe_[1] >= 0) {
    ssize_t ignored = write(stopPipe_[1], &b, 1);
    (void)ignored;
  }
}

void Server::Record(const std::string& channel, const char* direction, const std::string& bytes) {
  if (recordFd_ < 0) return;
  std::string line = WallClock() + " " + channel + " " + direction + " \"" + Escape(bytes) + "\"\n";
  ssize_t ignored = write(recordFd_, line.data(), line.size());
  (void)ignored;
}

// Applies the drop-after fault: how many of n bytes may still pass, and
// whether the link goes down after them.
bool Server::CountBytes(std::size_t n, std::size_t& allowed) {
  allowed = n;
  if (opt_.faults.dropAfterBytes < 0 || dropFired_) return false;
  long long left = opt_.faults.dropAfterBytes - bytesSeen_;
  // Strictly less, so a read that reaches the limit exactly still fires the drop.
  if (static_cast<long long>(n) < left) {
    bytesSeen_ += static_cast<long long>(n);
    return false;
  }
  allowed = static_cast<std::size_t>(std::max(0LL, left));
  bytesSeen_ += static_cast<long long>(allowed);
  dropFired_ = true;
  return true;
}

void Server::Accept(int listenFd, const std::string& channel, bool obex) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  conns_.push_back(MakeConnection(fd, channel, false, obex));
}

std::unique_ptr<ObexSession> Server::MakeObexSession(Connection& c) {
  return std::make_unique<ObexSession>(phone_, [this, raw = &c](std::string_view out) {
    if (opt_.faults.delayMs > 0)
      raw->delayed.emplace_back(NowMs() + static_cast<std::uint64_t>(opt_.faults.delayMs) + 1, std::string(out));
    else if (raw->outbuf.size() + out.size() <= kMaxPendingOutput)
      raw->outbuf += out;
  }, opt_.obexPacket);
}

// An AT session may switch to OBEX; bytes after the switch go to the new OBEX session. When OBEX
// ends, an OBEX-only endpoint starts a fresh OBEX session, and otherwise the line returns to AT
// after queuing what was held.
void Server::FeedConnection(Connection& c, const std::string& bytes) {
  if (!c.obex) {
    c.session->Feed(bytes);
    std::string rest;
    if (!c.session->TakeObexSwitch(&rest)) return;
    c.obex = MakeObexSession(c);
    Record(c.channel, "--", "OBEX");
    if (!rest.empty()) FeedConnection(c, rest);
    return;
  }
  c.obex->Feed(bytes);
  if (!c.obex->Ended()) return;
  if (!c.session) {
    // An OBEX-only endpoint takes the next session on the same connection.
    std::string rest = c.obex->TakeRest();
    c.obex = MakeObexSession(c);
    if (!rest.empty()) FeedConnection(c, rest);
    return;
  }
  // Back to AT commands: what the phone held meanwhile goes out first.
  std::string rest = c.obex->TakeRest();
  c.obex.reset();
  Record(c.channel, "--", "AT");
  if (!c.heldAt.empty()) {
    std::string held;
    held.swap(c.heldAt);
    if (c.outbuf.size() + held.size() <= kMaxPendingOutput) c.outbuf += held;
  }
  if (!rest.empty()) FeedConnection(c, rest);
}

// Only marks the connection; Run closes it after draining. Repeated calls are ignored.
void Server::Drop(Connection& c) {
  if (c.dropping) return;
  c.dropping = true;
  // What the phone already put on a terminal is read by the client before
  // the line goes dead, as it would be on a real cable.
  // The kernel moves written bytes to the terminal's input queue a moment
  // later, so an empty queue right after a write proves nothing: the line
  // stays up for a short grace period and until the client has read it all
  // (at most two seconds).
  c.drainDeadline = NowMs() + 2000;
  c.graceUntil = NowMs() + 50;
  toDrop_.push_back(&c);
}

// Handles each complete line in turn and keeps any partial line for the next read. A reply asking
// for a dropped link drops every connection.
void Server::HandleControlInput(ControlClient& cc) {
  std::size_t nl;
  while ((nl = cc.inbuf.find('\n')) != std::string::npos) {
    std::string line = cc.inbuf.substr(0, nl);
    cc.inbuf.erase(0, nl + 1);
    ControlReply r = HandleControlLine(phone_, line);
    Record("control", "in", line);
    if (r.dropLink)
      for (auto& c : conns_) Drop(*c);
    cc.outbuf += r.text + "\n";
  }
  if (cc.inbuf.size() > kMaxControlLine) {
    cc.inbuf.clear();
    cc.outbuf += "ERROR line too long\n";
  }
}

// Each round releases due output, runs Nokia timers, works out the poll timeout, and builds the
// poll set in a fixed order (stop pipe, listeners, connections, control clients) that the index
// arithmetic below relies on. It then serves listeners, connections and control clients, finishes
// drops, and writes control replies last.
int Server::Run() {
  std::vector<pollfd> fds;
  while (true) {
    // Answers whose delay has run out become ready to write.
    std::uint64_t now = NowMs();
    // -1 makes poll wait with no timeout until something happens.
    int timeout = -1;
    for (auto& c : conns_) {
      while (!c->delayed.empty() && c->delayed.front().first <= now) {
        if (c->outbuf.size() + c->delayed.front().second.size() <= kMaxPendingOutput) c->outbuf += c->delayed.front().second;
        c->delayed.pop_front();
      }
      if (c->nokia) {
        if (std::uint64_t d = c->nokia->NextDeadline(); d > 0) {
          if (d <= now) {
            c->nokia->OnTimer(now);
            d = c->nokia->NextDeadline();
          }
          if (d > now) timeout = timeout < 0 ? static_cast<int>(d - now) : std::min(timeout, static_cast<int>(d - now));
        }
        // Output the timer made may already be due.
        while (!c->delayed.empty() && c->delayed.front().first <= now) {
          if (c->outbuf.size() + c->delayed.front().second.size() <= kMaxPendingOutput)
            c->outbuf += c->delayed.front().second;
          c->delayed.pop_front();
        }
      }
      if (!c->delayed.empty()) {
        // The loops above leave only entries due after now, so the wait is positive.
        int wait = static_cast<int>(c->delayed.front().first - now);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
    }
    // Links waiting to drain are checked again at least every 10 ms.
    if (!toDrop_.empty()) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    fds.clear();
    fds.push_back({stopPipe_[0], POLLIN, 0});
    const int listeners[] = {irdaListen_, btListen_, controlListen_, irdaObexListen_, btSyncListen_, btPushListen_};
    for (int l : listeners)
      if (l >= 0) fds.push_back({l, POLLIN, 0});
    std::size_t connBase = fds.size();
    const bool paced = opt_.baud > 0 || opt_.latencyMs > 0;
    const std::uint64_t nowUs = paced ? NowUs() : 0;
    for (auto& c : conns_) {
      bool send = !c->outbuf.empty();
      if (send && paced) {
        // Output on an idle wire starts now. The next piece goes to the
        // client once its last bit would have crossed the wire.
        std::uint64_t& t = c->wireFreeUs;
        // Wire time of the next piece in microseconds: bytes × 10 bits × 1,000,000 / baud; 4 bytes
        // at 9600 baud take 4166 µs.
        const std::uint64_t piece = opt_.baud > 0 ? PaceChunk(c->outbuf.size()) * 10000000ull / opt_.baud : 0;
        // Long idle (output nobody asked for just now): no credit from then.
        if (t + piece + 50000 < nowUs) t = nowUs;
        const std::uint64_t due = t + piece;
        if (due > nowUs) {
          send = false;
          // Rounded up to whole milliseconds so poll never wakes before the piece is due.
          const int wait = static_cast<int>((due - nowUs + 999) / 1000);
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
      // A dropping connection asks for no events; poll can still report hang-up or error, and Drop
      // ignores repeats.
      short events = c->dropping ? 0 : static_cast<short>(POLLIN | (send ? POLLOUT : 0));
      fds.push_back({c->fd, events, 0});
    }
    std::size_t ctlBase = fds.size();
    // Clients accepted below join the poll set on the next round.
    std::size_t ctlCount = controls_.size();
    for (auto& cc : controls_)
      fds.push_back({cc->fd, static_cast<short>(POLLIN | (cc->outbuf.empty() ? 0 : POLLOUT)), 0});
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("quillon-phonesim: poll");
      return 1;
    }
    if (fds[0].revents) return 0;
    std::size_t k = 1;
    // Walks the listeners in the same order they were added, skipping closed ones, so k matches
    // their poll entries.
    for (int l : listeners) {
      if (l < 0) continue;
      if (fds[k].revents & POLLIN) {
        if (l == irdaObexListen_ || l == btSyncListen_ || l == btPushListen_) {
          Accept(l, l == irdaObexListen_ ? "irda" : "bt", true);
        } else if (l == controlListen_) {
          int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd >= 0) {
            auto cc = std::make_unique<ControlClient>();
            cc->fd = fd;
            controls_.push_back(std::move(cc));
          }
        } else {
          Accept(l, l == irdaListen_ ? "irda" : "bt");
        }
      }
      ++k;
    }
    // Taken from the poll set rather than conns_, because Accept may have appended connections
    // this round.
    std::size_t connCount = ctlBase - connBase;
    for (std::size_t i = 0; i < connCount; ++i) {
      Connection& c = *conns_[i];
      short re = fds[connBase + i].revents;
      if (re & POLLIN) {
        char buf[4096];
        ssize_t got = read(c.fd, buf, sizeof buf);
        if (got > 0) {
          // The answer to these bytes starts no earlier than now, plus the
          // phone's latency.
          if (paced) c.wireFreeUs = std::max<std::uint64_t>(c.wireFreeUs, NowUs() + opt_.latencyMs * 1000ull);
          std::size_t allowed;
          // Input counts toward the drop-after fault too; bytes past the limit are not passed to
          // the session.
          bool drop = CountBytes(static_cast<std::size_t>(got), allowed);
          std::string in(buf, allowed);
          Record(c.channel, "in", in);
          if (c.nokia)
            c.nokia->Feed(in, NowMs());
          else
            FeedConnection(c, in);
          if (drop) Drop(c);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          Drop(c);
        }
      } else if (re & (POLLHUP | POLLERR)) {
        Drop(c);
      }
      if ((re & POLLOUT) && !c.outbuf.empty()) {
        // Paced: about 5 ms of wire time at once, then the wire is busy
        // for as long as those bytes take.
        const std::size_t chunk = opt_.baud > 0 ? PaceChunk(c.outbuf.size()) : c.outbuf.size();
        std::size_t allowed;
        bool drop = CountBytes(chunk, allowed);
        // With no allowance left nothing is written and the drop takes effect.
        ssize_t put = allowed ? write(c.fd, c.outbuf.data(), allowed) : 0;
        // The wire goes on from where the last byte ended, so waking up a
        // little late does not slow the line down.
        if (put > 0 && opt_.baud > 0)
          c.wireFreeUs += static_cast<std::uint64_t>(put) * 10000000ull / opt_.baud;
        if (put > 0) {
          Record(c.channel, "out", c.outbuf.substr(0, static_cast<std::size_t>(put)));
          // Bytes counted but not written go back to the allowance.
          if (!drop) bytesSeen_ -= static_cast<long long>(allowed - static_cast<std::size_t>(put));
          c.outbuf.erase(0, static_cast<std::size_t>(put));
        } else if (!drop) {
          bytesSeen_ -= static_cast<long long>(allowed);
        }
        if (drop) Drop(c);
      }
    }
    for (std::size_t i = 0; i < ctlCount; ++i) {
      ControlClient& cc = *controls_[i];
      short re = fds[ctlBase + i].revents;
      bool closed = false;
      if (re & POLLIN) {
        char buf[4096];
        ssize_t got = read(cc.fd, buf, sizeof buf);
        if (got > 0) {
          cc.inbuf.append(buf, static_cast<std::size_t>(got));
          HandleControlInput(cc);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          closed = true;
        }
      } else if (re & (POLLHUP | POLLERR)) {
        closed = true;
      }
      if (closed) {
        close(cc.fd);
        cc.fd = -1;
      }
    }
    controls_.erase(std::remove_if(controls_.begin(), controls_.end(), [](auto& cc) { return cc->fd < 0; }),
                    controls_.end());
    // Dropped links: sockets close; the terminal is replaced by a new one
    // so the client sees a hang-up and can open the link again.
    auto drops = std::move(toDrop_);
    toDrop_.clear();
    bool reopenPty = false;
    for (Connection* d : drops) {
      int unread = 0;
      // Only the terminal waits: during the 50 ms grace, or while the slave side still holds
      // unread bytes, but never past the drain deadline.
      bool pending = d->pty && ptySlave_ >= 0 &&
                     (NowMs() < d->graceUntil || (ioctl(ptySlave_, FIONREAD, &unread) == 0 && unread > 0));
      if (pending && NowMs() < d->drainDeadline) {
        toDrop_.push_back(d);
        continue;
      }
      Record(d->channel, "--", "dropped");
      if (d->pty) {
        reopenPty = true;
        // The terminal connection's fd is the master, so closing both ends here ends it; a new
        // terminal and link follow below.
        close(ptyMaster_);
        close(ptySlave_);
        ptyMaster_ = ptySlave_ = -1;
      } else {
        close(d->fd);
      }
      // Destroys the Connection; it has already left toDrop_, so no pointer to it remains.
      conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [d](auto& c) { return c.get() == d; }), conns_.end());
    }
    if (reopenPty) {
      std::string error;
      // Without a fresh terminal the link cannot go on, so Run ends with 1.
      if (!OpenPty(&error)) {
        std::fprintf(stderr, "quillon-phonesim: %s\n", error.c_str());
        return 1;
      }
    }
    // Control answers go out last, so that a client told "OK" finds the
    // link already dropped and replaced.
    for (auto& cc : controls_) {
      // All replies wait while any drop is pending, so a client never reads "OK" before the link
      // has been replaced.
      if (cc->outbuf.empty() || !toDrop_.empty()) continue;
      ssize_t put = write(cc->fd, cc->outbuf.data(), cc->outbuf.size());
      if (put > 0) cc->outbuf.erase(0, static_cast<std::size_t>(put));
    }
  }
}

}  // namespace phonesim
