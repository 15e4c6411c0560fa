// MD5 of a byte stream fed in pieces: S3 Inventory names each report file's
// MD5 in its manifest. OpenSSL's EVP interface computes it.
#pragma once

#include <span>
#include <string>

namespace quarvix::inventory {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::span<const char> bytes);
  // Lower-case hex of everything fed; the object is spent afterwards.
  std::string hex_digest();

 private:
  void* context_;  // EVP_MD_CTX*
};

}  // namespace quarvix::inventory
