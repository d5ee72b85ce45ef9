#pragma once
// State the whole device module shares: the live-object counter behind
// DllCanUnloadNow, the class-factory lock count, and the address of the
// Bluetooth phone last connected.
//
// The address is written by the Bluetooth start-up and read by
// GetLastBDAddr; only one connect runs at a time, so the bytes are copied
// under a small lock merely to keep the copy whole.
#include <cstdint>

#include "platform/export.h"

namespace veldrin {
VELDRIN_API void ObjectCreated();
VELDRIN_API void ObjectDestroyed();
VELDRIN_API long LiveObjects();
VELDRIN_API void LockModule(bool lock);
VELDRIN_API long ModuleLocks();
// True when no object lives and nobody holds a server lock.
VELDRIN_API bool CanUnload();

VELDRIN_API void GetLastBDAddr(std::uint8_t out[6]);
VELDRIN_API void SetLastBDAddr(const std::uint8_t addr[6]);
VELDRIN_API void ClearLastBDAddr();
VELDRIN_API bool IsZeroBDAddr(const std::uint8_t addr[6]);
}  // namespace veldrin
