#pragma once
// Small file helpers shared by the media tests.
#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {
// A private directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Runs a shell command line; returns its exit status and collects stdout.
int Run(const std::string& command, std::string* output = nullptr);
// Deterministic bytes that do not compress.
std::vector<std::uint8_t> NoiseBytes(std::size_t n, std::uint32_t seed);
}  // namespace mediatest
