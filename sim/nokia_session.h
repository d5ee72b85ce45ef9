#pragma once
// One link connection of a simulated Nokia phone: the phone's side of FBUS
// (serial cable and raw infrared, on the pseudo-terminal) or of PhoNet
// (the infrared "Nokia:PhoNet" service and the Bluetooth serial port).
// Written from what the phone must do, not from Quillon's drivers:
//
// FBUS (stop-and-wait, both frame ids 0x1E and 0x1C; the phone answers
// with the id the PC used last):
// - every frame addressed to the phone with good checksums is
//   acknowledged at once; a bad one is ignored, so the PC repeats it;
// - a repetition of the previous frame (same type, frames-left and
//   sequence byte: the PC missed our acknowledgement) is acknowledged
//   again and not acted on twice;
// - a long reply is split into frames of at most 120 data bytes, numbered
//   with the phone's own sequence counter, 0x40 on the first;
// - each frame waits for the PC's acknowledgement; one not acknowledged in
//   time is sent again, up to three times in all, then the reply is given
//   up;
// - before FBUS the cable speaks AT: "AT", "AT&F", "ATE0", "AT+CMEE=1" are
//   answered OK and "AT*NOKIAFBUS" switches to FBUS for good; the 0x55
//   synchronisation train and other bytes outside a frame are line noise.
// PhoNet (0x14 infrared, 0x19 Bluetooth): a frame is one whole message,
// no checksum, no acknowledgement.
//
// Fault switches (frame numbers count from 1 over the connection's life;
// "sent" counts the phone's message frames, not its acknowledgements):
// - dropAck=N: the Nth frame received is acted on but not acknowledged;
// - corrupt=N: the Nth frame sent goes out with a broken checksum (FBUS)
//   or a broken frame id (PhoNet); FBUS sends it again when no
//   acknowledgement comes;
// - repeat=N: the Nth frame sent goes out twice;
// - splitMs: every message frame sent goes out in three pieces, splitMs
//   apart (acknowledgements stay whole);
// - stallAfter=N: from the Nth frame received on, the phone is silent.
//
// Pure and single-threaded like the AT session: bytes and the clock come
// in through Feed/OnTimer, bytes go out through the callback with the
// earliest time they may leave.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/nokia_phone.h"
#include "sim/phone.h"

namespace phonesim {

struct NokiaFaults {
  int dropAck = 0;
  int corrupt = 0;
  int repeat = 0;
  int splitMs = 0;
  int stallAfter = 0;
};

enum class NokiaMedium {
  kSerial,     // FBUS on the pseudo-terminal
  kInfrared,   // PhoNet, frame id 0x14, the PC is device 0x0C
  kBluetooth,  // PhoNet, frame id 0x19, the PC is device 0x10
};

class NokiaSession : public PhoneListener {
 public:
  // bytes, and the earliest time (ms, the caller's clock) they may leave.
  using Output = std::function<void(std::string_view, std::uint64_t)>;
  // How long the phone waits for the PC to acknowledge a frame.
  static constexpr std::uint64_t kAckWaitMs = 500;
  static constexpr int kSendAttempts = 3;
  static constexpr std::size_t kFrameData = 120;

  NokiaSession(Phone& phone, NokiaFamilyInfo family, NokiaMedium medium, Output out, NokiaFaults faults = {},
               std::uint64_t ackWaitMs = kAckWaitMs);
  ~NokiaSession() override;
  NokiaSession(const NokiaSession&) = delete;
  NokiaSession& operator=(const NokiaSession&) = delete;

  // PhoneListener: what the network does reaches the PC unasked.
  void OnNewMessage(const std::string& mem, int index, const std::string& pduHex) override;
  void OnStatusReport(const std::string&, const std::string&, int) override {}
  void OnRing(const std::string& number, int type) override;
  void OnCallEvent(const std::string&, PhoneListener*) override {}
  int StatusReportMode() const override { return 0; }

  void Feed(std::string_view bytes, std::uint64_t nowMs);
  // The next time OnTimer must run (0: nothing pending).
  std::uint64_t NextDeadline() const;
  void OnTimer(std::uint64_t nowMs);

  // What the session saw, for tests.
  int framesReceived() const { return received_; }
  int framesSent() const { return sent_; }
  bool inFbusMode() const { return fbusOnly_; }

 private:
  using Bytes = std::vector<std::uint8_t>;

  // FBUS receiving.
  void FbusByte(std::uint8_t b, std::uint64_t now);
  void FbusFrame(std::uint64_t now);
  void AtByte(std::uint8_t b, std::uint64_t now);
  // PhoNet receiving.
  void PhonetByte(std::uint8_t b, std::uint64_t now);

  void Dispatch(const NokiaMessage& request, std::uint64_t now);
  // One message of the phone to the PC, framed for the medium.
  void Post(const NokiaMessage& message, std::uint64_t now);
  // FBUS sending.
  void QueueFbus(const NokiaMessage& reply);
  void SendNextFbus(std::uint64_t now);
  void WriteFrame(const Bytes& frame, bool firstTransmission, bool fbus, std::uint64_t now);
  void Emit(const Bytes& bytes, std::uint64_t notBefore);
  // A whole frame, in timed pieces when the split fault is on.
  void EmitFrame(const Bytes& frame, std::uint64_t now);

  Phone& phone_;
  NokiaPhone nokia_;
  NokiaMedium medium_;
  Output out_;
  NokiaFaults faults_;
  std::uint64_t ackWaitMs_;
  std::uint64_t lastEmit_ = 0;
  std::uint64_t now_ = 0;  // the caller's clock at the last Feed or OnTimer
  std::uint8_t nextCallId_ = 1;

  int received_ = 0;  // frames received (acknowledgements not counted)
  int sent_ = 0;      // message frames sent (first transmissions)

  // Receiving.
  Bytes frame_;
  std::size_t frameSize_ = 0;
  std::string atLine_;
  bool atEcho_ = true;
  bool fbusOnly_ = false;
  std::uint8_t frameId_ = 0x1E;  // FBUS: the id the PC used last
  bool havePrevious_ = false;
  std::uint8_t prevType_ = 0, prevLeft_ = 0, prevSeq_ = 0;
  Bytes message_;
  bool inMessage_ = false;
  std::uint8_t messageType_ = 0;

  // FBUS sending.
  std::deque<Bytes> queue_;
  Bytes pending_;
  int attempts_ = 0;
  std::uint64_t deadline_ = 0;
  std::uint8_t sequence_ = 0;
};

}  // namespace phonesim
