// A minisign signer of the tests' own on libcrypto: a fresh Ed25519 key with its key
// text as the program's setting takes it, and signatures in the minisign format, with
// knobs to make the faulty ones.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base64.h"
#include "platform/platform.h"

namespace quarn::testing {

class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    platform::secure_random_bytes(id_.data(), id_.size());
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  std::string id() const { return std::string(reinterpret_cast<const char*>(id_.data()), id_.size()); }
  // Gives this key another's id, for a forged signature that names the right key.
  void take_id(const TestSigner& other) { id_ = other.id_; }

  // The setting's form: base64 of the key file's two lines.
  std::string key_text() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    const std::string line = encode_base64("Ed" + id() + std::string(reinterpret_cast<char*>(raw), length));
    return encode_base64("untrusted comment: minisign public key of the tests\n" + line + "\n");
  }

  struct Options {
    std::string tag = "ED";
    // The trusted comment put in the file; the global signature covers `signed_comment`
    // when it is set, else this one.
    std::string comment = "timestamp:1765000000\tversion:1.0.21";
    std::string signed_comment;
  };

  // The manifest's form: base64 of the four-line signature file over `bytes`.
  std::string sign(std::string_view bytes, const Options& options) const {
    std::string message(bytes);
    if (options.tag == "ED") message = blake2b(bytes);
    const std::string signature = raw_sign(message);
    const std::string global =
        raw_sign(signature + (options.signed_comment.empty() ? options.comment : options.signed_comment));
    return encode_base64("untrusted comment: signature from the tests' key\n" +
                         encode_base64(options.tag + id() + signature) + "\ntrusted comment: " + options.comment +
                         "\n" + encode_base64(global) + "\n");
  }
  std::string sign(std::string_view bytes) const { return sign(bytes, Options{}); }

  static std::string blake2b(std::string_view bytes) {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
  }

 private:
  std::string raw_sign(std::string_view message) const {
    unsigned char out[64];
    std::size_t length = sizeof out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, out, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), length);
  }

  EVP_PKEY* key_ = nullptr;
  std::array<unsigned char, 8> id_{};
};

// The bytes of the file at `path` ("" when it cannot be read).
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Signs `dir`/`file` as the maker does, with a fresh key pair of Debian's minisign:
// the key file is `dir`/key.pub, the signature `dir`/`file`.minisig. False when
// minisign failed.
inline bool sign_with_minisign(const std::filesystem::path& dir, const std::string& file) {
  const std::string run = fmt::format(
      "cd '{0}' && '{1}' -G -W -p key.pub -s key.sec >/dev/null 2>&1 && "
      "'{1}' -S -s key.sec -m '{2}' -t 'version:1.0.21' >/dev/null 2>&1",
      dir.string(), QUARN_MINISIGN, file);
  return std::system(run.c_str()) == 0;
}

}  // namespace quarn::testing
