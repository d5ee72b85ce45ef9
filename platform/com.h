#pragma once
// The component ABI the device module and the application share: IUnknown,
// IClassFactory and IDispatch as pure virtual tables, and a reference-owning
// pointer. Interfaces have no virtual destructor: objects die in Release().
#include <cstdint>
#include <utility>

#include "platform/guid.h"
#include "platform/status.h"

using ULONG = std::uint32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using BOOL = std::int32_t;

// IIDs of the base interfaces, with their well-known values.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// Late-bound calls: enough of VARIANT for the integer, text and interface
// arguments our dual interfaces take.
enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  std::uint16_t vt = VT_EMPTY;
  union {
    std::int32_t lVal;
    std::int16_t iVal;
    std::uint8_t bVal;
    std::uint16_t uiVal;
    const char16_t* bstrVal;
    IUnknown* punkVal;
    void* byref;
  };
  VARIANT() : lVal(0) {}
};

struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;  // arguments in reverse order, as callers push them
  DISPID* rgdispidNamedArgs = nullptr;
  unsigned cArgs = 0;
  unsigned cNamedArgs = 0;
};

constexpr std::uint16_t DISPATCH_METHOD = 1;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(unsigned* count) = 0;
  virtual HRESULT GetTypeInfo(unsigned index, LCID lcid, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, const char16_t** names, unsigned count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         void* excepinfo, unsigned* argErr) = 0;
};

// Owns one reference. Works with incomplete T as long as the special members
// are instantiated where T is complete.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p_(p) {  // NOLINT: implicit like the platform's own
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  CComPtr(CComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CComPtr() { Reset(); }
  CComPtr& operator=(const CComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T** operator&() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }  // NOLINT
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
