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
}  // namespace at_timeouts
