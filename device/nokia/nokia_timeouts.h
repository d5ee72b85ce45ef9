#pragma once
// Every wait and pause of the Nokia links in one table, in the phone's own
// milliseconds. Waits for the phone go through ScaledTimeout()
// (platform/sync.h) so the test suite can shrink them; the pauses of the
// start-up sequences give a real phone time to switch and are scaled too.
#include <cstdint>

namespace nokia_timeouts {
// FBUS: one read of the medium; how long a received message is offered to
// a request; the acknowledgement of each frame we send, and how often a
// frame is tried; the pause before every frame.
inline constexpr std::uint32_t kFbusReadMs = 500;
inline constexpr std::uint32_t kFbusTakeMs = 2000;
inline constexpr std::uint32_t kFbusAckMs = 500;
inline constexpr int kFbusFrameAttempts = 3;
inline constexpr std::uint32_t kFbusFramePauseMs = 10;

// PhoNet: one read; how long a received message is offered.
inline constexpr std::uint32_t kPhonetReadMs = 1100;
inline constexpr std::uint32_t kPhonetTakeMs = 300;

// Cable and direct infrared start-up.
inline constexpr std::uint32_t kSerialSettleMs = 500;   // after opening the port
inline constexpr std::uint32_t kAtPauseMs = 100;        // after each AT command
inline constexpr std::uint32_t kAtDrainMs = 200;        // reading its answer away
inline constexpr std::uint32_t kSyncPauseMs = 50;       // after a synchronisation train

// PhoNet start-up and the periodic reopen of the infrared socket.
inline constexpr int kInfraredOpenAttempts = 2;
inline constexpr int kSendsBeforeRefresh = 50;
inline constexpr int kReopenAttempts = 5;
inline constexpr std::uint32_t kReopenPauseMs = 50;
inline constexpr std::uint32_t kBluetoothStartAnswerMs = 2000;
}  // namespace nokia_timeouts
