/*
 * Checks what the deal reads answer and how receipt prints are counted. deals_list and deal_get
 * return the stored text as JSON without forcing it into a Deal, but refuse a row that is not an
 * object carrying its own id. receipt_printed keeps its counts in a separate table, and the reads
 * merge them into the receipts they answer, so the stored deal and its version stay untouched.
 * Both reads need the sensitive window; printing needs only an unlocked session.
 */
#include "deal_view.h"

#include <gtest/gtest.h>

#include "deal_fixture.h"
#include "logging.h"
#include "receipt_prints.h"

namespace quarn {
namespace {

using nlohmann::json;
using namespace std::chrono;

class DealView : public testing::DealFixture {
 protected:
  // A deal row with a raw data text.
  void put_raw(std::string_view id, std::string_view data) {
    // Skips the deal serialiser, so the text may be anything. COALESCE gives the first row of an
    // empty table the key 1, and later rows get higher keys and so count as newer.
    auto stmt = backend().conn.prepare(
        "INSERT INTO deals (id, property_id, data, sort_key) VALUES (?1, 'p', ?2, "
        "(SELECT COALESCE(MAX(sort_key), 0) + 1 FROM deals))");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_texts({id, data}));
    ASSERT_TRUE(stmt->run());
  }
  void exec(std::string_view sql) { ASSERT_TRUE(backend().conn.exec(sql)); }
  Result<json> printed(std::string_view id, std::string_view receipt_id) {
    return call("receipt_printed", {{"id", id}, {"receiptId", receipt_id}});
  }
};

TEST_F(DealView, ListsNewestFirstAsStoredWithKeysInByteOrder) {
  auto empty = call("deals_list");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, json::array());

  put(sale("a", "1.000"));
  put_raw("b", R"({"id":"b","zeta":[1,2.5,null],"receipts":[{"id":"r","amount":"x"}],"Alpha":{"z":1,"a":2}})");
  auto list = call("deals_list");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // The dumped text is compared because JSON equality ignores key order. Capitals sort before
  // small letters in byte order, so Alpha comes ahead of id.
  EXPECT_EQ((*list)[0].dump(),
            R"({"Alpha":{"a":2,"z":1},"id":"b","receipts":[{"amount":"x","id":"r"}],"zeta":[1,2.5,null]})")
      << "a text that is no Deal travels whole, unknown keys included";
  EXPECT_EQ((*list)[1], json::parse(deal_to_json(sale("a", "1.000"))));
  EXPECT_TRUE((*list)[1].dump().starts_with(R"({"amount":"100000.000","buyer":)"));

  auto one = call("deal_get", {{"id", "b"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (*list)[0]);
}

TEST_F(DealView, RefusalsAndDamagedRows) {
  put(sale("a", "1.000"));
  put_raw("bad", "{not json");
  // One unreadable row fails the whole list instead of being left out of it.
  EXPECT_EQ(call("deals_list").error(), map_json_error(DecodeError{DecodeCategory::kSyntax, ""}));
  EXPECT_EQ(call("deal_get", {{"id", "bad"}}).error().code, code::kValidationError);
  EXPECT_EQ(call("deal_get", {{"id", "bad"}}).error().message, "بيانات الطلب غير صالحة (syntax).");
  EXPECT_TRUE(call("deal_get", {{"id", "a"}})) << "the other deals stay readable one by one";
  EXPECT_EQ(call("deal_get", {{"id", "nope"}}).error(), core_error(code::kNotFound, "المعاملة غير موجودة."));
  EXPECT_EQ(call("deal_get", {{"id", 5}}).error(),
            core_error(code::kValidationError, "بيانات الطلب غير صالحة: المعرّف"));
  EXPECT_EQ(call("deal_get").error().message, "بيانات الطلب غير صالحة: المعرّف");

  backend().session.sensitive_until.reset();
  EXPECT_EQ(call("deals_list").error().code, code::kForbidden);
  EXPECT_EQ(call("deal_get", {{"id", "a"}}).error().code, code::kForbidden);
  // The window is still cleared here, so a locked session is reported ahead of the missing window.
  lock_session(backend().session);
  EXPECT_EQ(call("deals_list").error().code, code::kSessionLocked);
}

TEST_F(DealView, StoredTextsThatAreNoDealOfTheirRowAreDamagedRows) {
  put(sale("a", "1.000"));
  const CoreError damaged = map_json_error(DecodeError{DecodeCategory::kData, ""});
  // Each text is valid JSON, so the refusal is of the data kind, not syntax. An id that is a
  // number or belongs to another row is refused just like a missing one.
  for (std::string_view text : {"null", "[]", "{}", R"({"id":5})", R"({"id":"other"})", R"("x")", "7",
                                R"([{"id":"x"}])"}) {
    exec("DELETE FROM deals WHERE id = 'x'");
    put_raw("x", text);
    for (bool one : {false, true}) {
      // A fresh capture for each call makes its first line belong to that call.
      LogCapture log;
      auto answer = one ? call("deal_get", {{"id", "x"}}) : call("deals_list");
      ASSERT_FALSE(answer) << text;
      EXPECT_EQ(answer.error(), damaged) << text;
      ASSERT_FALSE(log.lines().empty()) << text;
      EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn);
      EXPECT_EQ(log.lines()[0].message, "unreadable row in deals: id x") << text;
    }
  }
  // A text that is no JSON names its row too; an object with its own id, however
  // small, is answered as stored.
  exec("DELETE FROM deals WHERE id = 'x'");
  put_raw("x", "{not json");
  LogCapture log;
  EXPECT_EQ(call("deal_get", {{"id", "x"}}).error(), map_json_error(DecodeError{DecodeCategory::kSyntax, ""}));
  EXPECT_EQ(log.lines()[0].message, "unreadable row in deals: id x");
  exec("DELETE FROM deals WHERE id = 'x'");
  put_raw("x", R"({"id":"x"})");
  auto small = call("deal_get", {{"id", "x"}});
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(*small, json({{"id", "x"}}));
  EXPECT_TRUE(call("deals_list"));
}

TEST_F(DealView, ReadsNeitherExtendTheWindow) {
  put(sale("a", "1.000"));
  const auto until = backend().session.sensitive_until;
  // Moving the clock matters: an extension counted from the same moment could give the old value
  // and go unnoticed.
  clock_->advance(seconds(100));
  ASSERT_TRUE(call("deals_list"));
  ASSERT_TRUE(call("deal_get", {{"id", "a"}}));
  EXPECT_EQ(backend().session.sensitive_until, until);
}

TEST_F(DealView, PrintsAreCountedBesideTheDealAndMergedIntoItsReceipts) {
  set_today(year(2025) / March / 1);
  Deal d = sale("a", "1000.000");
  d.version = 4;
  d.receipts = {receipt("r1", "100.000"), receipt("r2", "200.000")};
  put(d);
  Deal other = sale("b", "1000.000");
  // The same receipt id in another deal shows that counts are kept by deal and receipt together.
  other.receipts = {receipt("r1", "5.000")};
  put(other);

  const auto first = printed("a", "r1");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, json({{"lastPrintedAt", "2025-03-01T09:00:00.000Z"},
                          {"printedAt", "2025-03-01T09:00:00.000Z"},
                          {"prints", 1}}));
  // Prints fall at 09:00, 09:05 and 09:10: the first moment stays in printedAt, lastPrintedAt
  // moves on, and the count reaches 3.
  clock_->advance(minutes(5));
  ASSERT_TRUE(printed("a", "r1"));
  clock_->advance(minutes(5));
  backend().session.sensitive_until.reset();
  auto third = printed("a", "r1");
  ASSERT_TRUE(third) << "printing needs only an unlocked session";
  EXPECT_EQ(*third, json({{"lastPrintedAt", "2025-03-01T09:10:00.000Z"},
                          {"printedAt", "2025-03-01T09:00:00.000Z"},
                          {"prints", 3}}));
  EXPECT_EQ(get("a").version, 4) << "printing changes no deal";
  EXPECT_EQ(audits("receipt.print").back(),
            (std::pair<std::string, json>{"a", {{"prints", 3}, {"receiptId", "r1"}}}));

  // The window was cleared above and deal_get needs it, so the reads below rely on reopen() giving
  // it back.
  reopen();
  auto one = call("deal_get", {{"id", "a"}});
  ASSERT_TRUE(one) << one.error().message;
  const json& r1 = (*one)["receipts"][0];
  EXPECT_EQ(r1["prints"], 3);
  EXPECT_EQ(r1["printedAt"], "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(r1["lastPrintedAt"], "2025-03-01T09:10:00.000Z");
  EXPECT_EQ(r1["amount"], "100.000");
  EXPECT_FALSE((*one)["receipts"][1].contains("prints")) << "never printed";
  EXPECT_FALSE((*one)["receipts"][1].contains("printedAt"));
  // The list runs newest first, so a is at index 1 and b at index 0.
  EXPECT_EQ(*one, (*call("deals_list"))[1]) << "the list merges the same fields";
  EXPECT_FALSE((*call("deals_list"))[0]["receipts"][0].contains("prints")) << "r1 of the other deal";
  EXPECT_EQ(get("a").receipts, d.receipts) << "the stored text holds no print fields";
}

TEST_F(DealView, PrintingNeedsTheDealAndItsReceipt) {
  Deal d = sale("a", "1000.000");
  d.receipts = {receipt("r1", "100.000")};
  d.cancelled = true;
  d.returned = true;
  put(d);
  Deal other = sale("b", "1000.000");
  other.receipts = {receipt("r9", "5.000")};
  put(other);

  EXPECT_EQ(printed("nope", "r1").error(), core_error(code::kNotFound, "المعاملة غير موجودة."));
  EXPECT_EQ(printed("a", "r9").error(), core_error(code::kNotFound, kReceiptMissingMessage))
      << "a receipt of another deal";
  EXPECT_EQ(printed("a", "R1").error().code, code::kNotFound);
  EXPECT_TRUE(printed("a", "r1")) << "a cancelled, returned deal's receipt prints";
  EXPECT_EQ(call("receipt_printed", {{"id", "a"}}).error().message, "بيانات الطلب غير صالحة: رقم الدفعة");
  lock_session(backend().session);
  EXPECT_EQ(printed("a", "r1").error().code, code::kSessionLocked);
  // Read straight from the connection, so the lock does not stop it. The count of 1 is the one
  // accepted print; a receipt without a row is an error here, not a count of 0.
  EXPECT_EQ(read_receipt_print(backend().conn, "a", "r1")->count, 1) << "the refused prints left no trace";
  EXPECT_EQ(read_receipt_print(backend().conn, "a", "r9").error().code, code::kStorageError) << "no row";
}

TEST_F(DealView, MergingPrintRows) {
  // Besides ordinary receipts these hold shapes the merge must leave alone: a receipt that is a
  // number, receipts held in an object, a deal id that is not text, and a deal that is an array.
  std::vector<json> deals = {
      json::parse(R"({"id":"a","receipts":[{"id":"r1","prints":99,"note":"x"},{"amount":"1"},7]})"),
      json::parse(R"({"id":"b","receipts":{"r1":1}})"),
      json::parse(R"({"id":5,"receipts":[{"id":"r1"}]})"),
      json::parse(R"([1,2])"),
  };
  const std::vector<json> before = deals;
  // With no row for r1 even the stored prints value of 99 stays.
  ASSERT_TRUE(read_receipt_prints(backend().conn, deals, std::nullopt));
  EXPECT_EQ(deals, before) << "no rows, nothing changes";

  exec("INSERT INTO receipt_prints VALUES ('a', 'r1', 'f', 'l', 2), ('a', '', 'f0', 'l0', 1), ('b', 'r1', 'f', 'l', 1)");
  ASSERT_TRUE(read_receipt_prints(backend().conn, deals, "a"));
  // The stored 99 gives way to the row's 2, and the bare 7 is left alone.
  EXPECT_EQ(deals[0], json::parse(R"({"id":"a","receipts":[
      {"id":"r1","prints":2,"printedAt":"f","lastPrintedAt":"l","note":"x"},
      {"amount":"1","prints":1,"printedAt":"f0","lastPrintedAt":"l0"},7]})"))
      << "replaced keys, and a receipt without a text id under the empty id";
  EXPECT_EQ(deals[1], before[1]);
  EXPECT_EQ(deals[2], before[2]);
  EXPECT_EQ(deals[3], before[3]);

  // A count that is not a number fails the read with nothing merged: the rows of a are readable,
  // yet its receipts stay as they were.
  exec("UPDATE receipt_prints SET count = 'many' WHERE deal_id = 'b'");
  std::vector<json> untouched = before;
  EXPECT_EQ(read_receipt_prints(backend().conn, untouched, std::nullopt).error().code, code::kStorageError);
  EXPECT_EQ(untouched, before);
  EXPECT_TRUE(read_receipt_prints(backend().conn, untouched, "a")) << "one deal's read skips the other's rows";
}

}  // namespace
}  // namespace quarn
