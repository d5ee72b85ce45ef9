#pragma once
// The OBEX server of one connection (OBEX 1.2, IrMC 1.1 level 4): a pure
// byte-fed state machine like AtSession. Feed() takes what the client
// wrote; the output callback receives the phone's responses.
//
// What it serves:
// - CONNECT without a target: the phone's inbox. PUT stores the object in
//   the state's list of received files; a PUT without a body deletes the
//   file of that name.
// - CONNECT with the target "IRMC-SYNC": the synchronisation service. The
//   answer carries Who and a Connection ID. PUT to telecom/pb/luid/.vcf adds
//   a contact, to telecom/pb/luid/<LUID>.vcf changes it, and without a body
//   (or with an empty one) deletes it; every answer carries the LUID (0x01)
//   and the new change counter (0x02). A maximum change counter (0x11)
//   older than the entry's last change is answered 0xCC (precondition
//   failed) and changes nothing; 0x12 asks for a hard delete.
// - GET, in either service: telecom/pb.vcf, telecom/pb/info.log,
//   telecom/pb/luid/cc.log, telecom/pb/luid/<N>.log,
//   telecom/pb/luid/<LUID>.vcf and telecom/devinfo.txt. An object longer
//   than a packet goes out in several responses (0x90 Continue while more
//   follows, each further part asked for with another GET); the first
//   carries the object's Length.
// - DISCONNECT ends the session (Ended()); on a serial line the phone then
//   returns to AT commands with the bytes that followed (TakeRest()).
// - ABORT drops the operation in progress; SETPATH and anything else is
//   answered 0xD1 (not implemented).
//
// Requests may span several packets (non-final PUT and GET packets are
// answered 0x90). Packets longer than the phone takes, or that cannot be
// read, are answered 0xC0 (bad request) once they have been read whole.
//
// Runs on the thread that owns the Phone; changes are saved through it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/phone.h"

namespace phonesim {

class ObexSession {
 public:
  using Output = std::function<void(std::string_view)>;
  // The largest packet this phone takes and sends: small, as the phones of
  // the time had, so that a phonebook soon needs several responses.
  static constexpr std::size_t kMaxPacket = 512;
  // The smallest packet OBEX allows.
  static constexpr std::size_t kMinPacket = 255;
  // The largest object it accepts.
  static constexpr std::size_t kMaxObject = 1 << 20;

  // `maxPacket`: this phone's packet size (kMinPacket to 65535).
  ObexSession(Phone& phone, Output out, std::size_t maxPacket = kMaxPacket);

  void Feed(std::string_view bytes);
  // The client disconnected.
  bool Ended() const { return ended_; }
  // What arrived after the DISCONNECT packet.
  std::string TakeRest();

 private:
  void Handle(std::uint8_t opcode, std::string_view data);
  void Respond(std::uint8_t code, const std::string& data = std::string());
  void ResetOperation();
  bool Collect(std::string_view headers);
  void FinishPut();
  void StartGet();
  void SendGetPart();
  std::optional<std::string> Object(const std::string& name) const;
  std::string AppParams(const std::string& luid) const;

  Phone& phone_;
  Output out_;

  // Framing.
  std::string in_;
  std::size_t skip_ = 0;
  bool ended_ = false;
  std::string rest_;

  // Session.
  bool irmc_ = false;
  std::size_t maxPacket_ = kMaxPacket;
  std::size_t peerMax_ = 255;

  // The request being received.
  std::uint8_t op_ = 0;  // kNoOperation, 0x02 PUT, 0x03 GET
  std::string name_;     // UTF-8
  bool hasName_ = false;
  std::string params_;
  std::string body_;
  bool hasBody_ = false;
  bool tooLarge_ = false;
  // The GET answer being sent.
  bool answering_ = false;
  std::string object_;
  std::size_t sent_ = 0;
};

}  // namespace phonesim
