#pragma once
// An RFCOMM port carried by a stream socket, shared by the backends: a
// thread of the port connects, reports the outcome as an event, then reads
// and passes data to the observer until the socket ends or Close.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/bluetooth/bluetooth.h"

namespace qbt {

class StreamPort : public RfcommPort {
 public:
  explicit StreamPort(PortObserver* observer);
  ~StreamPort() override;

  int OpenClient(std::uint8_t channel, const BdAddr& address, SecurityLevel security) override;
  void SetModemSignal(std::uint8_t) override {}
  void SetFlowEnabled(bool) override {}
  int Write(const std::uint8_t* data, std::uint16_t length, std::uint16_t* written) override;
  bool IsConnected() const override { return connected_.load(); }
  void Close() override;

 protected:
  // Runs on the port's thread: a connected socket in *fd, or an errno
  // value. Waits give up when wakeFd turns readable (Close).
  virtual int Connect(std::uint8_t channel, const BdAddr& address, SecurityLevel security, int wakeFd, int* fd) = 0;
  // Called by the derived destructor: Close must not run after the derived
  // part is gone.
  void Shutdown() { Close(); }

 private:
  void Serve(std::uint8_t channel, BdAddr address, SecurityLevel security);

  PortObserver* const observer_;
  std::mutex mu_;
  int fd_ = -1;
  int wake_ = -1;
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

// Waits for a non-blocking connect on fd to finish; 0 or an errno value
// (ECANCELED when wakeFd turned readable first).
int FinishConnect(int fd, int wakeFd);

}  // namespace qbt
