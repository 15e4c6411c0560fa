/*
 * Wraps an OpenSSL digest context that is set up on construction, fed by update and finished once
 * by hex_digest. The context is held as void*, which keeps OpenSSL's headers out of md5.h, so each
 * use casts it back. If it could not be allocated, update does nothing.
 */
#include "app/inventory/md5.h"

#include <openssl/evp.h>

namespace quarvix::inventory {

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_md5(), nullptr);
}

// OpenSSL accepts null here, so a failed allocation needs no check.
Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Md5::update(std::span<const char> bytes) {
  if (context_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Md5::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Without a context the digest is empty, which matches no manifest's.
  if (context_ == nullptr || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xd4 becomes "d4". MD5 gives 16 bytes, hence 32 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace quarvix::inventory
