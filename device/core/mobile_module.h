#pragma once
// MobileModule: the one creatable class of the device module, and its
// class factory. The module object knows no driver itself: the services it
// is built with open connections, make bitmaps and query infrared devices,
// so this layer needs none of the drivers' layers.
//
// Thread rules: a MobileModule may be used from one thread at a time (it is
// registered apartment-threaded); reference counting is atomic.
#include <atomic>
#include <cstdint>
#include <string>

#include "device/core/interfaces.h"
#include "platform/export.h"

struct MobileModuleServices {
  // Opens a connection of type ct (1..9 already checked); the port is a
  // NUL-terminated UTF-16 name, the address 6 bytes or null.
  HRESULT (*connect)(ConnectionType ct, const char16_t* port, const std::uint8_t* bdAddr, std::int32_t irmcGet,
                     IMobileConnection** out) = nullptr;
  // Makes a new bitmap object; null while no bitmap class is built in.
  HRESULT (*createBitmap)(IGSMBitmap** out) = nullptr;
  // Prepares an outgoing message; null while not built in.
  HRESULT (*prepareOutgoing)(std::uint8_t* record) = nullptr;
  // Name of the first infrared device in range (a system string).
  HRESULT (*firstInfraredDevice)(char16_t** name) = nullptr;
  // The module-wide last Bluetooth address, where the Bluetooth links keep
  // it; null: the module's own copy (module_state.h).
  void (*getLastAddress)(std::uint8_t out[6]) = nullptr;
  void (*clearLastAddress)() = nullptr;
};

class VELDRIN_API MobileModule : public IMobileModule {
 public:
  explicit MobileModule(const MobileModuleServices& services);
  MobileModule(const MobileModule&) = delete;
  MobileModule& operator=(const MobileModule&) = delete;

  // IUnknown: answers IUnknown, IDispatch and IMobileModule.
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch: dispids 1..5; no type information.
  HRESULT GetTypeInfoCount(unsigned* count) override;
  HRESULT GetTypeInfo(unsigned index, LCID lcid, void** info) override;
  HRESULT GetIDsOfNames(REFIID iid, const char16_t** names, unsigned count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 void* excepinfo, unsigned* argErr) override;
  // IMobileModule
  HRESULT GetBitmap(IGSMBitmap** pBitmap) override;
  HRESULT Connect(ConnectionType ct, std::uint8_t* pPort, std::uint8_t* pBdAddr, std::int32_t IrMCGet,
                  IMobileConnection** ppConnection) override;
  HRESULT GetSMSDataToSend(std::uint8_t* pData) override;
  HRESULT GetLastBDAddr(std::uint8_t* pData) override;
  HRESULT IsSupportedBluetooth() override;

  // The three operations behind the published ones.
  virtual ~MobileModule();
  virtual HRESULT Unavailable();
  virtual HRESULT GetInfraredDeviceName(char16_t** name);

 private:
  void ClearLastAddress();

  std::atomic<ULONG> refs_{1};
  MobileModuleServices services_;
};

class VELDRIN_API MobileModuleFactory : public IClassFactory {
 public:
  explicit MobileModuleFactory(const MobileModuleServices& services) : services_(services) {}
  // The factory is a static object of the module: counting its references
  // keeps no one alive.
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  MobileModuleServices services_;
};

namespace veldrin {
// Writes the registration of MobileModule (ProgIDs, class key with
// InprocServer32 = modulePath, type library) into the registry.
VELDRIN_API HRESULT RegisterMobileModule(const std::string& modulePath);
// Removes every key RegisterMobileModule wrote.
VELDRIN_API HRESULT UnregisterMobileModule();
// Path of the shared object that holds `address` (dladdr), "" if unknown.
VELDRIN_API std::string ModulePathOf(const void* address);
}  // namespace veldrin
