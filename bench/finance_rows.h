// The finance benchmark's office: deals with 3 receipts each and 20,000 receipt print
// rows, written straight to the rows as the store writes them. The benchmark seeds its
// offices with it, and quarn-bench-seed leaves such a data folder for the real window.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "deal_records.h"
#include "deal_store.h"
#include "sqlite.h"

namespace quarn::bench {

constexpr int kReceiptsPerDeal = 3;
constexpr int kPrintRows = 20000;

inline std::string deal_id_of(std::int64_t n) {
  return fmt::format("{:08x}-{:04x}-4000-8000-{:012x}", static_cast<std::uint32_t>(n * 2654435761u), 7, n);
}

inline Deal seeded_deal(std::int64_t n) {
  Deal d;
  d.id = deal_id_of(n);
  d.property_id = fmt::format("{:08x}-0000-4000-8000-{:012x}", static_cast<std::uint32_t>(n * 40503u), n);
  d.title = fmt::format("بيت {} في الكرادة", n);
  d.type = static_cast<TransactionType>(n % 4);
  d.amount = "150000000.000";
  d.rate = "2";
  d.fee = "3000000.000";
  d.start = fmt::format("2024-{:02}-{:02}", 1 + n % 12, 1 + n % 28);
  d.date = fmt::format("{}-{:02}-{:02}", 2023 + n % 3, 1 + n % 12, 1 + n % 28);
  if (d.type == TransactionType::kRent) {
    d.fee_rule = 2;
    d.months = 12;
    d.monthly = "250000.000";
  }
  if (n % 10 == 0) d.currency = "USD";
  d.buyer = fmt::format("زبون {}", n);
  d.phone = fmt::format("0770{:07}", n);
  for (int k = 0; k < kReceiptsPerDeal; ++k) {
    Receipt r;
    r.id = fmt::format("r{}", k);
    r.amount = fmt::format("{}000.000", 100 + (n + k) % 400);
    r.date = fmt::format("{}-{:02}-{:02}", 2024 + (n + k) % 2, 1 + (n + 5 * k) % 12, 1 + (n + k) % 28);
    r.recorded_at = "2025-03-01T09:00:00.000Z";
    d.receipts.push_back(std::move(r));
  }
  return d;
}

// Writes deals 1…count and the print rows in one transaction; throws when a write fails.
inline void write_finance_rows(Connection& conn, std::int64_t count) {
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  for (std::int64_t n = 1; n <= count; ++n) {
    if (!write_deal_row(conn, seeded_deal(n), true)) throw std::runtime_error("deal insert failed");
  }
  auto print = conn.prepare(
      "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) "
      "VALUES (?1, ?2, '2025-03-01T09:00:00.000Z', '2025-03-02T09:00:00.000Z', 2)");
  if (!print) throw std::runtime_error("prepare failed");
  // Print rows beyond the deals' receipts stand for receipts since removed.
  for (std::int64_t i = 0; i < kPrintRows; ++i) {
    (void)print->bind_text(1, deal_id_of(1 + i % count));
    (void)print->bind_text(2, fmt::format("r{}", i / count));
    if (!print->run()) throw std::runtime_error("print insert failed");
    print->reset();
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
}

}  // namespace quarn::bench
