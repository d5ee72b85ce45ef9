#pragma once
// Medium: the byte pipe under a link — a serial port, an infrared socket,
// a Bluetooth RFCOMM channel, or an in-memory pair in tests. It knows no
// protocol: it opens with what it was built with, reads what arrives,
// writes in pieces of at most 32 bytes and logs every piece once.
//
// Threads: Read runs on the link's reader thread (or on the requesting
// thread before a reader runs); Write on whichever thread sends — the
// requesting thread, or the reader when a framer answers the phone at once
// (an acknowledgement). Writes are serialised whole, so two writers never
// interleave their pieces. Interrupt may be called from any thread and
// wakes a Read blocked on another. Open and Close run while no Read is in
// progress (the link stops its reader first).
// Ownership: the link owns its medium; the log is the link's (not owned).
//
// Every medium can be told to misbehave (SetFaults): fail its Nth read or
// write, or drop the line after so many bytes. The link and protocol tests
// run the same faults over every medium.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/status.h"

class LinkLog;

// What kind of medium a link runs on. The values are the link kinds the
// drivers ask about (an AT phone switches to OBEX differently on each).
enum class LinkKind : std::uint32_t {
  kBase = 0,  // none of the three: the in-memory medium of tests
  kIrda = 1,
  kSerial = 2,
  kBluetooth = 3,
};

const char* LinkKindName(LinkKind kind);

// Faults to inject. Counts are 1-based; 0 means never.
struct MediumFaults {
  // The Nth Read that brings bytes fails with E_FAIL instead; the bytes are
  // lost, as on a line error.
  std::uint32_t failReadAt = 0;
  // The Nth Write fails with E_FAIL before any of its bytes go out.
  std::uint32_t failWriteAt = 0;
  // After the first injected failure, every later read or write fails too.
  bool persistent = false;
  // The line drops once this many bytes have been read (or written): the
  // read that crosses the limit returns the bytes up to it, the write that
  // crosses it sends the bytes up to it and fails; from then on reads and
  // writes fail with E_FAIL, as on a hung-up line. 0 means never.
  std::uint64_t dropAfterRead = 0;
  std::uint64_t dropAfterWritten = 0;
};

class Medium {
 public:
  static constexpr std::uint32_t kWritePiece = 32;

  explicit Medium(LinkKind kind);
  virtual ~Medium();
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  LinkKind Kind() const { return kind_; }

  // Opens with the parameters the medium was built with. LINK_E_OPEN,
  // LINK_E_SOCKET, MM_E_NO_DEVICE, BT_E_NO_DEVICE or E_FAIL when it cannot;
  // a medium that is open already answers LINK_E_OPEN. Success may be a
  // positive status (a Bluetooth channel that did not report in time).
  virtual HRESULT Open() = 0;
  // Closes; safe to call twice and on a medium never opened.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Reads up to `count` bytes, waiting up to timeoutMs for the first: the
  // number read (>= 1), 0 for a request of 0 bytes, LINK_E_TIMEOUT, or
  // E_FAIL / LINK_E_NOT_CONNECTED. While interrupted, a Read that finds
  // nothing returns LINK_E_TIMEOUT at once.
  HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs);
  // Writes in pieces of at most 32 bytes, logging each piece: S_OK when
  // every byte went out, else E_FAIL (or LINK_E_NOT_CONNECTED when closed);
  // bytes already written stay written.
  HRESULT Write(const std::uint8_t* buffer, std::uint32_t count);

  // Wakes a Read blocked on another thread and keeps later Reads from
  // waiting until ClearInterrupt.
  void Interrupt();
  void ClearInterrupt();
  bool Interrupted() const { return interrupted_.load(); }

  // Not owned; may be changed while a stack thread logs.
  void SetLog(LinkLog* log) { log_.store(log); }
  void SetFaults(const MediumFaults& faults);
  // The line dropped (an injected drop; real media report hang-ups through
  // their reads).
  bool Dropped() const { return dropped_.load(); }

 protected:
  // Reads up to count (>= 1) bytes within timeoutMs; as Read.
  virtual HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) = 0;
  // Writes some of `count` (1..32) bytes: the number written (>= 1) or a
  // failure. Called under the write lock.
  virtual HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) = 0;
  // Called by Interrupt after the wake descriptor is signalled, for media
  // that wait on something else (a condition variable).
  virtual void OnInterrupt() {}

  // Readable while an interrupt is pending: media add it to their polls.
  int WakeFd() const { return wakeFd_; }
  // Sleeps up to ms; returns early (true) when interrupted.
  bool SleepUnlessInterrupted(std::uint32_t ms);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  LinkLog* GetLog() const { return log_.load(); }

 private:
  bool InjectReadFault();

  const LinkKind kind_;
  std::atomic<LinkLog*> log_{nullptr};
  int wakeFd_ = -1;
  std::atomic<bool> interrupted_{false};
  std::mutex writeMu_;

  std::mutex faultMu_;
  MediumFaults faults_;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t bytesWritten_ = 0;
  bool failing_ = false;
  std::atomic<bool> dropped_{false};
};
