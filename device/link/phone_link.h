#pragma once
// PhoneLink: the device module's byte pipe to one phone — a medium, a
// framer, one reader loop, and the hand-off of received units to the
// waiting request. It knows neither the medium nor the protocol: adding a
// protocol is a framer (pure, device/<protocol>) plus the protocol's send
// and start-up functions over PhoneLink; adding a medium is a Medium.
//
//   medium (serial / infrared / Bluetooth / memory)
//     → reader loop: Read → framer.Feed → units
//         → kMessage: driver's OnUnsolicitedUnit, else hand-off → request
//         → kTransmit: written back at once
//         → kAcknowledged: WaitForAcknowledgement returns
//
// Threads:
// - The requesting thread (one request at a time) calls Write, the Wait*
//   and Take* functions, Start, Pause, Resume, ReplaceFramer and Close.
// - The reader thread, between Start and Close, reads the medium, feeds
//   the framer and delivers units: it calls the driver (LinkClient) and
//   blocks in the hand-off until the request has copied a unit.
// - Log() may be called from any thread.
// Ownership: the link owns the medium, the framer, the reader thread and
// the log; it is owned by its driver (the connection object). The driver
// pointer is not owned. The phonebook description is shared with whoever
// created it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/link/framer.h"
#include "device/link/link_client.h"
#include "device/link/link_log.h"
#include "device/link/medium.h"
#include "platform/cstring.h"
#include "platform/status.h"
#include "platform/sync.h"

class CPhonebookProperty;  // the phone's phonebook description (device/data)

// The hand-off slot: one received unit on its way from the reader to a
// request. `data` points into the framer's buffer and is valid only until
// the requester signals *message done*.
struct LinkMessage {
  std::uint8_t type = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  HRESULT status = S_OK;
};

class PhoneLink {
 public:
  // Opens the log file `logFileName` (a bare name such as
  // "QDL_GeneralSerial.log") in the log directory; the medium logs into it
  // too. `framer` may be null until ReplaceFramer (nothing is read then).
  PhoneLink(std::unique_ptr<Medium> medium, std::unique_ptr<Framer> framer, const char* logFileName,
            LogMode logMode);
  PhoneLink(const PhoneLink&) = delete;
  PhoneLink& operator=(const PhoneLink&) = delete;
  // Closes.
  ~PhoneLink();

  LinkKind Kind() const { return medium_->Kind(); }
  Medium& GetMedium() { return *medium_; }
  // The medium as its own class (a serial start-up changes baud rates);
  // null when it is another.
  template <class M>
  M* MediumAs() {
    return dynamic_cast<M*>(medium_.get());
  }
  Framer* GetFramer() { return framer_.get(); }

  // Opens the medium (does not start the reader).
  HRESULT OpenMedium();
  // Starts the reader loop: LINK_E_THREAD when no thread can be made (the
  // caller then closes the link), LINK_E_OPEN without a framer. Clears an
  // earlier stop or pause.
  HRESULT Start();
  // Stops the reader (waits without limit for it to end).
  void Stop();
  bool ReaderRunning() const;
  // Swaps the framer, e.g. from AT lines to OBEX packets on the same serial
  // line: stops a running reader, replaces and resets, starts it again.
  HRESULT ReplaceFramer(std::unique_ptr<Framer> framer);
  // Clears the connected flag, stops the reader, closes the medium. Safe to
  // call twice and on a link that never opened.
  HRESULT Close();

  // The reader stops between reads and acknowledges; Resume lets it go on.
  // Pause returns once the reader is parked (at once without a reader).
  void Pause();
  void Resume();
  bool Paused() const;

  // Raw medium access for start-up sequences and senders. Write clears the
  // long-wait flag.
  HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs);
  HRESULT Write(const std::uint8_t* buffer, std::uint32_t count);
  HRESULT Write(std::span<const std::uint8_t> bytes) {
    return Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }

  // --- hand-off, requester side
  // Waits up to timeoutMs for *message available*, signals *message
  // taken*, calls `take` with the slot, then signals *message done*. `take`
  // returns true to accept the message (its *result is returned) or false
  // to drop it and wait again with the full timeout. LINK_E_TIMEOUT when
  // nothing was accepted in time.
  HRESULT TakeMessage(std::uint32_t timeoutMs, const std::function<bool(const LinkMessage&, HRESULT*)>& take);
  // The next message of `type` whose subtype is one of `subtypes` (data
  // bytes 2-3 big-endian when subtype16, else byte 2); other messages are
  // taken and dropped, and the wait starts again with the full timeout. On
  // success `data` receives a copy and the hand-off status is returned; a
  // LINK_S_PARTIAL message is first offered to the driver's
  // AcceptPartialUnit. LINK_E_TIMEOUT when nothing matched.
  HRESULT WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs, bool subtype16,
                       std::span<const std::uint16_t> subtypes);
  HRESULT WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                       std::uint16_t subtype);
  // The next message whatever it is: its type and a copy of its data; its
  // hand-off status, or LINK_E_TIMEOUT.
  HRESULT WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs);
  // Waits for a kAcknowledged unit (true) or the time-out (false). An
  // acknowledgement that came before the wait counts; ResetAcknowledgement
  // forgets it (call it before sending the frame to be acknowledged).
  bool WaitForAcknowledgement(std::uint32_t timeoutMs);
  void ResetAcknowledgement();

  // --- hand-off, reader side (public for tests of the hand-off itself)
  // Fills the slot, signals *message available* and waits up to
  // takeTimeoutMs for *message taken*. Not taken in time: the offer is
  // withdrawn and false returned. Taken: waits without limit for *message
  // done*, then returns true, and the buffer behind `message.data` may be
  // reused.
  bool HandOff(const LinkMessage& message, std::uint32_t takeTimeoutMs);
  // What the reader loop does with one unit of the framer.
  void Deliver(const FrameUnit& unit);

  // --- state the drivers share
  // The client that receives unsolicited units; null allowed. Set before
  // the reader starts or while it is paused.
  void SetDriver(LinkClient* driver) { driver_.store(driver); }
  LinkClient* Driver() const { return driver_.load(); }
  // The driver behind the client, for start-up code; null without one.
  MobileConnectionBase* Connection() const {
    LinkClient* c = driver_.load();
    return c ? c->AsConnection() : nullptr;
  }

  // The phone's phonebook description, created by whoever builds the link
  // and filled by the driver when the link comes up.
  void SetPhonebookProperty(std::shared_ptr<CPhonebookProperty> property) { phonebookProperty_ = std::move(property); }
  CPhonebookProperty* PhonebookProperty() const { return phonebookProperty_.get(); }
  const std::shared_ptr<CPhonebookProperty>& SharedPhonebookProperty() const { return phonebookProperty_; }

  // The phone's product code or model string.
  CString& ModelText() { return model_; }
  const CString& ModelText() const { return model_; }

  // Set by a driver before a command whose final answer may come late
  // (FrameUnit::lateTakeMs); every Write clears it.
  void SetLongWait(bool on) { longWait_.store(on); }
  bool LongWait() const { return longWait_.load(); }

  // Set once the medium is open and the reader runs; cleared by Close.
  void SetConnected(bool on) { connected_.store(on); }
  bool IsConnected() const { return connected_.load(); }

  // The link's lock (recursive), for protocol state kept beside the link.
  CriticalSection& Lock() { return lock_; }

  // Sleeps up to ms; true (early) when the link is being stopped.
  bool SleepUnlessStopped(std::uint32_t ms);
  bool StopRequested() const { return stopRequested_.load(); }

  // Log file: a time-stamped line per call.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogBytes(const char* tag, const std::uint8_t* data, std::size_t length);
  const std::string& LogPath() const { return log_.Path(); }
  static std::string LogFilePath(const char* logFileName) { return LinkLog::FilePath(logFileName); }

 private:
  enum class SlotState { kIdle, kOffered, kClaimed };

  void ReaderLoop();
  void SignalStop();

  LinkLog log_;
  std::unique_ptr<Medium> medium_;
  std::unique_ptr<Framer> framer_;
  std::atomic<LinkClient*> driver_{nullptr};
  std::shared_ptr<CPhonebookProperty> phonebookProperty_;
  CString model_;
  CriticalSection lock_;
  std::atomic<bool> longWait_{false};
  std::atomic<bool> connected_{false};

  // Hand-off: *message available*, *taken* and *done*, and the slot with
  // its state under slotMu_.
  Event availableEvent_;
  Event takenEvent_;
  Event doneEvent_;
  std::mutex slotMu_;
  LinkMessage slot_;
  SlotState slotState_ = SlotState::kIdle;
  // Acknowledgements of sent frames.
  Event ackEvent_;

  // Reader thread, its stop request and its pause handshake.
  mutable std::mutex readerMu_;
  std::thread reader_;
  std::atomic<bool> stopRequested_{false};
  Event stopEvent_{true, false};
  mutable std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  bool pauseRequested_ = false;
  bool parked_ = false;
};
