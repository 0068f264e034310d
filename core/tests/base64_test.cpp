/*
 * Checks decode_base64 against a table of accepted and refused texts, then sends byte strings
 * through encode_base64 and back. A refused text answers nullopt, while the empty text is valid
 * and gives an empty string.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Base64, DecodesOnlyThePaddedStandardForm) {
  // In "QR==" the R is 17, or 010001: two bits complete the byte and the last four, 0001, would be
  // lost. Q is 16 and leaves zeros there.
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"QQ", std::nullopt},        // padding left off
      {"QR==", std::nullopt},      // unused bits set
      {"QUJ=", std::nullopt},      // unused bits set
      {"QQ=A", std::nullopt},      // "=" inside
      {"QQ==QQ==", std::nullopt},  // "=" before the end
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QU JD", std::nullopt},
      {"QUJD ", std::nullopt},
      {"-_==", std::nullopt},      // the URL alphabet
      {"QUJ\0", std::nullopt},
      {"QUJDRA", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= 6; ++n) {
    // Lengths 250 to 256 cover each remainder modulo 3, and so each padding. The longest holds all
    // 256 values.
    const std::string bytes = all.substr(0, 250) + all.substr(250, n);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << n;
  }
  EXPECT_EQ(encode_base64("ABC"), "QUJD");
  EXPECT_EQ(encode_base64("AB"), "QUI=");
  EXPECT_EQ(encode_base64("A"), "QQ==");
}

}  // namespace
}  // namespace quarn
