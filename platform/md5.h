#pragma once
// MD5 accumulator over the platform's cryptography service (OpenSSL EVP).
// Contacts and SMS parts are fingerprinted with it to notice changes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/export.h"

class VELDRIN_API Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, std::size_t size);
  // Ends the digest; the accumulator starts over afterwards.
  std::array<std::uint8_t, 16> Final();

  static std::array<std::uint8_t, 16> Of(const void* data, std::size_t size);

 private:
  void* ctx_;
};
