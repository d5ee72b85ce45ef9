// The exports of the in-process server. They sit above every driver
// because the class factory hands MobileModule the connection factory,
// which knows them all.
#include <cstring>

#include "device/connection_factory.h"
#include "device/core/mobile_module.h"
#include "device/core/module_state.h"
#include "device/core/outgoing_sms.h"
#include "device/link/bluetooth_medium.h"
#include "device/veldrin.h"
#include "device/media/IGSMBitmap.h"
#include "platform/export.h"

namespace {

MobileModuleServices Services() {
  MobileModuleServices s;
  s.connect = &ConnectPhone;
  s.createBitmap = &CreateGSMBitmap;
  s.prepareOutgoing = &PrepareOutgoingSMS;
  s.firstInfraredDevice = &FirstInfraredDevice;
  s.getLastAddress = &GetLastBluetoothAddress;
  s.clearLastAddress = &ClearLastBluetoothAddress;
  return s;
}

MobileModuleFactory& Factory() {
  // Bitmap objects count as live objects of the module too.
  static const bool counted = (SetGSMBitmapObjectCounter(&veldrin::ObjectCreated, &veldrin::ObjectDestroyed), true);
  (void)counted;
  static MobileModuleFactory factory(Services());
  return factory;
}

}  // namespace

extern "C" VELDRIN_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_MobileModule) return CLASS_E_CLASSNOTAVAILABLE;
  return Factory().QueryInterface(iid, ppv);
}

extern "C" VELDRIN_API HRESULT DllCanUnloadNow() { return veldrin::CanUnload() ? S_OK : S_FALSE; }

extern "C" VELDRIN_API HRESULT DllRegisterServer() {
  std::string path = veldrin::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return E_FAIL;
  return veldrin::RegisterMobileModule(path);
}

extern "C" VELDRIN_API HRESULT DllUnregisterServer() { return veldrin::UnregisterMobileModule(); }

// Builds a MobileModule with the real drivers without going through the
// registry (the application links the module directly as well).
extern "C" VELDRIN_API HRESULT CreateMobileModule(IMobileModule** out) {
  if (!out) return E_POINTER;
  return Factory().CreateInstance(nullptr, IID_IMobileModule, reinterpret_cast<void**>(out));
}
