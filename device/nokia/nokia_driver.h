#pragma once
// The Nokia phone drivers: one IMobileConnection per phone family over a
// NokiaLink, plus the probing driver that only reads the product code
// while a connection is set up.
//
//   class              family                                    chosen for
//   NokiaProbeDriver   –                                         the product code, during set-up
//   Nokia5110Driver    5110-series
//   Nokia3310Driver    3310 and 6110-series                      (a Nokia5110Driver)
//   Nokia8210Driver    8210-series                               (a Nokia3310Driver)
//   Nokia7110Driver    7110/6210-series
//   Nokia6310Driver    6310/6510/8310-series
//   Nokia6610Driver    3510/6100/6610/7210/7650, and any unknown   (a Nokia6310Driver)
//
// The 5110, 3310 and 8210 families answer every operation they have:
// identity, levels and network, the SMS centre, phonebook memories, SIM
// messages (folders, read, save, delete, send, memory status, incoming
// messages), caller groups, calls, operator and startup logos and
// ringtone upload (nokia_phonebook.cpp, nokia_sms.cpp, nokia_media.cpp,
// with the message layouts in dct3_messages.h). The 7110, 6310 and 6610
// families so far answer their identity, the service-centre number, the
// phonebook description and the capability answers; their data
// operations answer E_NOTIMPL until they are built. The operations no
// Nokia phone offers answer as the family table says (E_INVALIDARG for
// change logs and IrMC, E_NOTIMPL for SendRingtone).
//
// Threads: requests run on the caller's thread, one at a time; the link's
// reader thread calls OnUnsolicitedUnit. A driver keeps the (type) of the
// reply it waits for in an atomic so the reader can tell a reply from an
// unsolicited message.
// Ownership: the driver owns its NokiaLink (and through it the medium);
// TakeLink hands it on to the family driver during set-up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "device/core/connection_base.h"
#include "device/nokia/dct4_messages.h"
#include "device/nokia/nokia_link.h"
#include "device/nokia/nokia_models.h"

class CContact;

struct _SSMSMessage;

class NokiaDriver : public MobileConnectionBase {
 public:
  NokiaDriver(NokiaFamily family, std::unique_ptr<NokiaLink> link);
  ~NokiaDriver() override;

  NokiaFamily Family() const { return family_; }
  NokiaLink* Link() const { return link_.get(); }
  // Hands the link to another driver (the probe to the family driver); the
  // link's driver pointer is left for the caller to set.
  std::unique_ptr<NokiaLink> TakeLink();
  // The product code read by GetModelVersion (upper case as the phone
  // sends it); the family driver is given the probe's.
  const CString& ProductCode() const { return model_; }
  void SetProductCode(const CString& code) { model_ = code; }
  bool UnicodeNames() const { return unicodeNames_; }
  bool IsDct3() const;

  // One request: send, wait for the reply of `type` with one of the
  // subtypes, repeat the pair up to `attempts` times on a time-out. A
  // failed send ends it with the send's status.
  HRESULT Request(std::uint8_t type, std::span<const std::uint8_t> data, std::uint8_t replyType,
                  std::span<const std::uint16_t> subtypes, std::uint32_t timeoutMs, int attempts,
                  std::vector<std::uint8_t>& reply);

  // One phonebook entry of the families that answer in block form, read
  // into `contact`: a reply naming another place is a late answer to an
  // earlier request, so the request goes again (time-outs and such replies
  // share the attempts). `parse` is the family's reply layout.
  using BlockEntryParser = std::optional<dct4::EntryResult> (*)(std::span<const std::uint8_t>, std::uint8_t,
                                                                 std::uint16_t);
  HRESULT ReadBlockEntry(std::span<const std::uint8_t> request, BlockEntryParser parse, std::uint8_t memoryCode,
                         std::int16_t memory, std::uint16_t index, std::uint32_t timeoutMs, int attempts,
                         CContact& contact);

  // The block-form families' SMS reading: the folders of the memory being
  // read, one after another, each folder's locations listed as the walk
  // reaches it.
  struct SmsFolderWalk {
    std::vector<std::uint8_t> folders;
    std::size_t folder = 0;
    std::vector<std::uint16_t> locations;
    std::size_t location = 0;
    void Reset() { *this = SmsFolderWalk(); }
    // The next message: `read(folder, location)` reads it into the
    // caller's record, `list(folder, out)` lists a folder's locations. A
    // link failure is repeated at the same place by the next call; a
    // location from `limit` on, or a message that cannot be read, is
    // passed over.
    HRESULT Next(const std::function<HRESULT(std::uint8_t, std::vector<std::uint16_t>&)>& list,
                 const std::function<HRESULT(std::uint8_t, std::uint16_t)>& read, std::uint32_t limit);
  };

  // A contact's location: memory (2, the SIM, when the text names none)
  // and index (0 when it names none).
  struct Place {
    std::int16_t memory = 2;
    std::uint16_t index = 0;
  };
  static Place PlaceOf(const CString& location);
  // The folder number a message is reported in: the phone's inbox and
  // outbox as 1 and 2, any other folder by the phone's number.
  static std::uint32_t ReportedFolder(std::uint8_t folder, std::uint8_t inbox, std::uint8_t outbox);

  // --- IMobileConnection
  HRESULT GetSignalInfo(std::int32_t* Level) override;
  HRESULT GetBatteryInfo(std::int32_t* Level) override;
  HRESULT GetModelVersion(std::uint8_t* pbName) override;
  HRESULT GetModelName(std::uint8_t* pbName) override;
  HRESULT GetSecurityCode() override;
  HRESULT GetOperatorLogo(std::uint8_t* pbBMP) override;
  HRESULT GetStartupLogo(std::uint8_t* pbBMP) override;
  HRESULT SetOperatorLogo(std::uint8_t* pbData) override;
  HRESULT InitiateConnection() override;
  HRESULT SendSMS(std::uint8_t* pData, std::uint8_t Validity) override;
  HRESULT GetCallerGroup(std::uint8_t* pbCG) override;
  HRESULT RestoreOperatorLogo() override;
  HRESULT SetStartupLogo(std::uint8_t* pbBMP) override;
  HRESULT GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) override;
  HRESULT GetIMEI(std::uint8_t* pbName) override;
  HRESULT SetCallerGroup(std::uint8_t* pbCG) override;
  HRESULT GetSMSCenterNumber(std::uint8_t* pbText) override;
  HRESULT DeleteSMS(std::uint8_t* pData) override;
  HRESULT GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                   std::int32_t* Count) override;
  HRESULT GetPhonebookEntry(std::uint8_t* pItem) override;
  HRESULT GetSMSFolderNames(std::uint8_t* ppSMSFolders) override;
  HRESULT GetSMSFolderStatus(std::uint16_t FolderID, std::uint8_t* ppLocations) override;
  HRESULT GetSMS(std::uint8_t* pData) override;
  HRESULT SaveSMSFolder(std::uint8_t* pFolder) override;
  HRESULT DeleteSMSFolder(std::uint16_t Folder) override;
  HRESULT SaveSMS(std::uint8_t* pSMSData) override;
  HRESULT GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                             std::uint16_t* e) override;
  HRESULT SavePhonebookEntry(std::uint8_t* pEntry) override;
  HRESULT DeletePhonebookEntry(const char16_t* Location) override;
  HRESULT SendRingtone(const char16_t* MessageCentre, const char16_t* RecipientNumber, std::int32_t DeliveryReport,
                       const char16_t* Name, std::int32_t BPM, std::uint8_t* pNotes) override;
  HRESULT SetRingtone(std::int32_t Position, std::uint8_t* pbSong) override;
  HRESULT GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) override;
  HRESULT GetNextContact(std::uint8_t* pbContact) override;
  HRESULT GetInboxOutboxFolderID(std::uint16_t* Inbox, std::uint16_t* Outbox) override;
  HRESULT GetMaxChangedLog() override;
  HRESULT GetChangedLog(std::int32_t Number, std::uint8_t* pbChangedLog) override;
  HRESULT GetNumberOfCallerGroups() override;
  HRESULT GetPhonebookProperty(std::uint8_t* pbFlags) override;
  HRESULT GetSMSMemoryStat(std::uint8_t* pbStat) override;
  HRESULT GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) override;
  HRESULT GetNextSMS(std::uint8_t* pbSMS) override;
  HRESULT GetSMSFolderStat(std::uint16_t Memory) override;
  HRESULT GetFlags(std::uint16_t* PhonebookFlags, std::uint16_t* SMSFlags) override;
  HRESULT GetNumberOfRingtones() override;
  HRESULT ConnectToIrMC() override;
  HRESULT DisconnectFromIrMC() override;
  HRESULT MakeCall(const char16_t* Number) override;
  HRESULT HangUp() override;
  HRESULT PickIncomingCall() override;
  HRESULT GetRootGaleryDir(std::uint8_t* pData) override;
  HRESULT GetGaleryDir(std::int32_t ParentDir, std::uint8_t* pData) override;
  HRESULT SaveFile(std::uint8_t* pbWnd, const char16_t* lpFilename) override;
  HRESULT GetSupportedFeatures(std::uint32_t* dwFlags) override;

  // --- the driver's own operations
  HRESULT SetMessageFormat(int mode) override;
  HRESULT ReadPhonebookProperty(CPhonebookProperty* description) override;
  HRESULT PostConnectInit() override;
  HRESULT ReservedOperation() override;
  int OnUnsolicitedMessage(const CString& line) override;
  HRESULT AcceptPartialMessage() override;
  // LinkClient: the SMS-sent events; replies to the request in progress go
  // on to it; anything else is dropped at once rather than left waiting.
  int OnUnsolicitedUnit(const FrameUnit& unit) override;
  bool AcceptPartialUnit(const LinkMessage& message) override;

 private:
  // The 8210's picture messages (nokia_sms.cpp): one slot read into `msg`
  // (MM_E_EMPTY_LOCATION for an empty slot or one the phone lacks), and
  // one slot written.
  HRESULT ReadPicture(int slot, _SSMSMessage& msg);
  HRESULT WritePicture(int slot, const _SSMSMessage* msg);

 protected:
  const NokiaFamily family_;
  std::unique_ptr<NokiaLink> link_;
  bool unicodeNames_ = false;
  // The message type a request waits for, or -1.
  std::atomic<int> awaiting_{-1};
  // GetFullPhonebook/GetNextContact: the memory read, the next index to
  // ask for, the highest index, and how many entries were found of how
  // many the phone said it holds.
  std::int16_t pbMemory_ = 0;
  int pbNext_ = 1;
  int pbMax_ = 0;
  int pbFound_ = 0;
  int pbUsed_ = 0;
  // GetFullSMSMessages/GetNextSMS: the next location, the highest, and
  // messages found of how many the phone holds.
  int smsNext_ = 1;
  int smsMax_ = 0;
  int smsFound_ = 0;
  int smsUsed_ = 0;
  // The 8210's picture messages are being read (slots, not SIM locations).
  bool smsPictures_ = false;
  // The call in progress (MakeCall or an incoming call until HangUp).
  std::atomic<int> callId_{0};
};

class NokiaProbeDriver : public NokiaDriver {
 public:
  explicit NokiaProbeDriver(std::unique_ptr<NokiaLink> link) : NokiaDriver(NokiaFamily::kProbe, std::move(link)) {}
};
class Nokia5110Driver : public NokiaDriver {
 public:
  explicit Nokia5110Driver(std::unique_ptr<NokiaLink> link, NokiaFamily family = NokiaFamily::k5110)
      : NokiaDriver(family, std::move(link)) {}
};
class Nokia3310Driver : public Nokia5110Driver {
 public:
  explicit Nokia3310Driver(std::unique_ptr<NokiaLink> link, NokiaFamily family = NokiaFamily::k3310)
      : Nokia5110Driver(std::move(link), family) {}
};
class Nokia8210Driver : public Nokia3310Driver {
 public:
  explicit Nokia8210Driver(std::unique_ptr<NokiaLink> link) : Nokia3310Driver(std::move(link), NokiaFamily::k8210) {}
};
// The 7110 family (nokia_7110.cpp): phonebook entries in block form, SMS
// in folders numbered in eights with the older families' message block.
class Nokia7110Driver : public NokiaDriver {
 public:
  explicit Nokia7110Driver(std::unique_ptr<NokiaLink> link) : NokiaDriver(NokiaFamily::k7110, std::move(link)) {}

  HRESULT InitiateConnection() override;
  HRESULT GetSignalInfo(std::int32_t* Level) override;
  HRESULT GetBatteryInfo(std::int32_t* Level) override;
  HRESULT GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                   std::int32_t* Count) override;
  HRESULT GetPhonebookEntry(std::uint8_t* pItem) override;
  HRESULT DeletePhonebookEntry(const char16_t* Location) override;
  HRESULT GetCallerGroup(std::uint8_t* pbCG) override;
  HRESULT GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                             std::uint16_t* e) override;
  HRESULT GetSMSFolderNames(std::uint8_t* ppSMSFolders) override;
  HRESULT GetSMS(std::uint8_t* pData) override;
  HRESULT GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) override;
  HRESULT GetNextSMS(std::uint8_t* pbSMS) override;
  HRESULT DeleteSMS(std::uint8_t* pData) override;

  // A message's index names its folder (id / 8) and its place in it.
  static std::uint16_t SmsIndex(std::uint8_t folder, std::uint16_t location);
  static void SmsPlace(std::uint16_t index, std::uint8_t& folder, std::uint16_t& location);

 private:
  HRESULT ReadLocations(std::uint8_t folder, std::vector<std::uint16_t>& out);
  SmsFolderWalk smsWalk_;
};
// The 6310 and 6610 families (nokia_dct4.cpp, layouts in dct4_messages.h):
// phonebook entries in block form, SMS in the phone's folders, logos in
// vertical strips.
class Nokia6310Driver : public NokiaDriver {
 public:
  explicit Nokia6310Driver(std::unique_ptr<NokiaLink> link, NokiaFamily family = NokiaFamily::k6310)
      : NokiaDriver(family, std::move(link)) {}

  HRESULT InitiateConnection() override;
  HRESULT GetSignalInfo(std::int32_t* Level) override;
  HRESULT GetBatteryInfo(std::int32_t* Level) override;
  HRESULT GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) override;
  HRESULT GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                   std::int32_t* Count) override;
  HRESULT GetPhonebookEntry(std::uint8_t* pItem) override;
  HRESULT SavePhonebookEntry(std::uint8_t* pEntry) override;
  HRESULT DeletePhonebookEntry(const char16_t* Location) override;
  HRESULT GetCallerGroup(std::uint8_t* pbCG) override;
  HRESULT SetCallerGroup(std::uint8_t* pbCG) override;
  HRESULT GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                             std::uint16_t* e) override;
  HRESULT GetSMSMemoryStat(std::uint8_t* pbStat) override;
  HRESULT GetSMSFolderNames(std::uint8_t* ppSMSFolders) override;
  HRESULT GetSMS(std::uint8_t* pData) override;
  HRESULT GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) override;
  HRESULT GetNextSMS(std::uint8_t* pbSMS) override;
  HRESULT DeleteSMS(std::uint8_t* pData) override;
  HRESULT DeleteSMSFolder(std::uint16_t Folder) override;
  HRESULT SaveSMS(std::uint8_t* pSMSData) override;
  HRESULT SendSMS(std::uint8_t* pData, std::uint8_t Validity) override;
  HRESULT GetOperatorLogo(std::uint8_t* pbBMP) override;
  HRESULT SetOperatorLogo(std::uint8_t* pbData) override;
  HRESULT RestoreOperatorLogo() override;
  HRESULT GetStartupLogo(std::uint8_t* pbBMP) override;
  HRESULT SetStartupLogo(std::uint8_t* pbBMP) override;
  HRESULT SetRingtone(std::int32_t Position, std::uint8_t* pbSong) override;
  // The network's answer to a sent message and messages the phone files
  // while connected.
  int OnUnsolicitedUnit(const FrameUnit& unit) override;

  // A message's index on these phones names its folder and its place in
  // it, so that messages of two folders never share an index.
  static std::uint16_t SmsIndex(std::uint8_t folder, std::uint16_t location);
  static void SmsPlace(std::uint16_t index, std::uint8_t& folder, std::uint16_t& location);

 private:
  HRESULT ReadLocations(std::int16_t memory, std::uint8_t folder, std::vector<std::uint16_t>& out);
  // GetFullSMSMessages/GetNextSMS: the folders of the memory being read,
  // the one being read and its locations.
  std::int16_t smsMemory_ = 2;
  SmsFolderWalk smsWalk_;
};
class Nokia6610Driver : public Nokia6310Driver {
 public:
  explicit Nokia6610Driver(std::unique_ptr<NokiaLink> link) : Nokia6310Driver(std::move(link), NokiaFamily::k6610) {}
};

// The family driver for a product code (the table of nokia_models.h), over
// `link`; null only when memory runs out.
NokiaDriver* CreateNokiaFamilyDriver(const CString& productCode, std::unique_ptr<NokiaLink> link);

// The Nokia connection types of the connection factory: builds the link,
// opens it with the probing driver, chooses the family driver from the
// product code, pauses the link, hands the link over, resumes, and runs
// AfterConnect. On success *out holds the family driver (one reference).
HRESULT ConnectNokia(ConnectionType type, const char16_t* port, const std::uint8_t* bdAddr,
                     IMobileConnection** out);
// The same over a link built by the caller (tests).
HRESULT ConnectNokiaOver(std::unique_ptr<NokiaLink> link, IMobileConnection** out);
