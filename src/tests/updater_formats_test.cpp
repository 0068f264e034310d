// The updater's formats apart from the network: semantic-version order, the
// manifest, the minisign key and signature, and the version a signature binds.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base64.h"
#include "temp_dir.h"
#include "update_signer.h"
#include "updater/installer.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace quarn {
namespace {

using testing::TestSigner;
using testing::read_all;
using testing::sign_with_minisign;

// Folds the comparison to -1, 0 or 1. A text that does not parse gives 99, which no row of the
// table expects, so a refused version fails its row instead of passing as equal.
int order(std::string_view a, std::string_view b) {
  auto x = parse_semantic_version(a), y = parse_semantic_version(b);
  if (!x || !y) return 99;
  auto c = compare_versions(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(SemanticVersion, OrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Build metadata carries no weight, so 1.0.20 and 1.0.20+b5 are equal, while a pre-release sorts
  // below its release. Pre-release parts compare one by one: numbers by value (beta.2 below
  // beta.11), a number below a word (alpha.1 below alpha.beta), and a shorter list below a longer
  // one that starts the same.
  for (const Case& c : std::initializer_list<Case>{
           {"1.0.21", "1.0.20", 1},
           {"1.0.20", "1.0.20+b5", 0},
           {"1.0.20+b5", "1.0.20-rc.1", 1},
           {"1.0.20-rc.1", "1.0.20", -1},
           {"1.0.19", "1.0.20", -1},
           {"1.1.0", "1.0.99", 1},
           {"2.0.0", "1.99.99", 1},
           {"1.0.10", "1.0.9", 1},  // numbers, not texts
           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
           {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
           {"1.0.0-alpha.beta", "1.0.0-beta", -1},
           {"1.0.0-beta.2", "1.0.0-beta.11", -1},
           {"1.0.0-beta.11", "1.0.0-rc.1", -1},
           {"1.0.0-rc.1", "1.0.0", -1},
       })
    EXPECT_EQ(order(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(SemanticVersion, RefusedTexts) {
  // Parsing takes the whole text or nothing: blanks at either end, a leading "v" and a fourth
  // number are all refused. Leading zeros are refused in the pre-release numbers too (1.0.0-01).
  // The last text has twenty nines, more than 64 bits hold, and must be refused rather than
  // wrapped to a small version.
  for (const char* text : {"1.0", "1", "", "v1.0.21", "1.0.21 ", " 1.0.21", "01.0.0", "1.00.0", "1.0.0-",
                           "1.0.0-rc..1", "1.0.0-01", "1.0.0+", "1.0.0+a..b", "1.0.0-rc_1", "1.0.0.1", "1.-1.0",
                           "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  // A lone 0 is a valid pre-release part, unlike 01.
  EXPECT_TRUE(parse_semantic_version("1.0.0-0.3.7+build.11.e0f985a"));
  // Hyphens after the first one belong to the pre-release part, and a part may consist of hyphens
  // alone.
  EXPECT_TRUE(parse_semantic_version("1.0.0-x-y-z.--"));
}

TEST(Manifest, WhatIsOfferedToVersion1020) {
  // A member without outer braces, so each row can splice it after its own version and notes.
  const std::string entry = R"("platforms": {"linux-x86_64": {"url": "https://h/q", "signature": "c2ln"}})";
  struct Case {
    std::string text;
    std::string outcome;  // "none", "error", or "version|notes"
  };
  // An absent or mistyped "platforms" is an error, but an object without this platform's entry
  // means no offer. The windows row has no signature and still gives "none": its version is newer
  // than 1.0.20, and another platform's entry is not held to the rules for ours.
  for (const Case& c : std::vector<Case>{
           {R"({"version": "1.0.21", "notes": "إصلاحات", )" + entry + "}", "1.0.21|إصلاحات"},
           {R"({"version": "1.0.21", )" + entry + "}", "1.0.21|"},
           {R"({"version": "2.0.0-rc.1", )" + entry + "}", "2.0.0-rc.1|"},
           {R"({"version": "1.0.20", )" + entry + "}", "none"},
           {R"({"version": "1.0.20+b5", )" + entry + "}", "none"},
           {R"({"version": "1.0.19", )" + entry + "}", "none"},
           {R"({"version": "1.0.21-rc.1", "platforms": {"windows-x86_64": {"url": "https://h/q"}}})", "none"},
           {R"({"version": "1.0.21", "platforms": {}})", "none"},
           {R"({"version": "1.0", )" + entry + "}", "error"},
           {R"({"version": 1021, )" + entry + "}", "error"},
           {R"({)" + entry + "}", "error"},
           {R"({"version": "1.0.21", "notes": 5, )" + entry + "}", "error"},
           {R"({"version": "1.0.21"})", "error"},
           {R"({"version": "1.0.21", "platforms": []})", "error"},
           {R"({"version": "1.0.21", "platforms": {"linux-x86_64": {"url": "https://h/q"}}})", "error"},
           {R"({"version": "1.0.21", "platforms": {"linux-x86_64": "https://h/q"}})", "error"},
           {R"({"version": "1.0.21", "platforms": {"linux-x86_64": {"url": 1, "signature": "c2ln"}}})", "error"},
           {R"(["1.0.21"])", "error"},
           {"not json", "error"},
           {"", "error"},
       }) {
    auto read = read_manifest(c.text, "1.0.20", "linux-x86_64");
    // The result has two layers: the outer one is false on a bad manifest, the inner one is empty
    // when there is nothing to offer. The outer must be tested first, since `*read` has no value
    // after an error. Missing notes read as empty, hence "1.0.21|".
    std::string got = !read ? "error" : !*read ? "none" : (*read)->version + "|" + (*read)->notes;
    EXPECT_EQ(got, c.outcome) << c.text;
    if (read && *read) {
      EXPECT_EQ((*read)->url, "https://h/q");
      EXPECT_EQ((*read)->signature, "c2ln");
    }
  }
}

// A key or signature file's text as the settings take it, from its lines.
std::string setting_of(std::string_view text) { return encode_base64(text); }

TEST(MinisignFormat, KeyTextsThatAreRefused) {
  TestSigner signer;
  // An assertion that stops the test, because the rows below are all cut from this text and prove
  // nothing if the unaltered key is refused.
  ASSERT_TRUE(parse_minisign_key(signer.key_text()));
  const std::string file = *decode_base64(signer.key_text());
  // The key line holds 2 bytes of tag, 8 of id and 32 of key: 42 bytes, which base64 turns into
  // exactly 56 characters without padding.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const std::string raw = *decode_base64(line);
  EXPECT_TRUE(parse_minisign_key(setting_of(file.substr(0, file.size() - 1)))) << "the last line feed may go";
  // Each row starts from the accepted line and spoils one thing. Cutting it to 52 characters
  // leaves valid base64 of 39 bytes, so that row tests the length and not the decoding.
  for (const std::string& text : {
           setting_of("untrusted comment: k\r\n" + line + "\r\n"),                // carriage returns
           setting_of("untrusted comment: k\n" + line + "\n\n"),                  // a third, empty line
           setting_of(line + "\n"),                                               // no comment
           setting_of("comment: k\n" + line + "\n"),                              // not the untrusted comment
           setting_of("untrusted comment: k\n " + line + "\n"),                   // a blank in the base64
           setting_of("untrusted comment: k\n" + line.substr(0, 52) + "\n"),      // too short
           setting_of("untrusted comment: k\n" + encode_base64("EE" + raw.substr(2)) + "\n"),  // not Ed25519
       })
    EXPECT_FALSE(parse_minisign_key(text)) << *decode_base64(text);
  // The outer base64 is strict as well: a line feed after it is not skipped.
  EXPECT_FALSE(parse_minisign_key(signer.key_text() + "\n"));
  // Eight characters are two whole base64 groups, so the rest still decodes; what is lost is the
  // final line feed and the end of the key line.
  EXPECT_FALSE(parse_minisign_key(signer.key_text().substr(0, signer.key_text().size() - 8)));
  EXPECT_FALSE(parse_minisign_key(""));
}

TEST(MinisignFormat, SignatureChecksTable) {
  TestSigner signer, other, forger;
  // Has to come before the forger signs, since sign() writes the id into the signature. The forged
  // row then names the right key and can fail only on the cryptographic check.
  forger.take_id(signer);
  const auto key = *parse_minisign_key(signer.key_text());
  const std::string file = "the new program\n";
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    const char* fails_at;  // "parse", "envelope", "file" or "" for a good signature
  };
  TestSigner::Options legacy, unknown, moved, resigned;
  // With this tag the signer signs the bytes themselves instead of their BLAKE2b hash. The
  // signature is genuine, yet the parser must turn it away by its tag.
  legacy.tag = "Ed";
  unknown.tag = "EX";
  // The file shows 1.0.99 while the global signature covers 1.0.21, as if the comment had been
  // swapped after signing.
  moved.comment = "version:1.0.99";
  moved.signed_comment = "version:1.0.21";
  const std::string good = signer.sign(file);
  const std::string plain = *decode_base64(good);
  std::string crlf = plain;
  // The insertion pushes the line feed to at + 1, so the search resumes at at + 2. Resuming any
  // earlier would find the same line feed again and never end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  // The expected stage matters as much as the refusal. Altered file bytes get through the
  // envelope, which is checked without the file, and fail only at the hash; a wrong key or comment
  // is stopped before any hashing.
  for (const Case& c : std::vector<Case>{
           {"good", good, file, ""},
           {"a changed byte", good, "the new Program\n", "file"},
           {"one byte more", good, file + "x", "file"},
           {"another key", other.sign(file), file, "envelope"},
           {"another key under this key's id", forger.sign(file), file, "envelope"},
           {"a changed trusted comment", signer.sign(file, moved), file, "envelope"},
           {"the legacy tag", signer.sign(file, legacy), file, "parse"},
           {"an unknown tag", signer.sign(file, unknown), file, "parse"},
           {"carriage returns", setting_of(crlf), file, "parse"},
           {"not base64", good.substr(1), file, "parse"},
           {"three lines", setting_of(plain.substr(0, plain.find("trusted"))), file, "parse"},
           {"a fifth line", setting_of(plain + "x\n"), file, "parse"},
       }) {
    // The stages run in order and the first failure is recorded; the later ones need the parsed
    // signature, so they are reached only when it exists.
    auto signature = parse_minisign_signature(c.signature);
    std::string failed_at;
    if (!signature) failed_at = "parse";
    else if (!check_signature_envelope(key, *signature)) failed_at = "envelope";
    else {
      // Feeding the bytes in two pieces shows that the hash does not depend on how the file is
      // split. Every row needs at least 3 bytes, as substr(3) throws on a shorter text.
      FileHasher hasher;
      hasher.update(c.bytes.substr(0, 3));
      hasher.update(c.bytes.substr(3));
      if (!file_signature_matches(key, *signature, hasher.finish())) failed_at = "file";
    }
    EXPECT_EQ(failed_at, c.fails_at) << c.name;
  }
}


// The format is minisign's own: a key and a signature made by Debian's minisign pass.
TEST(MinisignFormat, DebianMinisignSignaturePasses) {
  testing::TempDir dir;
  // 100003 bytes, which is no multiple of BLAKE2b's 128-byte block, so the hash ends on a partial
  // block.
  const auto package = dir.put("package.bin", std::string(100000, 'q') + "end");
  // Stops here on failure, since read_all would return "" for the missing files and the later
  // checks would fail for a misleading reason.
  ASSERT_TRUE(sign_with_minisign(dir.path(), "package.bin"));
  // Minisign writes plain text lines; encoding the whole file once gives the form the parser
  // takes.
  auto key = parse_minisign_key(encode_base64(read_all(dir.file("key.pub"))));
  ASSERT_TRUE(key) << key.error();
  // The comment line names the key id without leading zeros, so only the key line has a fixed size.
  const std::string pub = read_all(dir.file("key.pub"));
  const std::size_t key_line = pub.find('\n') + 1;
  EXPECT_EQ(pub.substr(key_line, pub.find('\n', key_line) - key_line).size(), 56u) << pub;
  auto signature = parse_minisign_signature(encode_base64(read_all(dir.file("package.bin.minisig"))));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(check_signature_envelope(*key, *signature));
  // The parsed comment is the bare text given to minisign with -t, without the "trusted comment: "
  // label.
  EXPECT_EQ(signature->trusted_comment, "version:1.0.21");
  FileHasher hasher;
  hasher.update(read_all(package));
  EXPECT_TRUE(file_signature_matches(*key, *signature, hasher.finish()));
}

TEST(MinisignFormat, TrustedCommentNamesTheVersion) {
  struct Case {
    const char* comment;
    bool names;
  };
  // The version must stand as a whole word, bounded by a blank, a tab or the end of the text:
  // 1.0.210 starts with the wanted version but runs on, and xversion has a letter in front. The
  // match is on text and not on order, so 1.0.21+b5 is refused even though build metadata does not
  // count when versions are compared.
  for (const Case& c : std::initializer_list<Case>{
           {"version:1.0.21", true},
           {"timestamp:1765000000\tfile:quarn\tversion:1.0.21", true},
           {"release version:1.0.21 of QUARN", true},
           {"version:1.0.19", false},
           {"version:1.0.210", false},
           {"xversion:1.0.21", false},
           {"version: 1.0.21", false},
           {"version:1.0.21+b5", false},
           {"", false},
       })
    EXPECT_EQ(comment_names_version(c.comment, "1.0.21"), c.names) << c.comment;
}

}  // namespace
}  // namespace quarn
