// SHA-256 through OpenSSL's EVP interface, whole or streamed, as lower-case hex.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quarn {

// A digest fed piece by piece; hex_digest ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal characters;
  // the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string hex_sha256(std::string_view bytes);

}  // namespace quarn
