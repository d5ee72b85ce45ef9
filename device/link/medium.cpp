/*
 * Holds the protocol-free parts shared by every medium: an eventfd that Interrupt signals to wake
 * blocked polls, logging through the link's log, and the fault injector wrapped around each
 * subclass's ReadSome and WriteSome. Read and Write consult the fault counters under faultMu_
 * before and after calling the subclass, so injected failures and drops land at exact read
 * numbers, write numbers or byte offsets. Write also holds writeMu_ for the whole call, splits the
 * data into pieces of at most kWritePiece bytes and logs each piece once it has gone out in full.
 */
#include "device/link/medium.h"

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "device/link/link_log.h"
#include "device/link/link_timeouts.h"

const char* LinkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::kIrda: return "infrared";
    case LinkKind::kSerial: return "serial";
    case LinkKind::kBluetooth: return "Bluetooth";
    case LinkKind::kBase: break;
  }
  // kBase and any value outside the enum are named "memory".
  return "memory";
}

// If eventfd fails, wakeFd_ stays -1; media then poll only their own descriptor, and
// SleepUnlessInterrupted sleeps for the full time.
Medium::Medium(LinkKind kind) : kind_(kind) { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Medium::~Medium() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Medium::Interrupt() {
  // The flag is set before the wake write, so a reader woken by it sees Interrupted() as true.
  interrupted_.store(true);
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    // The eventfd counter adds up repeated interrupts; its write result is ignored.
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;
  }
  OnInterrupt();
}

void Medium::ClearInterrupt() {
  interrupted_.store(false);
  if (wakeFd_ >= 0) {
    std::uint64_t v;
    // Reads until the nonblocking descriptor has nothing left, so it stops being readable.
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
  }
}

bool Medium::SleepUnlessInterrupted(std::uint32_t ms) {
  if (Interrupted()) return true;
  if (wakeFd_ < 0) {
    ::usleep(ms * 1000);
    return Interrupted();
  }
  pollfd p{wakeFd_, POLLIN, 0};
  int r;
  do {
    // The result comes from the flag, not from poll, so a time-out and a wake are told apart only
    // by Interrupted().
    r = ::poll(&p, 1, static_cast<int>(ms));
  } while (r < 0 && errno == EINTR);
  return Interrupted();
}

void Medium::Log(const char* format, ...) {
  LinkLog* log = log_.load();
  if (!log) return;
  char body[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(body, sizeof body, format, ap);
  va_end(ap);
  log->Line("%s", body);
}

void Medium::SetFaults(const MediumFaults& faults) {
  std::lock_guard<std::mutex> g(faultMu_);
  faults_ = faults;
  // Counters restart, so failReadAt and the drop limits count from this call.
  reads_ = writes_ = 0;
  bytesRead_ = bytesWritten_ = 0;
  failing_ = false;
  dropped_.store(false);
}

HRESULT Medium::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  if (count == 0) return 0;
  if (!buffer) return E_INVALIDARG;
  std::uint32_t want = count;
  {
    std::lock_guard<std::mutex> g(faultMu_);
    bool dead = dropped_.load() || (failing_ && faults_.persistent);
    if (!dead && faults_.dropAfterRead) {
      // For example, dropAfterRead 100 with 90 bytes read and count 64 gives want 10.
      std::uint64_t left = faults_.dropAfterRead > bytesRead_ ? faults_.dropAfterRead - bytesRead_ : 0;
      if (left == 0) {
        dropped_.store(true);
        dead = true;
      } else {
        want = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, left));
      }
    }
    if (dead) {
      // A dead line fails every read; back off so a reader does not spin.
      SleepUnlessInterrupted(link_timeouts::kSerialReadFailSleepMs);
      return E_FAIL;
    }
  }
  HRESULT n = ReadSome(buffer, want, timeoutMs);
  // Time-outs and failures are not counted, so failReadAt counts only reads that brought bytes.
  if (n < 1) return n;
  std::lock_guard<std::mutex> g(faultMu_);
  ++reads_;
  bytesRead_ += static_cast<std::uint64_t>(n);
  // These bytes already count in bytesRead_, yet the caller gets only E_FAIL.
  if (faults_.failReadAt && reads_ == faults_.failReadAt) {
    failing_ = true;
    Log("read %u fails (injected), %d bytes lost", reads_, static_cast<int>(n));
    return E_FAIL;
  }
  if (faults_.dropAfterRead && bytesRead_ >= faults_.dropAfterRead) {
    dropped_.store(true);
    Log("line dropped after %llu bytes read (injected)", static_cast<unsigned long long>(bytesRead_));
  }
  return n;
}

HRESULT Medium::Write(const std::uint8_t* buffer, std::uint32_t count) {
  if (count == 0) return S_OK;
  if (!buffer) return E_INVALIDARG;
  std::lock_guard<std::mutex> whole(writeMu_);
  std::uint64_t limit = 0;  // bytes this write may send before the line drops
  bool limited = false;
  {
    std::lock_guard<std::mutex> g(faultMu_);
    // The counter goes up before the dead-line check, so refused writes also count toward
    // failWriteAt.
    ++writes_;
    if (dropped_.load() || (failing_ && faults_.persistent)) return E_FAIL;
    if (faults_.failWriteAt && writes_ == faults_.failWriteAt) {
      failing_ = true;
      Log("write %u fails (injected)", writes_);
      return E_FAIL;
    }
    if (faults_.dropAfterWritten) {
      limited = true;
      // For example, dropAfterWritten 50, 40 written and count 32: a 10-byte piece goes out, limit
      // reaches 0, and the next pass drops the line and fails.
      limit = faults_.dropAfterWritten > bytesWritten_ ? faults_.dropAfterWritten - bytesWritten_ : 0;
    }
  }
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t piece = std::min(kWritePiece, count - done);
    if (limited) {
      if (limit == 0) {
        dropped_.store(true);
        Log("line dropped after %u of %u bytes written (injected)", done, count);
        return E_FAIL;
      }
      piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, limit));
    }
    std::uint32_t sent = 0;
    while (sent < piece) {
      HRESULT r = WriteSome(buffer + done + sent, piece - sent);
      if (r < 1) {
        Log("write failed after %u of %u bytes", done + sent, count);
        // Only LINK_E_NOT_CONNECTED passes through; every other failure, time-outs included,
        // becomes E_FAIL.
        return r == LINK_E_NOT_CONNECTED ? r : E_FAIL;
      }
      sent += static_cast<std::uint32_t>(r);
    }
    // A piece is logged only after all of its bytes were sent.
    if (LinkLog* log = log_.load()) log->Bytes(">", buffer + done, piece);
    done += piece;
    if (limited) limit -= piece;
    std::lock_guard<std::mutex> g(faultMu_);
    bytesWritten_ += piece;
  }
  // For example, count 10 with limit 10: one piece goes out and limit reaches 0, so the line drops
  // but this write answers S_OK.
  if (limited && limit == 0) {
    // The write that reaches the limit exactly still went out whole.
    dropped_.store(true);
    Log("line dropped after %u bytes written (injected)", count);
  }
  return S_OK;
}
