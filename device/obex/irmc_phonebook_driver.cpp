/*
 * Implements the IrMC phonebook on top of ObexDriver's GET and PUT. Connecting reads info.log and
 * cc.log. A full read streams telecom/pb.vcf part by part through a VCardStream, and single
 * entries are fetched, written or deleted by LUID. counter_ holds the last change counter the
 * phone reported, as decimal text. Writes and deletes send it as the maximum change counter, and
 * each accepted PUT replaces it with the counter in the phone's answer. downloadStatus_ carries
 * the status of the last part fetched from one call to the next.
 */
#include "device/obex/irmc_phonebook_driver.h"

#include <climits>

#include "device/data/vcard.h"

namespace {

// Size caps passed to ObexGetAll: 64 KiB for info.log and cc.log, 1 MiB for a change log.
constexpr std::size_t kMaxLogText = 64 * 1024;
constexpr std::size_t kMaxChangeLog = 1 << 20;
// Parts in a row without any phonebook text before a download is given up.
constexpr int kMaxEmptyParts = 100;

// Records arrive as byte pointers through the driver interface; the callers here must pass a
// CContact.
CContact* ContactObject(std::uint8_t* p) { return reinterpret_cast<CContact*>(p); }

CString CounterLuidText(const std::string& bytes) { return CString::FromUtf8(bytes); }

}  // namespace

// A counter above INT32_MAX is clamped so the cast never yields a negative, FAILED value:
// 4000000000 becomes 2147483647.
HRESULT IrmcPhonebookDriver::Status(std::uint32_t counter) const {
  // The counter travels as a non-negative status.
  return static_cast<HRESULT>(std::min<std::uint32_t>(counter, INT32_MAX));
}

HRESULT IrmcPhonebookDriver::ObexConnect() {
  // The steps run in order and stop at the first failure. The counter status from GetMaxChangedLog
  // is turned into S_OK, and that call also sets counter_.
  if (FAILED(Connect(obex::kIrmcTarget))) return OBEX_E_SESSION;
  if (FAILED(ReadPhonebookProperty(&property_))) return OBEX_E_SESSION;
  HRESULT hr = GetMaxChangedLog();
  return FAILED(hr) ? OBEX_E_SESSION : S_OK;
}

HRESULT IrmcPhonebookDriver::ReadPhonebookProperty(CPhonebookProperty* description) {
  if (!description) return E_POINTER;
  std::string text;
  HRESULT hr = ObexGetAll(CString(irmc::kInfoLogObject), &text, kMaxLogText);
  // A phone below level 4 need not describe its phonebook.
  if (hr == OBEX_E_REFUSED) return S_OK;
  if (FAILED(hr)) return hr;
  // The parse result is ignored: an info.log without <BEGIN> and <END> lines leaves the
  // description as it was and still returns S_OK.
  irmc::ParseInfoLog(text, *description);
  return S_OK;
}

HRESULT IrmcPhonebookDriver::GetPhonebookProperty(std::uint8_t* pbFlags) {
  if (!pbFlags) return E_POINTER;
  *reinterpret_cast<CPhonebookProperty*>(pbFlags) = property_;
  return S_OK;
}

HRESULT IrmcPhonebookDriver::GetMaxChangedLog() {
  std::string text;
  // Any result other than OBEX_S_COMPLETE is E_FAIL.
  if (ObexGetAll(CString(irmc::kChangeCounterObject), &text, kMaxLogText) != OBEX_S_COMPLETE) return E_FAIL;
  std::optional<std::uint32_t> counter = irmc::ParseCounter(text);
  if (!counter) return E_FAIL;
  // Stored in plain decimal, so a reply of " 0042\r\n" becomes "42" for later
  // maximum-change-counter parameters.
  counter_ = std::to_string(*counter);
  return Status(*counter);
}

HRESULT IrmcPhonebookDriver::GetChangedLog(std::int32_t Number, std::uint8_t* pbChangedLog) {
  if (!pbChangedLog) return E_POINTER;
  std::string text;
  if (ObexGetAll(CString(irmc::ChangeLogObject(Number)), &text, kMaxChangeLog) != OBEX_S_COMPLETE) return E_FAIL;
  // A malformed log still leaves the changes parsed before the bad line in the caller's log.
  return irmc::ParseChangeLog(text, *reinterpret_cast<SChangedLog*>(pbChangedLog));
}

HRESULT IrmcPhonebookDriver::GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) {
  if (Memory != kMemoryPhone) return E_FAIL;
  if (!pbContact) return E_POINTER;
  // A new download drops any text left over from an earlier one.
  download_.Clear();
  std::string part;
  // Only the first part is fetched here; NextFromDownload pulls the rest while the status is
  // OBEX_S_MORE.
  downloadStatus_ = ObexGet(CString(irmc::kPhonebookObject), &part);
  if (FAILED(downloadStatus_)) return downloadStatus_;
  download_.Append(part);
  return NextFromDownload(*ContactObject(pbContact));
}

HRESULT IrmcPhonebookDriver::GetNextContact(std::uint8_t* pbContact) {
  if (!pbContact) return E_POINTER;
  return NextFromDownload(*ContactObject(pbContact));
}

HRESULT IrmcPhonebookDriver::NextFromDownload(CContact& contact) {
  // Counts parts in a row that added no text; any non-empty part resets it.
  int emptyParts = 0;
  for (;;) {
    std::string card;
    irmc::VCardStream::Next next = download_.Take(&card);
    if (next == irmc::VCardStream::Next::kCard) {
      // The card names its own LUID; one that does not must not pass for
      // the contact read before it.
      contact.m_strLocation.Empty();
      MakeContactFromVCard(card, contact);
      return S_OK;
    }
    // Whole cards already buffered are handed out first. Once none is left, a failed fetch's
    // status is returned on every call until GetFullPhonebook starts over.
    if (FAILED(downloadStatus_)) return downloadStatus_;
    if (downloadStatus_ == OBEX_S_MORE) {
      // Checked before each fetch, so text that never completes a card stops the download once the
      // buffer exceeds kMaxObject.
      if (download_.Size() > kMaxObject) return downloadStatus_ = E_FAIL;
      std::string part;
      downloadStatus_ = ObexGetNext(&part);
      if (FAILED(downloadStatus_)) return downloadStatus_;
      emptyParts = part.empty() ? emptyParts + 1 : 0;
      // Example: the 101st empty part in a row gives E_FAIL.
      if (emptyParts > kMaxEmptyParts) return downloadStatus_ = E_FAIL;
      download_.Append(part);
      continue;
    }
    // The phone has sent everything. A phonebook that ends inside a card,
    // or holds text that is no card, was not read whole: saying "no more"
    // would make its missing contacts look deleted in the phone.
    if (next == irmc::VCardStream::Next::kIncomplete || !download_.Blank()) return E_FAIL;
    return IRMC_S_NO_MORE;
  }
}

HRESULT IrmcPhonebookDriver::GetPhonebookEntry(std::uint8_t* pItem) {
  if (!pItem) return E_POINTER;
  CContact& contact = *ContactObject(pItem);
  CString luid;
  // Only phone-memory locations carry a LUID; any other location is E_INVALIDARG before any OBEX
  // exchange.
  if (FAILED(irmc::LuidFromLocation(contact.m_strLocation, &luid))) return E_INVALIDARG;
  std::string text;
  HRESULT hr = ObexGetAll(CString(irmc::EntryObject(luid)), &text, kMaxObject);
  // A LUID the phone does not know is an empty entry, like an empty object.
  if (hr == OBEX_E_REFUSED && LastResponseCode() == obex::kNotFound) return IRMC_S_ENTRY_EMPTY;
  if (FAILED(hr)) return hr;
  irmc::VCardStream stream;
  stream.Append(text);
  // An empty or blank object means there is no entry, just like the not-found answer above.
  if (stream.Blank()) return IRMC_S_ENTRY_EMPTY;
  std::string card;
  switch (stream.Take(&card)) {
    case irmc::VCardStream::Next::kCard: {
      // The location is restored after parsing, so the contact keeps the location it was asked
      // for, whatever LUID the vCard names.
      const CString location = contact.m_strLocation;
      MakeContactFromVCard(card, contact);
      contact.m_strLocation = location;
      return S_OK;
    }
    case irmc::VCardStream::Next::kIncomplete:
      return IRMC_S_INCOMPLETE;
    case irmc::VCardStream::Next::kNone:
      break;
  }
  // Reached only for text that holds no vCard at all.
  return E_FAIL;
}

HRESULT IrmcPhonebookDriver::EntryAnswer(std::uint8_t code, const obex::Bytes& answer, CString* luid) {
  // Any response other than success is a refusal, and the answer is not parsed.
  if (code != obex::kSuccess) return OBEX_E_REFUSED;
  auto response = obex::ReadResponse(code, obex::ByteSpan(answer));
  if (!response) return E_FAIL;
  std::optional<std::vector<irmc::AppParameter>> params;
  for (const obex::Header& h : response->headers)
    if (h.id == obex::kAppParameters) params = irmc::ParseAppParameters(h.value);
  if (!params) return E_FAIL;
  std::optional<std::string> counterText = irmc::FindAppParameter(*params, irmc::kTagChangeCounter);
  std::optional<std::uint32_t> counter = counterText ? irmc::ParseCounter(*counterText) : std::nullopt;
  if (!counter) return E_FAIL;
  if (luid) {
    std::optional<std::string> id = irmc::FindAppParameter(*params, irmc::kTagLuid);
    // A new entry's location is built from this LUID, and an empty LUID would name a new entry
    // again.
    if (!id || id->empty()) return E_FAIL;
    *luid = CounterLuidText(*id);
  }
  // Set only after every check has passed, so a rejected answer keeps the previous counter.
  counter_ = std::to_string(*counter);
  return Status(*counter);
}

HRESULT IrmcPhonebookDriver::SavePhonebookEntry(std::uint8_t* pEntry) {
  if (!pEntry) return E_POINTER;
  CContact& contact = *ContactObject(pEntry);
  const std::string card = contact.MakeVCard();
  CString luid;
  obex::Bytes params;
  if (!contact.m_bNew) {
    // A new entry keeps an empty LUID and so goes to telecom/pb/luid/.vcf; an existing one needs a
    // phone-memory location.
    if (FAILED(irmc::LuidFromLocation(contact.m_strLocation, &luid))) return E_INVALIDARG;
    // The phone refuses the change when the entry changed after this.
    if (!counter_.empty()) irmc::AppendAppParameter(params, irmc::kTagMaxChangeCounter, counter_);
  }
  std::uint8_t code = 0;
  obex::Bytes answer;
  HRESULT hr = ObexPut(CString(irmc::EntryObject(luid)), reinterpret_cast<const std::uint8_t*>(card.data()),
                       static_cast<std::uint32_t>(card.size()), params.data(),
                       static_cast<std::uint32_t>(params.size()), false, nullptr, &code, &answer);
  if (FAILED(hr)) return hr;
  // An update needs only the counter. A new entry also needs the LUID, which becomes its location.
  if (!contact.m_bNew) return EntryAnswer(code, answer, nullptr);
  CString given;
  hr = EntryAnswer(code, answer, &given);
  // On failure, the new contact's location stays as it was.
  if (SUCCEEDED(hr)) contact.m_strLocation = irmc::LocationFromLuid(given);
  return hr;
}

HRESULT IrmcPhonebookDriver::DeletePhonebookEntry(const char16_t* Location) {
  if (!Location) return E_POINTER;
  CString luid;
  if (FAILED(irmc::LuidFromLocation(CString(Location), &luid))) return E_INVALIDARG;
  obex::Bytes params;
  if (!counter_.empty()) irmc::AppendAppParameter(params, irmc::kTagMaxChangeCounter, counter_);
  std::uint8_t code = 0;
  obex::Bytes answer;
  // A null body of length 0 is the empty PUT that deletes the entry.
  HRESULT hr = ObexPut(CString(irmc::EntryObject(luid)), nullptr, 0, params.data(),
                       static_cast<std::uint32_t>(params.size()), false, nullptr, &code, &answer);
  if (FAILED(hr)) return hr;
  // Already gone from the phone: what was asked for is so.
  if (code == obex::kNotFound) return S_OK;
  return EntryAnswer(code, answer, nullptr);
}
