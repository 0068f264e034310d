// The listings benchmark's office: properties with 8 public photos each (empty files in
// the media folder), written straight to the rows as the store writes them. The
// benchmark seeds its offices with it, and quarn-bench-seed leaves such a data folder
// for the real window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench_office.h"
#include "property_records.h"
#include "sqlite.h"

namespace quarn::bench {

// Photo k of a property takes slot k + 1 in uuid_of, because slot 0 is the property's own id; the
// slots used are therefore 1 to 8.
constexpr int kMediaPerProperty = 8;

// The client rows index this table by n modulo its size too, so house n and fitting request n name
// the same district. Reordering or resizing it shifts both together.
constexpr std::array<std::string_view, 12> kDistricts = {
    "الكرادة", "المنصور", "زيونة", "الجادرية", "اليرموك", "الأعظمية",
    "الكاظمية", "حي الجامعة", "الدورة", "البياع", "الغدير", "السيدية"};

// Depends on n alone, so a data folder seeded again with the same count gets the same property
// rows.
inline StoredProperty seeded_property(std::int64_t n) {
  StoredProperty p;
  p.id = uuid_of(n, 0);
  p.version = 1;
  auto& s = p.specifications;
  s.property_type = static_cast<PropertyType>(n % 5);
  s.district = std::string(kDistricts[n % kDistricts.size()]);
  s.section_number = std::to_string(n % 400);
  s.plot_number = std::to_string(n);
  if (n % 3 == 0) s.landmark = "قرب الجامع";
  // The decimal repeats the last digit of the whole part, as 400 is a multiple of 10: n = 123
  // gives "223.3", and areas run from 100.0 to 499.9.
  s.area_sqm = fmt::format("{}.{}", 100 + n % 400, n % 10);
  s.bedrooms = static_cast<double>(n % 6);
  s.amenities = {"مصعد", "مولدة"};
  // 4 and 5 share no factor, so any 20 consecutive n cover each pairing of these transaction
  // values with the property type values above.
  p.offer.transaction_type = static_cast<TransactionType>(n % 4);
  p.offer.asking_price = fmt::format("{}000000.000", 50 + n % 900);
  if (p.offer.transaction_type == TransactionType::kRent) {
    p.offer.rent_payment_period = PaymentPeriod::kMonthly;
  }
  if (n % 7 == 0) p.offer.notes = "السعر قابل للتفاوض";
  // Every tenth property is archived. Such n are even multiples of 5, so archived rows hold only
  // property type value 0 and transaction values 0 or 2: n = 10 gives 2, n = 20 gives 0.
  p.state = n % 10 == 0 ? ListingState::archived(fmt::format("arch-{}", n), std::nullopt)
                        : ListingState::listed(MarketStatus::kAvailable);
  if (n % 10 == 0) p.archive_reason = "بيع";
  p.created_at = "2025-03-01T09:00:00.000Z";
  p.updated_at = n % 2 == 0 ? p.created_at : "2025-03-02T09:00:00.000Z";
  p.owner_name = fmt::format("مالك {}", n);
  p.owner_phone = fmt::format("079{:08d}", n);
  return p;
}

// Writes properties 1…count with their photos in one transaction, each photo an empty
// file in `media_folder`; throws when a write fails.
inline void write_listing_rows(Connection& conn, const std::filesystem::path& media_folder, std::int64_t count) {
  // One transaction spares a commit per row: 100,000 properties bring 800,000 media rows. A throw
  // further down skips the COMMIT.
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  // The version, floor price, commission rate and plot key are fixed here, so setting them in
  // seeded_property would not change the row.
  auto property = conn.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) "
      "VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, '2.5', ?9, NULL, ?10)");
  auto media = conn.prepare(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES (?1, ?2, 'public', 'image', ?3, 'image/jpeg', 123456, '', ?4, 'attached', "
      "'2025-03-01T09:00:00.000Z')");
  if (!property || !media) throw std::runtime_error("prepare failed");
  std::filesystem::create_directories(media_folder);
  for (std::int64_t n = 1; n <= count; ++n) {
    const StoredProperty p = seeded_property(n);
    Statement& s = *property;
    (void)s.bind_text(1, p.id);
    (void)s.bind_text(2, serialize_specifications_text(p.specifications));
    (void)s.bind_text(3, serialize_offer_text(p.offer));
    (void)s.bind_text(4, serialize_listing_state_text(p.state));
    (void)s.bind_text(5, p.created_at);
    (void)s.bind_text(6, p.updated_at);
    (void)s.bind_text(7, p.owner_name);
    (void)s.bind_text(8, p.owner_phone);
    (void)s.bind_text(9, p.archive_reason);
    (void)s.bind_int64(10, n);
    if (!s.run()) throw std::runtime_error("insert failed");
    // SQLite refuses new bindings on a stepped statement until it is reset, and the bind results
    // above are dropped.
    s.reset();
    for (int k = 0; k < kMediaPerProperty; ++k) {
      const std::string id = uuid_of(n, k + 1);
      Statement& m = *media;
      (void)m.bind_text(1, id);
      (void)m.bind_text(2, p.id);
      (void)m.bind_text(3, fmt::format("photo-{}.jpg", k));
      (void)m.bind_int64(4, k);
      if (!m.run()) throw std::runtime_error("media insert failed");
      m.reset();
      // The temporary stream creates the file, named by the media id without an extension, and
      // closes it at once. Files stand outside the transaction, so a rollback leaves them.
      std::ofstream(media_folder / id);
    }
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
}

}  // namespace quarn::bench
