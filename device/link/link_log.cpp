/*
 * Writes one link's log file and can mirror every line to a second descriptor set for the whole
 * process. Line and Bytes each build one complete text line, stamped with local wall-clock time to
 * the millisecond. Append then writes that line under the log's mutex, so lines from different
 * threads do not interleave. A log that did not open makes both return before any formatting.
 */
#include "device/link/link_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/paths.h"

namespace {
// -1 means no echo; the value is shared by every LinkLog.
std::atomic<int> g_echo{-1};

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write error or a zero-byte write abandons the rest of the line.
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string TimeStamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
  return buf;
}
}  // namespace

extern "C" VELDRIN_API void VeldrinSetLinkLogEcho(int fd) { g_echo = fd; }

std::string LinkLog::FilePath(const char* fileName) {
  return qpaths::Join(qpaths::LogDirectory(), fileName ? fileName : "");
}

LinkLog::LinkLog(const char* fileName, LogMode mode) {
  if (!fileName || !*fileName) return;
  path_ = FilePath(fileName);
  // O_NOFOLLOW makes the open fail when the path is a symbolic link.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= mode == LogMode::kCreate ? O_TRUNC : O_APPEND;
  fd_ = ::open(path_.c_str(), flags, 0600);
  // An older file may have been created with a wider mode.
  if (fd_ >= 0) fchmod(fd_, 0600);
}

LinkLog::~LinkLog() {
  if (fd_ >= 0) ::close(fd_);
}

void LinkLog::Append(const std::string& line) {
  std::lock_guard<std::mutex> g(mu_);
  WriteAll(fd_, line.data(), line.size());
  // The echo is written under the same mutex, so its lines keep the file's order.
  if (int echo = g_echo.load(); echo >= 0) WriteAll(echo, line.data(), line.size());
}

void LinkLog::Line(const char* format, ...) {
  if (fd_ < 0) return;
  char body[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(body, sizeof body, format, ap);
  va_end(ap);
  Append(TimeStamp() + body + "\n");
}

void LinkLog::Bytes(const char* tag, const std::uint8_t* data, std::size_t length) {
  if (fd_ < 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = TimeStamp() + (tag ? tag : "") + " [" + std::to_string(length) + "]";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    line += ' ';
    line += kHex[data[i] >> 4];
    line += kHex[data[i] & 15];
    // For example, the bytes 0x41 0x0D give " 41 0D" and the text "A.".
    text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  }
  Append(line + "  |" + text + "|\n");
}
