#pragma once
// Everything a simulated phone remembers, and its JSON form (documented in
// docs/phonesim.md). Plain data: no I/O and no protocol knowledge here.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/obex_store.h"

namespace phonesim {

// A further number or text of a phonebook entry, as the newer Nokia phones
// keep them: kind "general", "mobile", "home", "work", "fax" (numbers) or
// "email", "postal", "note", "url".
struct PhonebookItem {
  std::string kind;
  std::string text;
  bool operator==(const PhonebookItem&) const = default;
};

struct PhonebookEntry {
  int index = 0;
  std::string number;  // international numbers keep their leading '+'
  int type = 129;      // 129 national/unknown, 145 international
  std::string name;    // UTF-8
  int group = 0;       // caller group 1-5 (Nokia phones), 0 none
  // Newer Nokia phones: the kind of `number` (the entry's default number)
  // and the entry's other items. AT phones keep only name and number.
  std::string numberKind = "general";
  std::vector<PhonebookItem> items;
};

struct Phonebook {
  int capacity = 0;
  int numberLength = 20;  // longest number the memory takes
  int textLength = 14;    // longest name, in characters
  std::map<int, PhonebookEntry> entries;
};

struct StoredSms {
  int index = 0;
  int status = 0;   // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
  std::string pdu;  // upper-case hex, service-centre address included
};

struct SmsMemory {
  int capacity = 0;
  std::map<int, StoredSms> messages;
};

struct SentSms {
  int mr = 0;
  std::string pdu;   // as the TE handed it over
  std::string time;  // UTC, ISO 8601
};

struct CallRecord {
  std::string direction;  // "dialled", "received" or "missed"
  std::string number;
  std::string time;
};

// A caller group of a Nokia phone: its own name (empty: the phone shows
// the default one), ringtone number, and logo (row-major bits, hex).
struct CallerGroupState {
  std::string name;
  int ringtone = 0;
  int width = 72, height = 14;
  std::string logo;  // empty: a blank picture
};

// A picture message kept in the 8210 family's picture folder: the sender,
// a short text and a 72 x 28 picture (row-major bits in hex).
struct PictureMessage {
  std::string sender;
  std::string text;
  int width = 72, height = 28;
  std::string bits;
};

// The 6610 family's gallery: folders of files (pictures, tones).
struct GalleryFile {
  int id = 0;
  std::string name;
  std::string data;  // hex
};
struct GalleryFolder {
  int id = 0;
  std::string name;
  std::vector<GalleryFile> files;
};

struct PhoneState {
  std::string manufacturer, model, revision, imei, imsi;
  int rssi = 20, ber = 99;
  int batteryStatus = 0, batteryLevel = 80;
  std::string mcc = "262", mnc = "01", operatorName, operatorShortName;
  std::string smsc;
  int smscType = 145;
  std::map<std::string, Phonebook> phonebooks;  // "ME", "SM"
  std::map<std::string, SmsMemory> sms;          // "ME", "SM"
  std::vector<SentSms> sent;
  std::vector<CallRecord> calls;
  int nextMessageReference = 1;
  // What a dial attempt leads to: "answered", "busy", "no-carrier", or
  // "wait" to leave the outcome to the control socket.
  std::string dialOutcome = "answered";
  // Nokia phones: the operator logo (network codes, row-major bits in hex;
  // empty: none, the network's own name shows), the startup picture
  // (vertical strips in hex) and welcome texts, the uploaded ringtone.
  std::string logoMcc, logoMnc, operatorLogo, startupLogo, welcomeNote, dealerNote;
  int operatorLogoWidth = 72, operatorLogoHeight = 14, startupWidth = 84, startupHeight = 48;
  std::string ringtone;  // the coded song, hex
  // The 8210 family's picture folder, by location (1 to kPictureSlots).
  std::map<int, PictureMessage> pictures;
  static constexpr int kPictureSlots = 10;
  // The 6610 family's gallery (empty on other phones).
  std::vector<GalleryFolder> gallery;
  // Nokia phones: the five caller groups.
  std::vector<CallerGroupState> callerGroups = std::vector<CallerGroupState>(5);
  // What the phone serves over OBEX (IrMC phonebook, received files).
  ObexState obex;
};

PhoneState DefaultPhone();
std::string ToJson(const PhoneState& state);
// nullopt with a message naming the offending field on malformed input.
std::optional<PhoneState> FromJson(const std::string& text, std::string* error);
std::string UtcNow();

}  // namespace phonesim
