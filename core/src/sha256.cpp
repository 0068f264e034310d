/*
 * Hashes text with SHA-256, either at once or as a run of files whose bytes pass through a ring of
 * fixed-size slots to a worker thread. The feeder fills the slot that buffer() answers and hand_on
 * queues it; run takes the pieces in the same order, and hash feeds them to current_, which is
 * replaced when a piece ends a file. handed_ and hashed_ count pieces, and their difference is the
 * number of slots in use. digest sleeps on freed_ until the wanted file is through.
 */
#include "sha256.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include <openssl/evp.h>

namespace quarn {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  ctx_->md = EVP_MD_CTX_new();
  // Only an exhausted allocator fails here; nothing sensible can go on without a digest.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

Sha256Pipeline::Sha256Pipeline() : buffers_(kPieceBytes * kPieces) {
  // Set before the thread starts, since hash uses current_ without the lock.
  current_.emplace();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller's thread hashes each piece as it is handed on.
  }
}

Sha256Pipeline::~Sha256Pipeline() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void Sha256Pipeline::hash(const Piece& piece, std::size_t slot) {
  if (piece.size != 0) current_->update(std::string_view(buffers_.data() + slot * kPieceBytes, piece.size));
  if (!piece.ends_file) return;
  std::string digest = current_->hex_digest();
  current_.emplace();
  std::lock_guard lock(mutex_);
  digests_.push_back(std::move(digest));
}

void Sha256Pipeline::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || hashed_ < handed_; });
    if (stop_) return;
    const std::size_t slot = hashed_ % kPieces;
    // Copied under the lock so that hashing can go on without it. The slot's bytes stay untouched
    // meanwhile, because hashed_ rises only afterwards and the feeder counts the slot as taken
    // until then.
    const Piece piece = pieces_[slot];
    lock.unlock();
    hash(piece, slot);
    lock.lock();
    ++hashed_;
    // A waiting feeder wants half the pipeline free, so it is woken once per half.
    if (piece.ends_file || handed_ - hashed_ == kPieces / 2) freed_.notify_all();
  }
}

char* Sha256Pipeline::buffer() {
  std::unique_lock lock(mutex_);
  // With handed_ at 8 and hashed_ at 0 the ring is full: this sleeps until hashed_ reaches 4, then
  // answers slot 0.
  if (handed_ - hashed_ == kPieces) freed_.wait(lock, [this] { return handed_ - hashed_ <= kPieces / 2; });
  return buffers_.data() + handed_ % kPieces * kPieceBytes;
}

void Sha256Pipeline::hand_on(Piece piece) {
  if (!thread_.joinable()) {
    // Without a thread both counters stay 0, so slot 0 serves each piece and is free again on
    // return.
    hash(piece, handed_ % kPieces);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    // end_file comes here without asking buffer() first, so the ring can still be full.
    if (handed_ - hashed_ == kPieces) freed_.wait(lock, [this] { return handed_ - hashed_ <= kPieces / 2; });
    pieces_[handed_ % kPieces] = piece;
    ++handed_;
  }
  work_.notify_one();
}

void Sha256Pipeline::update(std::size_t size) {
  if (size != 0) hand_on(Piece{size, false});
}

std::size_t Sha256Pipeline::end_file() {
  hand_on(Piece{0, true});
  return files_++;
}

std::string Sha256Pipeline::digest(std::size_t number) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return digests_.size() > number; });
  return digests_[number];
}

std::string hex_sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

}  // namespace quarn
