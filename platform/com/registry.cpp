/*
 * Keeps the component registry as a text hive. Parse turns the file into an ordered list of keys
 * with typed values. The Hive methods look up and change that list in memory with ASCII
 * case-insensitive names, and Serialize writes it back in the same syntax, with Quote and Unquote
 * making names and strings round-trip. Reads call Load and look up one value. Each change goes
 * through Update, which holds LockRegistry across Load, the edit and Store so that concurrent
 * writers do not drop each other's changes.
 */
#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/paths.h"

namespace qreg {
namespace {

// Recursive so a thread that already holds the lock can call LockRegistry again; t_lockDepth
// counts that nesting.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex m;
  return m;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// True when `path` is `base` itself or a key below it.
bool IsUnder(const std::string& path, const std::string& base) {
  if (path.size() < base.size()) return false;
  if (!SameName(path.substr(0, base.size()), base)) return false;
  // The next character must be a separator. With base A\B, the path a\b\C lies below it but A\BC
  // does not.
  return path.size() == base.size() || path[base.size()] == '\\';
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control characters become \xHH with two upper-case digits, e.g. byte 31 becomes
        // \x1F, which Unquote reads back.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the
// closing quote. nullopt when the quote is not closed.
std::optional<std::string> Unquote(const std::string& s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= s.size()) return std::nullopt;
    switch (s[pos]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // Both hex digits must lie inside the string. A short or non-hex escape makes the whole
        // string unreadable instead of being guessed at.
        if (pos + 2 >= s.size()) return std::nullopt;
        int h = HexDigit(s[pos + 1]), l = HexDigit(s[pos + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        out += static_cast<char>(h * 16 + l);
        pos += 2;
        break;
      }
      default: out += s[pos];
    }
  }
  return std::nullopt;
}

std::string TrimSpace(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

Value* FindValue(Key& k, const std::string& name) {
  for (auto& v : k.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

}  // namespace

Hive Hive::Parse(const std::string& text) {
  Hive h;
  Key* current = nullptr;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = TrimSpace(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // Stepping past the end after the last line stops the loop, which also handles text without a
    // final newline.
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string path = line.substr(1, line.size() - 2);
      // An empty [] header leaves no current key, so values up to the next header are dropped. A
      // repeated header, in any letter case, reuses the existing key through CreateKey.
      current = path.empty() ? nullptr : &h.CreateKey(path);
      continue;
    }
    if (!current) continue;
    Value v;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else {
      auto name = Unquote(line, pos);
      // An empty quoted name is skipped; the default value can only be written as @.
      if (!name || name->empty()) continue;
      v.name = *name;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    std::string rest = line.substr(pos);
    if (rest.rfind("REG_SZ:", 0) == 0) {
      std::size_t q = 7;
      auto s = Unquote(rest, q);
      if (!s) continue;
      v.type = ValueType::String;
      v.text = *s;
    } else if (rest.rfind("REG_DWORD:", 0) == 0) {
      std::string num = rest.substr(10);
      char* end = nullptr;
      // Base 0 accepts 0x hex as Serialize writes it, plain decimal and leading-0 octal; e.g.
      // 0x00000005 gives 5. The check below rejects trailing text and anything wider than 32 bits.
      unsigned long n = std::strtoul(num.c_str(), &end, 0);
      if (num.empty() || *end != '\0' || n > 0xFFFFFFFFul) continue;
      v.type = ValueType::Dword;
      v.dword = static_cast<std::uint32_t>(n);
    } else {
      continue;
    }
    // A later line for the same name replaces the earlier one, so the last value in the file wins.
    if (Value* old = FindValue(*current, v.name))
      *old = v;
    else
      current->values.push_back(v);
  }
  return h;
}

std::string Hive::Serialize() const {
  std::string out = "# Quillon component registry. One [key] per block; values are\n"
                    "# @ (the default) or \"name\", then =REG_SZ:\"text\" or =REG_DWORD:0x...\n";
  for (const auto& k : keys_) {
    out += "\n[" + k.path + "]\n";
    for (const auto& v : k.values) {
      out += v.name.empty() ? std::string("@") : Quote(v.name);
      if (v.type == ValueType::String) {
        out += "=REG_SZ:" + Quote(v.text) + "\n";
      } else {
        char buf[32];
        // Dwords always come out as eight hex digits, whatever base the file used.
        std::snprintf(buf, sizeof buf, "=REG_DWORD:0x%08X\n", v.dword);
        out += buf;
      }
    }
  }
  return out;
}

Key* Hive::FindKey(const std::string& path) {
  for (auto& k : keys_)
    if (SameName(k.path, path)) return &k;
  return nullptr;
}

const Key* Hive::FindKey(const std::string& path) const { return const_cast<Hive*>(this)->FindKey(path); }

Key& Hive::CreateKey(const std::string& path) {
  if (Key* k = FindKey(path)) return *k;
  // Keys are appended, so Serialize keeps creation order. The returned reference lasts only until
  // the next key is added.
  keys_.push_back(Key{path, {}});
  return keys_.back();
}

void Hive::SetString(const std::string& path, const std::string& name, const std::string& value) {
  Key& k = CreateKey(path);
  Value v{name, ValueType::String, value, 0};
  if (Value* old = FindValue(k, name))
    *old = v;
  else
    k.values.push_back(v);
}

void Hive::SetDword(const std::string& path, const std::string& name, std::uint32_t value) {
  Key& k = CreateKey(path);
  Value v{name, ValueType::Dword, "", value};
  if (Value* old = FindValue(k, name))
    *old = v;
  else
    k.values.push_back(v);
}

const Value* Hive::GetValue(const std::string& path, const std::string& name) const {
  const Key* k = FindKey(path);
  if (!k) return nullptr;
  return FindValue(const_cast<Key&>(*k), name);
}

bool Hive::DeleteTree(const std::string& path) {
  std::size_t before = keys_.size();
  // Every key whose path equals path or lies below it is removed, compared without regard to case.
  std::erase_if(keys_, [&](const Key& k) { return IsUnder(k.path, path); });
  return keys_.size() != before;
}

std::string RegistryFile() { return qpaths::Join(qpaths::ConfigDirectory(), "registry.txt"); }

Hive Load() {
  std::string text;
  int fd = ::open(RegistryFile().c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as an empty hive; a read error stops reading and parses
  // what was read so far.
  if (fd < 0) return Hive{};
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return Hive::Parse(text);
}

HRESULT Store(const Hive& hive) {
  return qpaths::WriteFileAtomically(RegistryFile(), hive.Serialize(), 0600) ? S_OK : E_FAIL;
}

namespace {
// Another process (the installer, a second front end) may change the file
// at the same time: read-modify-write cycles also hold an advisory lock on
// a companion file, so neither loses the other's keys.
thread_local int t_lockDepth = 0;
int g_lockFd = -1;
}  // namespace

void LockRegistry() {
  Mutex().lock();
  // Only the outermost lock on this thread takes the file lock. The recursive mutex is locked at
  // every depth and released once per UnlockRegistry.
  if (t_lockDepth++ > 0) return;
  std::string path = RegistryFile() + ".lock";
  // If the lock file cannot be opened, the cycle runs with only the in-process mutex.
  g_lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_lockFd >= 0) {
    while (flock(g_lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void UnlockRegistry() {
  // Each LockRegistry must be matched by one UnlockRegistry on the same thread; the last one drops
  // the file lock before the mutex.
  if (--t_lockDepth == 0 && g_lockFd >= 0) {
    flock(g_lockFd, LOCK_UN);
    ::close(g_lockFd);
    g_lockFd = -1;
  }
  Mutex().unlock();
}

std::optional<std::string> GetString(const std::string& path, const std::string& name) {
  // Reads take no lock; they rely on Store replacing the whole file.
  Hive h = Load();
  const Value* v = h.GetValue(path, name);
  if (!v || v->type != ValueType::String) return std::nullopt;
  return v->text;
}

std::optional<std::uint32_t> GetDword(const std::string& path, const std::string& name) {
  Hive h = Load();
  const Value* v = h.GetValue(path, name);
  if (!v || v->type != ValueType::Dword) return std::nullopt;
  return v->dword;
}

HRESULT SetString(const std::string& path, const std::string& name, const std::string& value) {
  return Update([&](Hive& h) { h.SetString(path, name, value); });
}

HRESULT SetDword(const std::string& path, const std::string& name, std::uint32_t value) {
  return Update([&](Hive& h) { h.SetDword(path, name, value); });
}

HRESULT DeleteTree(const std::string& path) {
  return Update([&](Hive& h) { h.DeleteTree(path); });
}

}  // namespace qreg
