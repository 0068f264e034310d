#include "text.h"

#include <string>

#include <gtest/gtest.h>

namespace quarn {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

TEST(IsJsSpace, ExactlyTheScriptEngineSet) {
  const char32_t members[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005,
                              0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (char32_t c : members) EXPECT_TRUE(is_js_space(c)) << std::hex << static_cast<unsigned>(c);

  // Neighbours of the ranges and the white space the script engine leaves out.
  const char32_t others[] = {0x08, 0x0E, 0x1F, 0x21, 0x85, 0x9F, 0xA1, 0x180E, 0x1FFF,
                             0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0xFEFE, 0xFFFD};
  for (char32_t c : others) EXPECT_FALSE(is_js_space(c)) << std::hex << static_cast<unsigned>(c);

  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_js_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
}

TEST(TrimJsSpace, Cases) {
  const std::string nel = utf8(0x85);
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r" + utf8(0xA0) + utf8(0x2028) + utf8(0x3000) + utf8(0xFEFF), ""},
      {utf8(0xA0) + "abc" + utf8(0x3000), "abc"},
      {"  two  words ", "two  words"},
      {nel + "x" + nel, nel + "x" + nel},
      {utf8(0xFEFF) + "x" + utf8(0xFEFF), "x"},
      {utf8(0x200B) + "x", utf8(0x200B) + "x"},
      {" أحمد ", "أحمد"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_js_space(c.in), c.out) << c.in;
}

TEST(TrimJsSpace, IsAViewIntoTheText) {
  const std::string text = "  abc  ";
  std::string_view trimmed = trim_js_space(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 3u);
}

TEST(TrimJsSpace, MalformedBytesAreNotSpace) {
  // A lone continuation byte and a truncated three-byte sequence stay; the spaces around go.
  const std::string text = " \x80x\xE3\x80 ";
  EXPECT_EQ(trim_js_space(text), "\x80x\xE3\x80");
  // The first two bytes of U+3000 are not U+3000.
  EXPECT_EQ(trim_js_space("a\xE3\x80"), "a\xE3\x80");
}

TEST(ReplaceChar, Cases) {
  const struct {
    std::string in;
    char32_t c;
    std::string with;
    std::string out;
  } cases[] = {
      {"مدرسة", 0x0629, "ه", "مدرسه"},
      {"abc", 0x0629, "ه", "abc"},
      {"a-b-c", U'-', "", "abc"},
      {"aaa", U'a', "aa", "aaaaaa"},  // replacements are not scanned again
      {"", U'a', "b", ""},
      {"x\xFFy", 0xFFFD, "?", "x\xFFy"},  // a bad byte is not U+FFFD itself
      {"x\uFFFDy", 0xFFFD, "?", "x?y"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_char(c.in, c.c, c.with), c.out) << c.in;
}

TEST(FoldArabicText, Cases) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  أحمد  ", "احمد"},
      {"إيمان آمنة", "ايمان امنه"},
      {"مدرسَة", "مدرسه"},
      {"مُحَمَّدٌ", "محمد"},       // vowel marks and shadda
      {"جمـــيل", "جميل"},         // tatweel
      {"مستشفى", "مستشفي"},
      {"مؤمن شاطئ", "مؤمن شاطئ"},  // hamza on waw and on yeh stays
      {"ٱلبيت", "ٱلبيت"},          // wasla alef stays
      {"٢٥٠", "250"},
      {"۲۵۰", "250"},
      {"Villa NO. 7", "villa no. 7"},
      {"ΟΔΟΣ", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma at the end of the word
      {"ΣΑΣ ΟΔΟΣ", "\u03C3\u03B1\u03C2 \u03BF\u03B4\u03BF\u03C2"},
      {"İ", "i\u0307"},            // full mapping: one character becomes two
      {"بيت  كبير", "بيت  كبير"},  // inner white space neither collapsed nor removed
      {"بيت َ", "بيت "},           // white space before a dropped trailing mark stays
      {" \u00A0\u3000", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_arabic_text(c.in), c.out) << c.in;
}

TEST(FoldArabicText, AllStepsTogether) {
  EXPECT_EQ(fold_arabic_text("ABC١ةى"), "abc1هي");
}

TEST(FoldArabicText, MalformedInputDoesNotCrash) {
  EXPECT_EQ(fold_arabic_text("A\xFF" "B"), "a\uFFFD" "b");
  EXPECT_EQ(fold_arabic_text("\xE3\x80"), "\uFFFD\uFFFD");
  EXPECT_EQ(fold_arabic_text(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Texts of ASCII and Arabic letters fold without ICU; a trailing euro sign (no case, no
// folding) sends the same text through ICU, so the two must agree byte for byte.
TEST(FoldArabicText, PlainTextsFoldAsThroughIcu) {
  const std::string euro = "\u20AC";
  auto through_icu = [&](const std::string& text) {
    std::string folded = fold_arabic_text(text + euro);
    EXPECT_TRUE(folded.ends_with(euro)) << text;
    return folded.substr(0, folded.size() - euro.size());
  };
  for (char32_t c = 0; c <= 0x06FF; c = c == 0x7F ? 0x0600 : c + 1) {
    const std::string text = "Ab" + utf8(c) + "Z";
    EXPECT_EQ(fold_arabic_text(text), through_icu(text)) << std::hex << static_cast<unsigned>(c);
  }
  const std::string texts[] = {
      "VILLA No. 7",     "بيت 12 في الكرادة",      "ABC١ةى", "إيمان آمنة  مَدرسَة",  "زبون 07701234567",
      "مستشفى Al-Rasheed", "جمـــيل ٢٥٠ ۲۵۰",        "ؤئءٱ",   std::string("a\0B", 3), "\t \r",
  };
  for (const std::string& text : texts) EXPECT_EQ(fold_arabic_text(text), through_icu(text)) << text;
  EXPECT_EQ(fold_arabic_text(""), "");
  EXPECT_EQ(fold_arabic_text("HELLO"), "hello");
  EXPECT_EQ(fold_arabic_text(" Dar ALSALAM 1 "), "dar alsalam 1");
}

TEST(TakeChars, CountsCodePoints) {
  std::string letters;
  for (int i = 0; i < 250; ++i) letters += (i % 2 == 0) ? "ب" : "ت";
  const std::string first200 = take_chars(letters, 200);
  EXPECT_EQ(first200.size(), 400u);
  EXPECT_EQ(first200, letters.substr(0, 400));

  const struct {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"", 5, ""},
      {"a😀b", 2, "a😀"},        // a four-byte character is never split
      {"\xE3\x80" "ab", 2, "\xE3\x80"},  // each bad byte counts as one character
      {"x\xF0\x9F", 5, "x\xF0\x9F"},     // truncated tail: no read past the end
  };
  for (const auto& c : cases) EXPECT_EQ(take_chars(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(Utf8, RefusesOverlongSurrogatesAndOutOfRange) {
  const std::string bad[] = {
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong "/"
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80",  // five-byte lead
  };
  for (const auto& b : bad) {
    Utf8Char ch = next_utf8_char(b);
    EXPECT_EQ(ch.cp, 0xFFFDu);
    EXPECT_EQ(ch.len, 1u);
  }
  EXPECT_EQ(next_utf8_char("\xF4\x8F\xBF\xBF").cp, 0x10FFFFu);
  EXPECT_EQ(utf8(0xD800), "\uFFFD");
  EXPECT_EQ(utf8(0x1F600), "😀");
}

}  // namespace
}  // namespace quarn
