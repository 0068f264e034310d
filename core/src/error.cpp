/*
 * Builds the core's error values and turns them into what a page can show. A decode failure is
 * narrowed to its category name inside a validation message, and a refusal becomes a JSON object
 * whose optional parts appear only when they carry something.
 */
#include "error.h"

#include <fmt/format.h>

namespace quarn {

CoreError core_error(std::string_view code, std::string_view message) {
  return CoreError{std::string(code), std::string(message), {}, std::nullopt};
}

CoreError core_error_with_text(std::string_view code, std::string message) {
  return CoreError{std::string(code), std::move(message), {}, std::nullopt};
}

std::string_view decode_category_name(DecodeCategory c) {
  switch (c) {
    case DecodeCategory::kIo: return "io";
    case DecodeCategory::kSyntax: return "syntax";
    case DecodeCategory::kData: return "data";
    case DecodeCategory::kEof: return "eof";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "data";
}

std::string_view decode_category_word(DecodeCategory c) {
  switch (c) {
    case DecodeCategory::kIo: return "Io";
    case DecodeCategory::kSyntax: return "Syntax";
    case DecodeCategory::kData: return "Data";
    case DecodeCategory::kEof: return "Eof";
  }
  return "Data";
}

// The reader's own text is dropped here; a kSyntax error yields only "syntax" in the parentheses.
CoreError map_json_error(const DecodeError& e) {
  return core_error_with_text(code::kValidationError,
                              fmt::format("بيانات الطلب غير صالحة ({}).", decode_category_name(e.category)));
}

void value_map_put_text_map(nlohmann::json& object, std::string_view key,
                            const std::map<std::string, std::string>& map) {
  // Starting from an object makes an empty map give {} instead of null.
  nlohmann::json inner = nlohmann::json::object();
  for (const auto& [k, v] : map) inner[k] = v;
  object[std::string(key)] = std::move(inner);
}

nlohmann::json refusal_object(const CoreError& e) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = e.code;
  out["message"] = e.message;
  if (!e.field_errors.empty()) value_map_put_text_map(out, "fieldErrors", e.field_errors);
  // Tests presence, not value, so a retry_after of 0 is still sent.
  if (e.retry_after) out["retryAfter"] = *e.retry_after;
  return out;
}

}  // namespace quarn
