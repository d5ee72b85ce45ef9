#pragma once
// SMS transfer units in hexadecimal PDU form, as AT phones read and take
// them: decoding of deliver, submit and status-report PDUs into the shared
// SMS record, and encoding of stored and outgoing PDUs. Pure functions; no
// I/O, no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/codec/sms.h"
#include "platform/export.h"
#include "platform/status.h"

// Decodes one PDU (service-centre address included) into `msg`, which the
// caller has cleared. Returns S_OK, SMS_E_BAD_PDU (0x80000018) for a PDU
// that is empty or ends before a field it needs, E_FAIL for the reserved
// message type 3. Never reads outside [pdu, pdu + size).
VELDRIN_API HRESULT DecodeSmsPdu(const std::uint8_t* pdu, std::size_t size, _SSMSMessage& msg);
// The same from hexadecimal text: empty → SMS_E_BAD_PDU, an odd number of
// digits or a character that is not a hexadecimal digit → E_FAIL.
VELDRIN_API HRESULT DecodeSmsPduHex(std::string_view hex, _SSMSMessage& msg);
// Hexadecimal text to bytes; nullopt for odd length or a non-hex character.
VELDRIN_API std::optional<std::string> HexToBytes(std::string_view hex);
// Upper-case hexadecimal text.
VELDRIN_API std::string BytesToHex(const std::uint8_t* data, std::size_t size);

// True when `number` may go into an address field: digits, '*', '#', and a
// leading '+'. Anything else (letters, quotes, control characters) is
// refused before it reaches a phone.
VELDRIN_API bool IsValidPhoneNumber(const CString& number);
// An address field as hexadecimal text. serviceCentre: the length octet
// counts octets (type included), else digits. An empty number or a lone
// "+" is the empty address "00". A leading '+' gives type 91, else 81;
// digits go in swapped pairs with an F filler; '*' and '#' become the
// semi-octets A and B. nullopt when the number holds any other character.
VELDRIN_API std::optional<std::string> EncodeAddressHex(const CString& number, bool serviceCentre);

// The GSM semi-octet time stamp of a local time (time zone octet 00).
VELDRIN_API void EncodeTimeStamp(const CTime& time, std::uint8_t out[7]);

// An alphanumeric address (type 0xD0): up to 11 characters of the GSM
// alphabet packed as 7-bit, the length octet counting semi-octets.
// nullopt for text the alphabet cannot carry unchanged.
VELDRIN_API std::optional<std::string> EncodeAlphanumericAddressHex(const CString& text);

// A stored message as the phone's "write message" command takes it, for
// kinds 1 (received) and 3 (outgoing). A received message's sender may be a
// name ("MyBank", alphanumeric address). nullopt for other kinds or an
// address that cannot be encoded.
VELDRIN_API std::optional<std::string> BuildStoredPdu(const _SSMSMessage& msg);

// One part of an outgoing message: `userData` starts with the user-data
// length octet, `userDataSize` counts it too.
struct SubmitPart {
  CString serviceCentre;
  CString recipient;
  bool reportRequested = false;
  bool hasHeader = false;
  std::uint8_t dcs = 0;
  std::uint8_t validity = 0xFF;  // relative format
  const std::uint8_t* userData = nullptr;
  std::size_t userDataSize = 0;
};
// The SMS-SUBMIT PDU as hexadecimal text, and the TPDU length (octets after
// the service-centre address) that the send command announces. nullopt for
// a number that cannot be encoded.
struct SubmitPdu {
  std::string hex;
  int tpduLength = 0;
};
VELDRIN_API std::optional<SubmitPdu> BuildSubmitPdu(const SubmitPart& part);
// The data-coding scheme of an outgoing message: smart messages (picture,
// operator logo, ringtone, caller logo: every kind from the picture up)
// 0x04, text by alphabet (GSM 0x00, 8-bit 0x04, UCS-2 0x08); flash adds 0x10.
VELDRIN_API std::uint8_t OutgoingDcs(std::int16_t kind, std::uint16_t alphabet, bool flash);
