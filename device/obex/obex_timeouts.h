#pragma once
// Every wait of the OBEX drivers in one table, in milliseconds as phones
// need them. Apply them through ScaledTimeout() so the test suite can
// shrink them; counts and sizes are never scaled.
#include <cstddef>
#include <cstdint>

namespace obex_timeouts {
// Reader: one read of the medium at a time, a short pause between bursts
// so that a quiet link does not spin.
inline constexpr std::uint32_t kReaderReadMs = 1000;
inline constexpr std::uint32_t kReaderPauseMs = 10;
// A packet cut short by the phone survives this many read time-outs in a
// row; then the partial packet is dropped so that the next one can frame.
inline constexpr int kPartialPacketTimeouts = 7;
// How long a complete response waits to be taken before it is dropped.
inline constexpr std::uint32_t kResponseTakeMs = 200;

// Sessions.
inline constexpr std::uint32_t kConnectMs = 3000;
inline constexpr std::uint32_t kDisconnectMs = 5000;
// The 0x90 that every non-final request packet must get.
inline constexpr std::uint32_t kContinueMs = 5000;
// The final answer of a GET or PUT (the phone may be writing its flash).
inline constexpr std::uint32_t kTransferMs = 20000;
}  // namespace obex_timeouts
