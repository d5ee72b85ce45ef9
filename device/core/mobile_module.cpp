/*
 * Implements the application's entry object, its class factory and the module's registry entries.
 * MobileModule offers IMobileModule through its vtable and also late-bound: GetIDsOfNames maps a
 * method name, ignoring ASCII case, to dispids 1 to 5, and Invoke unpacks VARIANT arguments into
 * calls to the same vtable methods. Those methods check pointers and ranges, then hand the work to
 * the services table given at construction, with veldrin fallbacks for the last address. The
 * factory builds each module from its services_.
 */
#include "device/core/mobile_module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "device/core/module_state.h"
#include "device/media/IGSMBitmap.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace {

struct DispName {
  std::u16string_view name;
  DISPID id;
};
constexpr DispName kDispNames[] = {
    {u"GetBitmap", DISPID_GetBitmap},
    {u"Connect", DISPID_Connect},
    {u"GetSMSDataToSend", DISPID_GetSMSDataToSend},
    {u"GetLastBDAddr", DISPID_GetLastBDAddr},
    {u"IsSupportedBluetooth", DISPID_IsSupportedBluetooth},
};

// Folds only ASCII A to Z, so 'C' becomes 'c' and any other character, accented letters included,
// stays as it is.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Walks b to its NUL and fails as soon as b runs past a or a folded character differs; "Connec"
// against "Connect" stops at n = 6 and fails the final length check.
bool SameNameNoCase(std::u16string_view a, const char16_t* b) {
  std::size_t n = 0;
  for (; b[n]; ++n)
    if (n >= a.size() || FoldAscii(a[n]) != FoldAscii(b[n])) return false;
  return n == a.size();
}

// Integer argument of a late-bound call, whatever small integer type the
// caller used.
bool IntArg(const VARIANT& v, std::int32_t* out) {
  // Accepts the four integer types a script caller may pass; VT_UI1 and VT_UI2 widen without sign,
  // and anything else, such as a string, is a type mismatch.
  switch (v.vt) {
    case VT_I4: *out = v.lVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    default: return false;
  }
}

bool PtrArg(const VARIANT& v, void** out) {
  // Any by-reference VARIANT yields its pointer whatever its base type, and VT_EMPTY stands for a
  // null pointer; a by-value argument is refused.
  if (v.vt & VT_BYREF) {
    *out = v.byref;
    return true;
  }
  if (v.vt == VT_EMPTY) {
    *out = nullptr;
    return true;
  }
  return false;
}

}  // namespace

MobileModule::MobileModule(const MobileModuleServices& services) : services_(services) {
  // Each new module clears the last address before it is used.
  ClearLastAddress();
  veldrin::ObjectCreated();
}

MobileModule::~MobileModule() { veldrin::ObjectDestroyed(); }

HRESULT MobileModule::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMobileModule) {
    *ppv = static_cast<IMobileModule*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MobileModule::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG MobileModule::Release() {
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// No type information is offered, which is why GetTypeInfo answers E_NOTIMPL.
HRESULT MobileModule::GetTypeInfoCount(unsigned* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT MobileModule::GetTypeInfo(unsigned, LCID, void** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT MobileModule::GetIDsOfNames(REFIID, const char16_t** names, unsigned count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  // Only names[0] is a member name; for {"connect", "ct"} the ids become {2, -1} and the call
  // answers DISP_E_UNKNOWNNAME, as it does for a null or unmatched first name.
  for (unsigned i = 0; i < count; ++i) {
    ids[i] = -1;  // DISPID_UNKNOWN
    if (i > 0) {  // named arguments are not offered
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    bool found = false;
    for (const auto& d : kDispNames) {
      if (names[i] && SameNameNoCase(d.name, names[i])) {
        ids[i] = d.id;
        found = true;
      }
    }
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT MobileModule::Invoke(DISPID id, REFIID, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                             void*, unsigned* argErr) {
  // Only method calls are served; a property get or put is refused before any argument is read.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none;
  if (!params) params = &none;
  if (params->cNamedArgs) return DISP_E_MEMBERNOTFOUND;
  // rgvarg holds the arguments last first.
  auto arg = [&](unsigned i) -> const VARIANT& { return params->rgvarg[params->cArgs - 1 - i]; };
  // need demands the exact count and, when any arguments are expected, a non-null argument array.
  auto need = [&](unsigned n) { return params->cArgs == n && (n == 0 || params->rgvarg); };
  auto mismatch = [&](unsigned i) {
    // argErr reports the position in rgvarg, not call order: a bad second argument of Connect (i =
    // 1, cArgs = 5) gives 3.
    if (argErr) *argErr = params->cArgs - 1 - i;
    return DISP_E_TYPEMISMATCH;
  };
  HRESULT hr;
  switch (id) {
    case DISPID_GetBitmap: {
      if (!need(1)) return DISP_E_BADPARAMCOUNT;
      void* out = nullptr;
      if (!PtrArg(arg(0), &out)) return mismatch(0);
      hr = GetBitmap(static_cast<IGSMBitmap**>(out));
      break;
    }
    case DISPID_Connect: {
      if (!need(5)) return DISP_E_BADPARAMCOUNT;
      std::int32_t ct = 0, irmc = 0;
      void *port = nullptr, *addr = nullptr, *out = nullptr;
      if (!IntArg(arg(0), &ct)) return mismatch(0);
      if (!PtrArg(arg(1), &port)) return mismatch(1);
      if (!PtrArg(arg(2), &addr)) return mismatch(2);
      if (!IntArg(arg(3), &irmc)) return mismatch(3);
      if (!PtrArg(arg(4), &out)) return mismatch(4);
      hr = Connect(static_cast<ConnectionType>(ct), static_cast<std::uint8_t*>(port),
                   static_cast<std::uint8_t*>(addr), irmc, static_cast<IMobileConnection**>(out));
      break;
    }
    case DISPID_GetSMSDataToSend:
    case DISPID_GetLastBDAddr: {
      if (!need(1)) return DISP_E_BADPARAMCOUNT;
      void* data = nullptr;
      if (!PtrArg(arg(0), &data)) return mismatch(0);
      hr = id == DISPID_GetLastBDAddr ? GetLastBDAddr(static_cast<std::uint8_t*>(data))
                                      : GetSMSDataToSend(static_cast<std::uint8_t*>(data));
      break;
    }
    case DISPID_IsSupportedBluetooth:
      if (!need(0)) return DISP_E_BADPARAMCOUNT;
      hr = IsSupportedBluetooth();
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  // The status is both written into the result as VT_I4 and returned, so a caller sees a failing
  // method's code either way.
  if (result) {
    result->vt = VT_I4;
    result->lVal = hr;
  }
  return hr;
}

HRESULT MobileModule::GetBitmap(IGSMBitmap** pBitmap) {
  if (!pBitmap) return E_POINTER;
  *pBitmap = nullptr;
  // Without a bitmap service the call answers E_NOTIMPL; a success that leaves bitmap null is
  // reported as E_OUTOFMEMORY.
  if (!services_.createBitmap) return E_NOTIMPL;
  IGSMBitmap* bitmap = nullptr;
  HRESULT hr = services_.createBitmap(&bitmap);
  if (FAILED(hr) || !bitmap) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // Handed out through QueryInterface, as the bitmap's own identity says.
  hr = reinterpret_cast<IUnknown*>(bitmap)->QueryInterface(IID_IGSMBitmap, reinterpret_cast<void**>(pBitmap));
  // The creation reference is dropped whatever QueryInterface answered, leaving the caller only
  // the reference QueryInterface took.
  reinterpret_cast<IUnknown*>(bitmap)->Release();
  return hr;
}

void MobileModule::ClearLastAddress() {
  if (services_.clearLastAddress)
    services_.clearLastAddress();
  else
    veldrin::ClearLastBDAddr();
}

HRESULT MobileModule::Connect(ConnectionType ct, std::uint8_t* pPort, std::uint8_t* pBdAddr, std::int32_t IrMCGet,
                              IMobileConnection** ppConnection) {
  // The last address is cleared first, so even a call rejected below clears it.
  ClearLastAddress();
  if (!ppConnection) return E_POINTER;
  *ppConnection = nullptr;
  // Types outside ATInfrared..ObexBluetooth (1..9) are refused before any service is reached; the
  // port bytes are passed on as a UTF-16 string.
  if (ct < ATInfrared || ct > ObexBluetooth) return E_INVALIDARG;
  if (!services_.connect) return MM_E_NOT_SUPPORTED;
  return services_.connect(ct, reinterpret_cast<const char16_t*>(pPort), pBdAddr, IrMCGet, ppConnection);
}

HRESULT MobileModule::GetSMSDataToSend(std::uint8_t* pData) {
  // The service is checked before pData, so a module without it answers E_NOTIMPL even to a null
  // pointer.
  if (!services_.prepareOutgoing) return E_NOTIMPL;
  if (!pData) return E_POINTER;
  return services_.prepareOutgoing(pData);
}

HRESULT MobileModule::GetLastBDAddr(std::uint8_t* pData) {
  // A null buffer is not an error: nothing is written and S_OK comes back.
  if (!pData) return S_OK;
  if (services_.getLastAddress)
    services_.getLastAddress(pData);
  else
    veldrin::GetLastBDAddr(pData);
  return S_OK;
}

HRESULT MobileModule::IsSupportedBluetooth() { return S_OK; }

HRESULT MobileModule::Unavailable() { return E_FAIL; }

HRESULT MobileModule::GetInfraredDeviceName(char16_t** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  // With no infrared service the answer is LINK_E_OPEN, the same code FirstInfraredDevice gives
  // when the device list cannot be read.
  if (!services_.firstInfraredDevice) return LINK_E_OPEN;
  return services_.firstInfraredDevice(name);
}

HRESULT MobileModuleFactory::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT MobileModuleFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* module = new (std::nothrow) MobileModule(services_);
  if (!module) return E_OUTOFMEMORY;
  HRESULT hr = module->QueryInterface(iid, ppv);
  module->Release();  // the QueryInterface reference, if any, remains
  return hr;
}

HRESULT MobileModuleFactory::LockServer(BOOL lock) {
  veldrin::LockModule(lock != 0);
  return S_OK;
}

namespace veldrin {
namespace {
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
std::string ProgIdKey() { return kRoot + kMobileModuleProgId; }
std::string IndependentKey() { return kRoot + kMobileModuleVersionIndependentProgId; }
std::string TypeLibKey() { return kRoot + "TypeLib\\" + GuidToString(LIBID_Veldrin); }
}  // namespace

HRESULT RegisterMobileModule(const std::string& modulePath) {
  // An empty path is refused before the hive is touched; every write below happens inside one
  // qreg::Update callback.
  if (modulePath.empty()) return E_FAIL;
  const std::string clsid = GuidToString(CLSID_MobileModule);
  const std::string classKey = qcom::ClassKey(CLSID_MobileModule);
  return qreg::Update([&](qreg::Hive& h) {
    h.SetString(ProgIdKey(), "", "MobileModule Class");
    h.SetString(ProgIdKey() + "\\CLSID", "", clsid);
    h.SetString(IndependentKey(), "", "MobileModule Class");
    h.SetString(IndependentKey() + "\\CLSID", "", clsid);
    h.SetString(IndependentKey() + "\\CurVer", "", kMobileModuleProgId);
    h.SetString(classKey, "", "MobileModule Class");
    h.SetString(classKey + "\\ProgID", "", kMobileModuleProgId);
    h.SetString(classKey + "\\VersionIndependentProgID", "", kMobileModuleVersionIndependentProgId);
    h.CreateKey(classKey + "\\Programmable");
    h.SetString(classKey + "\\InprocServer32", "", modulePath);
    h.SetString(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    h.SetString(classKey + "\\TypeLib", "", GuidToString(LIBID_Veldrin));
    // The type library lives inside the module itself.
    h.SetString(TypeLibKey() + "\\1.0", "", "Veldrin 1.0 Type Library");
    h.SetString(TypeLibKey() + "\\1.0\\0\\win32", "", modulePath);
    h.SetString(TypeLibKey() + "\\1.0\\FLAGS", "", "0");
  });
}

HRESULT UnregisterMobileModule() {
  return qreg::Update([&](qreg::Hive& h) {
    // Deletes the same four trees that registration writes under: both ProgIDs, the class key and
    // the type library key.
    h.DeleteTree(ProgIdKey());
    h.DeleteTree(IndependentKey());
    h.DeleteTree(qcom::ClassKey(CLSID_MobileModule));
    h.DeleteTree(TypeLibKey());
  });
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  // dladdr finds the loaded object containing address; an empty string means none was found.
  if (!dladdr(address, &info) || !info.dli_fname) return "";
  char resolved[4096];
  // realpath gives the absolute resolved path; if it fails, the name as dladdr reported it is
  // returned.
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}
}  // namespace veldrin
