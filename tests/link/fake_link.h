#pragma once
// FakeLink: a medium for protocol tests that need no pty, socket or stack.
// Bytes the test feeds come out of Read; what the link writes is recorded
// piece by piece, and a responder can answer each write (a scripted phone).
// It can be told to fail the Nth write or read, or to drop the line.
//
// Threads: Feed, Drop and the inspection functions may be called from any
// thread; Read runs on the link's reader thread, Write on the requester's.
// The responder runs on the writing thread, outside the fake's lock.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/link/phone_link.h"

class FakeLink : public PhoneLink {
 public:
  explicit FakeLink(LinkKind kind = LinkKind::kSerial, const char* logFileName = "QDL_Fake.log");
  ~FakeLink() override;

  // Makes `bytes` readable.
  void Feed(const std::string& bytes);
  // Called with the bytes of every successful Write (the whole buffer, not
  // the pieces); typically feeds the answer.
  void SetResponder(std::function<void(const std::string&)> responder);
  // The 1-based number of the write (or read) that fails with E_FAIL; 0 =
  // none. A failing write sends nothing of the failing piece.
  void FailWriteAt(int n);
  void FailReadAt(int n);
  // The phone goes away: reads and writes fail with E_FAIL from now on.
  void Drop();

  std::string Written() const;
  std::vector<std::size_t> WrittenPieces() const;
  int Writes() const;

  // Up to count bytes of what was fed; LINK_E_TIMEOUT when nothing comes in
  // timeoutMs (returns early on a stop request).
  HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  // Records pieces of at most 32 bytes; 0 or E_FAIL.
  HRESULT Write(const std::uint8_t* buffer, std::uint32_t count) override;
  // Clears the connected flag and stops the reader.
  HRESULT Close() override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> incoming_;
  std::string written_;
  std::vector<std::size_t> pieces_;
  std::function<void(const std::string&)> responder_;
  int writes_ = 0;
  int reads_ = 0;
  int failWriteAt_ = 0;
  int failReadAt_ = 0;
  bool dropped_ = false;
};
