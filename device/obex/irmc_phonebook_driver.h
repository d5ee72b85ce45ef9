#pragma once
// IrmcPhonebookDriver: the phone memory of an IrMC level-4 phone over an
// OBEX session with the "IRMC-SYNC" target. Entries are vCards known by
// the phone's LUIDs (location = phone memory + LUID); every change the
// phone makes or takes raises its change counter, and the change log says
// what changed after a given counter (device/obex/irmc.h).
//
// Threads and ownership as ObexDriver. The full-download state lives from
// GetFullPhonebook to the GetNextContact that answers MM_S_NO_MORE.
#include <string>

#include "device/data/contact.h"
#include "device/obex/irmc.h"
#include "device/obex/obex_driver.h"

// Entry operations: the phone has no entry with that LUID.
constexpr HRESULT IRMC_S_ENTRY_EMPTY = 0x100;
// Entry operations: the vCard the phone sent was cut short.
constexpr HRESULT IRMC_S_INCOMPLETE = 2;
// Phonebook reading: no further contact.
constexpr HRESULT IRMC_S_NO_MORE = 3;

class IrmcPhonebookDriver : public ObexDriver {
 public:
  // Largest object this driver takes from the phone: a whole phonebook.
  static constexpr std::size_t kMaxObject = 4 << 20;

  using ObexDriver::ObexDriver;

  // CONNECT with the IrMC target, then the phonebook description from
  // info.log and the current change counter. OBEX_E_SESSION on any failure
  // but a phone that has no info.log (its description stays empty).
  HRESULT ObexConnect() override;

  // The description info.log gave (empty before ObexConnect).
  const CPhonebookProperty& Property() const { return property_; }
  // The last change counter the phone told us, as its text.
  const std::string& LastChangeCounter() const { return counter_; }

  // Only the phone memory (1); E_FAIL for any other. The contact comes with
  // the LUID location its vCard names. 0 with a contact, IRMC_S_NO_MORE at
  // the end, E_FAIL for a phonebook that is not vCards or ends inside one.
  HRESULT GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) override;
  HRESULT GetNextContact(std::uint8_t* pbContact) override;
  // The contact at the location of `pItem` (a CContact*): 0, or
  // IRMC_S_ENTRY_EMPTY when the phone has no such entry, IRMC_S_INCOMPLETE
  // for a cut vCard, E_INVALIDARG for a location outside the phone memory.
  HRESULT GetPhonebookEntry(std::uint8_t* pItem) override;
  // Writes the contact (a CContact*): a new one (new flag set) to
  // telecom/pb/luid/.vcf, and it takes the location of the LUID the phone
  // gives; an existing one to its LUID with the last known change counter.
  // Returns the phone's new change counter (a status >= 0).
  // OBEX_E_REFUSED when the phone refuses, E_FAIL when its answer lacks
  // the LUID or counter.
  HRESULT SavePhonebookEntry(std::uint8_t* pEntry) override;
  // An empty PUT to the location's LUID; the new change counter. An entry
  // the phone no longer has counts as deleted.
  HRESULT DeletePhonebookEntry(const char16_t* Location) override;
  // The phone's current change counter (cc.log), also kept as the last
  // known one; E_FAIL when it cannot be read.
  HRESULT GetMaxChangedLog() override;
  // The changes after change counter `Number` into the SChangedLog at
  // pbChangedLog; E_FAIL when the log cannot be read or is malformed.
  HRESULT GetChangedLog(std::int32_t Number, std::uint8_t* pbChangedLog) override;
  HRESULT GetPhonebookProperty(std::uint8_t* pbFlags) override;
  // info.log into `description`; left as it is when the phone has none.
  HRESULT ReadPhonebookProperty(CPhonebookProperty* description) override;

 private:
  // Takes the next whole vCard into the contact, fetching parts as needed.
  HRESULT NextFromDownload(CContact& contact);
  // The phone's answer to a PUT of an entry: the LUID and the counter.
  HRESULT EntryAnswer(std::uint8_t code, const obex::Bytes& answer, CString* luid);
  HRESULT Status(std::uint32_t counter) const;

  irmc::VCardStream download_;
  HRESULT downloadStatus_ = OBEX_S_COMPLETE;
  std::string counter_;
  CPhonebookProperty property_;
};
