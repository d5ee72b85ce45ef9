#pragma once
// Activation of in-process components through the registry stand-in:
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the shared library,
// which is dlopen()ed once per process and asked for its class factory
// through DllGetClassObject. Loaded libraries stay loaded until
// CoFreeUnusedLibraries() finds that DllCanUnloadNow() answers S_OK.
//
// Thread rules: every function may be called from any thread; the table of
// loaded libraries is guarded by one lock.
#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/export.h"

using DWORD = std::uint32_t;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Signatures of the exports every in-process server provides.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

VELDRIN_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv);
VELDRIN_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
// "Vendor.Class.1" or "Vendor.Class" → CLSID through the ProgID keys.
VELDRIN_API HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid);
// Unloads every library whose DllCanUnloadNow() answers S_OK.
VELDRIN_API void CoFreeUnusedLibraries();

// System strings: UTF-16, allocated by one side and freed by the other
// with these two functions. SysFreeString(nullptr) does nothing.
VELDRIN_API char16_t* SysAllocString(const char16_t* text);
VELDRIN_API char16_t* SysAllocStringLen(const char16_t* text, unsigned length);
VELDRIN_API void SysFreeString(char16_t* text);

namespace qcom {
// Registry path of a class: HKEY_CLASSES_ROOT\CLSID\{...}.
VELDRIN_API std::string ClassKey(REFCLSID clsid);
}  // namespace qcom
