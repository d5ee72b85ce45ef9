#pragma once
// ObexDriver: an OBEX session with the phone (connect, disconnect, put,
// get, get-next) and the one interface operation plain OBEX serves,
// SaveFile (a file pushed to the phone). IrmcPhonebookDriver adds the IrMC
// phonebook on top. The AT driver creates one as its sub-driver when it
// switches the phone to OBEX and forwards to it (device/at).
//
// Threads: every operation runs on the requesting thread, one at a time;
// the link's reader thread only frames responses.
// Ownership: the driver speaks over a link it either borrows (the AT
// driver's serial line, switched to OBEX) or owns (a link of its own to the
// phone's infrared or Bluetooth OBEX service). A borrowed link outlives the
// driver.
#include <cstdint>
#include <memory>
#include <string>

#include "device/core/connection_base.h"
#include "device/core/records.h"
#include "device/link/phone_link.h"
#include "device/obex/obex_packet.h"

// Statuses of the OBEX drivers.
// CONNECT or DISCONNECT not answered with success.
constexpr HRESULT OBEX_E_SESSION = MakeStatus(0x81000000u);
// The phone answered a GET or PUT with a failure, or a file to send could
// not be opened.
constexpr HRESULT OBEX_E_REFUSED = MakeStatus(0x81000003u);
// GET results: the object is complete, or more of it follows.
constexpr HRESULT OBEX_S_COMPLETE = S_OK;
constexpr HRESULT OBEX_S_MORE = 2;

class ObexDriver : public MobileConnectionBase {
 public:
  // Over a borrowed link, or (`link` null) over `own`.
  ObexDriver(PhoneLink* link, std::unique_ptr<PhoneLink> own);
  ~ObexDriver() override;

  PhoneLink* Link() const { return link_; }
  // The response code of the last GET or PUT (0 before any).
  std::uint8_t LastResponseCode() const { return lastCode_; }
  // The most the phone takes in one packet, as its CONNECT answer said.
  std::uint16_t PeerPacketLength() const { return peerMax_; }

  // --- the driver's own operations
  // CONNECT (no target): the phone's inbox. OBEX_E_SESSION unless answered
  // 0xA0 within 3 s.
  virtual HRESULT ObexConnect();
  // DISCONNECT: OBEX_E_SESSION unless answered 0xA0 within 5 s.
  HRESULT ObexDisconnect();
  // Sends an object: Name, then the application parameters when given,
  // then Length when `sendLength`, then the body in packets that fit (see
  // obex::BuildRequest). Reports progress to `progress` (may be null) and
  // waits up to 20 s for the final answer: its code and its data (headers)
  // land in `code` and `answer`. S_OK once an answer came, whatever it
  // says; E_FAIL when a packet before the last was not answered 0x90;
  // E_INVALIDARG when a header alone is more than the phone takes.
  HRESULT ObexPut(const CString& name, const std::uint8_t* data, std::uint32_t length, const std::uint8_t* params,
                  std::uint32_t paramsLength, bool sendLength, IProgressWindow* progress, std::uint8_t* code,
                  obex::Bytes* answer);
  // GET of `name`: the first part of the object into `data`. OBEX_S_MORE
  // (0x90: more follows), OBEX_S_COMPLETE (0xA0), OBEX_E_REFUSED for any
  // other answer, E_FAIL for one that cannot be read, or the link's
  // failure (LINK_E_TIMEOUT after 20 s).
  HRESULT ObexGet(const CString& name, std::string* data);
  // The next part of the object being got; results as ObexGet.
  HRESULT ObexGetNext(std::string* data);
  // ObexGet and every following part, at most `limit` bytes in all
  // (E_FAIL beyond): OBEX_S_COMPLETE or a failure.
  HRESULT ObexGetAll(const CString& name, std::string* data, std::size_t limit);

  // --- IMobileConnection: SaveFile and GetSupportedFeatures (0x100);
  // everything else E_INVALIDARG.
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
  // Reads the file at `lpFilename` and puts it to the phone under its name
  // (the directories left out) with its Length, reporting progress to
  // `pbWnd` (an IProgressWindow*, may be null). OBEX_E_REFUSED when the
  // file cannot be opened or the phone refuses it; E_FAIL for a short read.
  HRESULT SaveFile(std::uint8_t* pbWnd, const char16_t* lpFilename) override;
  HRESULT GetSupportedFeatures(std::uint32_t* dwFlags) override;

  // --- the driver's own operations of every phone driver
  HRESULT SetMessageFormat(int mode) override;
  HRESULT ReadPhonebookProperty(CPhonebookProperty* description) override;
  HRESULT PostConnectInit() override;
  HRESULT ReservedOperation() override;
  int OnUnsolicitedMessage(const CString& line) override;
  HRESULT AcceptPartialMessage() override;

 protected:
  // CONNECT with `target` (empty: none).
  HRESULT Connect(std::string_view target);
  // One request and its final answer within timeoutMs.
  HRESULT Exchange(const std::vector<obex::RequestPacket>& packets, std::uint32_t timeoutMs, std::uint8_t* code,
                   obex::Bytes* data);
  // False (and a log line) when a packet is longer than the phone takes.
  bool FitsPhone(const std::vector<obex::RequestPacket>& packets) const;
  HRESULT ReadGetAnswer(HRESULT sent, std::string* data);

 private:
  std::unique_ptr<PhoneLink> own_;
  PhoneLink* link_;
  std::uint8_t lastCode_ = 0;
  std::uint16_t peerMax_ = obex::kMinPacketLength;
};
