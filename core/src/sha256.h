// SHA-256 through OpenSSL's EVP interface, whole or streamed, as lower-case hex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Digests of a run of files, each read piece by piece into the pipeline's own buffers
// and hashed on a second thread, so that a copy's reading, checking and writing go on
// while the hashing catches up, across the end of a file too. At most kPieces pieces
// of kPieceBytes are held (4 MiB). When no thread can be started the pieces are
// hashed on the caller's thread; the digests are the same either way. One thread
// feeds a pipeline.
//
// Use: read into buffer(), hand the bytes read on with update(n) (the piece may be
// read, not changed, until the next buffer() or end_file()), and after a file's last
// piece end_file(); digest(number) waits for that file's digest.
class Sha256Pipeline {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{512} << 10;
  static constexpr std::size_t kPieces = 8;

  Sha256Pipeline();
  // Stops the thread; pieces not yet hashed are dropped.
  ~Sha256Pipeline();
  Sha256Pipeline(const Sha256Pipeline&) = delete;
  Sha256Pipeline& operator=(const Sha256Pipeline&) = delete;

  // A free buffer of kPieceBytes; waits while the pipeline is full.
  char* buffer();
  // Hands the first `size` bytes of the buffer last answered by buffer() on to the
  // current file's digest.
  void update(std::size_t size);
  // Ends the current file (possibly empty); answers its number, counted from 0.
  std::size_t end_file();
  // The digest of file `number` (ended before) as Sha256::hex_digest, once hashed.
  std::string digest(std::size_t number);

 private:
  struct Piece {
    std::size_t size = 0;
    bool ends_file = false;
  };

  void hand_on(Piece piece);
  void hash(const Piece& piece, std::size_t slot);
  void run();

  std::optional<Sha256> current_;  // the digest of the file being hashed
  std::vector<char> buffers_;
  Piece pieces_[kPieces];
  // Lock order: mutex_ is the only lock; it is not held while hashing.
  std::mutex mutex_;
  std::condition_variable work_;   // a piece was handed on, or stop
  std::condition_variable freed_;  // the pipeline drained to half, or a file's digest is ready
  std::size_t handed_ = 0;         // pieces handed on
  std::size_t hashed_ = 0;         // pieces hashed
  std::vector<std::string> digests_;
  std::size_t files_ = 0;  // files ended by the caller
  bool stop_ = false;
  std::thread thread_;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string hex_sha256(std::string_view bytes);

}  // namespace quarn
