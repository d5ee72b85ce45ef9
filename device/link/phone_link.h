#pragma once
// PhoneLink: the device module's byte pipe to one phone.
//
// A link owns its medium (serial port, infrared socket or Bluetooth
// channel), exactly one reader thread while it is open, the seven events by
// which the reader hands received items to the requesting thread, and a log
// file. The media (SerialLink, IrdaSocketLink, BluetoothLink) implement the
// raw Read/Write/Close; the protocol links built on them (AT, Nokia, OBEX)
// add framing, their reader body and the operations of their slots.
//
// Threads:
// - The requesting thread (one request at a time) calls Write, the Wait*
//   and Take* functions, Open and Close.
// - The reader thread runs the body given to StartReader. It calls Read and
//   HandOff, and offers unsolicited input to the current driver.
// - Log() may be called from any thread.
// Ownership: the link is owned by its driver (the connection object); the
// driver pointer stored here is not owned. The phonebook description is
// shared with whoever created it.
//
// The virtual operations are declared in the order of the link's table of
// operations; hooks that are not part of that table follow them.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "platform/status.h"
#include "platform/sync.h"

class MobileConnectionBase;  // the phone driver (device/core)
class CPhonebookProperty;    // the phone's phonebook description (device/data)

enum class LinkKind : std::uint32_t {
  kBase = 0,
  kIrda = 1,
  kSerial = 2,
  kBluetooth = 3,
};

// How a link opens its log file: created anew (truncated) or appended to.
enum class LogMode {
  kCreate,
  kAppend,
};

// The hand-off slot: one received item on its way from the reader to a
// request. `data` points into the reader's buffer and is valid only until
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
  // "QDL_GeneralSerial.log") in the log directory, mode 0600. A log that
  // cannot be opened leaves the link working without one.
  PhoneLink(LinkKind kind, const char* logFileName, LogMode logMode);
  PhoneLink(const PhoneLink&) = delete;
  PhoneLink& operator=(const PhoneLink&) = delete;

  // 0. Derived destructors close the medium (Close) before this runs; the
  // base then stops a reader still running and closes the log.
  virtual ~PhoneLink();

  // 1. Raw medium read: the number of bytes read (>= 1), 0 for a request of
  // 0 bytes, or a failure (LINK_E_TIMEOUT, E_FAIL, LINK_E_NOT_CONNECTED).
  virtual HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) = 0;
  // 2. Raw medium write in pieces of at most 32 bytes: 0 when every byte
  // went out, else E_FAIL (bytes already written stay written). Clears the
  // long-wait flag.
  virtual HRESULT Write(const std::uint8_t* buffer, std::uint32_t count) = 0;
  // 3. Reserved: E_INVALIDARG.
  virtual HRESULT Reserved();
  // 4. Waits for the next handed-off message of `type` whose subtype is one
  // of `subtypes` (data bytes 2-3 big-endian when subtype16, else byte 2).
  // Other messages are taken and dropped, and the wait starts again with the
  // full timeout. On success `data` receives a copy of the message and the
  // hand-off status is returned (0); LINK_E_TIMEOUT when nothing matched.
  // A LINK_S_PARTIAL message is offered to AcceptPartial first.
  virtual HRESULT WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                               bool subtype16, std::span<const std::uint16_t> subtypes);
  // 5. Short form: one 16-bit subtype.
  virtual HRESULT WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                               std::uint16_t subtype);
  // 6. AT links: send a command. Base: E_INVALIDARG.
  virtual HRESULT SendCommand(const CString& text, bool appendCR);
  // 7. AT links: wait for the next line. Base: E_INVALIDARG.
  virtual HRESULT ReadLine(CString& text, std::uint32_t timeoutMs);
  // 8. Nokia links: run once the final driver is installed. Base: E_INVALIDARG.
  virtual HRESULT AfterConnect();
  // 9. Protocol start-up of the link. Base: E_INVALIDARG.
  virtual HRESULT Open();
  // 10. Clears the connected flag, stops the reader, closes the medium.
  // Safe to call twice and on a link that never opened.
  virtual HRESULT Close() = 0;
  // 11, 12. PhoNet links: stop and restart reading between frames.
  // Base: E_INVALIDARG.
  virtual HRESULT Pause();
  virtual HRESULT Resume();
  // 13. Nokia links: refresh the medium before a send. Base: E_INVALIDARG.
  virtual HRESULT Refresh();
  // 14. Sends one message: nothing for 0 bytes, one frame for 1..123 bytes,
  // else frames of 122 bytes (the last one shorter) through SendFrame, with
  // frames-left counting down to 1 and `first` on frame 0. The first failed
  // frame ends the message with its status. LINK_E_NOT_CONNECTED while the
  // connected flag is clear.
  virtual HRESULT SendMessage(std::uint8_t type, std::uint32_t length, const std::uint8_t* data);
  // 15. Sends one frame of a message. Base: E_INVALIDARG.
  virtual HRESULT SendFrame(std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                            std::uint8_t framesLeft, bool first);
  // 16. As WaitForReply without filtering: the next message, its type and a
  // copy of its data; its hand-off status, or LINK_E_TIMEOUT.
  virtual HRESULT WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs);
  // 17. Nokia links: strip a 3-byte frame prefix in place. Base: E_INVALIDARG.
  virtual HRESULT RemoveFramePrefix(std::uint8_t* data, std::uint32_t* length);

  // Not in the table of operations:

  // Asked by WaitForReply when a LINK_S_PARTIAL message matches; true turns
  // it into a complete reply. Nokia links ask their driver. Base: false.
  virtual bool AcceptPartial(const LinkMessage& message);

  LinkKind Kind() const { return kind_; }

  // The driver that receives unsolicited input; null allowed. Set before
  // the reader starts or while it is paused.
  void SetDriver(MobileConnectionBase* driver) { driver_.store(driver); }
  MobileConnectionBase* Driver() const { return driver_.load(); }

  // The phone's phonebook description, created by whoever builds the link
  // (null until then) and filled by the driver when the link comes up.
  void SetPhonebookProperty(std::shared_ptr<CPhonebookProperty> property) { phonebookProperty_ = std::move(property); }
  CPhonebookProperty* PhonebookProperty() const { return phonebookProperty_.get(); }
  const std::shared_ptr<CPhonebookProperty>& SharedPhonebookProperty() const { return phonebookProperty_; }

  // The phone's product code or model string.
  CString& ModelText() { return model_; }
  const CString& ModelText() const { return model_; }

  // Set by the AT driver before a command whose final "OK" may come late;
  // every Write clears it.
  void SetLongWait(bool on) { longWait_.store(on); }
  bool LongWait() const { return longWait_.load(); }

  // Set once the medium is open and the reader runs; cleared by Close.
  void SetConnected(bool on) { connected_.store(on); }
  bool IsConnected() const { return connected_.load(); }

  // The link's lock (recursive).
  CriticalSection& Lock() { return lock_; }

  // Reader thread. StartReader runs `body` on a new thread (LINK_E_THREAD
  // when one cannot be created; the caller then closes the link) and
  // clears any earlier stop request. StopReader signals stop and waits
  // without limit for the thread to end; a no-op without a reader, and from
  // the reader thread itself it only signals. The body ends when
  // StopRequested() turns true.
  HRESULT StartReader(std::function<void()> body);
  void StopReader();
  bool ReaderRunning() const;
  // Signals the stop event and wakes a reader blocked in Read.
  void SignalStop();
  bool StopRequested() const { return stopRequested_.load(); }
  // Sleeps up to ms, returning early (true) when stop is requested.
  bool SleepUnlessStopped(std::uint32_t ms);
  // Readable while a stop is pending; media add it to their polls so that
  // Close does not wait for a read time-out to run out.
  int WakeFd() const { return wakeFd_; }

  // Hand-off, reader side: fills the slot, signals *message available* and
  // waits up to takeTimeoutMs for *message taken*. Not taken in time: the
  // offer is withdrawn (*message available* reset) and false returned.
  // Taken: waits without limit for *message done*, then returns true, and
  // the buffer behind `message.data` may be reused.
  bool HandOff(const LinkMessage& message, std::uint32_t takeTimeoutMs);
  // Hand-off, requester side: waits up to timeoutMs for *message
  // available*, signals *message taken*, calls `take` with the slot, then
  // signals *message done*. `take` returns true to accept the message (its
  // *result is returned) or false to drop it and wait again with the full
  // timeout. LINK_E_TIMEOUT when nothing was accepted in time.
  HRESULT TakeMessage(std::uint32_t timeoutMs, const std::function<bool(const LinkMessage&, HRESULT*)>& take);

  // Log file: a time-stamped line per call. Holds phone numbers and message
  // texts, hence mode 0600 in a private directory.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line with `tag`, the bytes in hex and their printable characters.
  void LogBytes(const char* tag, const std::uint8_t* data, std::size_t length);
  const std::string& LogPath() const { return logPath_; }
  // Full path of a log file name in the log directory.
  static std::string LogFilePath(const char* logFileName);

 protected:
  // The seven events. Stop, pause, resume and paused are for the reader's
  // control; available, taken and done carry the hand-off.
  Event stopEvent_{true, false};
  Event pauseEvent_;
  Event resumeEvent_;
  Event pausedEvent_;
  Event availableEvent_;
  Event takenEvent_;
  Event doneEvent_;

 private:
  enum class SlotState { kIdle, kOffered, kClaimed };

  const LinkKind kind_;
  std::atomic<MobileConnectionBase*> driver_{nullptr};
  std::shared_ptr<CPhonebookProperty> phonebookProperty_;
  CString model_;
  CriticalSection lock_;
  std::atomic<bool> longWait_{false};
  std::atomic<bool> connected_{false};

  // Hand-off slot and its state, under slotMu_.
  std::mutex slotMu_;
  LinkMessage slot_;
  SlotState slotState_ = SlotState::kIdle;

  // Reader thread.
  mutable std::mutex readerMu_;
  std::thread reader_;
  std::atomic<bool> stopRequested_{false};
  int wakeFd_ = -1;

  // Log.
  std::mutex logMu_;
  int logFd_ = -1;
  std::string logPath_;
};

// Mirrors every link log line to `fd` as well (-1 switches it off): the
// command line's --verbose shows what is sent and received on stderr.
extern "C" VELDRIN_API void VeldrinSetLinkLogEcho(int fd);
