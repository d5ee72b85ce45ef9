#pragma once
// The change journal beside a database file ("<file>.journal").
//
// A database file keeps its established format and is only ever replaced
// whole (the file-replacement routine); that replacement is the
// checkpoint. Between checkpoints a flush appends what changed as one
// frame to the journal and syncs it once, so a flush costs what the
// change costs, not what the whole file costs. Opening reads the
// checkpoint and replays the frames of a journal that belongs to it; the
// owner folds the journal into a new checkpoint when it grows past a bound
// and when the database is closed, and then removes it. At rest there is
// no journal and the file is byte for byte what it always was.
//
// Journal layout (little-endian):
//   header  "QJNL", u32 layout 1, u32 size, u32 CRC-32 and u32 Adler-32 of
//           the checkpoint the journal extends
//   frames  u32 payload length, u32 CRC-32 of the payload, payload
// A journal whose header names another checkpoint is stale (the fold
// replaced the file but died before it removed the journal) and is
// ignored. A frame that is cut short or fails its check is a flush that
// never completed; it and everything behind it are ignored.
//
// Every write goes through CMyFile and the file-replacement routine, so
// the fault hook reaches the journal like every other file.
//
// Thread rules: one owner per journal object; the owner serialises calls.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMyFile;

namespace quillon {

struct StoreIdentity {
  std::uint32_t size = 0, crc = 0, adler = 0;
  bool operator==(const StoreIdentity& o) const { return size == o.size && crc == o.crc && adler == o.adler; }
  bool operator!=(const StoreIdentity& o) const { return !(*this == o); }
};
StoreIdentity IdentityOf(const std::string& bytes);

std::string JournalPathOf(const std::string& storePath);

// A database file and the frames of its journal, read so that they belong
// together (a fold in another process between the two reads is noticed and
// the reading starts again).
struct StoreSnapshot {
  std::string main;                                       // the checkpoint
  std::string journal;                                    // the journal file as read
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // payload offset and length in `journal`
  std::size_t journalValid = 0;  // bytes up to the end of the last whole frame; 0: none that applies
  bool identityKnown = false;    // `identity` is that of `main`
  StoreIdentity identity;
};
// False when the database file is missing or unreadable.
bool ReadStoreSnapshot(const std::string& path, StoreSnapshot& snapshot);

class StoreJournal {
 public:
  static constexpr std::uint32_t kHeaderSize = 20;
  static constexpr std::uint32_t kFrameHeaderSize = 8;

  explicit StoreJournal(std::string storePath);
  ~StoreJournal();
  StoreJournal(const StoreJournal&) = delete;
  StoreJournal& operator=(const StoreJournal&) = delete;

  // Takes over what opening found: a journal that applies (its frames are
  // kept and later ones go behind them) or none.
  void Adopt(const StoreSnapshot& snapshot);
  // The checkpoint now on disk; the next frame starts a new journal for it.
  void SetCheckpoint(const StoreIdentity& identity);
  bool CheckpointKnown() const { return baseKnown_; }

  // Bytes in the journal (0: there is none).
  std::uint64_t Size() const { return end_; }
  bool Exists() const { return end_ > 0; }
  // Where the payload of the next frame will start in the journal file.
  std::uint64_t NextPayloadOffset() const { return (end_ ? end_ : kHeaderSize) + kFrameHeaderSize; }

  // Appends one frame and syncs it. False when it did not reach the disk
  // whole; a later Append writes at the same place again.
  bool Append(const std::string& payload);
  // After a fold: the journal is gone. False when it could not be removed
  // (it is stale anyway: it names the previous checkpoint).
  bool Remove();
  const std::string& Path() const { return path_; }
  const StoreIdentity& Checkpoint() const { return base_; }

 private:
  bool Create();
  std::string path_;
  std::unique_ptr<CMyFile> file_;
  std::uint64_t end_ = 0;
  bool trimNeeded_ = false;  // bytes behind end_ (a frame cut short) go first
  bool baseKnown_ = false;
  StoreIdentity base_;
};

// A whole journal for `checkpoint` holding `payloads` as frames: what a
// writer leaves on disk (fuzzers and tests build journals with it).
std::string MakeJournalBytes(const std::string& checkpoint, const std::vector<std::string>& payloads);

// Folds a database's state into a new checkpoint: `bytes` replaces the file
// (unless the file already holds exactly these bytes), then the journal
// goes. A kill at any point leaves either the old checkpoint with its
// journal or the new checkpoint (with, at most, a stale journal).
bool WriteCheckpoint(const std::string& path, const std::string& bytes, StoreJournal& journal);

}  // namespace quillon
