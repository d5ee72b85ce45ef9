#pragma once
// The one way Quillon replaces a file: the new contents go to a temporary
// file with a unique name in the same directory, that file is synced,
// renamed over the old one, and the directory is synced. A reader (or a
// process killed at any moment) therefore sees either the old file or the
// new one, never a mixture, and two processes never share a temporary.
//
// Every database, the settings, the profile list, the address-book cards,
// the registry and the exported files go through here, so one hook reaches
// every write: tests make the Nth write fail once, fail from then on, or
// stop silently from then on as if the process had been killed there.
// "A write" is every write(2), truncation and rename that Quillon's own
// files see (CMyFile's in-place writes included).
//
// The same seam can hold the files in memory instead of on disk (fuzzers
// and tests that do not want a file system); the switch is process-wide.
//
// Thread rules: the functions may be called from any thread; the fault
// hook and the in-memory file system are guarded by one lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

namespace qfile {

// ------------------------------------------------------------ fault hook

enum class WriteFault {
  None,
  FailOnce,        // the Nth write fails (reports failure); later ones work
  FailFromThenOn,  // the Nth and every later write fail
  StopFromThenOn,  // the Nth and every later write vanish without a trace,
                   // as if the process had died just before it
};

// Counts from now: `nth` = 1 hits the very next write. kind None (or nth
// < 1) switches the hook off.
VELDRIN_API void SetWriteFault(long nth, WriteFault kind);
// True once a StopFromThenOn fault has hit: everything after is dead.
VELDRIN_API bool WritesStopped();
// True when some fault has hit since the last SetWriteFault.
VELDRIN_API bool FaultHit();
// Writes counted since the last SetWriteFault (tests size their loops).
VELDRIN_API long WritesCounted();
// Every write point passes here: true when it may go ahead. `silent` is
// set when the caller must pretend success (a stopped process reports
// nothing).
VELDRIN_API bool AllowWrite(bool* silent = nullptr);

// ---------------------------------------------------- in-memory files

// A file held in memory (the in-memory file system's unit).
struct MemoryFile {
  std::vector<unsigned char> bytes;
};

// Switches the process to in-memory files: every path given to this
// module and to CMyFile then names an entry of an in-process table, and
// the disk is not touched. Clears the table when switching on.
VELDRIN_API void UseMemoryFileSystem(bool on);
VELDRIN_API bool MemoryFileSystem();
// In-memory mode: the file at `path`; `create` makes an empty one when
// missing. Null when missing and not created.
VELDRIN_API std::shared_ptr<MemoryFile> MemoryFileAt(const std::string& path, bool create);

// ------------------------------------------------------- whole files

// Reads a whole regular file. False when it is missing, not a regular file
// (a named pipe is never opened) or unreadable.
VELDRIN_API bool ReadFile(const std::string& path, std::string& out);
VELDRIN_API bool Exists(const std::string& path);
// Removes a file; true when it is gone afterwards. Counts as a write.
VELDRIN_API bool Remove(const std::string& path);

// Replaces `path` with `contents` (see the top of this file). `mode`
// applies to the new file. False when any step failed; the old file is
// then untouched and no temporary is left behind.
VELDRIN_API bool ReplaceFile(const std::string& path, const std::string& contents, unsigned mode = 0600);

// The same, written piece by piece (and seekable, for headers patched at
// the end): Begin opens the temporary; the caller writes through Fd() (or
// the memory file in in-memory mode), then Commit or Abandon.
class VELDRIN_API Replacement {
 public:
  Replacement() = default;
  ~Replacement();  // abandons an uncommitted temporary
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool Begin(const std::string& path, unsigned mode = 0600);
  // The temporary's descriptor (-1 in in-memory mode).
  int Fd() const { return fd_; }
  // In-memory mode: the temporary's contents.
  std::shared_ptr<MemoryFile> Memory() const { return mem_; }
  const std::string& TemporaryPath() const { return tmp_; }
  // Syncs, renames over the target, syncs the directory. False when any
  // step failed (the target is then as it was).
  bool Commit();
  void Abandon();

 private:
  std::string path_, tmp_;
  int fd_ = -1;
  std::shared_ptr<MemoryFile> mem_;
  bool open_ = false;
};

// Many small files replaced in a row (the address-book cards of a batch of
// contacts): while a SyncBatch is open on a thread, the replacements that
// thread commits skip their own two syncs, and Finish syncs the file
// systems they were written to once. Readers see each file old or new as
// always; what the batch wrote is durable only once Finish returned true,
// so nothing may depend on it (a link to a new card) before that. A batch
// opened inside another one leaves the work to the outer one.
class VELDRIN_API SyncBatch {
 public:
  SyncBatch();
  ~SyncBatch();  // finishes the batch when Finish was not called
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;
  // True when everything written in the batch is on the disk.
  bool Finish();

 private:
  bool outer_ = false;
};

// True for names this module gives its temporaries ("<name>.tmpXXXXXX").
VELDRIN_API bool IsTemporaryName(const std::string& fileName);
// Removes temporaries left in `dir` by a process that died mid-write.
// Only call it while no other Quillon process can be writing there (with
// the data-directory lock held). Returns how many were removed.
VELDRIN_API int RemoveStaleTemporaries(const std::string& dir);

// Syncs the directory holding `path` (makes a rename or unlink durable).
VELDRIN_API void SyncDirectoryOf(const std::string& path);

}  // namespace qfile
