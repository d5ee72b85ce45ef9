// GeneralDriver's phonebook and call operations (GSM 07.07 +CPBS, +CPBR,
// +CPBW; ATD, ATH, ATA). Connection thread only; an open IrMC connection
// serves the phonebook instead.
#include <algorithm>

#include "device/at/at_link.h"
#include "device/at/at_parse.h"
#include "device/at/at_timeouts.h"
#include "device/at/general_driver.h"
#include "device/codec/gsm.h"
#include "device/codec/sms.h"
#include "device/data/contact.h"
#include "platform/sync.h"

namespace {
CContact* ContactObject(std::uint8_t* p) { return reinterpret_cast<CContact*>(p); }
}  // namespace

// --- phonebook ------------------------------------------------------------

HRESULT GeneralDriver::SelectPhonebook(std::int16_t memory) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  HRESULT hr =
      at_link::SendCommand(*link_, CString(memory == kMemoryPhone ? u"AT+CPBS=\"ME\"" : u"AT+CPBS=\"SM\""), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kPhonebookSelectFirstMs, at_timeouts::kPhonebookSelectNextMs);
}

HRESULT GeneralDriver::GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                                std::int32_t* Count) {
  if (IrMCActive()) return E_FAIL;
  if (!Min || !Max || !Count) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  HRESULT hr = SelectPhonebook(Memory);
  if (FAILED(hr)) return hr;
  hr = at_link::SendCommand(*link_, CString(u"AT+CPBS?"), true);
  if (FAILED(hr)) return hr;
  *Min = 1;
  *Max = -1;
  *Count = -1;
  bool incomplete = false;
  std::uint32_t wait = at_timeouts::kPhonebookStatusFirstMs;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) return hr;
    wait = at_timeouts::kPhonebookStatusNextMs;
    CString f = at::Folded(line);
    if (at::IsFinalOk(f)) break;
    if (at::IsFinalError(f)) return E_FAIL;
    if (auto st = at::ParsePhonebookStatus(line)) {
      if (st->hasCounts) {
        *Count = st->used;
        *Max = st->total;
        *Min = 1;
        incomplete = false;
      } else {
        incomplete = true;
      }
    }
  }
  if (!incomplete) return S_OK;

  // The phone named its memory only: size it from the index range.
  hr = at_link::SendCommand(*link_, CString(u"AT+CPBR=?"), true);
  if (FAILED(hr)) return hr;
  wait = at_timeouts::kPhonebookStatusFirstMs;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) return hr;
    wait = at_timeouts::kPhonebookStatusNextMs;
    CString f = at::Folded(line);
    if (at::IsFinalOk(f)) break;
    if (at::IsFinalError(f)) return E_FAIL;
    if (at::StartsWith(f, "+cpbr")) {
      auto range = at::ParsePhonebookRange(line);
      if (!range) {
        SkipToFinal(at_timeouts::kPhonebookStatusNextMs);
        return E_FAIL;
      }
      *Min = range->min;
      *Max = range->max;
      *Count = range->max - range->min + 1;
    }
  }
  return MM_S_RANGE_ONLY;
}

HRESULT GeneralDriver::GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) {
  if (irmc_) return irmc_->GetFullPhonebook(Memory, pbContact);
  if (!pbContact) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  link_->SetLongWait(false);
  pbMemory_ = Memory;
  std::int32_t lo = 1, hi = -1, used = -1;
  HRESULT hr = GetMinMaxInfoOfPhonebook(Memory, &lo, &hi, &used);
  if (FAILED(hr)) return hr;
  pbMin_ = lo;
  pbMax_ = hi == -1 ? 10 : hi;
  pbUsed_ = used;
  DrainPendingLines();
  pbFound_ = 0;
  pbNext_ = pbMin_;
  pbRead_.clear();
  pbError_ = S_OK;
  pbRange_ = kPhonebookRange;
  return GetNextContact(pbContact);
}

HRESULT GeneralDriver::ReadPhonebookRange() {
  const std::int32_t first = pbNext_;
  const std::int32_t last = std::min(pbMax_, first + pbRange_ - 1);
  HRESULT hr = at_link::SendCommand(
      *link_, first == last ? CString::Formatted("AT+CPBR=%d", first) : CString::Formatted("AT+CPBR=%d,%d", first, last),
      true);
  if (FAILED(hr)) return hr;
  std::uint32_t wait = at_timeouts::kPhonebookReadFirstMs;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) {
      // What came before the silence is kept; the rest of the range is
      // given up, as a single read's would be.
      pbNext_ = last + 1;
      return LINK_E_TIMEOUT;
    }
    CString f = at::Folded(line);
    if (at::StartsWith(f, "+cpbr")) {
      link_->SetLongWait(true);
      // A line that cannot be read fails in its place; the entries around
      // it still come.
      pbRead_.push_back(at::ParsePhonebookEntry(line));
      wait = at_timeouts::kPhonebookReadNextMs;
      continue;
    }
    if (at::IsFinalOk(f)) {
      pbNext_ = last + 1;
      return S_OK;
    }
    if (f.Find(u"err") >= 0 || at::IsFinalError(f)) {
      if (first != last && pbRead_.empty()) {
        // A phone that takes no index range: one place per command from
        // here on, where an error means an empty place.
        pbRange_ = 1;
        return S_OK;
      }
      pbNext_ = last + 1;
      return S_OK;
    }
  }
}

HRESULT GeneralDriver::GetNextContact(std::uint8_t* pbContact) {
  if (irmc_) return irmc_->GetNextContact(pbContact);
  if (!pbContact) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // The phone is read a range of places per command: its answer costs the
  // wire time of its entries, not a round trip per place.
  while (pbRead_.empty()) {
    if (FAILED(pbError_)) {
      // Reported after the entries that came before it.
      const HRESULT hr = pbError_;
      pbError_ = S_OK;
      return hr;
    }
    if (pbFound_ == pbUsed_ || pbNext_ > pbMax_) return MM_S_NO_MORE;
    pbError_ = ReadPhonebookRange();
  }
  std::optional<at::PhonebookEntry> entry = std::move(pbRead_.front());
  pbRead_.pop_front();
  if (!entry) return E_FAIL;
  ++pbFound_;
  CContact& contact = *ContactObject(pbContact);
  contact.m_strLocation = GetStringFromMemory(pbMemory_) + CString::Formatted("%d", entry->index);
  contact.SetName(gsmNames_ ? at::GsmNameToText(entry->name) : entry->name);
  contact.ClearItems();
  contact.AddItem(PIT_GENERAL, entry->number, true);
  return S_OK;
}

HRESULT GeneralDriver::SavePhonebookEntry(std::uint8_t* pEntry) {
  if (irmc_) return irmc_->SavePhonebookEntry(pEntry);
  if (!pEntry) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  CContact& contact = *ContactObject(pEntry);
  CString number;
  if (contact.GetItemsCount() > 0 && SPI_IsNumber(contact.GetItemTypeAt(0))) number = contact.GetItemTextAt(0, false);
  // Numbers come as people write them; the phone takes digits. Whatever
  // is left must not be able to end the quoted argument (a quote, CR,
  // Ctrl-Z) and start another command.
  number = at::NormalizeNumber(number);
  if (!at::IsSafeNumber(number)) return E_INVALIDARG;
  DrainPendingLines();
  std::int16_t memory = kMemorySim;
  std::uint16_t index = 0;
  GetLocationFromString(contact.m_strLocation, memory, index);
  HRESULT hr = SelectPhonebook(memory);
  if (FAILED(hr)) return hr;
  const int type = !number.IsEmpty() && number[0] == u'+' ? 145 : 129;
  CString fullName = contact.GetFullName();
  const CString name =
      gsmNames_ ? at::TextToGsmName(fullName) : at::SanitizeQuotedText(UnicodeToAnsi(fullName));
  hr = at_link::SendCommand(*link_, CString::Formatted("AT+CPBW=%d,\"%s\",%d,\"%s\"", index, number.ToUtf8().c_str(), type,
                                             name.ToUtf8().c_str()),
                          true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kPhonebookWriteFirstMs, at_timeouts::kPhonebookWriteNextMs);
}

HRESULT GeneralDriver::DeletePhonebookEntry(const char16_t* Location) {
  if (irmc_) return irmc_->DeletePhonebookEntry(Location);
  if (!Location) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  std::int16_t memory = kMemorySim;
  std::uint16_t index = 0;
  GetLocationFromString(CString(Location), memory, index);
  HRESULT hr = SelectPhonebook(memory);
  if (FAILED(hr)) return hr;
  hr = at_link::SendCommand(*link_, CString::Formatted("AT+CPBW=%d", index), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kPhonebookDeleteFirstMs, at_timeouts::kPhonebookDeleteNextMs);
}

// --- calls ----------------------------------------------------------------

HRESULT GeneralDriver::MakeCall(const char16_t* Number) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // Anything that could end the dial command early is refused unsent.
  auto command = DialCommand(CString(Number ? Number : u""));
  if (!command) return E_INVALIDARG;
  DrainPendingLines();
  HRESULT hr = at_link::SendCommand(*link_, *command, true);
  if (FAILED(hr)) return hr;
  CString line;
  if (FAILED(ReadAnswerLine(line, ScaledTimeout(at_timeouts::kDialAnswerMs)))) return S_OK;  // being set up
  CString f = at::Folded(line);
  if (at::IsFinalError(f)) return E_FAIL;
  // The call was set up at once: report it as a later OK would be.
  if (at::IsFinalOk(f)) {
    if (IMobileEvents* sink = Sink()) sink->OnMakeCall(S_OK);
  }
  return S_OK;
}

HRESULT GeneralDriver::HangUp() {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  HRESULT hr = at_link::SendCommand(*link_, CString(u"ATH"), true);
  if (FAILED(hr)) return hr;
  for (;;) {
    CString line;
    if (FAILED(ReadAnswerLine(line, ScaledTimeout(at_timeouts::kHangUpMs)))) return LINK_E_TIMEOUT;
    CString f = at::Folded(line);
    if (at::StartsWith(f, "ok") || at::StartsWith(f, "err") || at::IsFinalError(f)) return S_OK;
  }
}

HRESULT GeneralDriver::PickIncomingCall() {
  if (IrMCActive()) return E_FAIL;
  return SimpleCommand(CString(u"ATA"), at_timeouts::kSimpleCommandMs);
}
