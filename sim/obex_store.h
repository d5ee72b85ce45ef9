#pragma once
// The phone's contacts as its IrMC synchronisation service keeps them
// (IrMC 1.1, level 4: unique identifiers, a change counter and a change
// log), and the files other devices have pushed to it. Plain data with its
// JSON form and the operations a sync client can ask for; no protocol here
// (sim/obex_session.h speaks OBEX over it).
//
// The IrMC phonebook is kept apart from the phone memory that AT commands
// reach ("ME"): a phone state without its own "obex" section starts with the
// ME entries as IrMC entries, after which each side keeps its own.
//
// Not thread-safe, like the rest of the phone state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phonesim {

struct PhoneState;

struct IrmcEntry {
  std::string luid;                // unique for the life of the phonebook
  std::uint32_t changeCounter = 0;  // the change that last touched it
  std::string vcard;               // BEGIN:VCARD ... END:VCARD, CR LF, no LUID line
};

struct IrmcChange {
  std::uint32_t changeCounter = 0;
  char kind = 'M';  // M modified or added, D deleted, H deleted for good
  std::string luid;
};

struct IrmcPhonebook {
  int capacity = 200;
  std::string databaseId = "1";
  std::uint32_t changeCounter = 0;
  std::uint32_t nextLuid = 1;
  // The log holds every change after this counter; a client that knows
  // only an older one must read everything.
  std::uint32_t logStart = 0;
  std::vector<IrmcEntry> entries;  // in the order the phone lists them
  std::vector<IrmcChange> log;     // oldest first, the latest change per LUID
};

struct ReceivedFile {
  std::string name;
  std::string time;  // UTC, ISO 8601
  std::string data;  // the bytes as received
};

struct ObexState {
  IrmcPhonebook phonebook;
  std::vector<ReceivedFile> files;
};

// A phone's OBEX side before anything was synchronised: every entry of the
// phone memory (ME) becomes a contact added at a change of its own.
ObexState ObexStateFromPhonebook(const PhoneState& state);

// The IrMC operations over a phone state.
class IrmcStore {
 public:
  // At most this many changes are kept; older ones fall out of the log.
  static constexpr std::size_t kMaxLog = 100;
  // Largest vCard the phone stores.
  static constexpr std::size_t kMaxCard = 4096;

  explicit IrmcStore(PhoneState& state);

  // Objects a client can read.
  std::string PhonebookObject() const;       // telecom/pb.vcf
  std::string InfoLog() const;               // telecom/pb/info.log
  std::string ChangeCounterText() const;     // telecom/pb/luid/cc.log
  std::string ChangeLogSince(std::uint32_t since) const;  // telecom/pb/luid/<since>.log
  std::string DeviceInfo() const;            // telecom/devinfo.txt
  // telecom/pb/luid/<luid>.vcf, or nullopt when there is no such entry.
  std::optional<std::string> EntryObject(const std::string& luid) const;

  enum class Outcome {
    kOk,
    kNotFound,  // no entry with that LUID
    kFull,      // no room for another entry
    kConflict,  // changed after the change counter the client knows
    kBadCard,   // not a vCard
  };
  // A new entry; its LUID is returned.
  Outcome Add(const std::string& vcard, std::string* luid);
  // maxChangeCounter: the client's last known counter; an entry changed
  // after it is a conflict and is left alone.
  Outcome Update(const std::string& luid, const std::string& vcard, std::optional<std::uint32_t> maxChangeCounter);
  Outcome Delete(const std::string& luid, std::optional<std::uint32_t> maxChangeCounter, bool hard);
  // Forgets the change log, as a phone does whose log overflowed: every
  // client must read the whole phonebook again.
  void ForgetLog();
  std::uint32_t ChangeCounter() const;

 private:
  IrmcEntry* Find(const std::string& luid);
  void Record(char kind, const std::string& luid);

  PhoneState& state_;
};

// The first vCard of `text` with CR LF line ends and without any LUID line
// (the phone gives LUIDs, not the client); nullopt when there is none.
std::optional<std::string> NormaliseCard(const std::string& text);

}  // namespace phonesim
