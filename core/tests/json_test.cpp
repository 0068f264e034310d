/*
 * Checks the JSON reader, the record and enumeration readers on top of it, the writers, and the
 * conversion of answers held as nlohmann trees into text. Failures are sorted into categories, and
 * the tests pin these as well as the results: kEof for a text that stops too early, kSyntax for
 * one that breaks the grammar or nests too deep, kData for well-formed JSON that does not fit what
 * was asked, unless the caller picks another. expect_damage_is_contained() stands outside the
 * anonymous namespace, so other test files can put their own records through the same scheme.
 */
#include "json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn {

// Shared by the record tests: every truncation and every single-byte change of a
// golden text must either read or fail with a described decode error.
void expect_damage_is_contained(std::string_view golden,
                                const std::function<std::optional<DecodeError>(std::string_view)>& read) {
  // Judges one damaged text. Reading it without an error is fine, as a changed digit can still
  // make a valid record; an error must have one of the four categories and a message.
  auto check = [&](const std::string& text) {
    std::optional<DecodeError> error = read(text);
    if (!error) return;
    bool known = error->category == DecodeCategory::kIo || error->category == DecodeCategory::kSyntax ||
                 error->category == DecodeCategory::kData || error->category == DecodeCategory::kEof;
    EXPECT_TRUE(known) << text;
    EXPECT_FALSE(error->message.empty()) << text;
  };
  // read returns the error, so an empty result means success. The golden text has to read before
  // its damaged copies say anything.
  ASSERT_FALSE(read(golden)) << golden;
  // Cuts run from the empty text to all but the last byte. The golden text must therefore end with
  // the byte that closes it: with a trailing space, or as a bare number such as 12, a cut would
  // still read and fail the test.
  for (std::size_t n = 0; n < golden.size(); ++n) {
    std::string cut(golden.substr(0, n));
    std::optional<DecodeError> error = read(cut);
    // A stored record never ends early and still reads.
    ASSERT_TRUE(error) << cut;
    check(cut);
  }
  // Structural marks, starts of values, an escape, a space, controls, and bytes that are not
  // complete UTF-8 on their own.
  static constexpr char kBytes[] = {'"', '{', '}', '[', ']', ',', ':', '0', '-', 'x', 'n', '\\', ' ', '\0', '\x7f', '\xff', '\xd8'};
  // Every position gets three of the bytes, rotating, so each byte lands everywhere
  // across neighbouring positions while long texts stay quick under the sanitizers.
  constexpr std::size_t kCount = sizeof kBytes;
  for (std::size_t i = 0; i < golden.size(); ++i) {
    // With 17 bytes, position 0 gets numbers 0, 5 and 11, that is a quote, a comma and a
    // backslash; position 12 wraps round and gets 12, 0 and 6.
    for (std::size_t k : {i % kCount, (i + 5) % kCount, (i + 11) % kCount}) {
      std::string changed(golden);
      changed[i] = kBytes[k];
      check(changed);
    }
  }
}

namespace {

// Reads one well-formed value over the whole text; the category of the failure, if any.
std::optional<DecodeCategory> wellformed(std::string_view text) {
  // The whole text has to be used up, so {}{} fails although its first value is sound.
  auto r = read_whole_text(text, [](JsonReader& in) { return in.skip_value(); });
  if (r) return std::nullopt;
  return r.error().category;
}

// A depth of 2 gives [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Separates texts that merely stop early from texts no ending could repair: {"a": is kEof, {a:1}
// is kSyntax. Nesting may go 127 levels deep, counting objects and arrays alike, so an object
// around 126 arrays reads and one around 127 does not.
TEST(JsonReader, WellFormedTextsAndTheirFailures) {
  constexpr auto kOk = std::nullopt;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  constexpr auto kEof = DecodeCategory::kEof;
  struct Case {
    std::string text;
    std::optional<DecodeCategory> want;
  } cases[] = {
      {R"({"a":[1,-2.5e3,0,true,false,null,"x\u00e9\/"],"b":{}})", kOk},
      {" \t\r\n{} \n", kOk},
      {"\"\xd8\xa7\xd9\x84\xd9\x83\xd8\xb1\xd8\xa7\xd8\xaf\xd8\xa9\"", kOk},  // Arabic
      {"\"\\ud83d\\ude00\"", kOk},                                          // surrogate pair
      {"\"\xf0\x9f\x98\x80\"", kOk},                                        // 4-byte UTF-8
      {"", kEof},
      {"   ", kEof},
      {"{\"a\":", kEof},
      {"{\"a\":1", kEof},
      {"[1,", kEof},
      {"\"abc", kEof},
      {"tru", kEof},
      {"-", kEof},
      {"1.", kEof},
      {"\"\\u12", kEof},
      {"\"\xd8", kEof},  // cut inside a character
      {"{} x", kSyntax},
      {"{}{}", kSyntax},
      {"[1,]", kSyntax},
      {"{\"a\":1,}", kSyntax},
      {"{a:1}", kSyntax},
      {"[01]", kSyntax},
      {"[.5]", kSyntax},
      {"[1.e5]", kSyntax},
      {"[+1]", kSyntax},
      {"nul!", kSyntax},
      {"'a'", kSyntax},
      {"\f{}", kSyntax},                 // form feed is not white space here
      {"\xc2\xa0{}", kSyntax},           // nor is a no-break space
      {"\"a\tb\"", kSyntax},             // raw control character
      {"\"\x1f\"", kSyntax},
      {"\"\\ud800\"", kSyntax},          // lone high surrogate
      {"\"\\ud800\\u0041\"", kSyntax},   // high surrogate without its low half
      {"\"\\udc00\"", kSyntax},          // lone low surrogate
      {"\"\\x41\"", kSyntax},            // unknown escape
      {"\"\xff\"", kSyntax},             // invalid UTF-8
      {"\"\xc0\xaf\"", kSyntax},         // overlong form
      {"\"\xed\xa0\x80\"", kSyntax},     // surrogate encoded in UTF-8
      {"\"\xf4\x90\x80\x80\"", kSyntax}, // above U+10FFFF
      {"\"\xd8\x41\"", kSyntax},         // broken continuation byte
      {nested_arrays(127), kOk},
      {nested_arrays(128), kSyntax},
      {"{\"a\":" + nested_arrays(126) + "}", kOk},
      {"{\"a\":" + nested_arrays(127) + "}", kSyntax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wellformed(c.text), c.want) << c.text;
  }
}

TEST(JsonReader, DecodesEscapesIntoUtf8) {
  JsonReader in(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\u0627\ud83d\ude00")");
  auto text = in.read_string();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\"\\/\b\f\n\r\tA\xc3\xa9\xd8\xa7\xf0\x9f\x98\x80");
}

// Puts escapes first, last, side by side and between plain runs, since a text is put together from
// both. The refused ones have their fault after a part that reads well, which must not be handed
// back as a result.
TEST(JsonReader, TextsAreTheirPlainRunsAndEscapesInOrder) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;  // none: refused
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("\n")", "\n"},
      {R"("\nab")", "\nab"},
      {R"("ab\n")", "ab\n"},
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\u0041\u0042")", "AB"},
      {"\"\xd8\xa8\\t\xd8\xaa\"", "\xd8\xa8\t\xd8\xaa"},
      {"\"\xd8\xa8\xd8\xaa\"", "\xd8\xa8\xd8\xaa"},
      {"\"1\xf0\x9f\x98\x80\\u00e9z\"", "1\xf0\x9f\x98\x80\xc3\xa9z"},
      {R"("plain")", "plain"},
      {R"("ab\ncd\tef")", "ab\ncd\tef"},
      {R"("\u0627\u0644")", "\xd8\xa7\xd9\x84"},
      {"\"\xd8\xa7\\\"\xd9\x84 x\"", "\xd8\xa7\"\xd9\x84 x"},
      {R"("a\ud83d\ude00b")", "a\xf0\x9f\x98\x80" "b"},
      {"\"abc\xd8\"", std::nullopt},      // a cut character after a clean run
      {"\"ab\x01" "cd\"", std::nullopt},  // a control inside a run
      {"\"ab\\n\xff" "cd\"", std::nullopt},  // a bad byte after an escape
      {"\"ab\\ncd", std::nullopt},         // no closing mark after an escape
  };
  for (const Case& c : cases) {
    JsonReader in(c.text);
    auto text = in.read_string();
    if (!c.want) {
      EXPECT_FALSE(text) << c.text;
      continue;
    }
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, *c.want) << c.text;
  }
}

// Plain ASCII is passed over a word at a time: an escape, a control, a closing mark or
// a letter of more bytes at any place in or around a word is still met where it stands.
TEST(JsonReader, TextsAreReadAlikeWhereverTheirSpecialBytesStand) {
  struct Insert {
    std::string_view written;
    std::optional<std::string_view> read;  // none: refused
  };
  const Insert inserts[] = {
      {"\\n", "\n"}, {"\\\"", "\""}, {"\\u0627", "\xd8\xa7"}, {"\xd8\xa7", "\xd8\xa7"},
      {"\x01", std::nullopt}, {"\xff", std::nullopt}, {"\xd8", std::nullopt},
  };
  for (const Insert& insert : inserts) {
    // Up to 17 plain letters go one past two words of eight bytes, so the insert meets each place
    // inside a word and on its borders. With length 3 and at 1 the text is a, the insert, then bb.
    for (std::size_t length = 0; length <= 17; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        // Different letters on the two sides show a part that is lost, doubled or swapped.
        const std::string before(at, 'a'), after(length - at, 'b');
        const std::string text = "\"" + before + std::string(insert.written) + after + "\"";
        JsonReader in(text);
        auto read = in.read_string();
        if (!insert.read) {
          EXPECT_FALSE(read) << text;
          continue;
        }
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, before + std::string(*insert.read) + after) << text;
        // Shows that the reader stopped right behind the closing mark and not at the end of a
        // word.
        EXPECT_TRUE(in.expect_end()) << text;
      }
    }
  }
  // A text cut before its closing mark, at any length.
  for (std::size_t length = 0; length <= 17; ++length) {
    // Reading by words must not run past the end here, whether the letters fill a word or not.
    const std::string text = "\"" + std::string(length, 'a');
    JsonReader in(text);
    EXPECT_FALSE(in.read_string()) << length;
  }
}

TEST(JsonRecord, KeyIndexMatchesWholeKeysOnly) {
  // The keys share beginnings and one is empty, so a match on length or on the first letter alone
  // would give a wrong index.
  static constexpr std::string_view kKeys[] = {"", "ab", "ac", "a", "abc"};
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"", 0}, {"ab", 1}, {"ac", 2}, {"a", 3}, {"abc", 4}, {"b", std::nullopt}, {"ad", std::nullopt},
      {"abcd", std::nullopt}, {"Ab", std::nullopt},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(key_index(kKeys, key), want) << key;
}

// The form decides before the value: 2.0, 1e1 and -0 are whole but refused. A value of the wrong
// type is still checked to its end first, so [1 is kEof and [1] is kData.
TEST(JsonReader, IntegersFollowTheSigned64BitRule) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    DecodeCategory category;  // when refused
  } cases[] = {
      {"15", 15, {}},
      {"-3", -3, {}},
      {"0", 0, {}},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), {}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), {}},
      {"9223372036854775808", std::nullopt, DecodeCategory::kData},
      {"-9223372036854775809", std::nullopt, DecodeCategory::kData},
      {"2.0", std::nullopt, DecodeCategory::kData},
      {"1e1", std::nullopt, DecodeCategory::kData},
      {"-0", std::nullopt, DecodeCategory::kData},
      {"\"15\"", std::nullopt, DecodeCategory::kData},
      {"true", std::nullopt, DecodeCategory::kData},
      {"null", std::nullopt, DecodeCategory::kData},
      {"[1]", std::nullopt, DecodeCategory::kData},
      {"[1", std::nullopt, DecodeCategory::kEof},  // malformed beats wrong type
  };
  for (const auto& c : cases) {
    JsonReader in(c.text);
    auto r = in.read_i64();
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().category, c.category) << c.text << ": " << r.error().message;
    }
  }
  // Both refusals are kData and differ only in the message: a whole number out of range is an
  // invalid value, a number with a fraction an invalid type.
  JsonReader above("9223372036854775808");
  EXPECT_NE(above.read_i64().error().message.find("invalid value"), std::string::npos);
  JsonReader fraction("2.0");
  EXPECT_NE(fraction.read_i64().error().message.find("invalid type"), std::string::npos);
}

TEST(JsonReader, TreesHoldNumbersByTheirForm) {
  // The first number is the largest of 64 bits without a sign; the third is one more and no longer
  // fits, so it is held as a float.
  JsonReader in(R"([18446744073709551615,-5,18446744073709551616,2.5,{"k":[null]}])");
  auto tree = in.read_tree();
  ASSERT_TRUE(tree);
  EXPECT_TRUE((*tree)[0].is_number_unsigned());
  EXPECT_TRUE((*tree)[1].is_number_integer());
  EXPECT_TRUE((*tree)[2].is_number_float());
  EXPECT_TRUE((*tree)[3].is_number_float());
  EXPECT_TRUE((*tree)[4]["k"][0].is_null());
}

TEST(JsonRecord, ObjectAndArrayFormsReportWhatWasGiven) {
  static constexpr std::string_view kKeys[] = {"a", "b"};
  // Hands back both the shape and the collected texts, so a test can see which keys were given and
  // what was stored. got has a place for each key, as the callback writes by index.
  auto read = [](std::string_view text) {
    std::vector<std::string> got(2);
    auto shape = read_whole_text(text, [&](JsonReader& in) {
      return read_record(in, kKeys, "the record", [&](std::size_t i) -> Decoded<void> {
        QUARN_DECODE_ASSIGN(got[i], next_text(in));
        return {};
      });
    });
    return std::make_pair(shape, got);
  };
  // x is no known key, so its value is skipped whole. The a and b inside it do not count, and x
  // may even be given twice, while a known key given twice is refused below.
  auto [object, values] = read(R"({"x":{"a":[1,{"b":2}]},"b":"2","x":null})");
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->array_form);
  EXPECT_FALSE(object->has(0));
  EXPECT_TRUE(object->has(1));
  EXPECT_EQ(values[1], "2");

  // In the array form the position stands for the key. One item for two keys is accepted, and
  // count tells that b was not given.
  auto [array, items] = read(R"(["1"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->array_form);
  EXPECT_EQ(array->count, 1U);
  EXPECT_EQ(items[0], "1");

  // The first row fails on the null before the second a is reached. A third item for two keys is
  // an error of syntax, and a fault inside an unknown key's value is still found although the
  // value is skipped.
  struct Refusal {
    const char* text;
    DecodeCategory category;
    const char* says;
  } refusals[] = {
      {R"({"a":null,"a":"1"})", DecodeCategory::kData, "invalid type"},
      {R"({"a":"1","a":"1"})", DecodeCategory::kData, "duplicate field `a`"},
      {R"(["1","2","3"])", DecodeCategory::kSyntax, "trailing characters"},
      {R"("ab")", DecodeCategory::kData, "invalid type"},
      {R"({"x":[1,}])", DecodeCategory::kSyntax, ""},
      {R"({"a":"1"} ,)", DecodeCategory::kSyntax, "trailing characters"},
  };
  for (const auto& r : refusals) {
    auto [shape, ignored] = read(r.text);
    ASSERT_FALSE(shape) << r.text;
    EXPECT_EQ(shape.error().category, r.category) << r.text;
    EXPECT_NE(shape.error().message.find(r.says), std::string::npos) << shape.error().message;
  }
}

// An enumeration is a text or an object with one key and null as its value, and the result is the
// index in kTexts. A value such as true, a second key or no key at all is refused.
TEST(JsonRecord, EnumerationsTakeTheirTextOrTheOneKeyForm) {
  static constexpr std::string_view kTexts[] = {"keep", "refund"};
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
    DecodeCategory category;
  } cases[] = {
      {R"("refund")", 1, {}},
      {R"({"keep":null})", 0, {}},
      {R"("Keep")", std::nullopt, DecodeCategory::kData},
      {R"("")", std::nullopt, DecodeCategory::kData},
      {R"({"refund":true})", std::nullopt, DecodeCategory::kData},
      {R"({"refund":null,"keep":null})", std::nullopt, DecodeCategory::kData},
      {R"({})", std::nullopt, DecodeCategory::kData},
      {R"(null)", std::nullopt, DecodeCategory::kSyntax},
      {R"(0)", std::nullopt, DecodeCategory::kSyntax},
  };
  for (const auto& c : cases) {
    JsonReader in(c.text);
    // The last argument is the category for a value that is neither text nor object. It has no say
    // over unknown texts, which stay kData; the same 0 gives kData further down, where that is
    // passed.
    auto r = read_enum_index(in, kTexts, DecodeCategory::kSyntax);
    if (c.index) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.index);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().category, c.category) << c.text;
    }
  }
  JsonReader unknown(R"("none")");
  EXPECT_EQ(read_enum_index(unknown, kTexts, DecodeCategory::kData).error().message,
            "unknown variant `none`, expected `keep` or `refund`");
  JsonReader number("0");
  EXPECT_EQ(read_enum_index(number, kTexts, DecodeCategory::kData).error().category, DecodeCategory::kData);
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  std::string out;
  // The slash, 0x7f and the two bytes of an Arabic letter go through unchanged. The count of 14
  // covers all bytes of the literal and must follow a change to it.
  json_write_text(out, std::string("\"\\\b\t\n\f\r\x01\x1f/\x7f \xd8\xa8", 14));
  EXPECT_EQ(out, "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f \xd8\xa8\"");
  std::string nul;
  // The length is given because a view made from the literal alone would end at the zero byte and
  // be empty.
  json_write_text(nul, std::string_view("\0", 1));
  EXPECT_EQ(nul, "\"\\u0000\"");
}

// Texts are passed over a word at a time: every byte value, at every place in and
// around a word, among plain and high (Arabic) neighbours, is escaped as it would be
// one byte at a time.
TEST(JsonWriter, EscapesEveryByteWhereverItStands) {
  // The plain reference that json_write_text() is held against; it has to stay simple and share no
  // code with it.
  auto one_byte_at_a_time = [](std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
      // Where char is signed, bytes from 0x80 up are negative and would pass for controls below
      // 0x20.
      const auto c = static_cast<unsigned char>(ch);
      static const std::map<unsigned char, std::string> kNamed = {
          {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"},
          {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"}};
      if (auto named = kNamed.find(c); named != kNamed.end()) {
        out += named->second;
      } else if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // Three of the fillers have the high bit set and are no valid UTF-8 in such runs. The writer
  // copies them as they are, so a high neighbour must neither be escaped nor hide a byte that
  // needs it.
  for (const char filler : {'a', '\xd8', '\x80', '\xff'}) {
    // Lengths around 8 and 16 cover texts shorter than a word, whole words, and words with a rest.
    for (std::size_t length : {1, 7, 8, 9, 16, 17, 23}) {
      for (std::size_t at = 0; at < length; ++at) {
        for (int value = 0; value < 256; ++value) {
          std::string text(length, filler);
          text[at] = static_cast<char>(value);
          std::string out;
          json_write_text(out, text);
          // Stops at the first difference, as a broken writer could otherwise report up to 82944
          // failures: 4 fillers, 81 places and 256 bytes.
          ASSERT_EQ(out, one_byte_at_a_time(text)) << "byte " << value << " at " << at << " of " << length;
        }
      }
    }
  }
}

// The caller writes the braces and the field writers put the commas, none straight after the
// opening brace. Missing values are written as null and not left out.
TEST(JsonWriter, FieldWritersSeparateEntries) {
  std::string out = "{";
  json_put_text(out, "a", "x");
  json_put_opt_text(out, "b", std::nullopt);
  json_put_opt_bool(out, "c", false);
  json_put_text_list(out, "d", {});
  json_put_text_list(out, "e", {"1", "2"});
  json_put_opt_i64(out, "f", -7);
  json_put_opt_i64(out, "g", std::nullopt);
  json_put_opt_number(out, "h", 2.5);
  out += '}';
  EXPECT_EQ(out, R"({"a":"x","b":null,"c":false,"d":[],"e":["1","2"],"f":-7,"g":null,"h":2.5})");
}

// A whole number is written without a fraction while its size stays below 9e15; from there on it
// is treated as a float, so 8999999999999999 stays plain and 9000000000000000.0 gets its .0. This
// is not the form of js_number_text(), as 1e-6 gets an exponent here. The literal
// 9007199254740993.0 is above 2^53 and is already rounded to 9007199254740992 before it is
// written.
TEST(OptionalNumberForm, WrittenAndAsValue) {
  struct Case {
    std::optional<double> value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {2.5, "2.5"},
      {-1.0, "-1"},
      {-0.0, "0"},
      {9000000000000000.0, "9000000000000000.0"},
      {-9000000000000000.0, "-9000000000000000.0"},
      {8999999999999999.0, "8999999999999999"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e15, "1000000000000000"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {-0.000123, "-0.000123"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    json_write_opt_number(out, c.value);
    EXPECT_EQ(out, c.text);
    // The direct writer and the way through a tree must give the same text, or a number would look
    // different depending on the path it took.
    EXPECT_EQ(value_to_text(opt_number_to_value(c.value)), c.text);
  }
  // The tree keeps the same distinction in its types: whole numbers become integers, held without
  // a sign when not negative.
  EXPECT_TRUE(opt_number_to_value(3.0).is_number_unsigned());
  EXPECT_TRUE(opt_number_to_value(-3.0).is_number_integer());
  EXPECT_TRUE(opt_number_to_value(2.5).is_number_float());
}

// The texts are already in the written form, so reading and writing must give them back byte for
// byte. 3.0 would not do here, as it is written as 3.
TEST(OptionalNumberForm, NumbersReadBackToTheSameForm) {
  for (const char* text : {"3", "2.5", "-1", "1e+16", "1e-6", "0.00001", "9000000000000000.0", "123.456"}) {
    JsonReader in(text);
    auto value = next_opt_number(in);
    ASSERT_TRUE(value) << text;
    std::string out;
    json_write_opt_number(out, *value);
    EXPECT_EQ(out, text);
  }
  JsonReader quoted("\"3\"");
  EXPECT_EQ(next_opt_number(quoted).error().category, DecodeCategory::kData);
  // Too large for a double: here that is an error and not infinity, which would be written back as
  // null.
  JsonReader huge("1e400");
  EXPECT_EQ(next_opt_number(huge).error().category, DecodeCategory::kData);
}

// Keys come out in the order of their bytes: capitals before small letters, the Arabic key last.
// Putting b a second time replaces the first value.
TEST(AnswerValue, KeysInByteOrderAndFloatsInTheNumberForm) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "\xd8\xa8", "ب");
  value_map_put_text(object, "b", "first");
  value_map_put_text(object, "b", "last");
  value_map_put_text(object, "B", "x\"/");
  value_map_put_opt_text(object, "n", std::nullopt);
  value_map_put_opt_number(object, "f", 1e16);
  value_map_put_i64(object, "i", -4);
  value_map_put_bool(object, "t", true);
  value_map_put_text_list(object, "l", {"1"});
  nlohmann::json list = nlohmann::json::array();
  value_list_push_opt_number(list, 2.0);
  value_list_push_opt_text(list, std::nullopt);
  value_list_push_text_list(list, {});
  object["a"] = list;
  // Above the signed range, so it shows that large unsigned numbers are written in full.
  object["u"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(value_to_text(object),
            "{\"B\":\"x\\\"/\",\"a\":[2,null,[]],\"b\":\"last\",\"f\":1e+16,\"i\":-4,\"l\":[\"1\"],"
            "\"n\":null,\"t\":true,\"u\":18446744073709551615,\"\xd8\xa8\":\"ب\"}");
}

// Neither binary data nor NaN has a form in JSON, so they become null and the rest of the answer
// is still written.
TEST(AnswerValue, WritesKindsJsonHasNoTextForAsNull) {
  nlohmann::json object = nlohmann::json::object();
  object["bin"] = nlohmann::json::binary({1, 2});
  object["nan"] = std::nan("");
  // nlohmann's own dump() throws on invalid UTF-8 by default, so it could not simply take the
  // place of value_to_text() here.
  object["bad"] = std::string("\xff");  // written raw, never thrown
  EXPECT_EQ(value_to_text(object), "{\"bad\":\"\xff\",\"bin\":null,\"nan\":null}");
}

}  // namespace
}  // namespace quarn
