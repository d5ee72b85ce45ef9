/*
 * Test helpers shared by the media tests. They provide a private temporary directory deleted
 * recursively when its owner is destroyed, whole-file binary reads and writes, and an existence
 * check through stat. They also provide a shell runner that gathers standard output and turns the
 * wait status into an exit code, and a seeded xorshift generator of repeatable noise bytes.
 */
#include "tests/media/media_test_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/paths.h"

namespace mediatest {
TempDir::TempDir() : dir_(qpaths::MakePrivateTempDirectory()) {
  // An empty path from the platform call throws, so every constructed TempDir has a real directory
  // to remove.
  if (dir_.empty()) throw std::runtime_error("no temporary directory");
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file gives an empty vector, because the stream iterators start at the end.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int Run(const std::string& command, std::string* output) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  int status = ::pclose(p);
  // Death by a signal reports -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> NoiseBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  // A zero state would stay zero under xorshift, so seed 0 is taken as 1.
  std::uint32_t x = seed ? seed : 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}
}  // namespace mediatest
