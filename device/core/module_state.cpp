/*
 * Keeps the module-wide counters and the last Bluetooth address in namespace-scope globals. Object
 * and lock counts are atomics that CanUnload reads. The six address bytes are copied in and out
 * under one mutex, so a reader never sees a half-written address.
 */
#include "device/core/module_state.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace veldrin {
namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::mutex g_addrLock;
std::uint8_t g_lastAddr[6] = {0, 0, 0, 0, 0, 0};
}  // namespace

void ObjectCreated() { g_objects.fetch_add(1); }
void ObjectDestroyed() { g_objects.fetch_sub(1); }
long LiveObjects() { return g_objects.load(); }
// Unlocks beyond the locks taken are ignored, so the count stays at or above zero.
void LockModule(bool lock) {
  if (lock)
    g_locks.fetch_add(1);
  else if (g_locks.load() > 0)
    g_locks.fetch_sub(1);
}
long ModuleLocks() { return g_locks.load(); }
bool CanUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }

void GetLastBDAddr(std::uint8_t out[6]) {
  std::lock_guard<std::mutex> l(g_addrLock);
  std::memcpy(out, g_lastAddr, 6);
}
void SetLastBDAddr(const std::uint8_t addr[6]) {
  std::lock_guard<std::mutex> l(g_addrLock);
  std::memcpy(g_lastAddr, addr, 6);
}
void ClearLastBDAddr() {
  std::lock_guard<std::mutex> l(g_addrLock);
  std::memset(g_lastAddr, 0, 6);
}
bool IsZeroBDAddr(const std::uint8_t addr[6]) {
  for (int i = 0; i < 6; ++i)
    if (addr[i]) return false;
  return true;
}
}  // namespace veldrin
