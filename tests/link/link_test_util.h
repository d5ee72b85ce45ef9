#pragma once
// Helpers shared by the link tests: a private home for log files, listening
// sockets that play a phone, descriptor counting and log inspection.
#include <string>
#include <vector>

namespace linktest {

// A fresh private directory; QUILLON_HOME points at it while the object
// lives, so log files land there.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string oldHome_;
  bool hadHome_ = false;
};

// Removes a directory tree (test data only).
void RemoveTree(const std::string& path);

// A listening AF_UNIX stream socket at `path` (parents created). -1 on
// failure.
int Listen(const std::string& path);
// Accepts connections on `listenFd` until one delivers data within
// timeoutMs, skipping connections that close at once (device probes).
// Returns the connected fd (data already read is stored in *firstData), or -1.
int AcceptWithData(int listenFd, int timeoutMs, std::string* firstData);
// Accepts the connection of a link that has opened, skipping probes that
// connected and went away before it (the device listing, the serial-port
// client's connect-and-release). -1 when none comes within timeoutMs.
int AcceptPhone(int listenFd, int timeoutMs);
// Accepts one connection, waiting up to timeoutMs.
int AcceptOne(int listenFd, int timeoutMs);
// Reads what arrives on fd until `want` bytes are in or timeoutMs passes.
std::string ReadFor(int fd, std::size_t want, int timeoutMs);
void WriteAll(int fd, const std::string& data);

// Number of open descriptors of this process.
int CountOpenFds();

// The sizes of the written pieces recorded in a link log ("> [n] ...").
std::vector<int> WrittenPieces(const std::string& logPath);
std::string ReadFile(const std::string& path);

}  // namespace linktest
