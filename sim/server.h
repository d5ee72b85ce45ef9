#pragma once
// The simulator's I/O: a pseudo-terminal, the infrared and Bluetooth
// rendezvous sockets, the control socket and the record file, all served by
// one poll() loop on the calling thread. Each link connection gets its own
// AT session over the shared Phone.
//
// Run() blocks until Stop() is called (async-signal-safe: it only writes to
// a pipe) or the loop fails. Everything else must be called on the thread
// that runs the loop. The destructor removes every rendezvous entry, the
// symlink and the control socket this server created.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/at_session.h"
#include "sim/faults.h"
#include "sim/nokia_session.h"
#include "sim/obex_session.h"
#include "sim/phone.h"

namespace phonesim {

struct ServerOptions {
  std::string protocol = "at";
  std::string linkPath;
  std::string irdaName;
  std::string btAddress;
  std::string controlPath;
  std::string recordPath;
  std::size_t obexPacket = 512;  // the largest OBEX packet the phone takes and sends
  FaultPlan faults;
  // Wire pacing: output leaves at `baud` (10 bits a byte: start, 8 data,
  // stop), and each answer waits `latencyMs` after the bytes that asked for
  // it, as a phone behind a real cable would. 0: as fast as possible.
  unsigned baud = 0;
  unsigned latencyMs = 0;
};

class Server {
 public:
  Server(Phone& phone, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates every endpoint the options ask for; false with a message.
  bool Start(std::string* error);
  // Serves until Stop(). Returns 0, or 1 when the loop itself failed.
  int Run();
  void Stop();

  // Where the pty's slave side is (for messages and tests).
  const std::string& ptyName() const { return ptyName_; }

 private:
  struct Connection {
    int fd = -1;
    std::string channel;  // "link", "irda" or "bt"
    bool pty = false;
    std::unique_ptr<AtSession> session;  // null on OBEX-only endpoints
    // Set while the connection speaks OBEX; AT output waits meanwhile.
    std::unique_ptr<ObexSession> obex;
    std::string heldAt;
    std::unique_ptr<NokiaSession> nokia;  // instead of `session` for the nokia-* protocols
    std::deque<std::pair<std::uint64_t, std::string>> delayed;
    std::string outbuf;
    bool dropping = false;
    std::uint64_t drainDeadline = 0;
    std::uint64_t graceUntil = 0;
    std::uint64_t wireFreeUs = 0;  // pacing: when the next output may leave
  };
  struct ControlClient {
    int fd = -1;
    std::string inbuf;
    std::string outbuf;
  };

  std::size_t PaceChunk(std::size_t pending) const;
  bool OpenPty(std::string* error);
  bool Listen(const std::string& path, int& fd, std::string* error);
  void Accept(int listenFd, const std::string& channel, bool obex = false);
  std::unique_ptr<Connection> MakeConnection(int fd, const std::string& channel, bool pty, bool obex = false);
  // Hands received bytes to the connection's session, switching between
  // AT commands and OBEX where the phone does.
  void FeedConnection(Connection& c, const std::string& bytes);
  std::unique_ptr<ObexSession> MakeObexSession(Connection& c);
  bool ServesObex() const { return opt_.protocol == "at-ericsson"; }
  void Drop(Connection& c);
  void Record(const std::string& channel, const char* direction, const std::string& bytes);
  bool CountBytes(std::size_t n, std::size_t& allowed);
  void HandleControlInput(ControlClient& cc);
  void Cleanup();

  Phone& phone_;
  ServerOptions opt_;
  int stopPipe_[2] = {-1, -1};
  int ptyMaster_ = -1, ptySlave_ = -1;
  std::string ptyName_;
  int irdaListen_ = -1, btListen_ = -1, controlListen_ = -1;
  std::string irdaDir_, irdaSocket_, btDir_, btSocket_, btJson_;
  // OBEX endpoints (at-ericsson): the infrared "OBEX" service, the
  // Bluetooth IrMC synchronisation and object push channels.
  int irdaObexListen_ = -1, btSyncListen_ = -1, btPushListen_ = -1;
  std::string irdaObexSocket_, btSyncSocket_, btPushSocket_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::vector<std::unique_ptr<ControlClient>> controls_;
  std::vector<Connection*> toDrop_;
  int recordFd_ = -1;
  long long bytesSeen_ = 0;
  bool dropFired_ = false;
  bool createdLink_ = false, createdControl_ = false;
};

// Rendezvous directories (environment override, else the runtime directory).
std::string IrdaDirectory();
std::string BluetoothDirectory();

}  // namespace phonesim
