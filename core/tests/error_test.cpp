/*
 * Checks how a CoreError is turned into the JSON object of a refusal, and how a JSON decoding
 * failure is turned into a CoreError.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(RefusalObject, CarriesOnlyWhatIsSet) {
  CoreError plain = core_error(code::kNotFound, "غير موجود");
  EXPECT_EQ(refusal_object(plain).dump(), R"({"code":"NOT_FOUND","message":"غير موجود"})");

  CoreError fields = core_error(code::kValidationError, "m");
  fields.field_errors["ownerPhone"] = "p";
  fields.field_errors["areaSqm"] = "first";
  // The second write replaces the first, so a field holds one message. The dump lists fields
  // alphabetically, whatever order they were set in.
  fields.field_errors["areaSqm"] = "a";
  EXPECT_EQ(refusal_object(fields).dump(),
            R"({"code":"VALIDATION_ERROR","fieldErrors":{"areaSqm":"a","ownerPhone":"p"},"message":"m"})");

  CoreError retry = core_error(code::kRateLimited, "r");
  // Zero still counts as set: retryAfter is written because a value is present, not because it is
  // non-zero.
  retry.retry_after = 0;
  EXPECT_EQ(refusal_object(retry).dump(), R"({"code":"RATE_LIMITED","message":"r","retryAfter":0})");
}

TEST(MapJsonError, NamesTheCategory) {
  struct Case {
    DecodeCategory category;
    const char* message;
  } cases[] = {
      {DecodeCategory::kEof, "بيانات الطلب غير صالحة (eof)."},
      {DecodeCategory::kSyntax, "بيانات الطلب غير صالحة (syntax)."},
      {DecodeCategory::kData, "بيانات الطلب غير صالحة (data)."},
      {DecodeCategory::kIo, "بيانات الطلب غير صالحة (io)."},
  };
  for (const auto& c : cases) {
    // The detail text must not reach the message.
    CoreError e = map_json_error(DecodeError{c.category, "detail dropped"});
    EXPECT_EQ(e.code, "VALIDATION_ERROR");
    EXPECT_EQ(e.message, c.message);
  }
}

}  // namespace
}  // namespace quarn
