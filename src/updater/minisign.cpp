/*
 * Parses minisign keys and signatures and verifies them with OpenSSL. Both parsers take base64
 * text, split it into an exact number of lines and cut the decoded binary line at fixed offsets.
 * Verification has two stages: the envelope check needs just the key and signature, while the file
 * check also needs the digest that FileHasher builds from the pieces. Both stages compare key ids
 * and then go through the same Ed25519 helper.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base64.h"
#include "updater/split.h"

namespace quarn {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Gives the error side of an expected without naming its value type, so functions with different
// results can share it.
tl::unexpected<std::string> fail(std::string reason) { return tl::unexpected(std::move(reason)); }

// The lines of `text`: each ended by "\n", the last one optionally; none when the
// text is empty or holds a carriage return or a NUL.
std::optional<std::vector<std::string_view>> strict_lines(std::string_view text) {
  // A text with CRLF line ends is therefore refused as a whole instead of being repaired.
  if (text.empty() || text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  // Only one line feed is dropped. "a\nb\n" gives two lines, but "a\nb\n\n" gives three because
  // split_at keeps empty parts, and the caller's line count then fails.
  if (text.back() == '\n') text.remove_suffix(1);
  return split_at(text, "\n");
}

// The setting's text (strict base64), split into exactly `count` lines.
tl::expected<std::vector<std::string_view>, std::string> setting_lines(std::string_view setting, std::size_t count,
                                                                        std::string& text, std::string_view what) {
  // The returned views point into `text`, which belongs to the caller, so that string must outlive
  // them and stay unchanged while they are in use.
  auto decoded = decode_base64(setting);
  if (!decoded) return fail("the " + std::string(what) + " is not strict base64");
  text = std::move(*decoded);
  auto lines = strict_lines(text);
  if (!lines || lines->size() != count)
    return fail("the " + std::string(what) + " does not have the lines of the minisign format");
  return *lines;
}

// Copies exactly N bytes without looking at the length of `bytes`; the parsers check the decoded
// sizes before they call it.
template <std::size_t N>
void take(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

// `signature` must point at 64 readable bytes. A failure inside OpenSSL and a signature that does
// not match both answer false.
bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* signature, std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest type is named and the message is passed in a single
  // call. Success is exactly 1; OpenSSL may also answer negative values for errors, which a plain
  // truth test would accept.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  // Both free functions accept null, so a context that could not be made needs no separate path.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view setting) {
  std::string text;
  auto lines = setting_lines(setting, 2, text, "public key");
  if (!lines) return tl::unexpected(lines.error());
  if (!(*lines)[0].starts_with(kUntrusted)) return fail("the public key has no untrusted comment");
  auto raw = decode_base64((*lines)[1]);
  // 42 bytes are the 2-byte tag, the 8-byte id and the 32-byte key, which gives the offsets 0, 2
  // and 10 below.
  if (!raw || raw->size() != 42) return fail("the public key's line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return fail("the public key is not an Ed25519 minisign key");
  MinisignKey key;
  take(key.id, std::string_view(*raw).substr(2, 8));
  take(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view setting) {
  std::string text;
  auto lines = setting_lines(setting, 4, text, "signature");
  if (!lines) return tl::unexpected(lines.error());
  if (!(*lines)[0].starts_with(kUntrusted)) return fail("the signature has no untrusted comment");
  if (!(*lines)[2].starts_with(kTrusted)) return fail("the signature has no trusted comment");
  auto raw = decode_base64((*lines)[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return fail("the signature's line is not a minisign signature");
  // Case matters: "Ed" is the right tag in a public key but marks the legacy kind in a signature,
  // which gets a reason of its own.
  const std::string_view tag = std::string_view(*raw).substr(0, 2);
  if (tag == "Ed") return fail("the signature is of the legacy kind, not over a BLAKE2b-512 hash");
  if (tag != "ED") return fail("the signature's algorithm is unknown");
  auto global = decode_base64((*lines)[3]);
  if (!global || global->size() != 64) return fail("the signature's global signature is malformed");
  MinisignSignature signature;
  take(signature.key_id, std::string_view(*raw).substr(2, 8));
  take(signature.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is cut off because the global signature covers the comment's text without it.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  take(signature.global_signature, *global);
  return signature;
}

tl::expected<void, std::string> check_signature_envelope(const MinisignKey& key, const MinisignSignature& signature) {
  // The id is a label that gives a clearer reason for a wrong key; the proof is the verification
  // below.
  if (signature.key_id != key.id) return fail("the package was signed with another key");
  // The signed message is the raw signature followed directly by the comment: with the 13
  // characters "version:1.2.0" it is 64 + 13 = 77 bytes.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  covered += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), covered))
    return fail("the signature's trusted comment does not match its global signature");
  return {};
}

struct FileHasher::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

FileHasher::FileHasher() : impl_(std::make_unique<Impl>()) {
  // A context that fails to start is dropped to null, the one state that update() and finish()
  // test, so the constructor needs no error result.
  if (impl_->ctx != nullptr && EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    impl_->ctx = nullptr;
  }
}

// Defined here, where Impl is complete; the unique_ptr could not delete it from the header.
FileHasher::~FileHasher() = default;

void FileHasher::update(std::string_view piece) {
  if (impl_->ctx != nullptr) EVP_DigestUpdate(impl_->ctx, piece.data(), piece.size());
}

std::array<unsigned char, 64> FileHasher::finish() {
  // A hasher that could not start answers zeros, which no signature covers.
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (impl_->ctx != nullptr) EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
  return digest;
}

bool file_signature_matches(const MinisignKey& key, const MinisignSignature& signature,
                            const std::array<unsigned char, 64>& digest) {
  if (signature.key_id != key.id) return false;
  // The message verified is the 64-byte digest, not the file's own bytes.
  return ed25519_verify(key.key, signature.signature.data(),
                        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace quarn
