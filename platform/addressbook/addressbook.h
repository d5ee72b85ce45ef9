#pragma once
// The handheld's contacts database, stood in for by the user's address book
// as a vdir: one vCard file per contact in one directory (the layout that
// desktop address books, vdirsyncer and CardDAV tools share).
//
// Every contact has a stable 32-bit object identifier kept in the card as
// X-QUILLON-OID. A card written by another program gets one the first time
// it is seen, kept beside the directory ("<directory>.quillon-ids") so that
// reading never rewrites somebody else's file; it moves into the card when
// Quillon itself writes the card.
// Properties that the field numbers below do not cover stay in the card
// untouched when we rewrite it; cards that cannot be parsed are reported
// by file name and never written.
//
// Field numbers (what the contact model maps phone item types to):
//   1 Anniversary (date)  ANNIVERSARY        2 Birthday (date)  BDAY
//   3 Business fax   TEL;TYPE=WORK,FAX       4 Company name     ORG, first
//   5 Department     ORG, second             6 Email 1          EMAIL (1st)
//   7 Mobile tel     TEL;TYPE=CELL           8 Office location  X-OFFICE-LOCATION
//   9 Pager          TEL;TYPE=PAGER         10 Business tel     TEL;TYPE=WORK,VOICE
//  11 Job title      TITLE                  12 Home tel         TEL;TYPE=HOME,VOICE
//  13 Email 2        EMAIL (2nd)            14 Spouse           X-SPOUSE
//  15 Email 3        EMAIL (3rd)            16 Home 2 tel       TEL;TYPE=HOME,VOICE (2nd)
//  17 Home fax       TEL;TYPE=HOME,FAX      18 Car tel          TEL;TYPE=CAR
//  19 Assistant name X-ASSISTANT            20 Assistant tel    TEL;TYPE=X-ASSISTANT
//  21 Children       X-CHILDREN             22 Categories       CATEGORIES
//  23 Webpage        URL                    24 Business 2 tel   TEL;TYPE=WORK,VOICE (2nd)
//  25 Radio tel      TEL;TYPE=X-RADIO       26 File as          SORT-STRING
//  27 Title          N prefix               28 First name       N given
//  29 Middle name    N additional           30 Last name        N family
//  31 Suffix         N suffix
//  32-36 Home address   ADR;TYPE=HOME  street, city, state, postal, country
//  37-41 Other address  ADR (no HOME/WORK type)
//  42-46 Business address ADR;TYPE=WORK
//  47 Body           NOTE
// Where a field has several instances (Email 1-3, the two home and two
// business numbers) the card remembers which is which in a parameter
// X-QUILLON-FIELD=<number>; foreign cards without it are assigned in file
// order.
//
// Thread rules: IPOutlookApp is safe to use from several threads (one lock
// guards its index); an IContact is a detached copy owned by one thread at a
// time. Change callbacks run on the watcher thread that IPOutlookApp owns;
// they must not call StopWatching.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/export.h"
#include "platform/status.h"

// OLE dates: days since 1899-12-30 as a double.
VELDRIN_API double OleDateFromYmd(int year, int month, int day);
// False when the date is out of range (before year 100 or after 9999).
VELDRIN_API bool YmdFromOleDate(double date, int& year, int& month, int& day);

// The value of a date field that holds no date.
inline constexpr double kNoOleDate = 949998.0;

namespace addressbook {
class Card;
}

class IPOutlookApp;

// One contact of the address book: a copy detached from the file, changed
// in memory and written back by Save.
class VELDRIN_API IContact {
 public:
  ~IContact();
  IContact(const IContact&) = delete;
  IContact& operator=(const IContact&) = delete;

  // 0 until the contact has been saved the first time.
  std::uint32_t GetOid() const { return oid_; }

  // Text fields 3-47: empty text for an absent property. E_INVALIDARG for
  // other numbers.
  HRESULT GetText(std::uint32_t field, CString* value) const;
  // Empty text removes the property (or the component).
  HRESULT PutText(std::uint32_t field, const CString& value);
  // Date fields 1-2: kNoOleDate when absent.
  HRESULT GetDate(std::uint32_t field, double* value) const;
  // kNoOleDate removes the property.
  HRESULT PutDate(std::uint32_t field, double value);

  // Accessors for one fixed field: what the accessor lookups hand out.
  template <std::uint32_t F>
  HRESULT GetTextField(CString* value) {
    return GetText(F, value);
  }
  template <std::uint32_t F>
  HRESULT PutTextField(const CString& value) {
    return PutText(F, value);
  }
  template <std::uint32_t F>
  HRESULT GetDateField(double* value) {
    return GetDate(F, value);
  }
  template <std::uint32_t F>
  HRESULT PutDateField(double value) {
    return PutDate(F, value);
  }

  HRESULT get_FirstName(CString* value) { return GetText(28, value); }
  HRESULT put_FirstName(const CString& value) { return PutText(28, value); }
  HRESULT get_LastName(CString* value) { return GetText(30, value); }
  HRESULT put_LastName(const CString& value) { return PutText(30, value); }
  HRESULT put_FileAs(const CString& value) { return PutText(26, value); }

  // Writes the card (atomically). A new contact gets its identifier here.
  // When another program changed the file since it was read, our changes
  // are applied to its version instead of overwriting it.
  HRESULT Save();
  // Removes the card file; the object stays usable as a new contact.
  HRESULT Delete();

  // Every field with a value, for fingerprinting: field number, and either
  // the text or (dates) the OLE date with isDate set.
  struct Property {
    std::uint32_t id;
    bool isDate;
    CString text;
    double date;
  };
  std::vector<Property> GetProperties() const;

  // The card text as it would be saved now (UTF-8, CRLF lines).
  std::string Serialize() const;

  // A contact read from card text that belongs to no address book (for
  // imports and checks); Save and Delete fail on it. nullptr with a reason
  // when the text is not a card we can handle.
  static std::unique_ptr<IContact> FromText(const std::string& text, std::string* reason);

 private:
  friend class IPOutlookApp;
  IContact(IPOutlookApp* app, std::unique_ptr<addressbook::Card> card, std::string file, std::uint32_t oid);

  // Changes since the card was read: replayed onto the file as it is on
  // disk when another program changed it meanwhile, so that neither side's
  // edits are lost.
  struct Edit {
    std::uint32_t field;
    std::string text;  // UTF-8, text fields
    double date;       // date fields
  };

  IPOutlookApp* app_;
  std::unique_ptr<addressbook::Card> card_;
  std::string file_;  // file name inside the directory; empty when new
  std::uint32_t oid_;
  bool namesChanged_ = false;
  std::int64_t loadedMtime_ = -1;  // of the file when read, nanoseconds
  std::vector<Edit> edits_;
};

// The application object: the address book in one directory.
class VELDRIN_API IPOutlookApp {
 public:
  // Kinds passed to the change callback.
  enum Change { kChanged = 1, kDeleted = 2 };
  using ChangeCallback = std::function<void(Change kind, std::uint32_t oid)>;
  // Where unreadable cards are reported (file name, reason). Default: stderr.
  using ProblemCallback = std::function<void(const std::string& file, const std::string& reason)>;

  // Directory of the address book; empty means the default,
  // <data directory>/contacts. Nothing touches the disk before Logon.
  explicit IPOutlookApp(std::string directory = std::string());
  ~IPOutlookApp();
  IPOutlookApp(const IPOutlookApp&) = delete;
  IPOutlookApp& operator=(const IPOutlookApp&) = delete;

  static std::string DefaultDirectory();
  const std::string& Directory() const { return dir_; }
  void SetProblemCallback(ProblemCallback cb);

  // Creates the directory when needed and reads every card, giving
  // identifiers to cards that lack one. Fails when the directory cannot be
  // created or read.
  HRESULT Logon();
  void Logoff();

  // A new, unsaved contact.
  HRESULT CreateContact(std::unique_ptr<IContact>& out);
  // The contact with this identifier, read fresh from its file. E_FAIL when
  // there is none (or its file went away or became unreadable).
  HRESULT GetItemFromOid(std::uint32_t oid, std::unique_ptr<IContact>& out);
  HRESULT DeleteItem(std::uint32_t oid);
  // Identifiers of all readable contacts, ascending. Rescans the directory.
  std::vector<std::uint32_t> EnumerateOids();
  // The newest change in the directory (card written, added or removed).
  CTime GetModificationTime();

  // Change notifications from the file system: cards written, added or
  // removed by anyone, our own saves included; deletions made through this
  // object are not reported back to it. Unreadable cards are reported
  // through the problem callback, not as changes. Starts the watcher
  // thread; false when inotify is unavailable.
  bool StartWatching(ChangeCallback cb);
  void StopWatching();

 private:
  friend class IContact;
  HRESULT SaveCard(IContact& contact);
  HRESULT RemoveFile(const std::string& file, std::uint32_t oid);
  // Under lock_: reads the directory and refreshes the index.
  void RescanLocked();
  bool LoadFileLocked(const std::string& name, std::uint32_t* oidOut);
  std::uint32_t NewOidLocked();
  std::string NewFileNameLocked() const;
  // Identifiers of cards that carry none (made by other programs), kept in
  // "<directory>.quillon-ids" beside the directory: file name -> oid.
  std::string SidePath() const;
  void LoadSideLocked(std::map<std::string, std::uint32_t>& into) const;
  void SaveSideLocked();
  std::uint32_t EffectiveOidLocked(const addressbook::Card& card, const std::string& name) const;
  void Report(const std::string& file, const std::string& reason);
  void WatchLoop(int inotifyFd, int stopFd);

  std::string dir_;
  bool loggedOn_ = false;
  std::recursive_mutex lock_;
  std::map<std::uint32_t, std::string> fileByOid_;
  std::map<std::string, std::uint32_t> oidByFile_;
  std::map<std::string, std::int64_t> seenMtime_;
  std::uint32_t lastOid_ = 0;
  std::map<std::string, std::uint32_t> sideOid_;
  ProblemCallback problem_;

  ChangeCallback onChange_;
  std::thread watcher_;
  int inotifyFd_ = -1;
  int stopFd_ = -1;
};
