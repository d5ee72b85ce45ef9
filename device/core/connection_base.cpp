/*
 * Implements what every phone driver shares: COM identity, atomic reference counting, a one-time
 * event sink and a host-version check. The Release that brings the count to zero deletes the
 * object, and the destructor then releases any stored sink.
 */
#include "device/core/connection_base.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "device/core/module_state.h"
#include "platform/sync.h"

MobileConnectionBase::MobileConnectionBase() {
  // The concatenation reference of outgoing messages draws from rand().
  std::srand(GetTickCount());
  veldrin::ObjectCreated();
}

MobileConnectionBase::~MobileConnectionBase() {
  if (IMobileEvents* s = sink_.exchange(nullptr)) s->Release();
  veldrin::ObjectDestroyed();
}

HRESULT MobileConnectionBase::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMobileConnection) {
    *ppv = static_cast<IMobileConnection*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MobileConnectionBase::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG MobileConnectionBase::Release() {
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT MobileConnectionBase::Advise(IMobileEvents* pEvents) {
  // A fast refusal when a sink already exists; the compare-exchange below settles a race, and the
  // loser releases its own reference.
  if (sink_.load(std::memory_order_acquire)) return E_INVALIDARG;
  if (!pEvents) return E_POINTER;
  IMobileEvents* sink = nullptr;
  HRESULT hr = pEvents->QueryInterface(IID_IMobileEvents, reinterpret_cast<void**>(&sink));
  if (FAILED(hr)) return hr;
  IMobileEvents* expected = nullptr;
  if (!sink_.compare_exchange_strong(expected, sink, std::memory_order_acq_rel)) {
    sink->Release();
    return E_INVALIDARG;
  }
  return hr;
}

HRESULT MobileConnectionBase::GetDriverRevision(std::uint16_t* major, std::uint16_t* minor) {
  if (major) *major = 1;
  if (minor) *minor = 2;
  return S_OK;
}

int ParseMajorVersion(const char* release) {
  // Requires a leading digit: "6.1.0-13-amd64" gives 6, "abc" or null gives -1, as does anything
  // above 100000.
  if (!release || *release < '0' || *release > '9') return -1;
  long v = std::strtol(release, nullptr, 10);
  return v > 100000 ? -1 : static_cast<int>(v);
}

HRESULT MobileConnectionBase::NeedsPeriodicReopen() {
  struct utsname u {};
  // A failed uname counts as unknown: it, -1 and major 3 all give 1, while major 6 gives 0.
  if (uname(&u) != 0) return 1;
  int major = ParseMajorVersion(u.release);
  return major < 4 ? 1 : 0;
}

int MobileConnectionBase::OnUnsolicitedUnit(const FrameUnit&) { return kUnitNotConsumed; }
