/*
 * Runs the byte-level link between a PC and a simulated Nokia phone, over FBUS serial frames or
 * PhoNet frames (cable or Bluetooth). Feed hands incoming bytes to FbusByte or PhonetByte, which
 * assemble frames; complete FBUS messages are rebuilt from their parts and, like PhoNet frames,
 * passed through Dispatch to NokiaPhone::Answer. Replies, and the notices for new SIM messages and
 * incoming calls that arrive as phone listener callbacks, go through Post: PhoNet writes them at
 * once, while FBUS cuts them into queued frames sent one at a time, each waiting for the PC's
 * acknowledgement or a timer-driven resend. Every outgoing byte passes through Emit, and
 * NokiaFaults can corrupt, repeat, split, stall or leave unacknowledged chosen frames.
 */
#include "sim/nokia_session.h"

#include <algorithm>

namespace phonesim {
namespace {

constexpr std::uint8_t kFbusCable = 0x1E;
constexpr std::uint8_t kFbusInfrared = 0x1C;
constexpr std::uint8_t kPhoneDevice = 0x00;
constexpr std::uint8_t kPcDevice = 0x0C;
constexpr std::uint8_t kAck = 0x7F;
constexpr std::size_t kMaxFrame = 0x4000;
constexpr std::size_t kMaxAtLine = 256;

// Frames data for the PC: destination PC, source phone, type, then a 16-bit length counting the
// data plus the left and sequence bytes. A pad byte keeps the length even, and the two checksums
// XOR the even-indexed and the odd-indexed bytes, so XOR over the whole frame is zero. Example: 3
// data bytes give length 5, one pad byte and a 14-byte frame.
std::vector<std::uint8_t> BuildFbus(std::uint8_t id, std::uint8_t type, const std::uint8_t* data, std::size_t n,
                                    std::uint8_t left, std::uint8_t seq) {
  const std::size_t length = n + 2;
  std::vector<std::uint8_t> f(6 + n);
  f[0] = id;
  f[1] = kPcDevice;
  f[2] = kPhoneDevice;
  f[3] = type;
  f[4] = static_cast<std::uint8_t>(length >> 8);
  f[5] = static_cast<std::uint8_t>(length & 0xFF);
  if (n > 0) std::copy(data, data + n, f.begin() + 6);
  f.push_back(left);
  f.push_back(seq);
  if (length % 2) f.push_back(0x00);
  std::uint8_t sum[2] = {0, 0};
  for (std::size_t i = 0; i < f.size(); ++i) sum[i % 2] ^= f[i];
  f.push_back(sum[0]);
  f.push_back(sum[1]);
  return f;
}

// The sequence byte of a complete FBUS frame.
std::uint8_t SequenceByte(const std::vector<std::uint8_t>& f) {
  // The length covers the left and sequence bytes, so the sequence byte is the last one it counts,
  // at index 6 + length − 1.
  const std::size_t length = (static_cast<std::size_t>(f[4]) << 8) | f[5];
  return f[5 + length];
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

NokiaSession::NokiaSession(Phone& phone, NokiaFamilyInfo family, NokiaMedium medium, Output out, NokiaFaults faults,
                           std::uint64_t ackWaitMs)
    : phone_(phone),
      nokia_(phone, family),
      medium_(medium),
      out_(std::move(out)),
      faults_(faults),
      ackWaitMs_(ackWaitMs) {
  // The destructor removes this listener again, so the phone stops calling the session once it is
  // gone.
  phone_.AddListener(this);
}

NokiaSession::~NokiaSession() { phone_.RemoveListener(this); }

void NokiaSession::OnNewMessage(const std::string& mem, int index, const std::string& pduHex) {
  // Only deliveries to SIM storage are announced; the family chooses the classic block notice or
  // the folder notice, and a nullopt notice sends nothing.
  if (mem != "SM") return;
  auto notice = nokia_.family().phoneIdMessage ? nokia_.NewMessageNotice(index, pduHex)
                                               : nokia_.FolderMessageNotice(index, pduHex);
  if (notice) {
    Post(*notice, now_);
    // On serial the notice only joins the queue; this starts it if no frame is awaiting
    // acknowledgement.
    if (medium_ == NokiaMedium::kSerial) SendNextFbus(now_);
  }
}

void NokiaSession::OnRing(const std::string& number, int) {
  Post(nokia_.CallNotice(nextCallId_, number), now_);
  // Call ids cycle 1 to 7: 7 % 7 + 1 gives 1, and 1 gives 2.
  nextCallId_ = static_cast<std::uint8_t>(nextCallId_ % 7 + 1);
  if (medium_ == NokiaMedium::kSerial) SendNextFbus(now_);
}

void NokiaSession::Feed(std::string_view bytes, std::uint64_t nowMs) {
  now_ = nowMs;
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    if (medium_ == NokiaMedium::kSerial)
      FbusByte(b, nowMs);
    else
      PhonetByte(b, nowMs);
  }
}

// Only a frame waiting for its acknowledgement has a deadline; zero means no timer is needed.
std::uint64_t NokiaSession::NextDeadline() const { return pending_.empty() ? 0 : deadline_; }

void NokiaSession::OnTimer(std::uint64_t nowMs) {
  now_ = nowMs;
  if (pending_.empty() || nowMs < deadline_) return;
  // After kSendAttempts transmissions the pending frame is dropped, along with the queued frames
  // that continue its message, up to the next frame flagged 0x40 as a message start.
  if (attempts_ >= kSendAttempts) {
    // Never acknowledged: the phone gives up on this reply.
    pending_.clear();
    while (!queue_.empty() && !(SequenceByte(queue_.front()) & 0x40)) queue_.pop_front();
    SendNextFbus(nowMs);
    return;
  }
  ++attempts_;
  WriteFrame(pending_, false, true, nowMs);
  // Measured from the last scheduled byte, since a split frame may finish after nowMs.
  deadline_ = std::max(nowMs, lastEmit_) + ackWaitMs_;
}

void NokiaSession::Emit(const Bytes& bytes, std::uint64_t notBefore) {
  // Pieces leave in the order they were made, never overtaking a piece
  // that waits.
  lastEmit_ = std::max(lastEmit_, notBefore);
  out_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), lastEmit_);
}

void NokiaSession::WriteFrame(const Bytes& frame, bool firstTransmission, bool fbus, std::uint64_t now) {
  Bytes f = frame;
  bool twice = false;
  if (firstTransmission) {
    ++sent_;
    // sent_ counts first transmissions only, so the corrupt and repeat faults pick the Nth new
    // frame, never a resend.
    if (faults_.corrupt == sent_) {
      if (fbus)
        f.back() ^= 0x5A;  // the PC must drop it and wait for the repetition
      else
        f[0] ^= 0xFF;  // no checksum on PhoNet: the frame simply is not one
    }
    twice = faults_.repeat == sent_;
  }
  for (int copy = 0; copy < (twice ? 2 : 1); ++copy) EmitFrame(f, now);
}

void NokiaSession::EmitFrame(const Bytes& f, std::uint64_t now) {
  if (faults_.splitMs <= 0 || f.size() < 3) {
    Emit(f, now);
    return;
  }
  // Three pieces: the first three bytes, up to the middle, the rest.
  const std::size_t cut1 = 3;
  // For a 14-byte frame the pieces are bytes 0–2, 3–6 and 7–13, leaving at now, now + gap and now
  // + 2·gap; a frame of 3 to 5 bytes gets an empty middle piece.
  const std::size_t cut2 = std::max(cut1, f.size() / 2);
  const auto gap = static_cast<std::uint64_t>(faults_.splitMs);
  Emit(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(cut1)), now);
  Emit(Bytes(f.begin() + static_cast<std::ptrdiff_t>(cut1), f.begin() + static_cast<std::ptrdiff_t>(cut2)),
       lastEmit_ + gap);
  Emit(Bytes(f.begin() + static_cast<std::ptrdiff_t>(cut2), f.end()), lastEmit_ + gap);
}

// ---------------------------------------------------------------- FBUS

void NokiaSession::AtByte(std::uint8_t b, std::uint64_t now) {
  if (fbusOnly_) return;  // noise on an FBUS line
  if (b == '\r') {
    std::string line = Upper(atLine_);
    atLine_.clear();
    // Anything before AT is dropped, so noise in front of a command still matches.
    const auto start = line.find("AT");
    if (start == std::string::npos) return;
    line.erase(0, start);
    std::string reply;
    // The echo uses the setting before this line changes it, so ATE0 itself is still echoed.
    if (atEcho_) reply += line + "\r";
    if (line == "AT" || line == "AT&F" || line == "ATZ" || line == "ATE0" || line == "ATE1" ||
        line.rfind("AT+CMEE=", 0) == 0 || line == "AT*NOKIAFBUS") {
      if (line == "ATE0") atEcho_ = false;
      if (line == "ATE1" || line == "AT&F" || line == "ATZ") atEcho_ = true;
      reply += "\r\nOK\r\n";
      if (line == "AT*NOKIAFBUS") fbusOnly_ = true;
    } else {
      reply += "\r\nERROR\r\n";
    }
    Emit(Bytes(reply.begin(), reply.end()), now);
    return;
  }
  if (b == '\n') return;
  // A control byte or an overlong line discards what was gathered; a new line starts with the next
  // printable byte.
  if (b < 0x20 || b > 0x7E || atLine_.size() >= kMaxAtLine) {
    atLine_.clear();  // not a command line
    return;
  }
  atLine_.push_back(static_cast<char>(b));
}

void NokiaSession::FbusByte(std::uint8_t b, std::uint64_t now) {
  if (frame_.empty()) {
    // Only a cable or infrared frame id starts a frame; every other byte between frames goes to
    // the AT parser.
    if (b != kFbusCable && b != kFbusInfrared) {
      AtByte(b, now);
      return;
    }
    atLine_.clear();
    frame_.push_back(b);
    return;
  }
  frame_.push_back(b);
  if (frame_.size() == 6) {
    const std::size_t length = (static_cast<std::size_t>(frame_[4]) << 8) | frame_[5];
    // Header, data with the left and sequence bytes, a pad for an odd length, then two checksums;
    // a length under 2 cannot hold the left and sequence bytes.
    frameSize_ = 6 + length + (length & 1) + 2;
    if (length < 2 || frameSize_ > kMaxFrame) frame_.clear();
    return;
  }
  if (frame_.size() < 6 || frame_.size() < frameSize_) return;
  FbusFrame(now);
  frame_.clear();
}

void NokiaSession::FbusFrame(std::uint64_t now) {
  std::uint8_t sum[2] = {0, 0};
  // XOR over an intact frame, checksums included, is zero in both lanes.
  for (std::size_t i = 0; i < frame_.size(); ++i) sum[i % 2] ^= frame_[i];
  if (sum[0] != 0 || sum[1] != 0) return;       // damaged: the PC will repeat it
  if (frame_[1] != kPhoneDevice) return;         // not for the phone
  const std::uint8_t id = frame_[0];
  const std::uint8_t type = frame_[3];
  const std::size_t n = ((static_cast<std::size_t>(frame_[4]) << 8) | frame_[5]) - 2;
  const std::uint8_t left = frame_[6 + n];
  const std::uint8_t seq = frame_[7 + n];
  frameId_ = id;
  // A valid frame for the phone commits the line to FBUS, and replies reuse its frame id.
  fbusOnly_ = true;
  if (type == kAck) {
    if (!pending_.empty()) {
      // Acknowledgements match on the low three bits only: the sequence counter without the 0x40
      // start flag.
      if ((seq & 0x07) == (SequenceByte(pending_) & 0x07)) {
        pending_.clear();
        SendNextFbus(now);
      }
    }
    return;
  }
  ++received_;
  // A stall fault stops acknowledging and answering from the Nth received frame onward.
  if (faults_.stallAfter > 0 && received_ >= faults_.stallAfter) return;
  if (faults_.dropAck != received_) {
    Bytes ack = BuildFbus(id, kAck, nullptr, 0, type, static_cast<std::uint8_t>(seq & 0x07));
    // The acknowledgement goes out at once and whole (never split: the PC
    // waits for it within its acknowledgement window).
    Emit(ack, now);
  }
  // A frame matching the previous one in type, left count and sequence is a resend after a lost
  // acknowledgement: it is acknowledged again but not processed twice.
  if (havePrevious_ && type == prevType_ && left == prevLeft_ && seq == prevSeq_) return;  // repeated
  havePrevious_ = true;
  prevType_ = type;
  prevLeft_ = left;
  prevSeq_ = seq;
  // 0x40 marks a message's first frame; a later frame must continue a message of the same type, or
  // the partial message is abandoned.
  if (seq & 0x40) {
    inMessage_ = true;
    messageType_ = type;
    message_.clear();
  } else if (!inMessage_ || type != messageType_) {
    inMessage_ = false;
    return;
  }
  message_.insert(message_.end(), frame_.begin() + 6, frame_.begin() + 6 + static_cast<std::ptrdiff_t>(n));
  if (message_.size() > kMaxFrame) {
    inMessage_ = false;
    return;
  }
  // left counts the frames still to come, this one included, so 1 marks the last frame.
  if (left > 1) return;
  inMessage_ = false;
  Dispatch({type, message_}, now);
}

void NokiaSession::QueueFbus(const NokiaMessage& reply) {
  const std::size_t n = reply.data.size();
  // An empty reply still takes one frame; left runs down to 1, e.g. 3, 2, 1 for three frames, and
  // the three-bit sequence wraps from 7 to 0.
  const std::size_t frames = std::max<std::size_t>(1, (n + kFrameData - 1) / kFrameData);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t from = i * kFrameData;
    const std::size_t count = std::min(kFrameData, n - std::min(n, from));
    auto seq = static_cast<std::uint8_t>(sequence_ | (i == 0 ? 0x40 : 0));
    sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & 0x07);
    queue_.push_back(BuildFbus(frameId_, reply.type, reply.data.data() + from, count,
                               static_cast<std::uint8_t>(std::min<std::size_t>(frames - i, 0xFF)), seq));
  }
}

void NokiaSession::SendNextFbus(std::uint64_t now) {
  // One frame is in flight at a time; the rest wait until it is acknowledged or given up.
  if (!pending_.empty() || queue_.empty()) return;
  pending_ = std::move(queue_.front());
  queue_.pop_front();
  attempts_ = 1;
  WriteFrame(pending_, true, true, now);
  deadline_ = std::max(now, lastEmit_) + ackWaitMs_;  // from the last byte out
}

// -------------------------------------------------------------- PhoNet

void NokiaSession::PhonetByte(std::uint8_t b, std::uint64_t now) {
  const bool bt = medium_ == NokiaMedium::kBluetooth;
  const std::uint8_t id = bt ? 0x19 : 0x14;
  const std::uint8_t pc = bt ? 0x10 : kPcDevice;
  const std::size_t at = frame_.size();
  // A wrong header byte restarts the search, and a byte equal to the frame id begins a new header
  // at once.
  if ((at == 0 && b != id) || (at == 1 && b != kPhoneDevice) || (at == 2 && b != pc)) {
    frame_.clear();
    if (b == id) frame_.push_back(b);
    return;
  }
  frame_.push_back(b);
  if (frame_.size() < 6) return;
  // PhoNet's length counts the data only: no left or sequence bytes, no pad, no checksum and no
  // acknowledgements.
  const std::size_t total = 6 + ((static_cast<std::size_t>(frame_[4]) << 8) | frame_[5]);
  if (total > kMaxFrame) {
    frame_.clear();
    return;
  }
  if (frame_.size() < total) return;
  NokiaMessage m{frame_[3], Bytes(frame_.begin() + 6, frame_.end())};
  frame_.clear();
  ++received_;
  if (faults_.stallAfter > 0 && received_ >= faults_.stallAfter) return;
  Dispatch(m, now);
}

// -------------------------------------------------------------- common

void NokiaSession::Dispatch(const NokiaMessage& request, std::uint64_t now) {
  for (const NokiaMessage& reply : nokia_.Answer(request)) Post(reply, now);
  // On serial the replies were only queued; this sends the first unless a frame still waits for
  // its acknowledgement.
  if (medium_ == NokiaMedium::kSerial) SendNextFbus(now);
}

void NokiaSession::Post(const NokiaMessage& reply, std::uint64_t now) {
  if (medium_ == NokiaMedium::kSerial) {
    QueueFbus(reply);
    return;
  }
  const bool bt = medium_ == NokiaMedium::kBluetooth;
  // A PhoNet frame is written at once, with the PC as destination and the phone as source.
  Bytes f(6 + reply.data.size());
  f[0] = bt ? 0x19 : 0x14;
  f[1] = bt ? 0x10 : kPcDevice;
  f[2] = kPhoneDevice;
  f[3] = reply.type;
  f[4] = static_cast<std::uint8_t>(reply.data.size() >> 8);
  f[5] = static_cast<std::uint8_t>(reply.data.size() & 0xFF);
  std::copy(reply.data.begin(), reply.data.end(), f.begin() + 6);
  WriteFrame(f, true, false, now);
}

}  // namespace phonesim
