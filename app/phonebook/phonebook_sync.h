#pragma once
// Three-way synchronisation of one phone memory, the profile's local
// phonebook and the address book. Every local contact carries the hash of
// its state at the last synchronisation, so a change on the phone (phone
// hash != stored hash) and a change here (current hash != stored hash, or
// the deleted mark) can be told apart; when both changed, the conflict
// callback decides.
//
// Thread rules: RunPhonebookSync runs on a worker thread. It reaches the
// phone only through `phone` (in the application: the worker's own
// PhoneClient of the connection thread), the local phonebook only through
// its locked operations, and asks the front end through the conflict
// callback, which blocks the worker until it answers. The job is shared
// with the thread that started the worker; `cancel` may be set from there
// at any time and is honoured after the current contact.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/conflict.h"
#include "app/core/phone_client.h"
#include "app/phonebook/file_phonebook.h"

class IPOutlookApp;

namespace quillon {

// The message shown when the phone refused a contact (%s = its name).
extern const char kCannotSaveContactMessage[];

// What a phone with a change log reports since a given change counter.
struct PhonebookChange {
  std::uint32_t counter = 0;
  CString location;
  int kind = 1;  // 1 changed or added in the phone, 2 deleted there
};
struct PhonebookChangeLog {
  bool fullReadNeeded = false;
  std::vector<PhonebookChange> changes;
};
// A contact the phone no longer has reads as this status.
inline constexpr HRESULT kContactGone = 256;

// The phone as the synchronisation uses it: the phonebook operations of
// the connection thread. PhoneClient is the real one; tests give a fake.
class PhonebookPhone {
 public:
  virtual ~PhonebookPhone() = default;
  virtual HRESULT PausePolling() = 0;
  virtual HRESULT ResumePolling() = 0;
  virtual HRESULT GetMinMaxInfoOfPhonebook(SMinMaxRequest& info) = 0;
  virtual HRESULT GetFullPhonebook(CContact& contact) = 0;  // 2: fetch the first with GetNextContact
  virtual HRESULT GetNextContact(CContact& contact) = 0;
  virtual HRESULT GetPhonebookEntry(CContact& contact) = 0;
  virtual HRESULT SavePhonebookEntry(CContact& contact) = 0;
  virtual HRESULT DeletePhonebookEntry(const CString& location) = 0;
  virtual HRESULT ConnectToIrMC() = 0;
  virtual HRESULT DisconnectFromIrMC() = 0;
};

// The connection thread through a PhoneClient.
class ClientPhonebookPhone : public PhonebookPhone {
 public:
  explicit ClientPhonebookPhone(PhoneClient client) : c_(std::move(client)) {}
  HRESULT PausePolling() override { return c_.PausePolling(); }
  HRESULT ResumePolling() override { return c_.ResumePolling(); }
  HRESULT GetMinMaxInfoOfPhonebook(SMinMaxRequest& info) override { return c_.GetMinMaxInfoOfPhonebook(info); }
  HRESULT GetFullPhonebook(CContact& contact) override { return c_.GetFullPhonebook(contact); }
  HRESULT GetNextContact(CContact& contact) override { return c_.GetNextContact(contact); }
  HRESULT GetPhonebookEntry(CContact& contact) override { return c_.GetPhonebookEntry(contact); }
  HRESULT SavePhonebookEntry(CContact& contact) override { return c_.SavePhonebookEntry(contact); }
  HRESULT DeletePhonebookEntry(const CString& location) override { return c_.DeletePhonebookEntry(location); }
  HRESULT ConnectToIrMC() override { return c_.ConnectToIrMC(); }
  HRESULT DisconnectFromIrMC() override { return c_.DisconnectFromIrMC(); }

 private:
  PhoneClient c_;
};

struct PhonebookSyncJob {
  PhonebookPhone* phone = nullptr;  // not owned
  // Both contacts shown; nullptr for a side that no longer exists. Returns
  // one of the four answers.
  std::function<int(const CContact* local, const CContact* phone)> conflict;
  // Stage text ("Looking for changes" …) and percent.
  std::function<void(const std::string& stage, int percent)> progress;

  // Phones with a change log (the OBEX family): the log since a counter,
  // and the phone's current counter. When `changeLog` is set the phone
  // memory is synchronised from the log.
  std::function<HRESULT(std::uint32_t since, PhonebookChangeLog& log)> changeLog;
  std::function<HRESULT(std::uint32_t& current)> currentChangeCounter;
  std::uint32_t changeCounter = 0;  // in: the profile's; out: where the log got to

  FilePhonebook* db = nullptr;   // open, not owned
  IPOutlookApp* outlook = nullptr;
  bool deleteFromOutlook = false;  // "Delete contacts also from Outlook"
  std::int16_t firstMemory = 0;    // 1 = phone memory, 0 = none
  std::int16_t secondMemory = 0;   // SIM (2 and above), 0 = none
  std::atomic<bool> cancel{false};

  // The contacts this run did not write because they cannot fit the
  // memory or the phone refused them, in the order met; each stays as it
  // is here and is tried again at the next run. `reason` is empty when the
  // phone refused without saying why.
  struct Refused {
    CString name;
    std::string reason;
  };
  std::vector<Refused> refused;
  // The first of them, for a front end that tells only one.
  CString failedName;
};

// The whole job: pauses polling, runs the first memory and, when that went
// through, the second, resumes polling. S_OK, APP_E_CANCELLED, or the
// failure that ended a run.
HRESULT RunPhonebookSync(PhonebookSyncJob& job);

// The phone memory from the change log (a full read when the log says so).
HRESULT RunChangeLogSync(PhonebookSyncJob& job);

// One memory, reading the whole memory from the phone.
HRESULT RunFullMemorySync(PhonebookSyncJob& job, std::int16_t memory);

}  // namespace quillon
