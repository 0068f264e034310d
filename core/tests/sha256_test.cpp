#include "sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarn {
namespace {

constexpr std::size_t kPiece = Sha256Pipeline::kPieceBytes;
constexpr std::size_t kFull = Sha256Pipeline::kPieceBytes * Sha256Pipeline::kPieces;

std::string bytes_of(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
  return out;
}

// Feeds `file` through the pipeline in pieces of at most `piece` bytes, as a copy
// reads them; answers the file's number.
std::size_t feed(Sha256Pipeline& hashes, const std::string& file, std::size_t piece) {
  for (std::size_t at = 0; at < file.size(); at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::memcpy(hashes.buffer(), file.data() + at, n);
    hashes.update(n);
  }
  return hashes.end_file();
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Files of every size around the piece and the pipeline's capacity, with digests
// taken as each file ends and all at the end, whatever the pieces handed on.
TEST(Sha256Pipeline, DigestsMatchTheWholeHashForEverySizeAndTiming) {
  const std::vector<std::size_t> sizes = {0, 1, 3, kPiece - 1, kPiece, kPiece + 1, kFull - 1, kFull, kFull + 1,
                                          3 * kFull + 7};
  for (std::size_t piece : {kPiece, std::size_t{65536}, std::size_t{1}}) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (piece == 1 && sizes[i] > 3) continue;  // byte by byte only for the small ones
      files.push_back(bytes_of(sizes[i], static_cast<unsigned>(i)));
    }
    Sha256Pipeline at_once;
    Sha256Pipeline deferred;
    std::vector<std::size_t> numbers;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(at_once.digest(feed(at_once, files[i], piece)), hex_sha256(files[i])) << files[i].size();
      numbers.push_back(feed(deferred, files[i], piece));
      EXPECT_EQ(numbers.back(), i);
    }
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(deferred.digest(numbers[i]), hex_sha256(files[i])) << files[i].size() << " in pieces of " << piece;
  }
}

TEST(Sha256Pipeline, MoreEndedFilesThanPiecesWaitForRoomAndKeepTheirOrder) {
  Sha256Pipeline hashes;
  const std::size_t files = 3 * Sha256Pipeline::kPieces;
  for (std::size_t i = 0; i < files; ++i) {
    if (i % 2 == 1) {
      std::memcpy(hashes.buffer(), "abc", 3);
      hashes.update(3);
    }
    EXPECT_EQ(hashes.end_file(), i);
  }
  for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(hashes.digest(i), hex_sha256(i % 2 == 1 ? "abc" : "")) << i;
}

TEST(Sha256Pipeline, DroppedWithPiecesStillQueuedEndsCleanly) {
  const std::string file = bytes_of(kFull, 5);
  for (int round = 0; round < 20; ++round) {
    Sha256Pipeline hashes;
    feed(hashes, file, kPiece);
    feed(hashes, file, kPiece);  // a file never asked for, and one never ended
    std::memcpy(hashes.buffer(), file.data(), kPiece);
    hashes.update(kPiece);
  }
}

}  // namespace
}  // namespace quarn
