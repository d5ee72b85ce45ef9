#pragma once
// The request/reply protocol between a front end (or a worker) and the
// connection thread: message codes, the argument records that do not come
// from the device module, and the messages the connection thread posts.
//
// A request is a Message {code, requester thread id, PhoneRequest*}; the
// reply is a Message {code, status, the same PhoneRequest*} posted back to
// the requester. Requests are built and sent by PhoneClient
// (phone_client.h), which owns the rest of the rules. Events carry heap
// copies that the receiver frees (DisposeMessage does it for any message).
#include <cstdint>

#include "app/core/message_queue.h"
#include "device/core/interfaces.h"
#include "device/core/records.h"
#include "platform/cstring.h"

namespace quillon {

enum RequestCode : std::uint32_t {
  kReqConnect = 50058,
  kReqDisconnect = 40059,
  kReqPausePolling = 40033,
  kReqResumePolling = 40034,
  kReqDriverFamily = 50069,
  kReqSecurityCode = 50006,
  kReqModelName = 50028,
  kReqIMEI = 50020,
  kReqSMSCenter = 50017,
  kReqCurrentNetwork = 50011,
  kReqNumberOfCallerGroups = 50066,
  kReqGetCallerGroup = 50009,
  kReqSetCallerGroup = 50010,
  kReqGetOperatorLogo = 50003,
  kReqSetOperatorLogo = 50000,
  kReqRestoreOperatorLogo = 50001,
  kReqGetStartupLogo = 50004,
  kReqSetStartupLogo = 50005,
  kReqPhonebookProperty = 40090,
  kReqMinMaxOfPhonebook = 50026,
  kReqGetPhonebookEntry = 50027,
  kReqSavePhonebookEntry = 50059,
  kReqDeletePhonebookEntry = 50060,
  kReqGetFullPhonebook = 50067,
  kReqGetNextContact = 50068,
  kReqGetChangedLog = 50083,
  kReqGetMaxChangedLog = 50084,
  kReqConnectToIrMC = 50081,
  kReqDisconnectFromIrMC = 50082,
  kReqSMSFolderNames = 50032,
  kReqSMSFolderStatus = 50051,
  kReqGetSMS = 50052,
  kReqSaveSMS = 50063,
  kReqDeleteSMS = 50025,
  kReqSaveSMSFolder = 50056,
  kReqDeleteSMSFolder = 40050,
  kReqInboxOutboxFolderID = 50062,
  kReqGetFullSMSMessages = 50070,
  kReqGetNextSMS = 50071,
  kReqSMSMemoryStat = 50072,
  kReqSMSFolderStat = 50073,
  kReqSMSFlags = 50079,
  kReqPhonebookFlags = 50080,
  kReqSendSMS = 50064,
  kReqSMSDataToSend = 50065,
  kReqSMSDataToSendOnce = 50078,
  kReqNumberOfRingtones = 50075,
  kReqSetRingtone = 50076,
  kReqMakeCall = 50086,
  kReqHangUp = 50087,
  kReqPickIncomingCall = 50088,
  kReqSaveFile = 50089,
  kReqLastBDAddr = 50090,
  kReqIsSupportedBluetooth = 50091,
  kReqSupportedFeatures = 50092,
};

// Posted by the connection thread to the front end.
enum NotifyCode : std::uint32_t {
  kMsgBattery = 40001,        // lParam: level, wParam: S_OK or E_FAIL (unknown)
  kMsgSignal = 40002,         // likewise
  kMsgModel = 40003,          // wParam S_OK: lParam is a heap CString*; else APP_E_NOT_CONNECTED
  kMsgLinkLost = 40004,
  kMsgSmsSent = 50044,        // wParam: the send result
  kMsgInboxChanged = 50085,
  kMsgMakeCall = 40113,       // wParam: call progress status
  kMsgIncomingCall = 40114,   // wParam: status, lParam: heap CString* number
  // kMsgSmsReceived (50057, lParam heap _SSMSMessage*) and kMsgSmsLocation
  // (50077, lParam heap SSMSLocation*) are in message_queue.h.
  kMsgQuit = 0x0012,          // ends the connection thread
};

struct SConnectRequest {
  ConnectionType type = NoneConnection;
  CString port;
  std::uint8_t bdAddr[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t irmc = 0;
  // The profile's connection settings (see ConnectionTuning).
  std::uint32_t serialSpeed = 0;
  std::uint32_t openSettleMs = 0xFFFFFFFF;
  std::uint32_t resyncQuietMs = 0xFFFFFFFF;
};

struct SMinMaxRequest {
  std::int16_t memory = 1;
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t count = 0;
};

// What kReqCurrentNetwork reads.
struct SNetworkCodes {
  CString country;
  CString network;
};

// Frees what a message carries by pointer, for codes that carry one.
void DisposeMessage(const Message& m);

}  // namespace quillon

namespace quillon {
// A caller group as the phone reports it: the device module's record.
using SCallerGroup = ::SCallerGroup;
}  // namespace quillon
