/*
 * Runs a link's reader thread, which reads the medium, feeds the framer and routes each unit it
 * emits: a transmit goes straight back to the phone, an acknowledgement sets an event, and a
 * message is offered to the driver or handed to a waiting request. The hand-off is a single slot
 * guarded by slotMu_ plus three events: the reader offers (available), a requester claims it and
 * signals taken, copies through its callback and signals done, and only then may the reader reuse
 * its buffer. Pause parks the reader between reads so the medium can be reopened; Stop ends the
 * thread and joins it.
 */
#include "device/link/phone_link.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "device/link/link_status.h"

namespace {
// The reader's buffer: the most a framer may ask for in one read.
constexpr std::uint32_t kReadChunk = 4096;
}  // namespace

PhoneLink::PhoneLink(std::unique_ptr<Medium> medium, std::unique_ptr<Framer> framer, const char* logFileName,
                     LogMode logMode)
    : log_(logFileName, logMode), medium_(std::move(medium)), framer_(std::move(framer)) {
  // The destructor detaches the log again after Close, so no later medium call logs through it.
  medium_->SetLog(&log_);
}

PhoneLink::~PhoneLink() {
  Close();
  medium_->SetLog(nullptr);
}

HRESULT PhoneLink::OpenMedium() { return medium_->Open(); }

HRESULT PhoneLink::Start() {
  std::lock_guard<std::mutex> g(readerMu_);
  // A thread not yet joined still counts, even after it has exited, so Stop must join before Start
  // can run again.
  if (reader_.joinable()) return LINK_E_THREAD;  // exactly one reader per link
  if (!framer_) return LINK_E_OPEN;
  // The stop flag, stop event, pause state and interrupt are all reset before the thread starts,
  // so it cannot see an earlier stop.
  stopRequested_.store(false);
  stopEvent_.Reset();
  {
    std::lock_guard<std::mutex> p(pauseMu_);
    pauseRequested_ = false;
    parked_ = false;
  }
  medium_->ClearInterrupt();
  try {
    reader_ = std::thread([this] { ReaderLoop(); });
  } catch (const std::system_error& e) {
    Log("reader thread not started: %s", e.what());
    // For kThread every error code becomes LINK_E_THREAD.
    return LinkStatusFromErrno(LinkOp::kThread, e.code().value());
  }
  Log("reading %s on the %s medium", framer_->Name(), LinkKindName(Kind()));
  return S_OK;
}

void PhoneLink::SignalStop() {
  stopRequested_.store(true);
  stopEvent_.Set();
  // The interrupt ends a blocked Read; the notify, made under pauseMu_, wakes a parked reader or a
  // waiting Pause without a lost wake-up.
  medium_->Interrupt();
  std::lock_guard<std::mutex> p(pauseMu_);
  pauseCv_.notify_all();
}

void PhoneLink::Stop() {
  SignalStop();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(readerMu_);
    if (!reader_.joinable()) return;
    // From the reader itself (a driver closing its link on the reader
    // thread) only the request can be made; the owner joins later.
    if (reader_.get_id() == std::this_thread::get_id()) return;
    // The thread is moved out under the lock and joined outside it, so ReaderRunning and Pause do
    // not block during the join.
    t = std::move(reader_);
  }
  t.join();
}

bool PhoneLink::ReaderRunning() const {
  std::lock_guard<std::mutex> g(readerMu_);
  return reader_.joinable();
}

HRESULT PhoneLink::ReplaceFramer(std::unique_ptr<Framer> framer) {
  bool wasRunning = ReaderRunning();
  // The framer is swapped only while no reader is using it.
  if (wasRunning) Stop();
  framer_ = std::move(framer);
  if (framer_) framer_->Reset();
  // A null framer leaves the reader stopped; otherwise the reader restarts only if it was running
  // before.
  if (!wasRunning || !framer_) return S_OK;
  return Start();
}

HRESULT PhoneLink::Close() {
  SetConnected(false);
  Stop();
  medium_->Close();
  return S_OK;
}

void PhoneLink::Pause() {
  {
    std::lock_guard<std::mutex> p(pauseMu_);
    pauseRequested_ = true;
  }
  // The interrupt makes a blocked Read return LINK_E_TIMEOUT, so the loop reaches its pause check.
  medium_->Interrupt();
  {
    std::lock_guard<std::mutex> g(readerMu_);
    // With no reader, or when called on the reader itself, waiting for parked_ would never end, so
    // Pause returns at once.
    if (!reader_.joinable() || reader_.get_id() == std::this_thread::get_id()) return;
  }
  std::unique_lock<std::mutex> p(pauseMu_);
  pauseCv_.wait(p, [&] { return parked_ || stopRequested_.load(); });
}

void PhoneLink::Resume() {
  {
    std::lock_guard<std::mutex> p(pauseMu_);
    pauseRequested_ = false;
    // While a stop is pending the interrupt stays set, so the reader keeps returning quickly.
    if (!stopRequested_.load()) medium_->ClearInterrupt();
  }
  pauseCv_.notify_all();
}

bool PhoneLink::Paused() const {
  std::lock_guard<std::mutex> p(pauseMu_);
  return parked_;
}

void PhoneLink::ReaderLoop() {
  std::vector<std::uint8_t> buffer(kReadChunk);
  const FrameEmit emit = [this](const FrameUnit& unit) { Deliver(unit); };
  while (!StopRequested()) {
    {
      std::unique_lock<std::mutex> p(pauseMu_);
      if (pauseRequested_) {
        parked_ = true;
        pauseCv_.notify_all();
        // parked_ and the notify release Pause; the wait ends on Resume or stop, and continue
        // rechecks the stop flag.
        pauseCv_.wait(p, [&] { return !pauseRequested_ || stopRequested_.load(); });
        parked_ = false;
        continue;
      }
    }
    // A framer asking for 0 bytes reads 1; one asking for 10000 reads 4096.
    std::uint32_t want = std::clamp<std::uint32_t>(framer_->ReadSize(), 1, kReadChunk);
    HRESULT n = medium_->Read(buffer.data(), want, ScaledTimeout(framer_->ReadTimeoutMs()));
    if (n == LINK_E_TIMEOUT) {
      // A read cut short by a stop or pause is not the phone's silence.
      if (!medium_->Interrupted()) framer_->OnReadTimeout(emit);
      continue;
    }
    if (n < 1) continue;  // a failed read keeps what the framer gathered
    framer_->Feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), emit);
  }
}

void PhoneLink::Deliver(const FrameUnit& unit) {
  const auto size = static_cast<std::uint32_t>(unit.bytes.size());
  switch (unit.kind) {
    case FrameUnit::Kind::kTransmit:
      // Runs on the reader thread; Medium's write lock keeps this answer from interleaving with a
      // requester's write.
      if (FAILED(medium_->Write(unit.bytes.data(), size))) Log("answer to the phone not sent");
      return;
    case FrameUnit::Kind::kAcknowledged:
      ackEvent_.Set();
      return;
    case FrameUnit::Kind::kMessage:
      break;
  }
  // Transmits and acknowledgements return above, so only messages are logged here; transmits are
  // logged by Medium::Write.
  log_.Bytes("<-", unit.bytes.data(), unit.bytes.size());
  if (unit.offer) {
    if (LinkClient* driver = Driver()) {
      // Without a driver the offer is skipped; any answer other than kUnitNotConsumed ends
      // delivery.
      if (driver->OnUnsolicitedUnit(unit) != kUnitNotConsumed) return;
    }
  }
  std::uint32_t takeMs = unit.takeMs;
  // The late take time applies to one message only; the flag is then cleared, as Write also clears
  // it.
  if (unit.lateTakeMs && LongWait()) {
    takeMs = unit.lateTakeMs;
    SetLongWait(false);
  }
  LinkMessage message;
  message.type = unit.type;
  // data points into the unit's bytes and is valid only until Deliver returns, which is why
  // HandOff waits for done.
  message.data = unit.bytes.data();
  message.length = size;
  message.status = unit.status;
  if (!HandOff(message, ScaledTimeout(takeMs))) Log("not taken, dropped");
}

HRESULT PhoneLink::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  return medium_->Read(buffer, count, timeoutMs);
}

HRESULT PhoneLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
  SetLongWait(false);
  if (!medium_->IsOpen()) return LINK_E_NOT_CONNECTED;
  return medium_->Write(buffer, count);
}

bool PhoneLink::SleepUnlessStopped(std::uint32_t ms) {
  if (StopRequested()) return true;
  // True when a stop was requested before or during the wait.
  return stopEvent_.Wait(ms) == WAIT_OBJECT_0 || StopRequested();
}

// --- hand-off --------------------------------------------------------------

bool PhoneLink::HandOff(const LinkMessage& message, std::uint32_t takeTimeoutMs) {
  {
    std::lock_guard<std::mutex> g(slotMu_);
    slot_ = message;
    slotState_ = SlotState::kOffered;
  }
  availableEvent_.Set();
  if (takenEvent_.Wait(takeTimeoutMs) == WAIT_TIMEOUT) {
    std::lock_guard<std::mutex> g(slotMu_);
    if (slotState_ == SlotState::kOffered) {
      // Nobody came: withdraw the offer so that a later request does not
      // pick up this item, whose buffer is about to be reused.
      slotState_ = SlotState::kIdle;
      availableEvent_.Reset();
      return false;
    }
    // A requester claimed it just as the wait ran out; its *taken* follows
    // the claim, and its *done* follows the copy.
  }
  // Waits without limit for the requester's done, which follows its copy.
  doneEvent_.Wait(INFINITE);
  // Consume a *taken* that arrived after the time-out so it cannot satisfy
  // the next hand-off early.
  takenEvent_.Reset();
  std::lock_guard<std::mutex> g(slotMu_);
  slotState_ = SlotState::kIdle;
  return true;
}

HRESULT PhoneLink::TakeMessage(std::uint32_t timeoutMs,
                               const std::function<bool(const LinkMessage&, HRESULT*)>& take) {
  for (;;) {
    // Each rejected or withdrawn message starts a new wait of the full timeoutMs, so the total can
    // exceed it.
    if (availableEvent_.Wait(timeoutMs) == WAIT_TIMEOUT) return LINK_E_TIMEOUT;
    LinkMessage m;
    {
      std::lock_guard<std::mutex> g(slotMu_);
      if (slotState_ != SlotState::kOffered) continue;  // withdrawn meanwhile
      slotState_ = SlotState::kClaimed;
      m = slot_;
    }
    takenEvent_.Set();
    HRESULT result = S_OK;
    bool accepted = take(m, &result);
    doneEvent_.Set();
    // A rejected message still counts as taken for the reader; this requester waits for the next
    // offer.
    if (accepted) return result;
  }
}

HRESULT PhoneLink::WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                                bool subtype16, std::span<const std::uint16_t> subtypes) {
  return TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    if (m.type != type) return false;
    std::uint16_t sub;
    if (subtype16) {
      if (m.length < 4 || !m.data) return false;
      // For example, data[2] = 0x12 and data[3] = 0x34 give the subtype 0x1234.
      sub = static_cast<std::uint16_t>((m.data[2] << 8) | m.data[3]);
    } else {
      if (m.length < 3 || !m.data) return false;
      sub = m.data[2];
    }
    bool match = false;
    for (std::uint16_t s : subtypes) match = match || s == sub;
    if (!match) return false;
    HRESULT status = m.status;
    if (status == LINK_S_PARTIAL) {
      LinkClient* driver = Driver();
      if (driver && driver->AcceptPartialUnit(m)) status = S_OK;
    }
    // The payload is copied only for a non-negative status; a failing status comes back with data
    // left untouched.
    if (status >= 0) data.assign(m.data, m.data + m.length);
    *result = status;
    return true;
  });
}

HRESULT PhoneLink::WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                                std::uint16_t subtype) {
  const std::uint16_t one[1] = {subtype};
  return WaitForReply(data, type, timeoutMs, true, std::span<const std::uint16_t>(one, 1));
}

HRESULT PhoneLink::WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs) {
  return TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    // Accepts every message; the data is copied only for a non-negative status.
    if (type) *type = m.type;
    if (m.status >= 0) {
      if (m.data && m.length)
        data.assign(m.data, m.data + m.length);
      else
        data.clear();
    }
    *result = m.status;
    return true;
  });
}

// An acknowledgement set before this call satisfies it at once unless ResetAcknowledgement cleared
// it first.
bool PhoneLink::WaitForAcknowledgement(std::uint32_t timeoutMs) { return ackEvent_.Wait(timeoutMs) == WAIT_OBJECT_0; }

void PhoneLink::ResetAcknowledgement() { ackEvent_.Reset(); }

// --- log -------------------------------------------------------------------

void PhoneLink::Log(const char* format, ...) {
  // Messages longer than 1023 characters are cut.
  if (!log_.IsOpen()) return;
  char body[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(body, sizeof body, format, ap);
  va_end(ap);
  log_.Line("%s", body);
}

void PhoneLink::LogBytes(const char* tag, const std::uint8_t* data, std::size_t length) {
  log_.Bytes(tag, data, length);
}
