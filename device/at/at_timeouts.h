#pragma once
// Every wait of the AT engine in one table, in milliseconds as the phones
// need them. Apply them through ScaledTimeout() so the test suite can
// shrink them; counts are never scaled.
#include <cstdint>

namespace at_timeouts {
// Line reader: one-byte reads of a second each; a partial line survives
// this many read time-outs in a row, then it is dropped.
inline constexpr std::uint32_t kReaderReadMs = 1000;
inline constexpr int kPartialLineTimeouts = 7;
// How long a handed-off item waits to be taken before the reader drops it.
inline constexpr std::uint32_t kPromptTakeMs = 1500;
inline constexpr std::uint32_t kResponseTakeMs = 500;
inline constexpr std::uint32_t kLongWaitOkTakeMs = 3000;
// Room for one line; a longer line is dropped.
inline constexpr std::uint32_t kLineBufferBytes = 16384;

// Request engine.
inline constexpr std::uint32_t kDrainMs = 100;
inline constexpr std::uint32_t kSimpleCommandMs = 1000;
inline constexpr std::uint32_t kMessageFormatFirstMs = 3000;
inline constexpr std::uint32_t kMessageFormatNextMs = 1000;

// Start-up handshake.
inline constexpr std::uint32_t kHandshakeLineMs = 2000;
inline constexpr std::uint32_t kBluetoothHandshakeLineMs = 1000;
inline constexpr int kInfraConnectAttempts = 2;
inline constexpr std::uint32_t kSerialSettleMs = 500;
// Before the handshake: the line counts as quiet after this long without a
// line, and the wait for quiet ends after the second value whatever comes.
inline constexpr std::uint32_t kResyncQuietMs = 300;
inline constexpr std::uint32_t kResyncMaxMs = 10000;

// Information queries: first line / later lines.
inline constexpr std::uint32_t kSignalMs = 1000;
inline constexpr std::uint32_t kBatteryMs = 1000;
inline constexpr std::uint32_t kModelMs = 1500;
inline constexpr int kModelAttempts = 5;
inline constexpr std::uint32_t kImeiFirstMs = 3000;
inline constexpr std::uint32_t kImeiNextMs = 1000;
inline constexpr std::uint32_t kCentreFirstMs = 3000;
inline constexpr std::uint32_t kCentreNextMs = 1000;
inline constexpr std::uint32_t kNetworkFirstMs = 20000;
inline constexpr std::uint32_t kNetworkNextMs = 1000;

// InitiateConnection.
inline constexpr std::uint32_t kCharsetMs = 3000;
inline constexpr std::uint32_t kCnmiFirstMs = 3000;
inline constexpr std::uint32_t kCnmiNextMs = 1000;
inline constexpr int kCnmiAttempts = 3;
inline constexpr std::uint32_t kStorageFirstMs = 3000;
inline constexpr std::uint32_t kStorageNextMs = 1000;

// Switching a serial phone to OBEX.
inline constexpr std::uint32_t kObexSwitchFirstMs = 3000;
inline constexpr std::uint32_t kObexSwitchNextMs = 1000;
// Messages: reading, listing, deleting, writing and sending.
inline constexpr std::uint32_t kReadMessageMs = 3000;
inline constexpr std::uint32_t kListFirstMs = 10000;
inline constexpr std::uint32_t kListNextMs = 5000;
inline constexpr std::uint32_t kDeleteFirstMs = 3000;
inline constexpr std::uint32_t kDeleteNextMs = 1000;
inline constexpr std::uint32_t kPromptMs = 3000;
inline constexpr int kPromptAttempts = 3;
inline constexpr std::uint32_t kWriteResultMs = 10000;
inline constexpr std::uint32_t kSendResultMs = 30000;
// The final OK that follows a +CMGS/+CMGW answer; taken so that it is not
// mistaken for a late dial result later.
inline constexpr std::uint32_t kTrailingOkMs = 1000;

// Phonebook.
inline constexpr std::uint32_t kPhonebookSelectFirstMs = 3000;
inline constexpr std::uint32_t kPhonebookSelectNextMs = 1000;
inline constexpr std::uint32_t kPhonebookStatusFirstMs = 3000;
inline constexpr std::uint32_t kPhonebookStatusNextMs = 1000;
inline constexpr std::uint32_t kPhonebookReadFirstMs = 10000;
inline constexpr std::uint32_t kPhonebookReadNextMs = 1000;
inline constexpr std::uint32_t kPhonebookWriteFirstMs = 10000;
inline constexpr std::uint32_t kPhonebookWriteNextMs = 1000;
inline constexpr std::uint32_t kPhonebookDeleteFirstMs = 3000;
inline constexpr std::uint32_t kPhonebookDeleteNextMs = 1000;

// Calls.
inline constexpr std::uint32_t kDialAnswerMs = 500;
inline constexpr std::uint32_t kHangUpMs = 1000;
}  // namespace at_timeouts
