#include "deal_view.h"

#include <span>
#include <string>
#include <vector>

#include "client_record.h"
#include "deal_store.h"
#include "receipt_prints.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {

Result<nlohmann::json> handle_deals_list(Backend& backend) {
  if (auto gate = require_access(backend.session, "finance", false); !gate) return fail(gate.error());
  std::vector<std::string> texts;
  {
    auto stmt = backend.conn.prepare_cached("SELECT data FROM deals ORDER BY sort_key DESC");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return fail(map_storage_error(row.error()));
      if (!*row) break;
      auto data = (*stmt)->column_text(0);
      if (!data) return fail(map_storage_error(data.error()));
      texts.push_back(std::move(*data));
    }
  }
  auto deals = parse_json_rows(texts);
  if (!deals) return fail(map_json_error(deals.error()));
  if (auto prints = read_receipt_prints(backend.conn, *deals, std::nullopt); !prints) return fail(prints.error());
  nlohmann::json answer = nlohmann::json::array();
  for (nlohmann::json& deal : *deals) answer.push_back(std::move(deal));
  return answer;
}

Result<nlohmann::json> handle_deal_get(Backend& backend, std::string_view id) {
  if (auto gate = require_access(backend.session, "finance", false); !gate) return fail(gate.error());
  return load_deal_or_not_found(backend, id);
}

Result<nlohmann::json> load_deal_or_not_found(Backend& backend, std::string_view id) {
  auto text = load_deal_text(backend.conn, id);
  if (!text) return fail(text.error());
  if (!*text) return fail(code::kNotFound, kDealMissingMessage);
  auto deal = parse_json_rows(std::span<const std::string>(&**text, 1));
  if (!deal) return fail(map_json_error(deal.error()));
  if (auto prints = read_receipt_prints(backend.conn, *deal, id); !prints) return fail(prints.error());
  return std::move(deal->front());
}

}  // namespace quarn
