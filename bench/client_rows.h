// The clients benchmark's office: open requests of 3 to 6 criteria against listed houses
// for sale (one bucket), written in one transaction through the row writers. The
// benchmark seeds its offices with it, and quarn-bench-seed leaves such a data folder
// for the real window.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_office.h"
#include "client_record.h"
#include "listing_rows.h"
#include "property_records.h"
#include "property_store.h"
#include "sqlite.h"

namespace quarn::bench {

constexpr std::array<std::string_view, 8> kClientNames = {"أبو علي", "سارة",   "حسين كاظم", "أم محمد",
                                                           "زينب",    "مصطفى", "عباس",      "نور الهدى"};

inline StoredProperty seeded_house(std::int64_t n) {
  StoredProperty p;
  p.id = uuid_of(n, 0);
  p.version = 1;
  auto& s = p.specifications;
  s.property_type = PropertyType::kHouse;
  s.district = std::string(kDistricts[n % kDistricts.size()]);
  s.area_sqm = fmt::format("{}.{}", 100 + n % 400, n % 10);
  s.bedrooms = static_cast<double>(n % 6);
  s.amenities = n % 2 == 0 ? std::vector<std::string>{"مصعد", "مولدة"} : std::vector<std::string>{"مولدة"};
  p.offer.transaction_type = TransactionType::kSale;
  p.offer.asking_price = fmt::format("{}000000.000", 50 + n % 900);
  p.state = ListingState::listed(MarketStatus::kAvailable);
  p.created_at = "2025-03-01T09:00:00.000Z";
  p.updated_at = p.created_at;
  return p;
}

// Kinds of seeded requests: fitting (the first fitting house is within the first
// dozen candidates), hopeless (every criterion passes, no budget fits), and plain
// (no criteria; for the searches).
enum class Requests { kFitting, kHopeless, kPlain };

inline Client seeded_request(std::int64_t n, Requests kind) {
  Client c;
  c.id = uuid_of(n, 1);
  c.name = fmt::format("{} {}", kClientNames[n % kClientNames.size()], n);
  c.phone = fmt::format("079{:08d}", n);
  c.type = TransactionType::kSale;
  c.property_type = "house";
  c.max = "1000000000";
  if (kind == Requests::kFitting) {
    c.criteria["district"] = std::string(kDistricts[n % kDistricts.size()]);
    c.criteria["bedroomsMin"] = std::to_string(n % 3);
    c.criteria["transactionType"] = "sale";
    if (n % 4 >= 1) c.criteria["areaSqmMax"] = "450";
    if (n % 4 >= 2) c.criteria["amenities"] = "مولدة";
    if (n % 4 >= 3) c.criteria["priceMax"] = "990000000";
  } else if (kind == Requests::kHopeless) {
    c.max = "1";
    c.criteria["bedroomsMin"] = "0";
    c.criteria["areaSqmMin"] = "1";
    c.criteria["amenities"] = "مولدة";
    if (n % 4 >= 1) c.criteria["district"] = " ";
    if (n % 4 >= 2) c.criteria["priceMin"] = "1";
    if (n % 4 >= 3) c.criteria["bedroomsMax"] = "9";
  }
  if (n % 5 == 0) c.notes = "يفضل قرب المدارس";
  return c;
}

// Writes houses 1…properties and requests 1…requests of `kind` in one transaction;
// throws when a write fails.
inline void write_client_rows(Connection& conn, std::int64_t properties, std::int64_t requests, Requests kind) {
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  for (std::int64_t n = 1; n <= properties; ++n) {
    if (!save_property_row(conn, seeded_house(n), true)) throw std::runtime_error("property insert failed");
  }
  auto client = conn.prepare("INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3)");
  if (!client) throw std::runtime_error("prepare failed");
  for (std::int64_t n = 1; n <= requests; ++n) {
    const Client c = seeded_request(n, kind);
    (void)client->bind_text(1, c.id);
    (void)client->bind_text(2, write_client_json(c));
    (void)client->bind_int64(3, n);
    if (!client->run()) throw std::runtime_error("client insert failed");
    client->reset();
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
}

}  // namespace quarn::bench
