#pragma once
// The part every phone driver shares: the reference count, the event sink,
// the phone model string, and the driver's own operations that follow the
// interface methods in the table (called by the links and the factory, not
// by the application).
//
// Thread rules: AddRef/Release may be called from any thread (atomic). The
// sink is set once by Advise on the application's thread and read by the
// link's reader thread afterwards; Advise publishes it with release order.
// One IMobileConnection request runs at a time per object.
#include <atomic>
#include <cstdint>

#include "device/core/interfaces.h"
#include "device/link/link_client.h"
#include "platform/cstring.h"
#include "platform/export.h"

class CPhonebookProperty;

// What OnUnsolicitedMessage answers.
constexpr int kLineConsumed = kUnitConsumed;
constexpr int kLineNotConsumed = kUnitNotConsumed;

// The link calls the driver through LinkClient: each protocol's driver
// turns the units of its framer into its own unsolicited handling.
class VELDRIN_API MobileConnectionBase : public IMobileConnection, public LinkClient {
 public:
  MobileConnectionBase();
  MobileConnectionBase(const MobileConnectionBase&) = delete;
  MobileConnectionBase& operator=(const MobileConnectionBase&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Stores the sink once; a second call answers E_INVALIDARG and keeps the
  // first sink.
  HRESULT Advise(IMobileEvents* pEvents) override;

  // The driver's own operations, in table order.
  virtual HRESULT SetMessageFormat(int mode) = 0;
  // Sets the two outputs to 1 and 2.
  virtual HRESULT GetDriverRevision(std::uint16_t* major, std::uint16_t* minor);
  virtual HRESULT ReadPhonebookProperty(CPhonebookProperty* description) = 0;
  virtual HRESULT PostConnectInit() = 0;
  // 1 when the host system is old enough to lose links silently (major
  // version below 4 or unknown), else 0.
  virtual HRESULT NeedsPeriodicReopen();
  virtual ~MobileConnectionBase();
  virtual HRESULT ReservedOperation() = 0;
  // A line that arrived while nobody asked for it, offered first to the
  // driver on the reader thread: kLineConsumed or kLineNotConsumed.
  virtual int OnUnsolicitedMessage(const CString& line) = 0;
  virtual HRESULT AcceptPartialMessage() = 0;

  // LinkClient. The base consumes nothing: every unit is a response.
  int OnUnsolicitedUnit(const FrameUnit& unit) override;
  MobileConnectionBase* AsConnection() override { return this; }

  const CString& Model() const { return model_; }

 protected:
  IMobileEvents* Sink() const { return sink_.load(std::memory_order_acquire); }

  CString model_;

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<IMobileEvents*> sink_{nullptr};
};

// Parses the major number of a release string such as "6.1.0-13-amd64";
// -1 when there is none.
VELDRIN_API int ParseMajorVersion(const char* release);
