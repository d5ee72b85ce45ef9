/*
 * Plays the phone's OBEX server over a byte stream. Feed cuts packets out by their 16-bit length,
 * Handle acts on each opcode, and every answer leaves through the output callback. A request
 * gathers headers through Collect over several packets until one has the final bit. A PUT then
 * ends in FinishPut, which writes the IrMC phonebook through IrmcStore or the inbox of received
 * files. A GET goes to StartGet, and SendGetPart sends the object in parts sized to the smaller of
 * the two sides' packet maxima. CONNECT with the IRMC-SYNC target makes the session IrMC, and
 * after DISCONNECT incoming bytes are kept for TakeRest.
 */
#include "sim/obex_session.h"

#include <algorithm>

#include "sim/obex_store.h"
#include "sim/text.h"

namespace phonesim {
namespace {

// Opcodes (the final bit 0x80 masked off), response codes and headers as
// OBEX defines them.
constexpr std::uint8_t kConnect = 0x00, kDisconnect = 0x01, kPut = 0x02, kGet = 0x03, kSetPath = 0x05,
                       kAbort = 0x7F, kFinalBit = 0x80, kNoOperation = 0xFF;
// Response codes already carry the final bit 0x80.
constexpr std::uint8_t kContinue = 0x90, kSuccess = 0xA0, kBadRequest = 0xC0, kForbidden = 0xC3, kNotFound = 0xC4,
                       kPreconditionFailed = 0xCC, kTooLarge = 0xCD, kNotImplemented = 0xD1, kDatabaseFull = 0xE0;
constexpr std::uint8_t kHeaderName = 0x01, kHeaderTarget = 0x46, kHeaderWho = 0x4A, kHeaderAppParams = 0x4C,
                       kHeaderBody = 0x48, kHeaderEndOfBody = 0x49, kHeaderLength = 0xC3,
                       kHeaderConnectionId = 0xCB;
constexpr std::string_view kIrmcTarget = "IRMC-SYNC";
// IrMC application parameters.
constexpr std::uint8_t kTagLuid = 0x01, kTagChangeCounter = 0x02, kTagMaxChangeCounter = 0x11,
                       kTagHardDelete = 0x12;
// The connection id given to IrMC sessions (one session per connection).
constexpr std::uint32_t kConnectionId = 1;

// Big-endian, keeping only the low 16 bits: 300 gives 0x01 0x2C.
std::string U16(std::size_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// The caller must make sure s[at + 1] exists.
std::size_t GetU16(std::string_view s, std::size_t at) {
  return (static_cast<std::size_t>(static_cast<unsigned char>(s[at])) << 8) |
         static_cast<unsigned char>(s[at + 1]);
}

// A length-prefixed header: its id, then a 2-byte length that counts those 3 bytes, then the
// value. Who with "IRMC-SYNC" (9 bytes) has length 12.
std::string BytesHeader(std::uint8_t id, std::string_view value) {
  return std::string(1, static_cast<char>(id)) + U16(3 + value.size()) + std::string(value);
}

// Four-byte headers (ids whose top two bits are 11) have no length field, only the id and a
// big-endian value.
std::string FourByteHeader(std::uint8_t id, std::uint32_t v) {
  return std::string{static_cast<char>(id), static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An IrMC parameter as tag, one length byte, value.
std::string Param(std::uint8_t tag, const std::string& value) {
  return std::string{static_cast<char>(tag), static_cast<char>(value.size())} + value;
}

// UTF-16BE text of a Name header, up to its terminator, as UTF-8.
std::string NameText(std::string_view value) {
  std::u32string text;
  // Reads 2-byte units, so an odd trailing byte is ignored. A high surrogate followed by a low one
  // is joined: D83D DE00 gives 0x1F600. A high surrogate without its partner is kept as it is.
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    char32_t c = static_cast<char32_t>(GetU16(value, i));
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < value.size()) {
      char32_t low = static_cast<char32_t>(GetU16(value, i + 2));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    text.push_back(c);
  }
  return Utf32ToUtf8(text);
}

// Only plain digits, at most ten of them and no more than 0xFFFFFFFF: "4294967296" and "" both
// give nullopt.
std::optional<std::uint32_t> Decimal(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

ObexSession::ObexSession(Phone& phone, Output out, std::size_t maxPacket)
    : phone_(phone), out_(std::move(out)), maxPacket_(std::clamp<std::size_t>(maxPacket, kMinPacket, 0xFFFF)) {
  ResetOperation();
}

// Hands over, and empties, the bytes that arrived after DISCONNECT.
std::string ObexSession::TakeRest() {
  std::string r;
  r.swap(rest_);
  return r;
}

void ObexSession::Feed(std::string_view bytes) {
  if (ended_) {
    rest_.append(bytes);
    return;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // skip_ swallows the rest of an oversized packet, even across Feed calls, and BadRequest goes
    // out only once its last byte has passed.
    if (skip_ > 0) {
      std::size_t n = std::min(skip_, bytes.size() - i);
      skip_ -= n;
      i += n;
      if (skip_ == 0) Respond(kBadRequest);
      continue;
    }
    in_.push_back(bytes[i++]);
    // Opcode and length must both be in before anything can be decided.
    if (in_.size() < 3) continue;
    std::size_t length = GetU16(in_, 1);
    // A length under 3 cannot even cover the packet's own header, so the bytes read so far are
    // dropped and reading restarts at the next byte.
    if (length < 3) {
      in_.clear();
      Respond(kBadRequest);
      continue;
    }
    // A CONNECT may be as long as the client likes to send; anything else
    // must fit the packets this phone announced.
    std::size_t limit = (static_cast<std::uint8_t>(in_[0]) & 0x7F) == kConnect ? 0xFFFF : maxPacket_;
    // An oversized packet also abandons the request in progress; the bytes not yet received are
    // counted into skip_ instead of being buffered.
    if (length > limit) {
      skip_ = length - in_.size();
      in_.clear();
      ResetOperation();
      if (skip_ == 0) Respond(kBadRequest);
      continue;
    }
    if (in_.size() < length) continue;
    std::string packet;
    packet.swap(in_);
    Handle(static_cast<std::uint8_t>(packet[0]), std::string_view(packet).substr(3));
    // After DISCONNECT the rest of this chunk is not parsed as OBEX but kept for TakeRest.
    if (ended_) {
      rest_.append(bytes.substr(i));
      return;
    }
  }
}

void ObexSession::Respond(std::uint8_t code, const std::string& data) {
  std::string packet(1, static_cast<char>(code));
  packet += U16(3 + data.size());
  packet += data;
  if (out_) out_(packet);
}

// Clears only the state of one request; irmc_, peerMax_ and ended_ last for the whole connection.
void ObexSession::ResetOperation() {
  op_ = kNoOperation;
  name_.clear();
  hasName_ = false;
  params_.clear();
  body_.clear();
  hasBody_ = false;
  tooLarge_ = false;
  answering_ = false;
  object_.clear();
  sent_ = 0;
}

// Takes the headers of one request packet into the request being built;
// false when they cannot be read.
bool ObexSession::Collect(std::string_view h) {
  std::size_t i = 0;
  while (i < h.size()) {
    std::uint8_t id = static_cast<std::uint8_t>(h[i]);
    std::size_t size;
    std::string_view value;
    // The top two bits give the header's form: 00 (Unicode text) and 01 (bytes) carry a 2-byte
    // length, 10 has one value byte and 11 has four.
    switch (id & 0xC0) {
      case 0x00:
      case 0x40:
        if (h.size() - i < 3) return false;
        size = GetU16(h, i + 1);
        if (size < 3 || size > h.size() - i) return false;
        value = h.substr(i + 3, size - 3);
        break;
      case 0x80:
        size = 2;
        if (size > h.size() - i) return false;
        value = h.substr(i + 1, 1);
        break;
      default:
        size = 5;
        if (size > h.size() - i) return false;
        value = h.substr(i + 1, 4);
        break;
    }
    switch (id) {
      case kHeaderName:
        // hasName_ survives between packets, so only the first Name of a request counts.
        if (!hasName_) name_ = NameText(value);
        hasName_ = true;
        break;
      case kHeaderAppParams:
        params_.append(value);
        break;
      case kHeaderBody:
      case kHeaderEndOfBody:
        hasBody_ = true;
        // Once over kMaxObject the body stops growing, but parsing goes on so the whole request is
        // answered with TooLarge.
        if (body_.size() + value.size() > kMaxObject)
          tooLarge_ = true;
        else
          body_.append(value);
        break;
      default:
        break;  // Length, Type, Connection ID and the rest change nothing here
    }
    i += size;
  }
  return true;
}

void ObexSession::Handle(std::uint8_t opcode, std::string_view data) {
  const std::uint8_t op = opcode & 0x7F;
  const bool final = opcode & kFinalBit;
  if (op == kConnect) {
    ResetOperation();
    // The CONNECT answer carries OBEX version 1.0, no flags and this phone's maximum packet.
    std::string answer = std::string{0x10, 0x00} + U16(maxPacket_);
    if (data.size() < 4) {
      Respond(kBadRequest, answer);
      return;
    }
    // The client's maximum never counts as less than 255, so every GET part has room for data.
    peerMax_ = std::max<std::size_t>(255, GetU16(data, 2));
    // The target decides the service; the other headers are not needed.
    std::string target;
    bool hasTarget = false;
    std::string_view h = data.substr(4);
    std::size_t i = 0;
    // A malformed length ends the search without failing the CONNECT; short headers are skipped by
    // their fixed sizes.
    while (i + 3 <= h.size()) {
      std::uint8_t id = static_cast<std::uint8_t>(h[i]);
      if ((id & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if ((id & 0xC0) == 0xC0) {
        i += 5;
        continue;
      }
      std::size_t size = GetU16(h, i + 1);
      if (size < 3 || size > h.size() - i) break;
      if (id == kHeaderTarget) {
        target.assign(h.substr(i + 3, size - 3));
        hasTarget = true;
      }
      i += size;
    }
    // No target means a plain push session: PUTs go to the inbox.
    if (!hasTarget) {
      irmc_ = false;
      Respond(kSuccess, answer);
    } else if (target == kIrmcTarget) {
      irmc_ = true;
      answer += BytesHeader(kHeaderWho, kIrmcTarget) + FourByteHeader(kHeaderConnectionId, kConnectionId);
      Respond(kSuccess, answer);
    } else {
      Respond(kNotFound, answer);  // no such service here
    }
    return;
  }
  if (op == kDisconnect) {
    ResetOperation();
    Respond(kSuccess);
    ended_ = true;
    return;
  }
  if (op == kAbort) {
    ResetOperation();
    Respond(kSuccess);
    return;
  }
  if (op != kPut && op != kGet) {
    ResetOperation();
    Respond(kNotImplemented);  // SETPATH included: this phone has no folders to browse
    return;
  }
  // A final GET while an object is being sent asks for its next part. hasName_ is cleared first so
  // that a Name in this packet can be told apart from the old one.
  if (op == kGet && answering_ && final) {
    // The client asks for the next part; headers it repeats (a connection
    // id) change nothing, a new name starts a new request.
    std::string previous = name_;
    bool named = hasName_;
    hasName_ = false;
    if (!Collect(data)) {
      ResetOperation();
      Respond(kBadRequest);
      return;
    }
    if (!hasName_) {
      name_ = previous;
      hasName_ = named;
      SendGetPart();
      return;
    }
    std::string next = name_;
    ResetOperation();
    op_ = kGet;
    name_ = next;
    hasName_ = true;
    StartGet();
    return;
  }
  // A packet whose opcode differs from the request in progress abandons that request.
  if (op_ != op) {
    ResetOperation();
    op_ = op;
  }
  if (!Collect(data)) {
    ResetOperation();
    Respond(kBadRequest);
    return;
  }
  if (tooLarge_) {
    ResetOperation();
    Respond(kTooLarge);
    return;
  }
  if (!final) {
    Respond(kContinue);
    return;
  }
  if (op == kPut)
    FinishPut();
  else
    StartGet();
}

// Exact names are checked first, so cc.log is never taken for a change log.
// "telecom/pb/luid/12.log" gives ChangeLogSince(12) and "telecom/pb/luid/ABC.vcf" gives
// EntryObject("ABC").
std::optional<std::string> ObexSession::Object(const std::string& name) const {
  IrmcStore store(phone_.state());
  if (name == "telecom/pb.vcf") return store.PhonebookObject();
  if (name == "telecom/pb/info.log") return store.InfoLog();
  if (name == "telecom/devinfo.txt") return store.DeviceInfo();
  if (name == "telecom/pb/luid/cc.log") return store.ChangeCounterText();
  const std::string luidDir = "telecom/pb/luid/";
  if (name.starts_with(luidDir)) {
    std::string leaf = name.substr(luidDir.size());
    if (EndsWith(leaf, ".log")) {
      if (auto since = Decimal(leaf.substr(0, leaf.size() - 4))) return store.ChangeLogSince(*since);
      return std::nullopt;
    }
    if (EndsWith(leaf, ".vcf")) return store.EntryObject(leaf.substr(0, leaf.size() - 4));
  }
  return std::nullopt;
}

void ObexSession::StartGet() {
  // A GET with no Name header finds nothing.
  std::optional<std::string> object = hasName_ ? Object(name_) : std::nullopt;
  if (!object) {
    ResetOperation();
    Respond(kNotFound);
    return;
  }
  ResetOperation();
  op_ = kGet;
  answering_ = true;
  object_ = std::move(*object);
  sent_ = 0;
  SendGetPart();
}

void ObexSession::SendGetPart() {
  // The room for data is the packet minus the 3-byte response header, the Length header (5 bytes,
  // first part only) and the 3-byte Body header. With a packet of 255, a 300-byte object goes out
  // as 244 bytes with Continue, then 56 with EndOfBody and Success.
  const std::size_t packet = std::min(maxPacket_, peerMax_);
  std::string data;
  if (sent_ == 0) data += FourByteHeader(kHeaderLength, static_cast<std::uint32_t>(object_.size()));
  const std::size_t room = packet - 3 - data.size() - 3;
  const std::size_t left = object_.size() - sent_;
  if (left <= room) {
    data += BytesHeader(kHeaderEndOfBody, std::string_view(object_).substr(sent_));
    ResetOperation();
    Respond(kSuccess, data);
    return;
  }
  data += BytesHeader(kHeaderBody, std::string_view(object_).substr(sent_, room));
  sent_ += room;
  Respond(kContinue, data);
}

// Tells the client the LUID and the current change counter, both as text.
std::string ObexSession::AppParams(const std::string& luid) const {
  const std::string cc = std::to_string(phone_.state().obex.phonebook.changeCounter);
  return BytesHeader(kHeaderAppParams, Param(kTagLuid, luid) + Param(kTagChangeCounter, cc));
}

void ObexSession::FinishPut() {
  // Copies are taken because ResetOperation clears the request before it is carried out.
  const std::string name = name_;
  const std::string body = body_;
  const bool hasBody = hasBody_;
  const std::string params = params_;
  ResetOperation();

  const std::string luidDir = "telecom/pb/luid/";
  if (irmc_) {
    // Only single entries (telecom/pb/luid/<LUID>.vcf) are written. Other telecom/ names get
    // Forbidden, and anything else gets NotImplemented.
    if (!name.starts_with(luidDir) || !EndsWith(name, ".vcf")) {
      // Whole phonebooks and other objects are not written this way here.
      Respond(name.starts_with("telecom/") ? kForbidden : kNotImplemented);
      return;
    }
    // "telecom/pb/luid/.vcf" yields an empty LUID, which asks for a new entry.
    std::string luid = name.substr(luidDir.size(), name.size() - luidDir.size() - 4);
    std::optional<std::uint32_t> maxCounter;
    bool hard = false;
    // The parameters are tag-length-value entries. Unknown tags are skipped, but an entry running
    // past the end, or a maximum change counter that Decimal rejects, fails the PUT.
    for (std::size_t i = 0; i + 2 <= params.size();) {
      std::uint8_t tag = static_cast<std::uint8_t>(params[i]);
      std::size_t len = static_cast<unsigned char>(params[i + 1]);
      if (i + 2 + len > params.size()) {
        Respond(kBadRequest);
        return;
      }
      std::string value = params.substr(i + 2, len);
      if (tag == kTagMaxChangeCounter) {
        maxCounter = Decimal(value);
        if (!maxCounter) {
          Respond(kBadRequest);
          return;
        }
      } else if (tag == kTagHardDelete) {
        hard = true;
      }
      i += 2 + len;
    }
    IrmcStore store(phone_.state());
    IrmcStore::Outcome outcome;
    // A new entry needs a body, and Add fills in the LUID it chose. A named entry with no body, or
    // an empty one, is deleted; otherwise it is replaced.
    if (luid.empty()) {
      outcome = body.empty() ? IrmcStore::Outcome::kNotFound : store.Add(body, &luid);
    } else if (!hasBody || body.empty()) {
      outcome = store.Delete(luid, maxCounter, hard);
    } else {
      outcome = store.Update(luid, body, maxCounter);
    }
    switch (outcome) {
      case IrmcStore::Outcome::kOk:
        phone_.Commit();
        // On success the reply carries the LUID, the new one after an add.
        Respond(kSuccess, AppParams(luid));
        return;
      case IrmcStore::Outcome::kNotFound:
        Respond(kNotFound);
        return;
      case IrmcStore::Outcome::kFull:
        Respond(kDatabaseFull);
        return;
      case IrmcStore::Outcome::kConflict:
        Respond(kPreconditionFailed);
        return;
      case IrmcStore::Outcome::kBadCard:
        Respond(kBadRequest);
        return;
    }
    return;
  }

  // The inbox: objects pushed to the phone.
  if (name.empty()) {
    Respond(kBadRequest);
    return;
  }
  auto& files = phone_.state().obex.files;
  auto same = std::find_if(files.begin(), files.end(), [&](const ReceivedFile& f) { return f.name == name; });
  if (!hasBody) {
    if (same == files.end()) {
      Respond(kNotFound);
      return;
    }
    files.erase(same);
  } else if (same != files.end()) {
    same->data = body;
    same->time = UtcNow();
  } else {
    files.push_back(ReceivedFile{name, UtcNow(), body});
  }
  phone_.Commit();
  Respond(kSuccess);
}

}  // namespace phonesim
