#pragma once
// One writer per data directory. Every command that changes the data
// directory (stores, settings, profile list, address book) holds an
// advisory lock on "<data directory>/Quillon.lock" while it works; a
// second writer waits for it (saying so once) and gives up with a clear
// error after a time-out. Readers do not take it: every file is replaced
// in one step, so they always see a whole file.
//
// Long jobs (a synchronisation, a send) hold it from start-up to exit, so
// the copy of the stores they keep in memory cannot be overtaken by
// another process. Short writers (settings, profile list, a message filed
// by the monitor) take it around their one write and merge with what is on
// disk at that moment.
//
// The lock is the process's, not a thread's: it is counted, so nested
// holders (a command, then a save inside it, then a worker's flush) share
// it, and released when the last one lets go. The kernel drops it when the
// process dies, whatever the way.
#include <cstdint>
#include <functional>
#include <string>

namespace quillon {

// How long a writer waits for another one, before ScaledTimeout.
inline constexpr std::uint32_t kDataLockWaitMs = 60000;

struct DataLockResult {
  bool ok = false;
  std::string holder;  // who held it ("pid 1234: quillon phonebook sync"), when known
  std::string error;   // why it failed, one line
};

class DataDirectoryLock {
 public:
  // What this process says about itself in the lock file while it holds it.
  static void SetDescription(const std::string& what);
  // Takes (or joins) the process's hold on `dir`. `onWait` is called once
  // with the holder's description when another process holds it.
  static DataLockResult Acquire(const std::string& dir, std::uint32_t waitMs,
                                const std::function<void(const std::string& holder)>& onWait = {});
  static void Release(const std::string& dir);
  static bool HeldByThisProcess(const std::string& dir);
};

// Holds the lock for one scope; ok() tells whether it was got.
class ScopedDataLock {
 public:
  ScopedDataLock(const std::string& dir, std::uint32_t waitMs,
                 const std::function<void(const std::string& holder)>& onWait = {});
  ~ScopedDataLock();
  ScopedDataLock(const ScopedDataLock&) = delete;
  ScopedDataLock& operator=(const ScopedDataLock&) = delete;
  bool ok() const { return result_.ok; }
  const DataLockResult& result() const { return result_; }

 private:
  std::string dir_;
  DataLockResult result_;
};

}  // namespace quillon
