#pragma once
// Pure parsers of AT answer lines and builders of AT command text. Answers
// arrive as the reader hands them over (original case, no CR LF); each
// parser finds its prefix without regard to case.
#include <cstdint>
#include <optional>
#include <vector>

#include "device/core/records.h"
#include "platform/cstring.h"

namespace at {

// ASCII-lower-cased copy, trimmed on both sides.
CString Folded(const CString& line);
// True when the folded line begins with `prefix` (lower-case ASCII).
bool StartsWith(const CString& folded, const char* prefix);

// Final results. "ok" ends a command well; "err" ends it badly, and so do
// the extended "+CME ERROR" and "+CMS ERROR" results (their numbers are not
// read).
bool IsFinalOk(const CString& folded);
bool IsFinalError(const CString& folded);

// "+CSQ: 15,99" → 15·100/31; nullopt without the prefix or a number.
std::optional<std::int32_t> ParseSignalLevel(const CString& line);
// "+CBC: 0,80" → 80; without a comma 0.
std::optional<std::int32_t> ParseBatteryLevel(const CString& line);
// "+CSCA: \"4477\",145" → "+4477"; type 129 leaves the number as it is.
std::optional<CString> ParseServiceCentre(const CString& line);
// "+COPS: (2,\"Op\",\"Op\",\"23415\"),..." → country "234", operator "15"
// when the first listed operator is the current one. Empty texts when the
// answer names none.
struct NetworkCodes {
  CString country;
  CString op;
};
std::optional<NetworkCodes> ParseCurrentNetwork(const CString& line);
// "+CNMI: (0-2),(0,1),(0),(0-2)" → up to four sets of allowed values.
std::optional<std::vector<std::vector<int>>> ParseCnmiRanges(const CString& line);
// Picks mode, message, broadcast and status-report indication settings.
struct CnmiChoice {
  int mode = 0, mt = 0, bm = 0, ds = 0;
};
CnmiChoice ChooseCnmi(const std::vector<std::vector<int>>& lists);
// "+CPMS: \"SM\",3,20,..." → used 3, total 20.
struct StorageCounts {
  std::int32_t used = 0;
  std::int32_t total = 0;
};
std::optional<StorageCounts> ParseStorageCounts(const CString& line);
// A new-message indication (folded) → the location to queue. "MT" indexes
// above the SIM capacity are phone-memory indexes; with the capacity
// unknown (-1) an "MT" indication is ignored.
std::optional<SSMSLocation> ParseNewMessageIndication(const CString& folded, std::int32_t simCapacity);
// A caller-ID line → the number between the first two quotes.
std::optional<CString> ParseCallerId(const CString& line);

// "+CMGR: <stat>,[<alpha>],<length>" → message status and TPDU length;
// nullopt without the prefix or without any comma.
struct MessageHeader {
  int status = 0;
  int length = 0;
};
std::optional<MessageHeader> ParseMessageHeader(const CString& line);

// "+CPBS: \"SM\",12,250" → used 12, total 250 (hasCounts); a line with the
// memory name only has no counts. nullopt without the prefix.
struct PhonebookStatus {
  bool hasCounts = false;
  std::int32_t used = 0;
  std::int32_t total = 0;
};
std::optional<PhonebookStatus> ParsePhonebookStatus(const CString& line);

// "+CPBR: (1-200),20,14" → 1 and 200; nullopt when the parentheses are
// missing, out of order or the range has no numbers.
struct IndexRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
};
std::optional<IndexRange> ParsePhonebookRange(const CString& line);

// "+CPBR: 3,\"+4917012\",145,\"Alice\"" → index 3, number "+4917012" (digits
// only, a '+' put back for type 145), name without its quotes. Fields after
// the name (hidden flag, group, e-mail on newer phones) are not part of it.
// nullopt for a line that misses a field.
struct PhonebookEntry {
  std::int32_t index = 0;
  CString number;
  std::int32_t type = 0;
  CString name;
};
std::optional<PhonebookEntry> ParsePhonebookEntry(const CString& line);

// A number as people type it and address books keep it ("+49 170 1234567",
// "(030) 123-456", "030.123.456") made dialable: spaces, dashes, dots and
// brackets go. Everything else stays, for IsSafeNumber to judge.
CString NormalizeNumber(const CString& number);

// Outside text on an AT command line. A phone number may hold only what a
// dial string or an address can: digits, '+', '*', '#', 'p'/'w' pauses and
// A-D; anything else (a quote, CR, LF, Ctrl-Z, ';' ...) would end the
// command early or start another, so the number is refused.
bool IsSafeNumber(const CString& number);
// A name inside a quoted AT string: double quotes become single quotes,
// control characters (CR, LF, Ctrl-Z, ESC ...) are dropped.
CString SanitizeQuotedText(const CString& text);

// Phonebook names travel in the phone's GSM character set, one code a
// character. Text read from the phone becomes Unicode ("M\x7Eller" is
// "Müller"); codes at 0x80 and above, which a phone in that set does not
// send, are kept as they came.
CString GsmNameToText(const CString& raw);
// The codes to send for a name, ready for a quoted command argument: a
// character without a GSM code, or whose code would be a control
// character or the quote, is sent in its plain form ("è" as "e") or as
// "?"; a double quote as a single quote.
CString TextToGsmName(const CString& text);

// The answer of "AT+CGMM" (the model) and of "AT+CGSN" (the serial
// number), or nullopt for a line of another form: the echo of a command, or
// a result of some other command ("+CPBR: 4,..." from a phone still
// answering an earlier session). An optional "+CGMM:"/"+CGSN:" prefix and
// quotes are taken off.
std::optional<CString> ParseModelAnswer(const CString& line);
std::optional<CString> ParseSerialNumberAnswer(const CString& line);
// "AT+CGMI" (the maker), "AT+CGMR" (the firmware) and "AT+CIMI" (the SIM's
// subscriber identity, digits only), likewise.
std::optional<CString> ParseManufacturerAnswer(const CString& line);
std::optional<CString> ParseRevisionAnswer(const CString& line);
std::optional<CString> ParseSubscriberAnswer(const CString& line);

}  // namespace at
