#pragma once
// GeneralDriver: phones driven by GSM 07.07/07.05 AT commands, over any of
// the AT links. Also serves the OBEX connection types (OBEX flag set), whose
// phonebook later goes through an IrMC connection.
//
// Threads: the IMobileConnection methods run on the application's
// connection thread, one at a time, and read the phone's answers only
// through the link's ReadLine. OnUnsolicitedMessage runs on the link's
// reader thread and calls the event sink from there; the pending-location
// queue is touched only on that thread. The send-in-progress flag is
// written by the requesting thread and read by the reader (atomic).
// Ownership: the driver owns its link and destroys it in its destructor.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "device/at/at_parse.h"
#include "device/codec/sms.h"
#include "device/core/connection_base.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/link/phone_link.h"

#include "device/obex/obex_driver.h"

class GeneralDriver : public MobileConnectionBase {
 public:
  // Decodes a status report's PDU (hex text) into a received-message
  // record; a failure status leaves no event. The SMS codec's decoder by
  // default; tests put their own in.
  using ReportDecoder = std::function<HRESULT(const CString& pduHex, _SSMSMessage& out)>;

  GeneralDriver(std::unique_ptr<PhoneLink> link, bool obex);
  ~GeneralDriver() override;

  PhoneLink* Link() const { return link_.get(); }
  bool IsObex() const { return obex_; }
  bool GsmNames() const { return gsmNames_; }
  std::int32_t SimCapacity() const { return simCapacity_.load(); }
  void SetReportDecoder(ReportDecoder decoder) { decoder_ = std::move(decoder); }
  // Held back while set: queued new-message locations.
  void SetSendInProgress(bool on) { sending_.store(on); }
  // What followed the last status report's PDU on its line.
  CString ReportRemainder() const;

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
  // Lines of the AT framer go to OnUnsolicitedMessage as text.
  int OnUnsolicitedUnit(const FrameUnit& unit) override;
  HRESULT AcceptPartialMessage() override;

  // --- the request engine the operations share
  // Reads and discards what is waiting; a stray "ok" is a late dial result
  // and is reported as OnMakeCall(S_OK). Only after a wait that ended
  // without its answer can more be on its way: then each line gets 100 ms
  // to arrive. Otherwise only lines already here are taken, and a command
  // costs no fixed pause.
  void DrainPendingLines();
  // One line of an answer; remembers a time-out for the next drain.
  HRESULT ReadAnswerLine(CString& line, std::uint32_t timeoutMs);
  // Drain, send, then "ok" → S_OK, "err" → E_FAIL, silence → LINK_E_TIMEOUT.
  HRESULT SimpleCommand(const CString& command, std::uint32_t lineMs);
  // "AT+CPMS=\"SM\"" (memory 2 and others) or "AT+CPMS=\"ME\"" (memory 1).
  HRESULT SelectStorage(std::int16_t memory);
  // Select, then "AT+CPMS?": used and total of the selected storage.
  HRESULT QueryStorage(std::int16_t memory, std::int32_t* used, std::int32_t* total);
  // "AT+CPMS=\"ME\",\"ME\"" or "AT+CPMS=\"SM\",\"SM\"": read and write storage.
  HRESULT SelectStorageForWriting(std::int16_t memory);
  // "AT+CPBS=\"ME\"" (memory 1) or "AT+CPBS=\"SM\"" (any other).
  HRESULT SelectPhonebook(std::int16_t memory);
  // What followed the last listed message's PDU on its line.
  const CString& ListingRemainder() const { return listRemainder_; }

 private:
  // One information query: drain, send, read until the answer and "ok".
  // `onLine` sees every line that is neither "ok" nor "err" and returns
  // true when it was the answer.
  // With misfitFails, an answer whose lines were all of another form (not
  // the answer) ends with E_FAIL at the final "ok" instead of being taken
  // for a late dial result.
  HRESULT Query(const CString& command, std::uint32_t firstMs, std::uint32_t nextMs,
                const std::function<bool(const CString& line)>& onLine, bool misfitFails = false);
  // Reads until "ok"/"err" with the given waits; the answer does not matter.
  HRESULT ReadFinal(std::uint32_t firstMs, std::uint32_t nextMs);
  HRESULT ReadModel(CString* out);
  void FlushPendingLocations();
  // Reads up to the final result of a command whose answer is already
  // known, so that its OK is not taken later for a late dial result.
  void SkipToFinal(std::uint32_t lineMs);
  // Reads the places from pbNext_ on, up to pbRange_ of them, into pbRead_
  // and moves pbNext_ past them. S_OK or LINK_E_TIMEOUT.
  HRESULT ReadPhonebookRange();
  // Sends `command` and waits for the "> " prompt, up to three times.
  HRESULT WaitForPrompt(const CString& command);
  bool IrMCActive() const { return irmc_ != nullptr; }
  // Switches the phone to OBEX and opens a session there: the IrMC
  // phonebook (`phonebook`) or the plain inbox (to send a file).
  HRESULT OpenObexSession(bool phonebook);
  // Ends the OBEX session (with a DISCONNECT when `sayGoodbye`) and brings
  // the AT session back on the medium it ran on.
  HRESULT EndObexSession(bool sayGoodbye);

  std::unique_ptr<PhoneLink> link_;
  const bool obex_;
  // The OBEX sub-driver while in OBEX mode (owned: released when the
  // session ends), and the medium the AT session ran on before it.
  ObexDriver* irmc_ = nullptr;
  LinkKind obexFrom_ = LinkKind::kBase;
  std::atomic<bool> sending_{false};
  std::atomic<std::int32_t> simCapacity_{-1};
  // Names travel as GSM codes once the phone took AT+CSCS="GSM"; a phone
  // that refused it reads and writes them in its own character set.
  bool gsmNames_ = true;
  std::vector<SSMSLocation> pending_;  // reader thread only
  ReportDecoder decoder_;
  CPhonebookProperty phonebook_;  // the OBEX types' own description

  // Listing state (connection thread only).
  std::int16_t listMemory_ = kMemorySim;
  std::int32_t listTotal_ = 0;
  std::int32_t listNext_ = 1;
  std::int32_t listFound_ = 0;
  std::int32_t listUsed_ = 0;
  CString listRemainder_;
  // Phonebook iteration state (connection thread only).
  std::int16_t pbMemory_ = kMemorySim;
  std::int32_t pbMin_ = 1;
  std::int32_t pbMax_ = -1;
  std::int32_t pbNext_ = 1;
  std::int32_t pbFound_ = 0;
  std::int32_t pbUsed_ = 0;
  // Entries of the last range read not yet handed out (nullopt: a line
  // that could not be read), the failure that ended that read, and how
  // many places one read asks for (1 for a phone that takes no range).
  static constexpr std::int32_t kPhonebookRange = 250;
  std::deque<std::optional<at::PhonebookEntry>> pbRead_;
  HRESULT pbError_ = S_OK;
  std::int32_t pbRange_ = kPhonebookRange;
  mutable std::mutex remainderMu_;
  CString remainder_;
  // A wait for an answer ended without it (connection thread only).
  bool answerTimedOut_ = true;
};

// The dial command for `number` as typed (spaces, dashes, dots and brackets
// dropped), or nullopt when it holds anything that could end the command
// early or add another.
std::optional<CString> DialCommand(const CString& number);
