#pragma once
// The SMS PDUs the simulated phone inspects and produces (GSM 03.40):
// structural checks of what a TE hands to +CMGS/+CMGW, and the SMS-DELIVER
// and SMS-STATUS-REPORT PDUs the network "delivers" when a test injects an
// event. PDUs here always begin with the service-centre address, as they do
// on the AT interface in PDU mode.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace phonesim {

enum class PduType { Deliver = 0, Submit = 1, StatusReport = 2 };

struct PduInfo {
  PduType type = PduType::Deliver;
  std::size_t scaOctets = 0;   // service-centre part including its length octet
  std::size_t tpduOctets = 0;  // everything after it
  std::string scaNumber;       // empty when the PDU leaves it to the phone
  std::string address;         // originator, destination or recipient
  int messageReference = -1;   // submit and status report only
};

// Checks that the bytes are one complete PDU of a known type whose fields
// add up exactly to its length. On failure returns nullopt and says why.
std::optional<PduInfo> InspectPdu(const std::vector<std::uint8_t>& pdu, std::string* why = nullptr);

// Address field as 03.40 writes it (length in digits, type, swapped BCD);
// alphanumeric senders are packed septets with type 0xD0.
std::vector<std::uint8_t> EncodeAddress(const std::string& number);
// Service-centre form: the length counts octets after it (type + digits).
std::vector<std::uint8_t> EncodeScAddress(const std::string& number);
// Seven semi-octet time stamp in local time with its zone offset.
std::vector<std::uint8_t> EncodeTimestamp(std::time_t t);

// One SMS-DELIVER per part: GSM 7-bit when the alphabet covers the text,
// UCS-2 otherwise; longer texts become a concatenated message with an
// 8-bit reference. Empty when the text needs more than 255 parts.
std::vector<std::vector<std::uint8_t>> BuildDeliver(const std::string& smsc, const std::string& sender,
                                                    const std::string& utf8Text, std::time_t when,
                                                    std::uint8_t concatReference);

// SMS-STATUS-REPORT for the message with reference mr sent to recipient.
std::vector<std::uint8_t> BuildStatusReport(const std::string& smsc, std::uint8_t mr, const std::string& recipient,
                                            std::time_t sent, std::time_t done, std::uint8_t status);

}  // namespace phonesim

namespace phonesim {
// SMS-SUBMIT as a phone keeps a draft: relative validity 0xA7, GSM 7-bit
// text (characters outside the alphabet become '?').
std::vector<std::uint8_t> BuildSubmit(const std::string& smsc, std::uint8_t mr, const std::string& destination,
                                      const std::string& utf8Text);
}  // namespace phonesim
