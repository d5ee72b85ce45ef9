#pragma once
// Every wait of the transports in one table. Values are the real ones in
// milliseconds; waits for the phone or the stack go through ScaledTimeout()
// (platform/sync.h) so the test suite can shrink them. The serial attempt
// size and the short back-off pauses are granularities, not waits, and are
// used as they stand. Waits passed in by a caller (the timeout of Read, for
// instance) arrive already scaled by that caller's own table.
#include <cstdint>

namespace link_timeouts {
// Serial port: one read attempt per 15 ms of the caller's timeout; a failed
// read backs off 10 ms before it is reported.
inline constexpr std::uint32_t kSerialAttemptMs = 15;
inline constexpr std::uint32_t kSerialReadFailSleepMs = 10;
// Pause between configuring a serial port and starting its reader.
inline constexpr std::uint32_t kSerialSettleMs = 500;

// Infrared socket: reads wait at least a second; a write waits up to 2 s for
// room in the socket, backing off 10 ms between tries.
inline constexpr std::uint32_t kIrdaMinReadMs = 1000;
inline constexpr std::uint32_t kIrdaWritableMs = 2000;
inline constexpr std::uint32_t kIrdaRetrySleepMs = 10;
// Reads that end without data return only after this pause, so a reader
// loop over a dead socket does not spin.
inline constexpr std::uint32_t kNonDataSleepMs = 15;

// Bluetooth.
inline constexpr std::uint32_t kBtPollMs = 15;
inline constexpr std::uint32_t kBtWriteFailSleepMs = 10;
inline constexpr std::uint32_t kBtInquiryReadyMs = 2000;
inline constexpr std::uint32_t kBtInquiryStepMs = 10000;
inline constexpr std::uint32_t kBtDiscoveryMs = 10000;
inline constexpr std::uint32_t kBtSppConnectMs = 10000;
inline constexpr std::uint32_t kBtSppReleaseMs = 1000;
inline constexpr std::uint32_t kBtRfcommConnectMs = 10000;
}  // namespace link_timeouts
