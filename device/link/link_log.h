#pragma once
// LinkLog: the log file of one link ("QDL_GeneralSerial.log" and its
// siblings) in the log directory, mode 0600: it holds phone numbers and
// message texts. One time-stamped line per call; callable from any thread.
// A log that cannot be opened leaves the link working without one.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/export.h"

// How a link opens its log file: created anew (truncated) or appended to.
enum class LogMode {
  kCreate,
  kAppend,
};

class LinkLog {
 public:
  // `fileName` is a bare name; null or empty: no log.
  LinkLog(const char* fileName, LogMode mode);
  ~LinkLog();
  LinkLog(const LinkLog&) = delete;
  LinkLog& operator=(const LinkLog&) = delete;

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line with `tag`, the byte count, the bytes in hex and their printable
  // characters.
  void Bytes(const char* tag, const std::uint8_t* data, std::size_t length);
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Full path of a log file name in the log directory.
  static std::string FilePath(const char* fileName);

 private:
  void Append(const std::string& line);

  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
};

// Mirrors every link log line to `fd` as well (-1 switches it off): the
// command line's --verbose shows what is sent and received on stderr.
extern "C" VELDRIN_API void VeldrinSetLinkLogEcho(int fd);
