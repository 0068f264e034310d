/*
 * Checks that secrets are written as Argon2 strings and can be verified from those strings alone.
 * The Argon2 library's own encoder supplies reference strings with chosen algorithm, version,
 * lengths and costs, which verify_secret must accept or refuse. What hash_secret writes is checked
 * by its form and, with a fixed salt, against the library's result.
 */
#include "secrets.h"

#include <argon2.h>

#include <regex>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

// A fixed salt makes the result repeatable, so two encoders can be compared text for text.
const std::vector<std::uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An encoded string made by the Argon2 library itself, to check that strings from
// another writer with other algorithms, versions and lengths verify.
std::string library_encoded(argon2_type type, std::uint32_t version, std::string_view secret,
                            std::size_t hash_len, std::uint32_t m = 64, std::uint32_t t = 1, std::uint32_t p = 1) {
  std::vector<char> out(256);
  // The null pointer stands for the raw hash, which is not wanted; the library fills only the
  // encoded text, ended by a zero byte.
  int rc = argon2_hash(t, m, p, secret.data(), secret.size(), kSalt.data(), kSalt.size(), nullptr, hash_len,
                       out.data(), out.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK);
  return std::string(out.data());
}

TEST(HashSecret, WritesThePhcFormWithAFreshSalt) {
  auto a = hash_secret("1234");
  auto b = hash_secret("1234");
  ASSERT_TRUE(a && b);
  // Base64 without padding turns 16 salt bytes into 22 characters and 32 hash bytes into 43.
  std::regex form(R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_secret(*a, "1234"));
  EXPECT_TRUE(verify_secret(*b, "1234"));
  EXPECT_FALSE(verify_secret(*a, "1234 "));
  EXPECT_FALSE(verify_secret(*a, ""));
}

TEST(HashSecret, MatchesTheLibrarysOwnEncoding) {
  auto ours = hash_secret_with_salt("رمز المكتب", kSalt);
  ASSERT_TRUE(ours);
  // The length and costs must equal those hash_secret uses, since they enter both the text and the
  // hash.
  EXPECT_EQ(*ours, library_encoded(Argon2_id, ARGON2_VERSION_13, "رمز المكتب", 32, 19456, 2, 1));
}

TEST(VerifySecret, AcceptsOtherAlgorithmsVersionsAndLengths) {
  struct Case {
    argon2_type type;
    std::uint32_t version;
    std::size_t hash_len;
    std::uint32_t lanes;
  } cases[] = {
      {Argon2_i, ARGON2_VERSION_13, 32, 1}, {Argon2_d, ARGON2_VERSION_13, 32, 1},
      {Argon2_id, ARGON2_VERSION_10, 32, 1}, {Argon2_i, ARGON2_VERSION_10, 16, 2},
      {Argon2_id, ARGON2_VERSION_13, 10, 1}, {Argon2_id, ARGON2_VERSION_13, 64, 4},
  };
  for (const auto& c : cases) {
    // The low costs keep the test quick. Argon2 needs at least 8 KiB for each lane, so 64 still
    // allows the four lanes used here.
    std::string stored = library_encoded(c.type, c.version, "0790", c.hash_len, 64, 1, c.lanes);
    EXPECT_TRUE(verify_secret(stored, "0790")) << stored;
    EXPECT_FALSE(verify_secret(stored, "0791")) << stored;
  }
}

TEST(VerifySecret, MissingVersionMeansNineteen) {
  std::string v19 = library_encoded(Argon2_id, ARGON2_VERSION_13, "abcd", 32);
  std::string v16 = library_encoded(Argon2_id, ARGON2_VERSION_10, "abcd", 32);
  auto drop_version = [](std::string s) {
    std::size_t at = s.find("v=");
    // The added 1 takes the closing dollar sign too, so "v=19$" goes as a whole and no empty field
    // is left.
    return s.erase(at, s.find('$', at) - at + 1);
  };
  EXPECT_TRUE(verify_secret(drop_version(v19), "abcd")) << drop_version(v19);
  // This hash was made with version 16, so reading it as 19 gives another result and no match.
  EXPECT_FALSE(verify_secret(drop_version(v16), "abcd"));
}

TEST(VerifySecret, UnusableStoredTextsNeverMatch) {
  std::string good = library_encoded(Argon2_id, ARGON2_VERSION_13, "pw", 32);
  // The unchanged string must verify first, so each refusal below is due to its one change.
  ASSERT_TRUE(verify_secret(good, "pw"));
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    return s.replace(s.find(from), from.size(), to);
  };
  // Hash lengths 9 and 65 lie just outside the 10 and 64 accepted above.
  const std::string cases[] = {
      "",
      "pw",
      good.substr(1),                            // no leading "$"
      good + "$",                                 // a trailing field
      replaced("argon2id", "argon2x"),
      replaced("argon2id", "Argon2id"),
      replaced("v=19", "v=18"),
      replaced("v=19", "v=+19"),
      replaced("m=64,t=1,p=1", "t=1,m=64,p=1"),  // parameters out of order
      replaced("m=64,t=1,p=1", "m=64,t=1"),
      replaced("m=64,t=1,p=1", "m=64,t=1,p=1,k=2"),
      replaced("m=64", "m=4"),                    // below the library's minimum
      replaced("t=1", "t=0"),
      replaced("m=64", "m=99999999999"),
      replaced("m=64", "m=4194304"),              // beyond the cost bound
      library_encoded(Argon2_id, ARGON2_VERSION_13, "pw", 9),
      library_encoded(Argon2_id, ARGON2_VERSION_13, "pw", 65),
      good.substr(0, good.size() - 1) + "!",     // not Base64
      good.substr(0, good.size() - 1),           // a shorter hash: another length, no match
      good + "A",                                 // an impossible Base64 length
  };
  for (const auto& stored : cases) EXPECT_FALSE(verify_secret(stored, "pw")) << stored;
}

}  // namespace
}  // namespace quarn
