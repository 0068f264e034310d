// How deep a payload may nest. Copying, hashing and writing a JSON tree recurse once per
// level, so a payload nested thousands of levels deep would end the process on its
// stack; every road into the core refuses it first, with one limit and one refusal.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

// The deepest nesting of arrays and objects a payload may have.
inline constexpr int kMaxPayloadDepth = 128;
// The refusal of a payload nested deeper than that.
inline constexpr std::string_view kPayloadTooDeepMessage = "بيانات الطلب غير صالحة: البيانات";

// The deepest nesting of arrays and objects in a JSON text, read without parsing it (a
// text that is no JSON still gets an answer). Scalars are 0, "[]" is 1. Never fails.
int text_nesting_depth(std::string_view text);

// True when `value` nests arrays and objects more than `limit` levels deep. Walks the
// tree without recursion and stops at the first level beyond the limit.
bool nested_deeper_than(const nlohmann::json& value, int limit);

// The VALIDATION_ERROR answered for a payload nested deeper than kMaxPayloadDepth.
CoreError payload_too_deep_error();

}  // namespace quarn
