/*
 * Wraps an OpenSSL EVP context set to MD5: Update feeds bytes, Final produces the 16-byte digest
 * and reinitialises the context so the same object can hash again, and Of hashes a single buffer.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr); }

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::Update(const void* data, std::size_t size) {
  // Zero-length updates are skipped, so a null pointer with size 0 is never passed to OpenSSL.
  if (size) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::array<std::uint8_t, 16> Md5::Final() {
  std::array<std::uint8_t, 16> out{};
  unsigned len = 0;
  auto* c = static_cast<EVP_MD_CTX*>(ctx_);
  EVP_DigestFinal_ex(c, out.data(), &len);
  EVP_DigestInit_ex(c, EVP_md5(), nullptr);
  return out;
}

std::array<std::uint8_t, 16> Md5::Of(const void* data, std::size_t size) {
  Md5 m;
  m.Update(data, size);
  return m.Final();
}
