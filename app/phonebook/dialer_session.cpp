/*
 * Connects one profile's dialer to the application. The constructor copies the profile into
 * profile_, which the Dialer works on. Its callbacks look up caller names in the profile's
 * phonebook, copy the call lists back into the profile list and save it, and call raise.
 * OnIncomingCall adds the call sound.
 */
#include "app/phonebook/dialer_session.h"

#include "app/phonebook/file_phonebook.h"
#include "platform/sync.h"

namespace quillon {

DialerSession::DialerSession(AppCore& app, std::uint32_t profileId, std::function<void()> raise,
                             std::function<void(const std::string&)> storeFailed)
    : app_(app), id_(profileId), storeFailed_(std::move(storeFailed)) {
  // An unknown id leaves profile_ default-constructed.
  const int index = app_.Profiles().Find(id_);
  if (index >= 0) profile_ = app_.Profiles().Items()[static_cast<std::size_t>(index)];
  phone_ = std::make_unique<ClientDialerPhone>(app_.Phone());
  DialerCallbacks cb;
  cb.now = [] { return static_cast<std::uint64_t>(GetTickCount()); };
  cb.nameOf = [this](const CString& number) { return NameOf(number); };
  cb.listsChanged = [this] { StoreLists(); };
  cb.raise = std::move(raise);
  dialer_ = std::make_unique<Dialer>(profile_, *phone_, std::move(cb));
}

CString DialerSession::NameOf(const CString& number) {
  // The profile is looked up again on each call, since it may have been deleted since
  // construction.
  const int index = app_.Profiles().Find(id_);
  if (index < 0) return CString();
  const CProfileItem& p = app_.Profiles().Items()[static_cast<std::size_t>(index)];
  FilePhonebook* db = FilePhonebook::Open(app_, p, 0);
  if (!db) return CString();  // calls still work, unnamed
  db->KeepFileUnchanged();
  // nameView 2 selects last name first; any other value selects first name first.
  const CString name = db->GetNameByNumber(number, app_.GetSettings().nameView == 2 ? 2 : 1);
  FilePhonebook::Close(db);
  return name;
}

void DialerSession::StoreLists() {
  const int index = app_.Profiles().Find(id_);
  if (index < 0) return;  // the profile was deleted meanwhile
  CProfileItem& p = app_.Profiles().Items()[static_cast<std::size_t>(index)];
  // Only the two call lists go back; the profile's other fields keep what the profile list holds.
  p.m_dialledNumbers = profile_.m_dialledNumbers;
  p.m_receivedCalls = profile_.m_receivedCalls;
  if (!app_.SaveProfiles() && storeFailed_) storeFailed_(app_.LastSaveError());
}

bool DialerSession::OnIncomingCall(const CString& number) {
  // A call the dialer drops plays no sound.
  if (!dialer_->OnIncomingCall(number)) return false;
  sound_.Play(CallSoundPath(app_.GetSettings(), app_.DataDirectory()));
  return true;
}

}  // namespace quillon
