/*
 * Answers the finance reads of deals, as a whole list or one by id, with the stored JSON values
 * and not the decoded Deal record. Both paths check access, fetch the text, confirm through
 * read_deal_value that it belongs to its row, and then call read_receipt_prints before answering.
 * A damaged row refuses the whole request and is not skipped.
 */
#include "deal_view.h"

#include <span>
#include <string>
#include <vector>

#include "client_record.h"
#include "damaged_row.h"
#include "deal_store.h"
#include "receipt_prints.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::string_view kDealsTable = "deals";

// The JSON value of the stored text of deal `id`. A text that is no JSON, or no object
// holding its own "id", is a damaged row: logged and refused as one.
Result<nlohmann::json> read_deal_value(std::string_view id, const std::string& text) {
  auto parsed = parse_json_rows(std::span<const std::string>(&text, 1));
  if (!parsed) return fail(refuse_damaged_row(kDealsTable, id, parsed.error()));
  nlohmann::json& deal = parsed->front();
  // A value that is no object gets end() as well, so one test below covers both it and a missing
  // id.
  const auto own = deal.is_object() ? deal.find("id") : deal.end();
  // The order matters: the iterator must be valid before it is dereferenced, and get_ref throws if
  // the value is not a string.
  if (own == deal.end() || !own->is_string() || own->get_ref<const std::string&>() != id) {
    return fail(refuse_damaged_row(kDealsTable, id,
                                   DecodeError{DecodeCategory::kData, "the stored text is no deal of this id"}));
  }
  // `deal` is a reference into `parsed`, so without the move the whole JSON value would be copied.
  return std::move(deal);
}

}  // namespace

Result<nlohmann::json> handle_deals_list(Backend& backend) {
  if (auto gate = require_access(backend.session, "finance", false); !gate) return fail(gate.error());
  std::vector<nlohmann::json> deals;
  {
    auto stmt = backend.conn.prepare_cached("SELECT id, data FROM deals ORDER BY sort_key DESC");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return fail(map_storage_error(row.error()));
      if (!*row) break;
      auto id = (*stmt)->column_text(0);
      if (!id) return fail(map_storage_error(id.error()));
      auto data = (*stmt)->column_text(1);
      if (!data) return fail(map_storage_error(data.error()));
      auto deal = read_deal_value(*id, *data);
      if (!deal) return fail(deal.error());
      deals.push_back(std::move(*deal));
    }
  }
  // Called once for the full list, and before the loop below moves the values out and leaves them
  // empty.
  if (auto prints = read_receipt_prints(backend.conn, deals, std::nullopt); !prints) return fail(prints.error());
  nlohmann::json answer = nlohmann::json::array();
  for (nlohmann::json& deal : deals) answer.push_back(std::move(deal));
  return answer;
}

Result<nlohmann::json> handle_deal_get(Backend& backend, std::string_view id) {
  if (auto gate = require_access(backend.session, "finance", false); !gate) return fail(gate.error());
  return load_deal_or_not_found(backend, id);
}

// Makes no access check of its own, so a caller must pass the gate first, as handle_deal_get does.
Result<nlohmann::json> load_deal_or_not_found(Backend& backend, std::string_view id) {
  auto text = load_deal_text(backend.conn, id);
  if (!text) return fail(text.error());
  if (!*text) return fail(code::kNotFound, kDealMissingMessage);
  auto deal = read_deal_value(id, **text);
  if (!deal) return fail(deal.error());
  // read_receipt_prints works on a vector of deals, so the single deal is wrapped in one and moved
  // out again afterwards.
  std::vector<nlohmann::json> one;
  one.push_back(std::move(*deal));
  if (auto prints = read_receipt_prints(backend.conn, one, id); !prints) return fail(prints.error());
  return std::move(one.front());
}

}  // namespace quarn
