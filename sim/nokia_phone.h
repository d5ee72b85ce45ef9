#pragma once
// What a simulated Nokia phone answers, message by message. Written from
// how these phones behave on the wire (the FBUS/PhoNet message numbers
// that Nokia's own PC software and the free tools that learnt from it
// exchange), not from Quillon's drivers. Pure: a request in, the phone's
// replies out; the framing is somebody else's job.
//
// A Nokia message is a type byte and a data block that begins 00 01 00
// and a function byte; a reply names its function in data byte 3.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/phone.h"
#include "sim/state.h"

namespace phonesim {

enum class NokiaGeneration {
  kDct3,  // 5110, 3310/6110, 8210, 7110/6210
  kDct4,  // 6310/6510/8310, 3510/6100/6610/7210
};

struct NokiaFamilyInfo {
  const char* protocol;     // "nokia-3310"
  NokiaGeneration generation;
  bool phoneIdMessage;      // answers the 0x04 phone-status and phone-ID requests (5110/3310/8210)
  bool gallery;             // keeps pictures and tones in a gallery of folders (6610)
  // Identity of the built-in phone of this family.
  const char* productCode;  // "NHM-5"
  const char* firmware;     // "V 06.01"
  const char* firmwareDate; // "14-08-01"
  const char* hardware;     // "0800"
  const char* imei;
  const char* productNumber;  // the seven-digit sales package number
  const char* manufactured;   // "MM/YYYY"
};

// nullopt when `protocol` is not a Nokia protocol.
std::optional<NokiaFamilyInfo> NokiaFamilyFor(const std::string& protocol);
bool IsNokiaProtocol(const std::string& protocol);
// Every Nokia protocol name, for --help and checks.
std::vector<std::string> NokiaProtocols();

// Gives the built-in demo phone the identity of a phone of this family:
// manufacturer "Nokia", the product code as model, the family's firmware
// and IMEI. A state read from a file keeps its own identity.
void ApplyNokiaIdentity(PhoneState& state, const NokiaFamilyInfo& family);

struct NokiaMessage {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
};

class NokiaPhone {
 public:
  NokiaPhone(Phone& phone, NokiaFamilyInfo family) : phone_(phone), state_(phone.state()), family_(family) {}

  // The phone's replies to one complete request (none for a request it
  // does not know: real phones stay silent then, and the PC times out).
  // Requests that change the phone save its state.
  std::vector<NokiaMessage> Answer(const NokiaMessage& request);

  // The firmware date (the state keeps only the version text).
  const NokiaFamilyInfo& family() const { return family_; }

 private:
  // The 5110, 3310 and 8210 families: phonebook memories addressed by a
  // one-byte index (message type 0x03), and SMS on the SIM (types 0x02
  // and 0x14).
  std::vector<NokiaMessage> ClassicPhonebook(const NokiaMessage& request);
  std::vector<NokiaMessage> ClassicSms(const NokiaMessage& request);
  // Logos (type 0x05), caller groups written (0x03 function 0x13) and
  // ringtone uploads (type 0x00).
  std::vector<NokiaMessage> ClassicMedia(const NokiaMessage& request);
  // The 8210 family's picture folder (type 0x47).
  std::vector<NokiaMessage> PictureFolder(const NokiaMessage& request);
  // The 7110, 6310 and 6610 families: phonebook entries and caller groups
  // as lists of blocks (type 0x03), SMS in folders (type 0x14) and sent
  // from a frame of blocks (type 0x02), operator and startup pictures in
  // vertical strips (types 0x0A, 0x7A), ringtone uploads (0xDB, 0x00).
  std::vector<NokiaMessage> BlockFamilies(const NokiaMessage& request);
  std::vector<NokiaMessage> BlockPhonebook(const NokiaMessage& request);
  std::vector<NokiaMessage> FolderSms(const NokiaMessage& request);
  std::vector<NokiaMessage> FolderSend(const NokiaMessage& request);
  std::vector<NokiaMessage> StripMedia(const NokiaMessage& request);
  // The 7110's SMS folders (type 0x14, functions 0x7A, 0x016B, 0x0107,
  // 0x010A, 0x6E).
  std::vector<NokiaMessage> Sms7110(const NokiaMessage& request);
  // The 6610 family's gallery (type 0x6D): folders and files.
  std::vector<NokiaMessage> Gallery(const NokiaMessage& request);
  // The slot a ringtone upload of the newer families is written to.
  static constexpr std::uint8_t kRingtoneSlot = 0x40;

 public:
  // The notification of a message the network delivered to `index` of
  // the SIM (5110, 3310, 8210 families); nullopt for other families or a
  // message that does not fit the phone's block.
  std::optional<NokiaMessage> NewMessageNotice(int index, const std::string& pduHex) const;
  // The same for the 7110, 6310 and 6610 families (the message is kept in
  // the SIM's inbox).
  std::optional<NokiaMessage> FolderMessageNotice(int index, const std::string& pduHex) const;
  // The announcement of an incoming call in the family's form.
  NokiaMessage CallNotice(std::uint8_t callId, const std::string& number) const;

 private:

  Phone& phone_;
  PhoneState& state_;
  NokiaFamilyInfo family_;
  // A gallery file arriving in parts: kept here until its last part, so a
  // file of the same name in the gallery is replaced only by a whole one.
  struct Upload {
    int folder = -1;
    std::string name;
    std::vector<std::uint8_t> data;
  };
  Upload upload_;
};

// The message frame of the 7110, 6310 and 6610 families (what a folder
// holds and what the PC sends), to and from a PDU that begins with the
// service centre's address. nullopt for a frame or PDU these phones cannot
// hold (status reports, fields longer than their slots, a cut-off frame).
namespace nokia_frame {
std::optional<std::vector<std::uint8_t>> FromPdu(const std::vector<std::uint8_t>& pdu);
std::optional<std::vector<std::uint8_t>> ToPdu(const std::uint8_t* frame, std::size_t n);
}  // namespace nokia_frame

// The message block of the 5110, 3310, 8210 and 7110 families (the
// centre's address in 12 bytes, the first octet at 12, the other party's
// address in 12 bytes, the time stamp, the user data), to and from a PDU.
namespace nokia_block {
std::optional<std::vector<std::uint8_t>> PduToBlock(const std::vector<std::uint8_t>& pdu);
std::optional<std::vector<std::uint8_t>> BlockToPdu(const std::uint8_t* block, std::size_t n);
}  // namespace nokia_block


}  // namespace phonesim
