#pragma once
// The component surface of the device module, shared with the application:
// class and interface identifiers, the connection types, and the three
// interfaces in their exact slot order. Byte-pointer arguments point to the
// exchange records of device/core/records.h (or the shared data classes);
// the caller owns them.
#include <cstdint>

#include "platform/com.h"

struct IGSMBitmap;

enum ConnectionType : std::int32_t {
  NoneConnection = 0,
  ATInfrared = 1,
  ATSerial = 2,
  NokiaInfrared = 3,
  NokiaDirectIR = 4,
  NokiaCable = 5,
  ObexInfrared = 6,
  ObexSerial = 7,
  NokiaBluetooth = 8,
  ObexBluetooth = 9,
};

// Driver families as the application stores them in a profile.
constexpr std::int32_t kFamilyNokia = 1;
constexpr std::int32_t kFamilyObex = 2;
constexpr std::int32_t kFamilyAT = 3;

// {0DF3F4D9-16BC-47ED-B576-5088E6D88B1D}
inline constexpr CLSID CLSID_MobileModule = {0x0DF3F4D9, 0x16BC, 0x47ED, {0xB5, 0x76, 0x50, 0x88, 0xE6, 0xD8, 0x8B, 0x1D}};
// {19A87A10-AEF7-4480-979E-D8C08A3AD4D5}
inline constexpr GUID LIBID_Veldrin = {0x19A87A10, 0xAEF7, 0x4480, {0x97, 0x9E, 0xD8, 0xC0, 0x8A, 0x3A, 0xD4, 0xD5}};
// {359BA995-86C5-4C85-A313-CFFDFC2E3AF6}
inline constexpr IID IID_IMobileModule = {0x359BA995, 0x86C5, 0x4C85, {0xA3, 0x13, 0xCF, 0xFD, 0xFC, 0x2E, 0x3A, 0xF6}};
// {2AC99A71-A994-4869-8453-3F3BD9F9B06E}
inline constexpr IID IID_IMobileConnection = {0x2AC99A71, 0xA994, 0x4869, {0x84, 0x53, 0x3F, 0x3B, 0xD9, 0xF9, 0xB0, 0x6E}};
// {3E4A2BDC-6E9E-4063-8323-6412F3DCB2E1}
inline constexpr IID IID_IMobileEvents = {0x3E4A2BDC, 0x6E9E, 0x4063, {0x83, 0x23, 0x64, 0x12, 0xF3, 0xDC, 0xB2, 0xE1}};

inline constexpr const char* kMobileModuleProgId = "Veldrin.MobileModule.1";
inline constexpr const char* kMobileModuleVersionIndependentProgId = "Veldrin.MobileModule";

// Implemented by the application. The module calls it from a link's reader
// thread; every record passed in is valid only during the call. The module
// ignores the returned statuses.
struct IMobileEvents : IUnknown {
  virtual HRESULT OnSMSReceived(std::uint8_t* pSMSData) = 0;
  virtual HRESULT OnSMSSent(ULONG dwResult) = 0;
  virtual HRESULT OnSMSLocationReceived(std::uint8_t* pSMSLocation) = 0;
  virtual HRESULT OnInboxChanged() = 0;
  virtual HRESULT OnMakeCall(HRESULT hr) = 0;
  virtual HRESULT OnIncomingCall(HRESULT hr, const char16_t* pNumber) = 0;
};

// One open phone connection. QueryInterface answers IUnknown and
// IMobileConnection; the last Release destroys the driver and its link.
// "Text" outputs (ppCountryCode, ppOperatorCode) are system strings the
// caller frees with SysFreeString.
struct IMobileConnection : IUnknown {
  /* 1 */ virtual HRESULT GetSignalInfo(std::int32_t* Level) = 0;
  /* 2 */ virtual HRESULT GetBatteryInfo(std::int32_t* Level) = 0;
  /* 3 */ virtual HRESULT GetModelVersion(std::uint8_t* pbName) = 0;
  /* 4 */ virtual HRESULT Advise(IMobileEvents* pEvents) = 0;
  /* 5 */ virtual HRESULT GetModelName(std::uint8_t* pbName) = 0;
  /* 6 */ virtual HRESULT GetSecurityCode() = 0;
  /* 7 */ virtual HRESULT GetOperatorLogo(std::uint8_t* pbBMP) = 0;
  /* 8 */ virtual HRESULT GetStartupLogo(std::uint8_t* pbBMP) = 0;
  /* 9 */ virtual HRESULT SetOperatorLogo(std::uint8_t* pbData) = 0;
  /* 10 */ virtual HRESULT InitiateConnection() = 0;
  /* 11 */ virtual HRESULT SendSMS(std::uint8_t* pData, std::uint8_t Validity) = 0;
  /* 12 */ virtual HRESULT GetCallerGroup(std::uint8_t* pbCG) = 0;
  /* 13 */ virtual HRESULT RestoreOperatorLogo() = 0;
  /* 14 */ virtual HRESULT SetStartupLogo(std::uint8_t* pbBMP) = 0;
  /* 15 */ virtual HRESULT GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) = 0;
  /* 16 */ virtual HRESULT GetIMEI(std::uint8_t* pbName) = 0;
  /* 17 */ virtual HRESULT SetCallerGroup(std::uint8_t* pbCG) = 0;
  /* 18 */ virtual HRESULT GetSMSCenterNumber(std::uint8_t* pbText) = 0;
  /* 19 */ virtual HRESULT DeleteSMS(std::uint8_t* pData) = 0;
  /* 20 */ virtual HRESULT GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                                     std::int32_t* Count) = 0;
  /* 21 */ virtual HRESULT GetPhonebookEntry(std::uint8_t* pItem) = 0;
  /* 22 */ virtual HRESULT GetSMSFolderNames(std::uint8_t* ppSMSFolders) = 0;
  /* 23 */ virtual HRESULT GetSMSFolderStatus(std::uint16_t FolderID, std::uint8_t* ppLocations) = 0;
  /* 24 */ virtual HRESULT GetSMS(std::uint8_t* pData) = 0;
  /* 25 */ virtual HRESULT SaveSMSFolder(std::uint8_t* pFolder) = 0;
  /* 26 */ virtual HRESULT DeleteSMSFolder(std::uint16_t Folder) = 0;
  /* 27 */ virtual HRESULT SaveSMS(std::uint8_t* pSMSData) = 0;
  /* 28 */ virtual HRESULT GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                                               std::uint16_t* e) = 0;
  /* 29 */ virtual HRESULT SavePhonebookEntry(std::uint8_t* pEntry) = 0;
  /* 30 */ virtual HRESULT DeletePhonebookEntry(const char16_t* Location) = 0;
  /* 31 */ virtual HRESULT SendRingtone(const char16_t* MessageCentre, const char16_t* RecipientNumber,
                                        std::int32_t DeliveryReport, const char16_t* Name, std::int32_t BPM,
                                        std::uint8_t* pNotes) = 0;
  /* 32 */ virtual HRESULT SetRingtone(std::int32_t Position, std::uint8_t* pbSong) = 0;
  /* 33 */ virtual HRESULT GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) = 0;
  /* 34 */ virtual HRESULT GetNextContact(std::uint8_t* pbContact) = 0;
  /* 35 */ virtual HRESULT GetInboxOutboxFolderID(std::uint16_t* Inbox, std::uint16_t* Outbox) = 0;
  /* 36 */ virtual HRESULT GetMaxChangedLog() = 0;
  /* 37 */ virtual HRESULT GetChangedLog(std::int32_t Number, std::uint8_t* pbChangedLog) = 0;
  /* 38 */ virtual HRESULT GetNumberOfCallerGroups() = 0;
  /* 39 */ virtual HRESULT GetPhonebookProperty(std::uint8_t* pbFlags) = 0;
  /* 40 */ virtual HRESULT GetSMSMemoryStat(std::uint8_t* pbStat) = 0;
  /* 41 */ virtual HRESULT GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) = 0;
  /* 42 */ virtual HRESULT GetNextSMS(std::uint8_t* pbSMS) = 0;
  /* 43 */ virtual HRESULT GetSMSFolderStat(std::uint16_t Memory) = 0;
  /* 44 */ virtual HRESULT GetFlags(std::uint16_t* PhonebookFlags, std::uint16_t* SMSFlags) = 0;
  /* 45 */ virtual HRESULT GetNumberOfRingtones() = 0;
  /* 46 */ virtual HRESULT ConnectToIrMC() = 0;
  /* 47 */ virtual HRESULT DisconnectFromIrMC() = 0;
  /* 48 */ virtual HRESULT MakeCall(const char16_t* Number) = 0;
  /* 49 */ virtual HRESULT HangUp() = 0;
  /* 50 */ virtual HRESULT PickIncomingCall() = 0;
  /* 51 */ virtual HRESULT GetRootGaleryDir(std::uint8_t* pData) = 0;
  /* 52 */ virtual HRESULT GetGaleryDir(std::int32_t ParentDir, std::uint8_t* pData) = 0;
  /* 53 */ virtual HRESULT SaveFile(std::uint8_t* pbWnd, const char16_t* lpFilename) = 0;
  /* 54 */ virtual HRESULT GetSupportedFeatures(std::uint32_t* dwFlags) = 0;
};

// The application's entry point (dual: the IDispatch slots answer dispids
// 1 to 5 for the five methods below, in this order).
struct IMobileModule : IDispatch {
  virtual HRESULT GetBitmap(IGSMBitmap** pBitmap) = 0;
  virtual HRESULT Connect(ConnectionType ct, std::uint8_t* pPort, std::uint8_t* pBdAddr, std::int32_t IrMCGet,
                          IMobileConnection** ppConnection) = 0;
  virtual HRESULT GetSMSDataToSend(std::uint8_t* pData) = 0;
  virtual HRESULT GetLastBDAddr(std::uint8_t* pData) = 0;
  virtual HRESULT IsSupportedBluetooth() = 0;
};

// Dispatch identifiers of IMobileModule.
constexpr DISPID DISPID_GetBitmap = 1;
constexpr DISPID DISPID_Connect = 2;
constexpr DISPID DISPID_GetSMSDataToSend = 3;
constexpr DISPID DISPID_GetLastBDAddr = 4;
constexpr DISPID DISPID_IsSupportedBluetooth = 5;
