// A stand-in device module for the setup library's tests. Its registration
// answers what FAKE_REGISTER_RESULT says (hex, default 0) and every call is
// appended to the file FAKE_CALL_LOG names, so a test sees the order.
// Built twice: with both registration entry points, and (WITHOUT_UNREGISTER)
// with only one of them.
#include <cstdio>
#include <cstdlib>

#include "platform/com.h"

namespace {
void Log(const char* what) {
  const char* path = std::getenv("FAKE_CALL_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

EXPORT HRESULT DllRegisterServer() {
  Log("register");
  const char* result = std::getenv("FAKE_REGISTER_RESULT");
  return result ? static_cast<HRESULT>(std::strtoul(result, nullptr, 16)) : S_OK;
}

#ifndef WITHOUT_UNREGISTER
EXPORT HRESULT DllUnregisterServer() {
  Log("unregister");
  return S_OK;
}
#endif
