#pragma once
// The IrMC level-4 phonebook as objects: object names, the application
// parameters that carry LUIDs and change counters, the change log, the
// information log, and the phonebook text that arrives in several GET
// responses. Pure functions over text and bytes: no I/O, any thread.
//
// Phone-side layout of the phonebook (IrMC 1.1):
//   telecom/pb.vcf            every entry, vCard 2.1, each with X-IRMC-LUID
//   telecom/pb/info.log       capabilities: record counts, the fields the
//                             phone stores between <BEGIN> and <END>
//   telecom/pb/luid/cc.log    the current change counter, decimal
//   telecom/pb/luid/N.log     the changes after change counter N
//   telecom/pb/luid/L.vcf     the entry whose LUID is L; a PUT to ".vcf"
//                             (no LUID) adds an entry, an empty PUT deletes
//
// Change log (lines end with CR LF; text after the last CR LF is ignored):
//   SN:<serial number>
//   DID:<database identifier>
//   Total-Records:<n>
//   Maximum-Records:<n>
//   *                         the log cannot say: read everything
//   M:<counter>:<field>:<LUID>   added or modified (field may be empty)
//   H:<counter>:<field>:<LUID>   deleted (hard)
//   D:<counter>:<field>:<LUID>   deleted
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/core/records.h"
#include "device/obex/obex_packet.h"
#include "platform/cstring.h"
#include "platform/status.h"

class CPhonebookProperty;

namespace irmc {

inline constexpr std::u16string_view kPhonebookObject = u"telecom/pb.vcf";
inline constexpr std::u16string_view kInfoLogObject = u"telecom/pb/info.log";
inline constexpr std::u16string_view kChangeCounterObject = u"telecom/pb/luid/cc.log";

// "telecom/pb/luid/<number>.log": the changes after change counter `number`.
std::u16string ChangeLogObject(std::int32_t number);
// "telecom/pb/luid/<luid>.vcf"; an empty LUID names a new entry.
std::u16string EntryObject(const CString& luid);

// Application parameter tags.
inline constexpr std::uint8_t kTagLuid = 0x01;
inline constexpr std::uint8_t kTagChangeCounter = 0x02;
inline constexpr std::uint8_t kTagTimestamp = 0x03;
inline constexpr std::uint8_t kTagMaxChangeCounter = 0x11;
inline constexpr std::uint8_t kTagHardDelete = 0x12;

// One tagged value of an Application parameters header: tag byte, length
// byte, value.
struct AppParameter {
  std::uint8_t tag = 0;
  std::string value;
};
// nullopt when a value runs past the end.
std::optional<std::vector<AppParameter>> ParseAppParameters(obex::ByteSpan data);
// Appends one tagged value (at most 255 bytes of it) to `out`.
void AppendAppParameter(obex::Bytes& out, std::uint8_t tag, std::string_view value);
// The first value with `tag`, or nullopt.
std::optional<std::string> FindAppParameter(const std::vector<AppParameter>& params, std::uint8_t tag);

// A change counter as phones write it: decimal digits, surrounding blanks
// and line ends ignored. nullopt for anything else or a value beyond 32 bits.
std::optional<std::uint32_t> ParseCounter(std::string_view text);

// Locations of IrMC entries: the phone memory (1) followed by the LUID.
CString LocationFromLuid(const CString& luid);
// The LUID of a location; E_INVALIDARG unless the location is in the phone
// memory and names a LUID (an empty LUID would name a new entry instead).
HRESULT LuidFromLocation(const CString& location, CString* luid);

// Fills `log` from a change log: clears its changes and the all-changed
// flag, then takes every complete line. S_OK, or E_FAIL for a change line
// without a counter, without its two ':' or without a LUID (the changes
// read so far stay in `log`).
HRESULT ParseChangeLog(std::string_view text, SChangedLog& log);

// Reads the phone's phonebook description from info.log: when the text
// holds both "<BEGIN>" and "<END>" lines (any case), the property is
// cleared, both limits set to 0xFFFF, and one item (kind, maximum length,
// count 1) added per field of every line between them. Returns false and
// leaves the property unchanged otherwise.
bool ParseInfoLog(std::string_view text, CPhonebookProperty& property);

// The phonebook text as it arrives, part after part; whole vCards are taken
// from its front.
class VCardStream {
 public:
  enum class Next {
    kCard,        // a whole vCard, BEGIN to END lines included
    kIncomplete,  // a vCard has begun but its END has not arrived
    kNone,        // no vCard begins in what is left
  };
  void Append(std::string_view text) { text_.append(text); }
  void Clear() { text_.clear(); }
  // Takes the first whole vCard out of the text; whatever preceded it is
  // dropped with it. kIncomplete and kNone leave the text as it is.
  Next Take(std::string* card);
  std::size_t Size() const { return text_.size(); }
  // True when nothing but blanks and line ends is left.
  bool Blank() const;

 private:
  std::string text_;
};

}  // namespace irmc
