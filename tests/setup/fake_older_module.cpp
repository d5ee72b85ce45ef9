// The older device module for the setup library's tests: it serves its
// class with a plain object and notes when it is asked to unregister.
#include <cstdio>
#include <cstdlib>

#include "platform/com.h"
#include "setup/device/device_setup.h"

namespace {
void Log(const char* what) {
  const char* path = std::getenv("FAKE_CALL_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

// One object serves as both the factory and the instance: neither holds state.
struct OlderObject : IClassFactory {
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = (iid == IID_IUnknown || iid == IID_IClassFactory || iid == qsetup::IID_OlderModule) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override { return QueryInterface(iid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
OlderObject object;
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (clsid != qsetup::CLSID_OlderModule) return CLASS_E_CLASSNOTAVAILABLE;
  return object.QueryInterface(iid, ppv);
}
EXPORT HRESULT DllCanUnloadNow() { return S_OK; }
EXPORT HRESULT DllUnregisterServer() {
  Log("older unregister");
  return S_OK;
}
