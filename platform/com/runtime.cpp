/*
 * Activates in-process components. The CLSID's InprocServer32 value in the registry names a shared
 * library, which is opened once and cached in Libraries() with its DllGetClassObject and
 * DllCanUnloadNow entries. CoCreateInstance goes through CoGetClassObject to the class factory,
 * and CoFreeUnusedLibraries later closes libraries that agree to unload. The Sys string functions
 * keep a 4-byte byte count in front of each UTF-16 text.
 */
#include "platform/com/runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/registry.h"
#include "platform/cstring.h"

namespace qcom {
std::string ClassKey(REFCLSID clsid) { return "HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(clsid); }
}  // namespace qcom

namespace {

struct LoadedLibrary {
  std::string path;
  void* handle;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;
};

std::mutex& LibrariesLock() {
  static std::mutex m;
  return m;
}

std::vector<LoadedLibrary>& Libraries() {
  static std::vector<LoadedLibrary> libs;
  return libs;
}

// The class factory entry of the library that serves `clsid`, loading it
// on first use.
HRESULT FindClassObjectFunction(REFCLSID clsid, DllGetClassObjectFn* fn) {
  // The registry is read on every call and outside the lock. The cache below matches on the exact
  // path text, so two spellings of one path give two entries.
  auto path = qreg::GetString(qcom::ClassKey(clsid) + "\\InprocServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  std::lock_guard<std::mutex> lock(LibrariesLock());
  for (const auto& lib : Libraries()) {
    if (lib.path == *path) {
      *fn = lib.getClassObject;
      return S_OK;
    }
  }
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return REGDB_E_CLASSNOTREG;
  auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  // DllCanUnloadNow is optional. A library without it keeps a null entry, and
  // CoFreeUnusedLibraries never unloads it.
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  if (!get) {
    dlclose(handle);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  Libraries().push_back({*path, handle, get, canUnload});
  *fn = get;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process servers exist here, so a context without that bit finds no class; reserved is
  // not used.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFn get = nullptr;
  HRESULT hr = FindClassObjectFunction(clsid, &get);
  if (FAILED(hr)) return hr;
  return get(clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, ppv);
  // The factory reference from CoGetClassObject is released whether or not CreateInstance
  // succeeded.
  factory->Release();
  return hr;
}

HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::string name = ToUtf8(progId);
  // A backslash would make the name form a different key path, so it is refused along with an
  // empty name.
  if (name.empty() || name.find('\\') != std::string::npos) return E_INVALIDARG;
  auto text = qreg::GetString("HKEY_CLASSES_ROOT\\" + name + "\\CLSID");
  if (!text) return REGDB_E_CLASSNOTREG;
  auto g = ParseGuid(*text);
  if (!g) return REGDB_E_CLASSNOTREG;
  *clsid = *g;
  return S_OK;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(LibrariesLock());
  auto& libs = Libraries();
  for (auto it = libs.begin(); it != libs.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      dlclose(it->handle);
      it = libs.erase(it);
    } else {
      ++it;
    }
  }
}

// The length is kept in the 4 bytes before the text, as the platform's
// system strings do, so SysStringLen-style callers can be added later.
char16_t* SysAllocStringLen(const char16_t* text, unsigned length) {
  // The block holds a 4-byte count, length characters and a terminator. For example, length 3
  // allocates 4 + 8 = 12 bytes and stores 6, the byte count without the terminator.
  void* block = std::malloc(sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * sizeof(char16_t));
  if (!block) return nullptr;
  std::uint32_t bytes = length * 2u;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* out = reinterpret_cast<char16_t*>(static_cast<char*>(block) + sizeof(std::uint32_t));
  if (text) std::memcpy(out, text, length * sizeof(char16_t));
  else std::memset(out, 0, length * sizeof(char16_t));
  out[length] = 0;
  return out;
}

char16_t* SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  unsigned n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(char16_t* text) {
  // Steps back over the count to free the block SysAllocStringLen allocated.
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}
