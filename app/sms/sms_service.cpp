/*
 * Stores, sends, synchronises and edits one profile's SMS messages, reaching the disk through
 * short-lived OpenFile handles on per-folder message files and the phone through app_.Phone().
 * Received parts are filed by StoreReceived; outgoing texts go StoreOutgoing, then SendOutbox or
 * SendStored, which sends part by part through SendOne and rewrites the Outbox before each
 * recipient so an unanswered send is recognised later. Synchronise decides whether the phone side
 * must be rebuilt, aligns the folder list, then runs SyncMemory for phone memory and SIM,
 * comparing each part's stored hash with the hashes of both current copies to tell which side
 * changed. Folder edits, purging, clearing and copying work on the folder list and the message
 * files only.
 */
#include "app/sms/sms_service.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>

#include "app/core/requests.h"
#include "device/data/contact.h"
#include "device/data/internal_error.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace quillon {

const char kSmsFamilyQuestion[] =
    "You attempt to synchronize SMS messages using different connection type you've synchronized last time. "
    "All phone folders and messages will be deleted and must be synchronized again.\n\nDo you wish to continue?";
const char kSmsRebuildQuestion[] =
    "Due to the changes to the internal structure of the database, all changes made since the last "
    "synchronization in Quillon will be lost (applies only to PHONE folders). All SMS messages have to be "
    "downloaded from the phone to Quillon again.\n\nDo you wish to synchronize them now?";

const char kCopyToItselfMessage[] = "You cannot copy SMS messages to itself";
const char kCopyNotHereMessage[] = "You cannot copy SMS messages to this folder";
const char kCopyPartialMessage[] = "Some SMS messages couldn't be copied";

namespace {

// How long SendOne waits for the phone's sent notice, before ScaledTimeout adjusts it.
constexpr std::uint32_t kSendWaitMs = 30000;

// An open message file that closes itself.
struct OpenFile {
  // Null when the file could not be opened; callers test it through operator bool before using ->.
  CSmsMessageFile* f = nullptr;
  OpenFile(const std::string& dir, std::uint32_t profile, std::uint32_t folder, bool create = false)
      : f(CSmsMessageFile::Open(dir, profile, folder, create)) {}
  ~OpenFile() { CSmsMessageFile::Close(f); }
  // Copying is forbidden so each open file is closed by exactly one handle.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  CSmsMessageFile* operator->() const { return f; }
  explicit operator bool() const { return f != nullptr; }
};

bool FinalReport(const _SSMSMessage& m) {
  // Every non-report is final; a status report only when it says delivered or failed. Other
  // reports stay in the phone Inbox in StoreReceived and MoveInboxMessages.
  return m.kind != SMS_KIND_STATUS_REPORT || m.flags == kDeliveryDelivered || m.flags == kDeliveryFailed;
}

// The same message part, whatever the two copies' places, times and
// read states (what a phone keeps of a part it was given).
bool SameContent(const _SSMSMessage& a, const _SSMSMessage& b) {
  // The reference matters only for a multipart message; a single part's reference is ignored.
  return a.kind == b.kind && a.text == b.text && a.numbers == b.numbers && a.partNumber == b.partNumber &&
         a.partCount == b.partCount && (a.partCount <= 1 || a.reference == b.reference);
}

bool CompatibleFamilies(std::uint32_t a, std::uint32_t b) {
  // Families 2 and 3 count as one another; any other pair must be equal.
  return a == b || (a == 2 && b == 3) || (a == 3 && b == 2);
}

// One part of the store as the synchronisation sees it.
struct LocalPart {
  // The folder whose file holds the part, used by SyncMemory to find that file again.
  std::uint32_t folder = 0;  // file it is in
  std::uint32_t entry = 0;
  _SSMSMessage m;
  // Set once a phone part has been matched with it or it has been handled as new; parts left
  // unseen are treated as gone from the phone.
  bool seen = false;
};

// Position and part index of the part of `entry` at (memory, index).
bool Locate(CSmsMessageFile* f, const LocalPart& l, int& pos, int& part) {
  // Finds the entry by id, then the part with the same index, memory, part number and new mark as
  // `l`; callers update l.m after each change to the file so later lookups still match.
  pos = f->FindPosition(l.entry);
  if (pos < 0) return false;
  for (part = 0; part < f->GetPartCount(pos); ++part) {
    _SSMSMessage m;
    if (f->ReadPart(pos, part, true, m) && m.index == l.m.index && m.memory == l.m.memory &&
        m.partNumber == l.m.partNumber && m.newLocation == l.m.newLocation)
      return true;
  }
  return false;
}

}  // namespace

ProfileStoreHooks SmsStoreHooks() {
  ProfileStoreHooks h;
  h.name = "SMS folders";
  h.created = [](AppCore& app, CProfileItem& p) {
    std::uint16_t inbox = kFolderInbox, outbox = kFolderOutbox;
    std::uint16_t i = 0, o = 0;
    // The phone's own folder numbers when it reports them, otherwise the defaults.
    if (SUCCEEDED(app.Phone().GetInboxOutboxFolderID(i, o))) {
      inbox = i;
      outbox = o;
    }
    return CreateSmsStore(app.DataDirectory(), p.m_nId, inbox, outbox);
  };
  h.deleted = [](AppCore& app, const CProfileItem& p) { DeleteSmsStore(app.DataDirectory(), p.m_nId); };
  h.reorganise = [](AppCore& app, CProfileItem& p, std::uint32_t version) {
    // Stores from version 546 on need nothing; older ones are reorganised and the hook returns
    // whether that worked.
    return version >= 546 || ReorganiseSmsStore(app.DataDirectory(), p.m_nId);
  };
  return h;
}

SmsService::SmsService(AppCore& app, CProfileItem& profile, SmsCallbacks cb)
    : app_(app), profile_(profile), cb_(std::move(cb)) {}

// ------------------------------------------------------------ receiving

std::uint32_t SmsService::StoreReceived(_SSMSMessage m) {
  // Files one received part, unread, and returns the folder it went to, or 0 when the file could
  // not be opened, added to or flushed.
  m.status = SMS_STATUS_UNREAD;
  m.folder = kPhoneInboxFolder;
  bool deleteInPhone = false;
  SSMSLocation loc;
  // A report with newLocation set is one the phone did not keep.
  if (m.kind == SMS_KIND_STATUS_REPORT && m.newLocation) {
    // A report the phone did not keep (passed straight on to us) cannot be
    // written to a phone that has no place for reports: it stays here.
    m.folder = kLocalInboxFolder;
  } else if (app_.GetSettings().erasePhoneInbox && FinalReport(m)) {
    // With erasePhoneInbox on, a final part goes straight to the local Inbox; the phone place to
    // delete uses the listed phone Inbox's number, falling back to kFolderInbox when the list has
    // none.
    std::vector<SSmsFolder> folders;
    ReadSmsFolders(Dir(), profile_.m_nId, folders);
    const int inbox = FindSmsFolder(folders, kPhoneInboxFolder);
    loc.folder = inbox >= 0 ? folders[static_cast<std::size_t>(inbox)].phoneNumber : kFolderInbox;
    loc.index = m.index;
    loc.memory = m.memory;
    // Only a part the phone actually kept is deleted there.
    deleteInPhone = m.newLocation == 0;
    m.folder = kLocalInboxFolder;
  }
  // The hash of the content as filed becomes the synchronised state that SyncMemory compares
  // against.
  SmsContentHash(m, m.hash);
  std::uint32_t id = 0;
  {
    OpenFile f(Dir(), profile_.m_nId, m.folder);
    if (!f) return 0;
    id = f->AddPart(m, 0);
    if (!id || !f->Flush()) return 0;
  }
  // The phone copy is deleted only after the local one is flushed, so a failure leaves the message
  // in both places rather than in neither; it only warns, and the folder is still returned.
  if (deleteInPhone) {
    HRESULT deleted = app_.Phone().DeleteSMS(loc);
    if (FAILED(deleted) && cb_.warn) cb_.warn("the message could not be deleted in the phone");
  }
  return m.folder;
}

std::uint32_t SmsService::FetchAnnounced(const SSMSLocation& location) {
  _SSMSMessage m;
  m.folder = location.folder;
  m.index = location.index;
  m.memory = location.memory;
  if (FAILED(app_.Phone().GetSMS(m))) return 0;
  // The announced place is put back after GetSMS, so the filed part carries it whatever the read
  // filled in.
  m.folder = location.folder;
  m.index = location.index;
  m.memory = location.memory;
  return StoreReceived(m);
}

// -------------------------------------------------------------- sending

std::uint32_t SmsService::StoreOutgoing(const CString& text, const std::vector<CString>& recipients, bool unicode,
                                        bool flash) {
  // Builds one unsent submit message, splits it into parts with SplitSMSMessage and files them all
  // in the local Outbox as one entry; returns its id, or 0.
  _SSMSMessage m;
  m.kind = SMS_KIND_SUBMIT;
  m.status = SMS_STATUS_UNSENT;
  m.text = text;
  m.numbers = recipients;
  m.coding = unicode ? SMS_CODING_UCS2 : SMS_CODING_GSM;
  m.flash = flash ? 1 : 0;
  m.folder = kLocalOutboxFolder;
  m.time = CTime::GetCurrentTime();
  m.serviceCentre = profile_.m_strSmsCentre;
  std::vector<_SSMSMessage> parts;
  SplitSMSMessage(m, parts);
  OpenFile f(Dir(), profile_.m_nId, kLocalOutboxFolder);
  if (!f) return 0;
  std::uint32_t id = 0;
  for (_SSMSMessage& p : parts) {
    std::uint32_t got = f->AddPart(p, 0);
    // AddPart returns the entry id; a part that lands in a different entry than the first makes
    // the whole call return 0.
    if (!got || (id && got != id)) return 0;  // every part belongs to the one entry
    id = got;
  }
  return f->Flush() ? id : 0;
}

HRESULT SmsService::SendOne(SOutgoingSMS& out, const std::vector<std::uint8_t>& data, bool last) {
  // Only the last part asks for a delivery report, and only when the setting is on: for a
  // three-part message only part 3 does.
  out.deliveryReport = app_.GetSettings().requestDeliveryReports && last ? 1 : 0;
  HRESULT hr = app_.Phone().SendSMS(out, data);
  if (FAILED(hr)) return hr;
  // MM_S_SENT means the driver already had the phone's answer, so there is nothing to wait for.
  if (hr == MM_S_SENT) return S_OK;  // the driver had the phone's answer already
  Reply sent = WaitForReply(kMsgSmsSent, &app_.CancelEvent(), Dispatcher(), false, ScaledTimeout(kSendWaitMs));
  // A cancelled wait while the cancel event is not set means the wait ran out, which is reported
  // as a timeout.
  if (sent.status == APP_E_CANCELLED && !app_.CancelEvent().IsSet()) return LINK_E_TIMEOUT;  // no word from the phone
  return sent.status;
}

// The message is encoded once by GetSMSDataToSend, then each part is sent with currentPart 1 to
// partCount.
HRESULT SmsService::SendSmart(SOutgoingSMS out, const CString& recipient) {
  if (recipient.IsEmpty()) return E_INVALIDARG;
  out.serviceCentre = profile_.m_strSmsCentre;
  std::vector<std::uint8_t> data;
  HRESULT hr = app_.Phone().GetSMSDataToSend(out, data);
  if (FAILED(hr)) return hr;
  if (out.partCount == 0 || data.empty()) return E_FAIL;
  out.recipient = AdjustNumber(recipient);
  for (std::uint16_t part = 1; part <= out.partCount; ++part) {
    if (cb_.step) cb_.step(recipient.ToUtf8() + " - " + std::to_string(part) + " of " + std::to_string(out.partCount));
    out.currentPart = part;
    hr = SendOne(out, data, part == out.partCount);
    if (FAILED(hr)) return hr;
    // Cancel is checked between parts but not after the last, so a message whose parts all went
    // out is never reported as cancelled.
    if (part < out.partCount && app_.CancelEvent().IsSet()) return APP_E_CANCELLED;
  }
  return S_OK;
}

namespace {
// The entry `id` of `f` rewritten as one entry per group of recipients:
// `groups` of (numbers, status). Returns the new identifiers in order (0
// for a group that could not be stored).
std::vector<std::uint32_t> Regroup(CSmsMessageFile* f, std::uint32_t id, const std::vector<_SSMSMessage>& parts,
                                   const std::vector<std::pair<std::vector<CString>, std::int16_t>>& groups) {
  std::vector<std::uint32_t> ids;
  int pos = f->FindPosition(id);
  // The old entry goes first; every group is rebuilt from `parts`, and a group's id is the first
  // non-zero id AddPart returned for it.
  if (pos >= 0) f->DeletePart(pos, -1);
  for (const auto& [numbers, status] : groups) {
    std::uint32_t newId = 0;
    // An empty group stores nothing and yields 0, e.g. the last recipient leaves `rest` empty, so
    // SendStored's loop ends.
    if (!numbers.empty()) {
      for (_SSMSMessage p : parts) {
        p.numbers = numbers;
        p.status = status;
        std::uint32_t got = f->AddPart(p, 0);
        if (!newId) newId = got;
      }
    }
    ids.push_back(newId);
  }
  return ids;
}
}  // namespace

HRESULT SmsService::SendStored(std::uint32_t folder, std::uint32_t entryId, std::vector<CString>* sentTo,
                               std::vector<CString>* unknown) {
  // All parts are read once up front; later steps rebuild the entry from this copy.
  std::vector<_SSMSMessage> parts;
  {
    OpenFile f(Dir(), profile_.m_nId, folder);
    if (!f) return APP_E_DATA_FILE;
    int pos = f->FindPosition(entryId);
    if (pos < 0) return E_INVALIDARG;
    for (int i = 0; i < f->GetPartCount(pos); ++i) {
      _SSMSMessage m;
      if (!f->ReadPart(pos, i, false, m)) return APP_E_DATA_FILE;
      parts.push_back(m);
    }
  }
  if (parts.empty()) return E_INVALIDARG;
  if (app_.GetSettings().saveSent) {
    // A copy of what goes out must have a place to go: never send what
    // could not be filed.
    OpenFile sent(Dir(), profile_.m_nId, kSentFolder);
    if (!sent) return APP_E_DATA_FILE;
  }
  // The recipients come from the first part, and the text is reassembled from all parts and
  // encoded again for sending.
  std::vector<CString> recipients = parts[0].numbers;
  SOutgoingSMS out;
  for (const _SSMSMessage& p : parts) out.text += p.text;
  out.kind = kOutgoingText;
  out.alphabet = parts[0].coding == SMS_CODING_UCS2 ? kAlphabetUcs2 : kAlphabetGsm;
  out.flash = parts[0].flash;
  out.serviceCentre = profile_.m_strSmsCentre;
  std::vector<std::uint8_t> data;
  HRESULT prepared = app_.Phone().GetSMSDataToSend(out, data);
  if (FAILED(prepared)) return prepared;
  // Encoding that yields no parts or no data is a failure before anything leaves.
  if (out.partCount == 0 || data.empty()) return E_FAIL;

  HRESULT result = S_OK;
  std::vector<CString> done;
  std::uint32_t id = entryId;
  for (std::size_t r = 0; r < recipients.size(); ++r) {
    // The recipients after this one, which stay unsent in an entry of their own.
    const std::vector<CString> rest(recipients.begin() + static_cast<std::ptrdiff_t>(r) + 1, recipients.end());
    // Before anything leaves for this recipient, the Outbox says so: the
    // recipient moves to an entry of its own marked as sent. Should no
    // answer come (a kill, a lost link, a cancel), the next run finds that
    // entry and asks before sending it again.
    std::uint32_t sending = 0, others = 0;
    {
      OpenFile f(Dir(), profile_.m_nId, folder);
      if (!f) return APP_E_DATA_FILE;
      // E.g. recipients A, B, C with r = 0: the entry becomes {A} marked sent and {B, C} unsent;
      // ids[0] is the first, ids[1] the second.
      auto ids = Regroup(f.f, id, parts, {{{recipients[r]}, SMS_STATUS_SENT}, {rest, SMS_STATUS_UNSENT}});
      sending = ids[0];
      others = ids[1];
      if (!sending || !f->Flush()) return APP_E_DATA_FILE;
    }
    out.recipient = AdjustNumber(recipients[r]);
    // Parts go out in order and the loop stops at the first failure; a cancel between parts counts
    // as a failure.
    for (std::uint16_t part = 1; part <= out.partCount && SUCCEEDED(result); ++part) {
      if (cb_.step)
        cb_.step(recipients[r].ToUtf8() + " - " + std::to_string(part) + " of " + std::to_string(out.partCount));
      out.currentPart = part;
      result = SendOne(out, data, part == out.partCount);
      if (SUCCEEDED(result) && part < out.partCount && app_.CancelEvent().IsSet()) result = APP_E_CANCELLED;
    }
    if (FAILED(result)) {
      // An unknown outcome leaves this recipient's entry marked sent and reports the recipient in
      // `unknown`.
      if (PhoneClient::OutcomeUnknown(result)) {
        // It may have gone out: the entry stays marked as sent.
        if (unknown) unknown->push_back(recipients[r]);
      } else {
        // The phone refused it: the message is as it was before.
        OpenFile f(Dir(), profile_.m_nId, folder);
        if (f) {
          std::vector<CString> back{recipients[r]};
          back.insert(back.end(), rest.begin(), rest.end());
          // The two entries merge back into one unsent entry with this recipient first: {A} and
          // {B, C} become {A, B, C}.
          int pos = f->FindPosition(others);
          if (pos >= 0) f->DeletePart(pos, -1);
          Regroup(f.f, sending, parts, {{back, SMS_STATUS_UNSENT}});
          f->Flush();
        }
      }
      // After a failure no later recipient is tried.
      break;
    }
    done.push_back(recipients[r]);
    // This recipient's copy goes to "Sent" first; then its Outbox entry goes.
    HRESULT filed = FileSent(parts, recipients[r]);
    // When the copy cannot be filed, the recipient's entry stays marked sent in the Outbox and the
    // loop stops.
    if (FAILED(filed)) {
      result = filed;
      break;
    }
    {
      OpenFile f(Dir(), profile_.m_nId, folder);
      if (!f) return APP_E_DATA_FILE;
      int pos = f->FindPosition(sending);
      if (pos >= 0) f->DeletePart(pos, -1);
      if (!f->Flush()) return APP_E_DATA_FILE;
    }
    // The next round works on the remaining recipients' entry; 0 means there are none left.
    id = others;
    if (!id) break;
  }
  // Only recipients that really went out become recent recipients, and they are returned in
  // `sentTo` even when a later one failed.
  if (!done.empty()) app_.GetSettings().AddRecentRecipients(done);
  if (sentTo) *sentTo = done;
  return result;
}

// Files one copy per recipient in Sent, with the current time; the first part that cannot be added
// ends the call with a failure.
HRESULT SmsService::FileSent(const std::vector<_SSMSMessage>& parts, const CString& recipient) {
  // "Save sent messages to sent folder" off: what went out is not kept.
  if (!app_.GetSettings().saveSent) return S_OK;
  OpenFile sent(Dir(), profile_.m_nId, kSentFolder);
  if (!sent) return APP_E_DATA_FILE;
  const CTime now = CTime::GetCurrentTime();
  for (_SSMSMessage p : parts) {
    p.numbers = {recipient};
    p.time = now;
    p.status = SMS_STATUS_SENT;
    p.folder = kSentFolder;
    // The new and deleted marks are cleared so the copy is an ordinary local part.
    p.newLocation = 0;
    p.secondLocation = 0;
    if (!sent->AddPart(p, 0)) return APP_E_DATA_FILE;
  }
  return sent->Flush() ? S_OK : APP_E_DATA_FILE;
}

namespace {
// The same message to the same recipient (the time it was filed aside).
bool SameOutgoing(const _SSMSMessage& a, const _SSMSMessage& b) {
  // Time and status are left out because the copy in Sent carries the filing time and the sent
  // status.
  return a.text == b.text && a.numbers == b.numbers && a.partNumber == b.partNumber && a.partCount == b.partCount;
}
}  // namespace

HRESULT SmsService::SendOutbox(std::vector<CString>* sentTo, std::vector<CString>* unknown) {
  // A snapshot of each Outbox entry not marked deleted, taken before sending because SendStored
  // reopens and rewrites the file.
  struct Pending {
    std::uint32_t id;
    std::int16_t status;
    std::vector<_SSMSMessage> parts;
  };
  std::vector<Pending> pending;
  {
    OpenFile f(Dir(), profile_.m_nId, kLocalOutboxFolder);
    if (!f) return APP_E_DATA_FILE;
    for (int pos = 0; pos < f->GetCount(); ++pos) {
      if (f->IsDeleted(pos)) continue;
      Pending p{f->GetId(pos), f->GetStatus(pos), {}};
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        if (f->ReadPart(pos, i, false, m)) p.parts.push_back(m);
      }
      // An entry with no readable part is left alone.
      if (!p.parts.empty()) pending.push_back(p);
    }
  }
  HRESULT result = S_OK;
  for (Pending& p : pending) {
    // The first recipient, or empty when the first part has none; it names the entry in the
    // question and in Sent.
    const CString who = p.parts[0].numbers.empty() ? CString() : p.parts[0].numbers[0];
    // A sent status at the start means an earlier SendStored marked it and never heard how it
    // went.
    if (p.status == SMS_STATUS_SENT) {
      // An earlier run started sending this and never heard how it went.
      bool filed = false;
      {
        OpenFile sent(Dir(), profile_.m_nId, kSentFolder);
        if (!sent) return APP_E_DATA_FILE;
        // Sent is searched by first part only, matching text, recipients and part numbering.
        for (int pos = 0; pos < sent->GetCount() && !filed; ++pos) {
          _SSMSMessage m;
          filed = sent->ReadPart(pos, 0, true, m) && SameOutgoing(m, p.parts[0]);
        }
      }
      // A copy already in Sent means it went out; without an ask callback it is never sent again.
      const bool again = !filed && cb_.ask &&
                         cb_.ask("The message to " + who.ToUtf8() +
                                 " may already have been sent: the phone's answer never came. Send it again?");
      // Not sent again: filed in Sent if it is not there yet, then dropped from the Outbox; it
      // counts in `sentTo` only when filed now.
      if (!again) {
        if (!filed) {
          HRESULT hr = FileSent(p.parts, who);
          if (FAILED(hr)) return hr;
        }
        OpenFile f(Dir(), profile_.m_nId, kLocalOutboxFolder);
        if (!f) return APP_E_DATA_FILE;
        int pos = f->FindPosition(p.id);
        if (pos >= 0) f->DeletePart(pos, -1);
        if (!f->Flush()) return APP_E_DATA_FILE;
        if (sentTo && !filed) sentTo->push_back(who);
        continue;
      }
      OpenFile f(Dir(), profile_.m_nId, kLocalOutboxFolder);
      if (!f) return APP_E_DATA_FILE;
      int pos = f->FindPosition(p.id);
      // Sending again: the entry goes back to unsent, then SendStored handles it like any other.
      if (pos >= 0) f->SetStatus(pos, SMS_STATUS_UNSENT);
      if (!f->Flush()) return APP_E_DATA_FILE;
    }
    std::vector<CString> done, maybe;
    result = SendStored(kLocalOutboxFolder, p.id, &done, &maybe);
    if (sentTo) sentTo->insert(sentTo->end(), done.begin(), done.end());
    if (unknown) unknown->insert(unknown->end(), maybe.begin(), maybe.end());
    // The first failure stops the later entries; results gathered so far are already appended.
    if (FAILED(result)) break;
  }
  return result;
}

// ------------------------------------------------------------- purging

int SmsService::PurgeLocal() {
  // Removes for good the entries marked deleted in local folders only and returns how many went;
  // flush failures are not reported.
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return 0;
  int removed = 0;
  for (const SSmsFolder& folder : folders) {
    if (!IsLocalFolder(folder.id)) continue;
    OpenFile f(Dir(), profile_.m_nId, folder.id);
    if (!f) continue;
    // Walking backwards keeps the positions still to visit valid while entries are removed.
    for (int pos = f->GetCount() - 1; pos >= 0; --pos)
      if (f->IsDeleted(pos) && f->DeletePart(pos, -1)) ++removed;
    f->Flush();
  }
  return removed;
}

// ------------------------------------------------------ synchronisation

HRESULT SmsService::RebuildPhoneSide() {
  // Restarts the phone side of the store: the three queries must all succeed before anything is
  // changed.
  PhoneClient phone = app_.Phone();
  std::uint16_t inbox = 0, outbox = 0, smsFlags = 0, phonebookFlags = 0;
  HRESULT ids = phone.GetInboxOutboxFolderID(inbox, outbox);
  HRESULT flags = phone.GetFlags(smsFlags, phonebookFlags);
  HRESULT family = phone.DriverFamily();
  if (FAILED(ids) || FAILED(flags) || FAILED(family)) {
    if (cb_.warn) cb_.warn("Unknown error occured");
    return E_FAIL;
  }
  std::vector<SSmsFolder> old, fresh;
  ReadSmsFolders(Dir(), profile_.m_nId, old);
  std::vector<SSmsFolder> defaults = DefaultSmsFolders(inbox, outbox);
  // The new list starts with the first two defaults, built from the phone's inbox and outbox
  // numbers, then keeps the existing local folders in their order.
  fresh.push_back(defaults[0]);
  fresh.push_back(defaults[1]);
  for (const SSmsFolder& f : old)
    if (IsLocalFolder(f.id)) fresh.push_back(f);
  // Only a store with no list at all gets the default local folders, i.e. defaults from index 2
  // on.
  if (old.empty())  // a store that never existed gets its local folders too
    fresh.insert(fresh.end(), defaults.begin() + 2, defaults.end());
  // Every phone folder's file is deleted before the new list is written.
  for (const SSmsFolder& f : old)
    if (!IsLocalFolder(f.id)) CSmsMessageFile::Delete(Dir(), profile_.m_nId, f.id);
  if (!WriteSmsFolders(Dir(), profile_.m_nId, fresh)) return E_FAIL;
  for (const SSmsFolder& f : fresh) {
    // Phone folders' files are created empty; local ones are only opened, so a missing local file
    // fails the rebuild.
    OpenFile file(Dir(), profile_.m_nId, f.id, !IsLocalFolder(f.id));
    if (!file) return E_FAIL;
  }
  // The family and flags are recorded so the next Synchronise compares against this phone.
  profile_.m_nSmsFamily = static_cast<std::uint32_t>(family);
  profile_.m_nSmsFlags = smsFlags;
  app_.SaveProfiles();
  return S_OK;
}

// Aligns the listed phone folders with the phone's, matching by phoneNumber against the phone's
// id; `known` marks phone folders that already have a local folder.
HRESULT SmsService::SyncFolderList(const CSMSFolderArray& phone) {
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return E_FAIL;
  std::vector<bool> known(phone.size(), false);
  std::vector<SSmsFolder> kept;
  // The highest identifier among kept phone folders; folders new on the phone are numbered after
  // it.
  std::uint32_t largest = 0;
  for (SSmsFolder& f : folders) {
    if (IsLocalFolder(f.id)) {
      kept.push_back(f);
      continue;
    }
    std::size_t at = 0;
    while (at < phone.size() && phone[at].id != f.phoneNumber) ++at;
    if (at == phone.size()) {
      CSmsMessageFile::Delete(Dir(), profile_.m_nId, f.id);  // gone from the phone
      continue;
    }
    known[at] = true;
    if (f.flag1 & kFolderDeletedHere) {
      // Deleted here: the phone deletes it too, then it goes here. While
      // the phone has not agreed it stays, out of sight.
      if (SUCCEEDED(app_.Phone().DeleteSMSFolder(f.phoneNumber))) {
        CSmsMessageFile::Delete(Dir(), profile_.m_nId, f.id);
        continue;
      }
      largest = std::max(largest, f.id);
      kept.push_back(f);
      continue;
    }
    // A name changed here is sent to the phone, and phoneName follows only when the phone accepted
    // it, so a refusal is retried next run; otherwise a name changed on the phone wins.
    if (f.name != f.phoneName) {
      SSMSFolder renamed = phone[at];
      renamed.name = f.name;
      if (SUCCEEDED(app_.Phone().SaveSMSFolder(renamed))) f.phoneName = f.name;
    } else if (phone[at].name != f.phoneName) {
      f.name = f.phoneName = phone[at].name;
    }
    largest = std::max(largest, f.id);
    kept.push_back(f);
  }
  for (std::size_t i = 0; i < phone.size(); ++i) {
    if (known[i]) continue;
    SSmsFolder f;
    f.id = ++largest;
    f.phoneNumber = phone[i].id;
    f.name = f.phoneName = phone[i].name;
    // Kinds other than inbox and outbox become kFolderKindOther.
    f.kind = phone[i].kind == kFolderKindInbox || phone[i].kind == kFolderKindOutbox ? phone[i].kind : kFolderKindOther;
    OpenFile file(Dir(), profile_.m_nId, f.id, true);
    if (!file) return E_FAIL;
    // Phone folders come before the local ones.
    auto pos = std::find_if(kept.begin(), kept.end(), [](const SSmsFolder& k) { return IsLocalFolder(k.id); });
    // Inserted before the first local folder, e.g. [P1, P2, L1] with a new P3 gives [P1, P2, P3,
    // L1].
    kept.insert(pos, f);
  }
  return WriteSmsFolders(Dir(), profile_.m_nId, kept) ? S_OK : E_FAIL;
}

HRESULT SmsService::Synchronise(std::int32_t folder) {
  (void)folder;  // phones without named folders synchronise every memory
  // The family comes back as the reply's status.
  HRESULT family = app_.Phone().DriverFamily();
  // The family as a number, compared with the one recorded in the profile.
  if (FAILED(family)) return family;
  const std::uint32_t now = static_cast<std::uint32_t>(family);
  std::vector<SSmsFolder> folders;
  const bool haveStore = ReadSmsFolders(Dir(), profile_.m_nId, folders);
  // A list that exists but cannot be read stops the run with a warning rather than being replaced.
  if (!haveStore && ::access(SmsFoldersPath(Dir(), profile_.m_nId).c_str(), F_OK) == 0) {
    // A damaged or newer folder list is never overwritten by a rebuild.
    if (cb_.warn) cb_.warn("the SMS folder list cannot be read: " + SmsFoldersPath(Dir(), profile_.m_nId));
    return E_FAIL;
  }
  // No store: build one. Incompatible family: ask, S_FALSE when declined. Rebuild pending: ask,
  // and when declined carry on with the old store, the flag still set. First run: record the
  // family.
  if (!haveStore) {
    HRESULT hr = RebuildPhoneSide();
    if (FAILED(hr)) return hr;
  } else if (profile_.m_nSmsFamily != 0 && !CompatibleFamilies(profile_.m_nSmsFamily, now)) {
    if (!cb_.ask || !cb_.ask(kSmsFamilyQuestion)) return S_FALSE;
    HRESULT hr = RebuildPhoneSide();
    if (FAILED(hr)) return hr;
  } else if (profile_.m_bSmsRebuild) {
    if (cb_.ask && cb_.ask(kSmsRebuildQuestion)) {
      HRESULT hr = RebuildPhoneSide();
      if (FAILED(hr)) return hr;
      profile_.m_bSmsRebuild = 0;
    }
  } else if (profile_.m_nSmsFamily == 0) {
    profile_.m_nSmsFamily = now;
  }

  // Polling stays paused until every path past this point resumes it.
  app_.Phone().PausePolling();
  HRESULT hr = S_OK;
  if (cb_.step) cb_.step("Folders");
  // Bit value 2 of the SMS flags, the same test NamedFolders makes, enables the folder-list step.
  if (profile_.m_nSmsFlags & 2) {
    CSMSFolderArray phoneFolders;
    hr = app_.Phone().GetSMSFolderNames(phoneFolders);
    if (SUCCEEDED(hr)) hr = SyncFolderList(phoneFolders);
    if (FAILED(hr)) {
      app_.Phone().ResumePolling();
      return hr;
    }
  }
  // Phone memory first, then SIM; the first failure or a cancel ends the loop.
  for (std::int16_t memory : {kMemoryPhone, kMemorySim}) {
    if (cb_.step) cb_.step(memory == kMemoryPhone ? "Phone memory" : "SIM card");
    hr = SyncMemory(memory);
    if (FAILED(hr) || app_.CancelEvent().IsSet()) break;
  }
  // Inbox messages move only after a successful, uncancelled run.
  if (SUCCEEDED(hr) && app_.GetSettings().erasePhoneInbox && !app_.CancelEvent().IsSet()) {
    if (cb_.step) cb_.step("Moving inbox messages");
    hr = MoveInboxMessages();
  }
  app_.Phone().ResumePolling();
  // The synchronisation time is recorded and profiles saved whatever the result.
  profile_.m_tSmsSync = CTime::GetCurrentTime();
  app_.SaveProfiles();
  return hr;
}

// Synchronises one memory. It gathers local parts of that memory from every phone folder, reads
// the whole memory, matches each phone part with a local one by index (or by content for parts
// written without their place being recorded), then resolves each pair from the stored hashes.
// Afterwards it writes new local parts to the phone and deals with local parts the phone no longer
// has. Files stay open in `files` so every step edits them in place; they are flushed at the end.
HRESULT SmsService::SyncMemory(std::int16_t memory) {
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return E_FAIL;
  // The phone Inbox is the fallback destination for phone parts, so it must be listed.
  if (FindSmsFolder(folders, kPhoneInboxFolder) < 0) {
    ReportInternalError(__FILE__, __LINE__);
    return E_FAIL;
  }
  // The phone folders' files stay open for the whole run.
  std::vector<std::unique_ptr<OpenFile>> files;
  // The open file of a folder, or null when that folder has no file in this run.
  auto fileOf = [&](std::uint32_t id) -> CSmsMessageFile* {
    for (auto& f : files)
      if (f->f && f->f->Folder() == id) return f->f;
    return nullptr;
  };
  std::vector<LocalPart> locals;
  for (const SSmsFolder& sf : folders) {
    if (IsLocalFolder(sf.id)) continue;
    files.push_back(std::make_unique<OpenFile>(Dir(), profile_.m_nId, sf.id));
    CSmsMessageFile* f = files.back()->f;
    if (!f) {
      if (cb_.warn) cb_.warn(SmsFileProblem(Dir(), profile_.m_nId, sf.id));
      return APP_E_DATA_FILE;
    }
    // Parts deleted before they ever reached the phone are simply dropped.
    for (int pos = f->GetCount() - 1; pos >= 0; --pos)
      for (int part = f->GetPartCount(pos) - 1; part >= 0; --part) {
        _SSMSMessage m;
        if (!f->ReadPart(pos, part, true, m)) continue;
        // secondLocation is the deleted-here mark and newLocation the not-yet-in-phone mark.
        if (m.secondLocation && m.newLocation) f->DeletePart(pos, part);
      }
    for (int pos = 0; pos < f->GetCount(); ++pos)
      for (int part = 0; part < f->GetPartCount(pos); ++part) {
        LocalPart l;
        l.folder = sf.id;
        l.entry = f->GetId(pos);
        if (!f->ReadPart(pos, part, false, l.m)) continue;
        // A part copied in here has no place in the phone yet (memory 0):
        // the memory synchronised first takes it, so it is written once.
        if (l.m.memory != memory && !(l.m.memory == 0 && l.m.newLocation)) continue;
        locals.push_back(l);
      }
  }
  // A phone part goes to its folder's file, or to the phone Inbox when its folder has none.
  auto targetOf = [&](const _SSMSMessage& m) {
    CSmsMessageFile* f = fileOf(m.folder);
    return f ? f : fileOf(kPhoneInboxFolder);
  };
  // Does nothing when the part cannot be found any more.
  auto removeLocal = [&](LocalPart& l) {
    CSmsMessageFile* f = fileOf(l.folder);
    int pos = 0, part = 0;
    if (f && Locate(f, l, pos, part)) f->DeletePart(pos, part);
  };
  // The phone's content becomes the synchronised state and both marks are cleared.
  auto addFromPhone = [&](_SSMSMessage p) {
    SmsContentHash(p, p.hash);
    p.newLocation = 0;
    p.secondLocation = 0;
    targetOf(p)->AddPart(p, 1);
  };
  // Deletes at the part's own folder, index and memory.
  auto deleteInPhone = [&](const _SSMSMessage& m) {
    SSMSLocation loc;
    loc.folder = m.folder;
    loc.index = m.index;
    loc.memory = m.memory;
    return app_.Phone().DeleteSMS(loc);
  };
  // Writes a local part into the phone at a new place and records where.
  auto writeToPhone = [&](LocalPart& l) -> HRESULT {
    _SSMSMessage m = l.m;
    m.memory = memory;
    m.newLocation = 1;
    // SaveSMS leaves the new place in m.index, which is recorded below.
    HRESULT saved = app_.Phone().SaveSMS(m);
    if (FAILED(saved)) return saved;
    CSmsMessageFile* f = fileOf(l.folder);
    int pos = 0, part = 0;
    // The phone write still counts as success when the local part cannot be found.
    if (!f || !Locate(f, l, pos, part)) return S_OK;
    std::uint32_t h[4];
    SmsContentHash(l.m, h);
    // Place, hash of the current content and a cleared new mark are written together so the next
    // run sees no change; l.m follows so later Locate calls match.
    f->SetLocation(pos, part, l.m.folder, m.index, memory);
    f->SetHash(pos, part, h);
    f->SetNewMark(pos, part, 0);
    l.m.index = m.index;
    l.m.newLocation = 0;
    return S_OK;
  };

  // Read the memory.
  std::vector<_SSMSMessage> phone;
  _SSMSMessage buf;
  buf.memory = memory;
  PhoneClient client = app_.Phone();
  HRESULT read = client.GetFullSMSMessages(buf);
  // A result of 2 leaves the first part to be fetched with GetNextSMS; the loop then reads until a
  // result other than S_OK.
  if (read == 2) {
    buf.Clear();
    buf.memory = memory;
    read = client.GetNextSMS(buf);
  }
  while (read == S_OK) {
    phone.push_back(buf);
    if (cb_.progress) cb_.progress(static_cast<int>(phone.size()), 0);
    // A cancel during the read returns before anything local has been changed.
    if (app_.CancelEvent().IsSet()) return APP_E_CANCELLED;
    buf.Clear();
    buf.memory = memory;
    read = client.GetNextSMS(buf);
  }
  if (FAILED(read)) return read;

  for (_SSMSMessage& p : phone) {
    p.memory = memory;
    LocalPart* l = nullptr;
    for (LocalPart& c : locals)
      if (!c.seen && !c.m.newLocation && c.m.index == p.index) {
        l = &c;
        break;
      }
    if (!l) {
      // A part new here that an earlier run wrote to the phone without
      // living to record where: the phone's part is that one.
      for (LocalPart& c : locals)
        if (!c.seen && c.m.newLocation && !c.m.secondLocation && SameContent(c.m, p)) {
          l = &c;
          break;
        }
      if (l) {
        l->seen = true;
        CSmsMessageFile* f = fileOf(l->folder);
        int pos = 0, part = 0;
        if (f && Locate(f, *l, pos, part)) {
          std::uint32_t h[4];
          SmsContentHash(l->m, h);
          f->SetLocation(pos, part, l->m.folder, p.index, memory);
          f->SetHash(pos, part, h);
          f->SetNewMark(pos, part, 0);
          l->m.index = p.index;
          l->m.newLocation = 0;
        }
        continue;
      }
      // Anything else is new on the phone and is filed locally.
      addFromPhone(p);
      continue;
    }
    l->seen = true;
    std::uint32_t localNow[4], phoneNow[4];
    SmsContentHash(l->m, localNow);
    SmsContentHash(p, phoneNow);
    // Changed here means deleted here or content differing from the stored hash; changed there
    // means the phone's content differs from it. E.g. text edited only here: local hash differs,
    // phone hash matches, so the computer wins.
    const bool localChanged = l->m.secondLocation || !IsSameHash(l->m.hash, localNow);
    const bool phoneChanged = !IsSameHash(l->m.hash, phoneNow);
    int answer = 0;
    // Both sides changed: the callback decides, and without one the part is skipped.
    if (localChanged && phoneChanged) answer = cb_.conflict ? cb_.conflict(l->m, &p) : kConflictSkip;
    else if (phoneChanged) answer = kConflictFromPhone;
    else if (localChanged) answer = kConflictFromComputer;
    switch (answer) {
      case kConflictFromPhone:
        removeLocal(*l);
        addFromPhone(p);
        break;
      // Both kept: the phone's part is filed as received, and the local one is added again as a
      // new part, which the new-parts loop below writes to the phone in this same run.
      case kConflictCombine: {
        _SSMSMessage copy = l->m;
        copy.newLocation = 1;
        copy.secondLocation = 0;
        CSmsMessageFile* f = fileOf(l->folder);
        LocalPart added;
        added.folder = l->folder;
        added.m = copy;
        removeLocal(*l);
        addFromPhone(p);
        if (f) {
          added.entry = f->AddPart(copy, 1);
          locals.push_back(added);
          // Cleared because push_back may move the elements of `locals` that `l` pointed into.
          l = nullptr;
        }
        break;
      }
      case kConflictFromComputer:
        // Deleted here: removed from the phone, then locally; a failure ends the run.
        if (l->m.secondLocation) {
          HRESULT hr = deleteInPhone(p);
          if (FAILED(hr)) return hr;
          removeLocal(*l);
        } else {
          // The local text replaces the phone's. The old copy goes first:
          // when it cannot be deleted, the message stays as it is (changed
          // here) and the next run tries again, instead of the old copy
          // coming back beside the new one. Once it is gone the part is
          // marked new before it is written, so a stop in between writes it
          // at the next run.
          HRESULT hr = deleteInPhone(p);
          if (FAILED(hr)) {
            // A definite refusal leaves this pair as it is and moves to the next phone part; an
            // unknown outcome ends the run.
            if (!PhoneClient::OutcomeUnknown(hr)) continue;
            return hr;
          }
          CSmsMessageFile* f = fileOf(l->folder);
          int pos = 0, part = 0;
          if (f && Locate(f, *l, pos, part)) {
            f->SetNewMark(pos, part, 1);
            l->m.newLocation = 1;
            if (!f->Flush()) return APP_E_DATA_FILE;
          }
          hr = writeToPhone(*l);
          if (FAILED(hr)) return hr;
        }
        break;
      default:
        // No change, or skipped: only the read status is reconciled.
        if (l->m.status != p.status) {
          CSmsMessageFile* f = fileOf(l->folder);
          int pos = 0, part = 0;
          // Read in the phone, unread here: the phone's state wins. The other
          // way round the phone has already marked it read by being read.
          if (p.status == SMS_STATUS_READ && l->m.status == SMS_STATUS_UNREAD && f && Locate(f, *l, pos, part))
            f->SetStatus(pos, SMS_STATUS_READ);
        }
        break;
    }
  }

  // New local parts go into the phone; delivery reports have no place
  // there and move to the local Inbox instead.
  for (LocalPart& l : locals)
    if (l.m.newLocation && !l.m.secondLocation) {
      l.seen = true;
      // Reports are filed in the local Inbox before their phone-folder copy is removed.
      if (l.m.kind == SMS_KIND_STATUS_REPORT) {
        OpenFile local(Dir(), profile_.m_nId, kLocalInboxFolder);
        if (!local) return APP_E_DATA_FILE;
        _SSMSMessage m = l.m;
        m.folder = kLocalInboxFolder;
        if (!local->AddPart(m, 1) || !local->Flush()) return APP_E_DATA_FILE;
        removeLocal(l);
        continue;
      }
      // The first part the phone will not take ends the run.
      HRESULT hr = writeToPhone(l);
      if (FAILED(hr)) return hr;
    }
  // Local parts the phone no longer has.
  for (LocalPart& l : locals) {
    // Parts matched this run, and new ones, are not gone from the phone.
    if (l.seen || l.m.newLocation) continue;
    std::uint32_t h[4];
    SmsContentHash(l.m, h);
    // A part unchanged here, or deleted here, simply goes; only content changed here needs a
    // decision.
    const bool changed = !l.m.secondLocation && !IsSameHash(l.m.hash, h);
    if (!changed) {
      removeLocal(l);
      continue;
    }
    int answer = cb_.conflict ? cb_.conflict(l.m, nullptr) : kConflictSkip;
    CSmsMessageFile* f = fileOf(l.folder);
    int pos = 0, part = 0;
    // Kept from the computer: marked new, so the next run writes it to the phone, since the
    // new-parts loop has already run.
    if (answer == kConflictFromComputer) {
      if (f && Locate(f, l, pos, part)) f->SetNewMark(pos, part, 1);
    } else if (answer != kConflictSkip) {
      removeLocal(l);
    }
  }
  for (auto& f : files)
    if (f->f && !f->f->Flush()) return E_FAIL;
  return S_OK;
}

// Moves final parts from the phone Inbox folder to the local Inbox, deleting each from the phone,
// and returns the last phone failure or S_OK.
HRESULT SmsService::MoveInboxMessages() {
  OpenFile inbox(Dir(), profile_.m_nId, kPhoneInboxFolder);
  OpenFile local(Dir(), profile_.m_nId, kLocalInboxFolder);
  if (!inbox || !local) return APP_E_DATA_FILE;
  // What the local Inbox already holds, by content and the place it came
  // from: a run stopped between filing a message here and deleting it in
  // the phone must not file it twice.
  auto key = [](const _SSMSMessage& m) {
    std::uint32_t h[4];
    SmsContentHash(m, h);
    std::string k(reinterpret_cast<const char*>(h), sizeof h);
    // The 16 hash bytes plus memory and index, e.g. "…3:12" for index 12 in memory 3.
    return k + std::to_string(m.memory) + ":" + std::to_string(m.index);
  };
  std::set<std::string> here;
  for (int pos = 0; pos < local->GetCount(); ++pos)
    for (int part = 0; part < local->GetPartCount(pos); ++part) {
      _SSMSMessage m;
      if (local->ReadPart(pos, part, false, m)) here.insert(key(m));
    }
  int total = 0, done = 0;
  for (int pos = 0; pos < inbox->GetCount(); ++pos) total += inbox->GetPartCount(pos);
  HRESULT result = S_OK;
  // Backwards, so removing parts does not shift the positions still to visit.
  for (int pos = inbox->GetCount() - 1; pos >= 0; --pos)
    for (int part = inbox->GetPartCount(pos) - 1; part >= 0; --part) {
      _SSMSMessage m;
      // Intermediate reports stay in the phone Inbox.
      if (!inbox->ReadPart(pos, part, false, m) || !FinalReport(m)) continue;
      SSMSLocation loc;
      loc.folder = m.folder;
      loc.index = m.index;
      loc.memory = m.memory;
      // The local copy is safe on disk before the phone's goes.
      _SSMSMessage copy = m;
      copy.folder = kLocalInboxFolder;
      copy.secondLocation = 0;
      // insert reports whether the key was new, so a part already filed is not added again.
      if (here.insert(key(copy)).second) {
        if (!local->AddPart(copy, 1) || !local->Flush()) return APP_E_DATA_FILE;
      }
      // A part still marked new was never in the phone, so there is nothing to delete there.
      if (!m.newLocation) {
        HRESULT deleted = app_.Phone().DeleteSMS(loc);
        if (FAILED(deleted)) {
          result = deleted;
          // An unknown outcome stops at once; a definite refusal is remembered and the part stays
          // in the phone Inbox folder.
          if (PhoneClient::OutcomeUnknown(deleted)) return result;
          continue;  // still in the phone: it is moved again next time
        }
      }
      // Each part is removed and flushed on its own, so a stop loses nothing already moved.
      inbox->DeletePart(pos, part);
      if (!inbox->Flush()) return APP_E_DATA_FILE;
      if (cb_.progress) cb_.progress(++done, total);
    }
  return result;
}

// ------------------------------------------------ folders and clearing

HRESULT SmsService::ClearPhoneFolders(int* removed, int* kept) {
  // Empties the phone folders locally except parts still waiting to be written to the phone (new
  // and not deleted here); counts whole entries removed and entries kept.
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return APP_E_DATA_FILE;
  int gone = 0, stay = 0;
  for (const SSmsFolder& folder : folders) {
    if (IsLocalFolder(folder.id)) continue;
    OpenFile f(Dir(), profile_.m_nId, folder.id);
    if (!f) return APP_E_DATA_FILE;
    for (int pos = f->GetCount() - 1; pos >= 0; --pos) {
      std::vector<bool> keep;
      for (int part = 0; part < f->GetPartCount(pos); ++part) {
        _SSMSMessage m;
        if (!f->ReadPart(pos, part, true, m)) return APP_E_DATA_FILE;
        keep.push_back(m.newLocation && !m.secondLocation);
      }
      // An entry with no part to keep goes whole.
      if (std::find(keep.begin(), keep.end(), true) == keep.end()) {
        if (!f->DeletePart(pos, -1)) return APP_E_DATA_FILE;
        ++gone;
        continue;
      }
      ++stay;
      // Backwards, so deleting a part does not shift the parts still to check.
      for (int part = static_cast<int>(keep.size()) - 1; part >= 0; --part)
        if (!keep[static_cast<std::size_t>(part)] && !f->DeletePart(pos, part)) return APP_E_DATA_FILE;
    }
    if (!f->Flush()) return APP_E_DATA_FILE;
  }
  if (removed) *removed = gone;
  if (kept) *kept = stay;
  return S_OK;
}

namespace {
bool NamedFolders(const CProfileItem& p) { return (p.m_nSmsFlags & 2) != 0; }
bool DefaultFolder(std::uint32_t id) {
  // The phone Inbox and Outbox, and the local folders from kLocalInboxFolder to kSentFolder.
  return id == kPhoneInboxFolder || id == kPhoneOutboxFolder || (id >= kLocalInboxFolder && id <= kSentFolder);
}
// Case-insensitive, ignoring the folder `except` and any folder marked deleted here.
bool NameInUse(const std::vector<SSmsFolder>& folders, const CString& name, std::uint32_t except) {
  for (const SSmsFolder& f : folders)
    if (f.id != except && !(f.flag1 & kFolderDeletedHere) && f.name.CompareNoCase(name) == 0) return true;
  return false;
}
}  // namespace

// Unlike CreateLocalSmsFolder, a name already in use is refused, and numbering starts at
// kFirstLocalFolder.
FolderEdit SmsService::AddFolder(const CString& name, std::uint32_t* id) {
  CString n = name;
  n.Trim();
  if (n.IsEmpty()) return FolderEdit::EmptyName;
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return FolderEdit::CannotWrite;
  if (NameInUse(folders, n, 0)) return FolderEdit::NameTaken;
  std::uint32_t next = kFirstLocalFolder;
  for (const SSmsFolder& f : folders)
    if (IsLocalFolder(f.id)) next = std::max(next, f.id + 1);
  // Identifiers above 0xFFFF are refused because the same number goes into the 16-bit phoneNumber.
  if (next > 0xFFFF) return FolderEdit::CannotWrite;
  SSmsFolder f;
  f.id = next;
  f.phoneNumber = static_cast<std::uint16_t>(next);
  f.name = f.phoneName = n;
  // The messages file first: a list naming a folder always finds its file.
  {
    OpenFile file(Dir(), profile_.m_nId, f.id, true);
    if (!file || !file->Flush()) return FolderEdit::CannotWrite;
  }
  folders.push_back(f);
  if (!WriteSmsFolders(Dir(), profile_.m_nId, folders)) return FolderEdit::CannotWrite;
  if (id) *id = f.id;
  return FolderEdit::Ok;
}

FolderEdit SmsService::RenameFolder(std::uint32_t id, const CString& name) {
  CString n = name;
  n.Trim();
  if (n.IsEmpty()) return FolderEdit::EmptyName;
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return FolderEdit::CannotWrite;
  const int at = FindSmsFolder(folders, id);
  // A folder marked deleted here counts as absent.
  if (at < 0 || (folders[static_cast<std::size_t>(at)].flag1 & kFolderDeletedHere)) return FolderEdit::NoSuchFolder;
  // The phone's own folders take new names where the phone has named
  // folders; the four local ones keep theirs.
  if (!IsLocalFolder(id) && !NamedFolders(profile_)) return FolderEdit::FixedPhoneFolders;
  // Default local folders keep their names.
  if (IsLocalFolder(id) && DefaultFolder(id)) return FolderEdit::Fixed;
  if (NameInUse(folders, n, id)) return FolderEdit::NameTaken;
  SSmsFolder& f = folders[static_cast<std::size_t>(at)];
  f.name = n;
  // A local folder's two names are one; a phone folder keeps the name the
  // phone last had, so the next synchronisation sees the change to send.
  if (IsLocalFolder(id)) f.phoneName = n;
  return WriteSmsFolders(Dir(), profile_.m_nId, folders) ? FolderEdit::Ok : FolderEdit::CannotWrite;
}

// A local folder goes at once with its file, whatever it holds; a phone folder is only marked, and
// SyncFolderList removes it once the phone agrees.
FolderEdit SmsService::DeleteFolder(std::uint32_t id) {
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return FolderEdit::CannotWrite;
  const int at = FindSmsFolder(folders, id);
  if (at < 0 || (folders[static_cast<std::size_t>(at)].flag1 & kFolderDeletedHere)) return FolderEdit::NoSuchFolder;
  if (!IsLocalFolder(id) && !NamedFolders(profile_)) return FolderEdit::FixedPhoneFolders;
  // Default folders, local or phone, are never deleted.
  if (DefaultFolder(id)) return FolderEdit::Fixed;
  if (!IsLocalFolder(id)) {
    // The phone still holds the folder and its messages: it is told at
    // the next synchronisation, and the local copy goes once it agreed.
    folders[static_cast<std::size_t>(at)].flag1 |= kFolderDeletedHere;
    return WriteSmsFolders(Dir(), profile_.m_nId, folders) ? FolderEdit::Ok : FolderEdit::CannotWrite;
  }
  folders.erase(folders.begin() + at);
  // The list first: a stop before the file goes leaves a file nobody names.
  if (!WriteSmsFolders(Dir(), profile_.m_nId, folders)) return FolderEdit::CannotWrite;
  CSmsMessageFile::Delete(Dir(), profile_.m_nId, id);
  return FolderEdit::Ok;
}

CopyResult SmsService::CopyMessages(std::uint32_t from, const std::vector<std::uint32_t>& ids, std::uint32_t to,
                                    bool move) {
  CopyResult r;
  // Records the status and message and returns a copy of the result.
  auto fail = [&](CopyResult::Status st, const char* text) {
    r.status = st;
    r.message = text;
    return r;
  };
  if (from == to) return fail(CopyResult::SameFolder, kCopyToItselfMessage);
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(Dir(), profile_.m_nId, folders)) return fail(CopyResult::CannotRead, kCopyPartialMessage);
  const int src = FindSmsFolder(folders, from), dst = FindSmsFolder(folders, to);
  // A destination marked deleted here counts as not there.
  if (src < 0 || dst < 0 || (folders[static_cast<std::size_t>(dst)].flag1 & kFolderDeletedHere))
    return fail(CopyResult::NotHere, kCopyNotHereMessage);
  const SSmsFolder& target = folders[static_cast<std::size_t>(dst)];
  const bool intoPhone = !IsLocalFolder(to);
  // What a phone folder can hold: received messages in an inbox, messages
  // to send in an outbox, either in another named folder; reports and
  // pictures made here stay local.
  auto fits = [&](std::int16_t kind) {
    // Any kind fits a local folder.
    if (!intoPhone) return true;
    if (kind == SMS_KIND_DELIVER) return target.kind != kFolderKindOutbox;
    if (kind == SMS_KIND_SUBMIT) return target.kind != kFolderKindInbox;
    return false;
  };
  OpenFile in(Dir(), profile_.m_nId, from);
  OpenFile out(Dir(), profile_.m_nId, to);
  if (!in || !out) return fail(CopyResult::CannotRead, kCopyPartialMessage);
  std::vector<std::uint32_t> copied;
  bool refused = false, failed = false;
  for (std::uint32_t id : ids) {
    const int pos = in->FindPosition(id);
    if (pos < 0) {
      failed = true;
      continue;
    }
    // The entry's type decides whether it fits; entries that do not are counted as refused.
    if (!fits(in->GetType(pos))) {
      refused = true;
      continue;
    }
    std::vector<_SSMSMessage> parts;
    for (int i = 0; i < in->GetPartCount(pos); ++i) {
      _SSMSMessage m;
      if (!in->ReadPart(pos, i, false, m)) break;
      parts.push_back(m);
    }
    // An entry is copied only when all its parts could be read.
    if (parts.size() != static_cast<std::size_t>(in->GetPartCount(pos))) {
      failed = true;
      continue;
    }
    bool ok = true;
    // Copies lose place, memory and hash; into a phone folder they are marked new so SyncMemory
    // writes them to the phone.
    for (_SSMSMessage m : parts) {
      m.folder = to;
      m.index = 0;
      m.memory = 0;
      m.newLocation = intoPhone ? 1 : 0;
      m.secondLocation = 0;
      std::memset(m.hash, 0, sizeof m.hash);
      ok = ok && out->AddPart(m, 0) != 0;
    }
    if (ok) copied.push_back(id);
    else failed = true;
  }
  // A failed flush reports Partial without setting the copied count.
  if (!out->Flush()) return fail(CopyResult::Partial, kCopyPartialMessage);
  r.copied = static_cast<int>(copied.size());
  if (move) {
    for (std::uint32_t id : copied) {
      const int pos = in->FindPosition(id);
      if (pos < 0) continue;
      bool inPhone = false;
      // In a phone folder, an entry with any part the phone already holds is only marked deleted;
      // every other entry is removed outright.
      for (int i = 0; i < in->GetPartCount(pos) && !IsLocalFolder(from); ++i) {
        _SSMSMessage m;
        inPhone = inPhone || (in->ReadPart(pos, i, true, m) && !m.newLocation);
      }
      if (inPhone)
        in->SetDeleted(pos, true);
      else
        in->DeletePart(pos, -1);
    }
    if (!in->Flush()) failed = true;
  }
  // All refused and nothing else wrong gives NotHere; any refusal or failure otherwise gives
  // Partial, e.g. one refused entry among three copied ones.
  if (refused && copied.empty() && !failed) return fail(CopyResult::NotHere, kCopyNotHereMessage);
  if (refused || failed) return fail(CopyResult::Partial, kCopyPartialMessage);
  return r;
}

}  // namespace quillon
