// The minisign formats, checked on OpenSSL's libcrypto: a public key, a signature
// and the check of a file against both. Only the prehashed form (tag "ED": Ed25519
// over the BLAKE2b-512 of the file) is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quarn {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};  // the Ed25519 public key
};

struct MinisignSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};         // over the file's BLAKE2b-512
  std::string trusted_comment;                       // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

// Reads the key setting: the strict base64 of the key file's text, which is exactly
// an "untrusted comment: " line and a line with the strict base64 of "Ed", the 8-byte
// key id and the 32-byte key (each line ended by a line feed, the last one optionally).
// Answers an English reason on any deviation.
tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view setting);

// Reads a manifest's signature: the strict base64 of the signature file's text, which
// is exactly an "untrusted comment: " line, the strict base64 of "ED", the key id and
// the 64-byte signature, a "trusted comment: " line and the strict base64 of the
// 64-byte global signature. The legacy tag "Ed" and every other tag are refused.
tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view setting);

// Checks everything that does not need the file: the signature was made with `key`
// (same id) and its global signature covers the signature and the trusted comment.
// Answers an English reason on failure.
tl::expected<void, std::string> check_signature_envelope(const MinisignKey& key, const MinisignSignature& signature);

// The BLAKE2b-512 of a file fed piece by piece, as it is downloaded.
class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;
  void update(std::string_view piece);
  // The digest of everything fed; the hasher is spent afterwards.
  std::array<unsigned char, 64> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `signature`'s file signature, by `key`, covers the file whose BLAKE2b-512 is `digest`.
bool file_signature_matches(const MinisignKey& key, const MinisignSignature& signature,
                            const std::array<unsigned char, 64>& digest);

}  // namespace quarn
