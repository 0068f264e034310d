#include "media_export.h"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text.h"

namespace quarn {
namespace {

bool is_bidi_format(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool is_replaced(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::u32string_view kReserved = U"/\\:*?\"<>|";
  return kReserved.find(c) != std::u32string_view::npos;
}

std::string full_upper_case(std::string_view text) {
  icu::UnicodeString mapped = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  mapped.toUpper(icu::Locale::getRoot());
  std::string upper;
  mapped.toUTF8String(upper);
  return upper;
}

bool is_reserved_stem(std::string_view stem) {
  const std::string upper = full_upper_case(stem);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view last = std::string_view(upper).substr(3);
  if (last.size() == 1) return last[0] >= '0' && last[0] <= '9';
  return last == "\u00B9" || last == "\u00B2" || last == "\u00B3";
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += next_utf8_char(text.substr(i)).len;
  return count;
}

}  // namespace

std::string safe_export_file_name(std::string_view name) {
  std::string cleaned;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char ch = next_utf8_char(name.substr(i));
    i += ch.len;
    if (is_bidi_format(ch.cp)) continue;
    if (is_replaced(ch.cp)) {
      cleaned.push_back('_');
    } else {
      append_utf8(cleaned, ch.cp);
    }
  }
  const std::size_t first = cleaned.find_first_not_of(". ");
  if (first == std::string::npos) return "file";
  cleaned = cleaned.substr(first, cleaned.find_last_not_of(". ") - first + 1);

  if (is_reserved_stem(std::string_view(cleaned).substr(0, cleaned.find('.')))) cleaned.insert(0, "_");

  if (char_count(cleaned) <= kExportNameMaxChars) return cleaned;
  std::string extension;
  if (const std::size_t dot = cleaned.rfind('.'); dot != std::string::npos && dot != 0) {
    const std::string_view tail = std::string_view(cleaned).substr(dot);
    if (char_count(tail) <= 19) extension = tail;
  }
  return take_chars(cleaned, kExportNameMaxChars - char_count(extension)) + extension;
}

std::optional<std::string_view> export_extension(std::string_view mime) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kExtensions = {{
      {"image/jpeg", "jpg"},
      {"image/jpg", "jpg"},
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/bmp", "bmp"},
      {"image/webp", "webp"},
      {"image/heic", "heic"},
      {"image/avif", "avif"},
  }};
  for (const auto& [type, extension] : kExtensions) {
    if (type == mime) return extension;
  }
  return std::nullopt;
}

}  // namespace quarn
