#include "payload_text.h"

#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace quarn {
namespace {

using nlohmann::json;

// Equal values of the same kind at every node: nlohmann's == counts 0 and 0u alike, but
// a payload reader does not (value_to_u64 of a signed integer is another road).
bool same_tree(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same_tree(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RequestText, EveryTextReadsAsNlohmannReadsIt) {
  const std::string chunk(4096, 'A');
  struct Case {
    std::string text;
    bool quick;  // whether the quick reader takes it itself
  } cases[] = {
      // The request forms of the window and of the script, a chunk's long text in each.
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"x","offset":1048576,"data":")" + chunk +
           R"("}}})",
       true},
      {R"({"command":"media_chunk","payload":{"data":")" + chunk + R"(","offset":0,"id":"x"}})", true},
      // Escapes in the command and the keys, keys in no order, keys the command ignores.
      {R"({"args":{"payload":{"offset":0,"data":"QQ==","id":"x","extra":[1,{"k":null}]},"command":"media\u005fchunk"},"cmd":"quarn\u005Fcall","x":true})",
       true},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"\"\\\/\b\f\n\r\t","offset":0,"data":"\u0041\u0041=="}}})",
       true},
      // A key given twice keeps its last value in both.
      {R"({"a":1,"a":{"b":2},"a":"last"})", true},
      // Payloads that are no object.
      {"null", true},
      {"[1,-2,\"3\",true,false,null]", true},
      {"\"text\"", true},
      {" \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n", true},
      // Integers at the edges of their kinds; -0 is a signed integer in both.
      {"[0,-0,18446744073709551615,-9223372036854775808]", true},
      // Beyond the integer kinds, and floats: nlohmann's own reading.
      {"[18446744073709551616]", false},
      {"[-9223372036854775809]", false},
      {"[1.5,0.0,-0.0,1e3]", false},
      {"[1e400]", false},
      {"[1e-400]", false},
      // Texts beyond ASCII: written as they are, or escaped, surrogates paired.
      {"\"\u0627\u0644\u0643\u0631\u0627\u062F\u0629 \\u0627\\ud83d\\ude00\"", true},
      {"\"\\u0000\"", true},
      // No JSON, or not wholly: both refuse.
      {"", false},
      {"   ", false},
      {"{} x", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{,}", false},
      {"[01]", false},
      {"[1.]", false},
      {"[-]", false},
      {"tru", false},
      {"{\"a\" 1}", false},
      {"\"\\ud800\"", false},
      {"\"\\udc00\"", false},
      {"\"\\x\"", false},
      {"\"\xff\"", false},
      {"\"\xc0\x80\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"a\nb\"", false},
      {"\"open", false},
      {"{\"a\":1", false},
      // A mark of byte order, which only nlohmann passes over.
      {"\xEF\xBB\xBF{\"a\":1}", false},
      // Nesting: the quick reader stops before nlohmann does.
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(600), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    const json expected = json::parse(c.text, nullptr, false);
    const auto quick = read_request_quickly(c.text);
    EXPECT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_TRUE(same_tree(*quick, expected)) << quick->dump() << " against " << expected.dump();
    }
    const json read = read_request_text(c.text);
    EXPECT_EQ(read.is_discarded(), expected.is_discarded());
    if (!expected.is_discarded()) {
      EXPECT_TRUE(same_tree(read, expected)) << read.dump() << " against " << expected.dump();
    }
  }
}

}  // namespace
}  // namespace quarn
