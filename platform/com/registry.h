#pragma once
// The registry stand-in: a text file of keys and typed values kept in the
// configuration directory. A person can read and edit it:
//
//   [HKEY_CLASSES_ROOT\CLSID\{0DF3F4D9-...}\InprocServer32]
//   @=REG_SZ:"/usr/lib/libveldrin.so.0"
//   "ThreadingModel"=REG_SZ:"Apartment"
//   "Count"=REG_DWORD:0x00000005
//
// `@` names a key's default value. Inside quotes, backslash escapes `\\`,
// `\"`, `\n`, `\r`, `\t` and `\xHH`; everything else is UTF-8. Key and value
// names compare without regard to ASCII case, as the platform's registry does.
//
// Every change re-reads the file and replaces it atomically (temporary file
// and rename), so no reader ever sees half a file. Changes are serialised
// by a process-wide lock and, between processes, by an advisory lock on
// registry.txt.lock; the file is read fresh for every query, so other
// processes' writes are seen at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/status.h"

namespace qreg {

enum class ValueType { String, Dword };

struct Value {
  std::string name;  // "" is the default value, written `@`
  ValueType type = ValueType::String;
  std::string text;         // REG_SZ, UTF-8
  std::uint32_t dword = 0;  // REG_DWORD
};

struct Key {
  std::string path;  // e.g. HKEY_CLASSES_ROOT\CLSID\{...}
  std::vector<Value> values;
};

// The whole file as an ordered list of keys.
class VELDRIN_API Hive {
 public:
  // Parses the text; lines that make no sense are skipped (a hand edit must
  // not make the whole registry unreadable).
  static Hive Parse(const std::string& text);
  std::string Serialize() const;

  Key* FindKey(const std::string& path);
  const Key* FindKey(const std::string& path) const;
  Key& CreateKey(const std::string& path);
  void SetString(const std::string& path, const std::string& name, const std::string& value);
  void SetDword(const std::string& path, const std::string& name, std::uint32_t value);
  const Value* GetValue(const std::string& path, const std::string& name) const;
  // Removes the key and every key below it; false when nothing matched.
  bool DeleteTree(const std::string& path);

  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

// Path of the registry file ($config/registry.txt).
VELDRIN_API std::string RegistryFile();

// Reads the hive; an absent file is an empty hive.
VELDRIN_API Hive Load();
// Applies `edit` to the current hive and writes it back atomically.
// S_OK, or E_FAIL when the file cannot be written.
template <class F>
HRESULT Update(F&& edit);
VELDRIN_API HRESULT Store(const Hive& hive);

// One-call conveniences for the common reads and writes.
VELDRIN_API std::optional<std::string> GetString(const std::string& path, const std::string& name = "");
VELDRIN_API std::optional<std::uint32_t> GetDword(const std::string& path, const std::string& name);
VELDRIN_API HRESULT SetString(const std::string& path, const std::string& name, const std::string& value);
VELDRIN_API HRESULT SetDword(const std::string& path, const std::string& name, std::uint32_t value);
VELDRIN_API HRESULT DeleteTree(const std::string& path);

// Serialises read-modify-write cycles inside this process.
VELDRIN_API void LockRegistry();
VELDRIN_API void UnlockRegistry();

template <class F>
HRESULT Update(F&& edit) {
  LockRegistry();
  Hive h = Load();
  edit(h);
  HRESULT hr = Store(h);
  UnlockRegistry();
  return hr;
}

}  // namespace qreg
