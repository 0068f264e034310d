/*
 * Fills the store with example data, either from a fixed table or from JSON the caller sends. Both
 * sources are turned into a SeedProperty and handed to insert_property, which takes the next sort
 * key for the row, so the order of the calls decides the order of the list. Scenario properties
 * are looked up by id first, their specifications are checked next, and only then is the row
 * written, followed by the photos, whose files are finished before their media rows. Clients skip
 * that route and are stored as whole JSON texts.
 */
#include "devseed.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base64.h"
#include "dates.h"
#include "json.h"
#include "media_upload.h"
#include "meta.h"
#include "property_payload.h"
#include "property_store.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

using json = nlohmann::json;

// One row of `properties` as the demonstration commands write it: the record columns
// are texts already, so a scenario's JSON is stored as it was sent.
struct SeedProperty {
  std::string id;
  std::string specifications;
  std::string offer;
  std::string state;
  std::string created_at;
  std::string owner_name;
  std::string owner_phone;
  std::optional<std::string> floor_price;
  std::optional<std::string> commission_rate;
  std::optional<std::string> plot_key;
};

// The number of rows `sql` (a COUNT with ?1) finds for `value`.
Result<std::int64_t> count_rows(Connection& conn, std::string_view sql, std::string_view value) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SqlStatus ok = (*stmt)->expect_parameters(1);
  if (ok) ok = (*stmt)->bind_text(1, value);
  if (!ok) return fail(map_storage_error(ok.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  // A COUNT without GROUP BY yields one row even over an empty table, so no row at all is treated
  // as a storage failure and not as zero: a zero would let the callers go on and insert.
  if (!*row) return fail(map_storage_error(SqlError{0, "count query returned no row"}));
  auto n = (*stmt)->column_int64(0);
  if (!n) return fail(map_storage_error(n.error()));
  return *n;
}

Status insert_property(Connection& conn, const SeedProperty& p) {
  auto sort = next_sort_key(conn, SortTable::kProperties);
  if (!sort) return fail(std::move(sort.error()));
  // The statement has fourteen columns but eleven parameters: version 1 and the empty
  // archive_reason are literals, and ?5 fills both created_at and updated_at (14 - 2 - 1 = 11). A
  // new column needs its parameter number, its bind and the expected count changed together.
  auto stmt = conn.prepare_cached(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) "
      "VALUES (?1, 1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11)");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  Statement& s = **stmt;
  // From here on the first failure sticks in ok: the later binds and the run are skipped, so the
  // insert never runs with only some of its values bound, and the error reported is the first one.
  SqlStatus ok = s.expect_parameters(11);
  if (ok) ok = s.bind_text(1, p.id);
  if (ok) ok = s.bind_text(2, p.specifications);
  if (ok) ok = s.bind_text(3, p.offer);
  if (ok) ok = s.bind_text(4, p.state);
  if (ok) ok = s.bind_text(5, p.created_at);
  if (ok) ok = s.bind_text(6, p.owner_name);
  if (ok) ok = s.bind_text(7, p.owner_phone);
  if (ok) ok = s.bind_optional_text(8, p.floor_price);
  if (ok) ok = s.bind_optional_text(9, p.commission_rate);
  if (ok) ok = s.bind_optional_text(10, p.plot_key);
  if (ok) ok = s.bind_int64(11, *sort);
  if (ok) ok = s.run();
  if (!ok) return fail(map_storage_error(ok.error()));
  return {};
}

std::string listed_state(std::string_view market_status) {
  return value_to_text(json{{"kind", "listed"}, {"marketStatus", market_status}});
}

// ---- the demonstration set -----------------------------------------------------------

struct DemoListing {
  std::string_view property_type;
  std::string_view district;
  std::string_view area;
  std::string_view frontage;
  std::string_view depth;
  std::optional<int> bedrooms;
  std::string_view transaction;
  std::string_view asking;
  std::optional<std::string_view> rent_period;
  std::string_view market_status;
};

// A listing's number is its position plus one, and that number goes into its id and owner name and
// decides its amenities. Inserting an entry in the middle therefore renumbers those after it,
// while appending one leaves the existing numbers alone.
constexpr std::array<DemoListing, 6> kDemoListings = {{
    {"house", "المنصور", "200", "10", "20", 3, "sale", "210000000.000", std::nullopt, "available"},
    {"land", "الجادرية", "300", "15", "20", std::nullopt, "sale", "330000000.000", std::nullopt, "available"},
    {"apartment", "زيونة", "150", "10", "15", 2, "rent", "750000.000", "monthly", "available"},
    {"house", "اليرموك", "250", "12.5", "20", 4, "sale", "295000000.000", std::nullopt, "reserved"},
    {"shop", "الكرادة", "60", "6", "10", std::nullopt, "rent", "1200000.000", "monthly", "available"},
    {"house", "الحارثية", "180", "9", "20", 3, "sale", "185000000.000", std::nullopt, "available"},
}};

json opt_int(std::optional<int> v) { return v ? json(*v) : json(nullptr); }

// The specifications of listing n (from 1); odd numbers carry the two amenities.
json demo_specifications(const DemoListing& d, int n) {
  // Listings 1, 3 and 5 get the amenities, while 2, 4 and 6 get an empty array rather than null.
  // Unset bedrooms, as for the land and the shop, become null through opt_int, so the key is
  // present in every row.
  return json{
      {"amenities", n % 2 == 1 ? json::array({"garage", "hall"}) : json::array()},
      {"areaSqm", d.area},
      {"bathrooms", 2},
      {"bedrooms", opt_int(d.bedrooms)},
      {"constructionCondition", nullptr},
      {"deedType", "طابو صرف"},
      {"depthM", d.depth},
      {"district", d.district},
      {"floors", 1},
      {"frontageM", d.frontage},
      {"furnitureStatus", nullptr},
      {"landmark", "بيانات للعرض والتجربة"},
      {"negotiability", nullptr},
      {"occupancyStatus", nullptr},
      {"ownershipType", nullptr},
      {"paymentMethod", nullptr},
      {"plotNumber", nullptr},
      {"propertyType", d.property_type},
      {"sectionNumber", nullptr},
      {"services", json::array({"water", "electricity"})},
      {"strategicPosition", nullptr},
      {"streetWidthM", nullptr},
  };
}

json demo_offer(const DemoListing& d) {
  return json{{"askingPrice", d.asking},
              {"rentPaymentPeriod", d.rent_period ? json(*d.rent_period) : json(nullptr)},
              {"transactionType", d.transaction}};
}

// ---- scenarios -----------------------------------------------------------------------

// The member `key` of `object` when it is of the wanted kind; a missing member or one
// of another kind counts as absent.
const json* member(const json& object, std::string_view key, json::value_t kind) {
  // The result points into object, so it is valid only while object lives and stays unchanged. The
  // kind must match exactly: a null, or a number where text is wanted, comes back as nullptr just
  // like a missing key, so callers have one case to handle.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->type() != kind) return nullptr;
  return &*it;
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* v = member(object, key, json::value_t::string);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

// A missing id, an id that is no text and an empty text all become "", which both scenario
// inserters take as the sign to skip the entry.
std::string id_of(const json& entry) { return text_member(entry, "id").value_or(""); }

Status insert_attached_image(Connection& conn, std::string_view id, std::string_view property_id,
                             std::string_view name, const FinishedUpload& file, std::int64_t position,
                             std::string_view created_at) {
  auto stmt = conn.prepare_cached(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES (?1, ?2, 'public', 'image', ?3, ?4, ?5, ?6, ?7, 'attached', ?8)");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  Statement& s = **stmt;
  SqlStatus ok = s.expect_parameters(8);
  if (ok) ok = s.bind_text(1, id);
  if (ok) ok = s.bind_text(2, property_id);
  if (ok) ok = s.bind_text(3, name);
  if (ok) ok = s.bind_text(4, file.mime);
  if (ok) ok = s.bind_int64(5, static_cast<std::int64_t>(file.bytes));
  if (ok) ok = s.bind_text(6, file.sha256);
  if (ok) ok = s.bind_int64(7, position);
  if (ok) ok = s.bind_text(8, created_at);
  if (ok) ok = s.run();
  if (!ok) return fail(map_storage_error(ok.error()));
  return {};
}

// Stores the images of one scenario property through the upload's own file steps,
// at positions 0, 1, … in their order. Content that is no base64 is stored empty.
Status store_scenario_images(Backend& backend, const json& entry, const SeedProperty& property) {
  const json* media = member(entry, "media", json::value_t::array);
  if (media == nullptr) return {};
  std::int64_t position = 0;
  for (const json& image : *media) {
    auto id = new_uuid_v4();
    if (!id) return fail(std::move(id.error()));
    const std::optional<std::string> data = text_member(image, "data");
    const std::string content = data ? decode_base64(*data).value_or("") : "";
    if (auto made = create_staging_file(backend.media_root, *id); !made) return fail(std::move(made.error()));
    if (auto written = write_upload_chunk(backend.media_root, *id, 0, content); !written) {
      return fail(std::move(written.error()));
    }
    auto finished = finish_staged_file(backend.media_root, *id, text_member(image, "mime").value_or("image/png"));
    if (!finished) return fail(std::move(finished.error()));
    // The row comes last because it needs the finished file's mime, size and hash; written first,
    // it would be left without content when a file step fails.
    if (auto row = insert_attached_image(backend.conn, *id, property.id, text_member(image, "name").value_or("image"),
                                         *finished, position, property.created_at);
        !row) {
      return fail(std::move(row.error()));
    }
    ++position;
  }
  return {};
}

// Inserts one scenario property with its images; answers whether it was added (false
// for a skipped entry).
Result<bool> add_scenario_property(Backend& backend, const json& entry) {
  const std::string id = id_of(entry);
  if (id.empty()) return false;
  auto taken = count_rows(backend.conn, "SELECT COUNT(*) FROM properties WHERE id = ?1", id);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken > 0) return false;

  const std::string now = rfc3339_seconds(backend.clock->now());
  const json* input = member(entry, "input", json::value_t::object);
  // A null value used in place of a missing "input" or "specifications": member and text_member
  // find nothing in it, so the later reads need no separate case. It must outlive in, which may
  // refer to it.
  const json none;
  const json& in = input ? *input : none;
  const json* specs_value = member(in, "specifications", json::value_t::object);
  // The parsed form serves as the check and as the source of the plot key; the stored text is made
  // from the value as sent. Refusing here, before insert_property, keeps a refused entry from
  // leaving a row.
  auto specs = specifications_from_value(specs_value ? *specs_value : none);
  if (!specs) return fail(map_json_error(specs.error()));

  SeedProperty row;
  row.id = id;
  row.specifications = value_to_text(*specs_value);
  // Any JSON value is an offer here; a missing one is stored as null.
  row.offer = value_to_text(in.is_object() && in.contains("offer") ? in.at("offer") : none);
  row.state = listed_state("available");
  row.created_at = now;
  row.owner_name = text_member(in, "ownerName").value_or("");
  row.owner_phone = text_member(in, "ownerPhone").value_or("");
  row.floor_price = text_member(in, "floorPrice");
  row.commission_rate = text_member(in, "commissionRate");
  row.plot_key = property_plot_key(*specs);
  if (auto inserted = insert_property(backend.conn, row); !inserted) return fail(std::move(inserted.error()));
  // The images follow the property row because each media row carries its id. If an image fails,
  // the property row stays, and a later call skips that entry as taken, images included.
  if (auto images = store_scenario_images(backend, entry, row); !images) return fail(std::move(images.error()));
  return true;
}

// Keeps the entire entry as the data text, unknown keys included. A skipped entry answers success
// just like a stored one, so the caller cannot tell them apart and leaves clients out of its
// answer.
Status add_scenario_client(Connection& conn, const json& entry) {
  const std::string id = id_of(entry);
  if (id.empty()) return {};
  auto taken = count_rows(conn, "SELECT COUNT(*) FROM clients WHERE id = ?1", id);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken > 0) return {};
  auto sort = next_sort_key(conn, SortTable::kClients);
  if (!sort) return fail(std::move(sort.error()));
  auto stmt = conn.prepare_cached("INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3)");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SqlStatus ok = (*stmt)->bind_text(1, id);
  if (ok) ok = (*stmt)->bind_text(2, value_to_text(entry));
  if (ok) ok = (*stmt)->bind_int64(3, *sort);
  if (ok) ok = (*stmt)->run();
  if (!ok) return fail(map_storage_error(ok.error()));
  return {};
}

json added_answer(bool added) { return json{{"added", added}}; }

}  // namespace

Result<json> handle_dev_seed_demo(Backend& backend, const json&) {
  // One matching row is enough to stop the seeding, so a set that was cut short or partly deleted
  // is not completed by calling again.
  auto existing = count_rows(backend.conn, "SELECT COUNT(*) FROM properties WHERE id LIKE ?1", "demo-property-%");
  if (!existing) return fail(std::move(existing.error()));
  if (*existing > 0) return added_answer(false);

  const std::string now = rfc3339_seconds(backend.clock->now());
  // Last first: each row takes the next sort key, so demo-property-1 ends newest.
  for (int n = static_cast<int>(kDemoListings.size()); n >= 1; --n) {
    const DemoListing& d = kDemoListings[static_cast<std::size_t>(n - 1)];
    SeedProperty row;
    row.id = "demo-property-" + std::to_string(n);
    row.specifications = value_to_text(demo_specifications(d, n));
    row.offer = value_to_text(demo_offer(d));
    row.state = listed_state(d.market_status);
    row.created_at = now;
    row.owner_name = "مالك تجريبي " + std::to_string(n);
    row.owner_phone = "07000000000";
    row.commission_rate = "2";
    if (auto inserted = insert_property(backend.conn, row); !inserted) return fail(std::move(inserted.error()));
  }
  return added_answer(true);
}

Result<json> handle_dev_seed_scenarios(Backend& backend, const json& payload) {
  bool added = false;
  // A payload that is no object, or whose two lists are not arrays, passes both branches and
  // answers false without touching the store.
  if (const json* properties = member(payload, "properties", json::value_t::array)) {
    for (const json& entry : *properties) {
      auto one = add_scenario_property(backend, entry);
      if (!one) return fail(std::move(one.error()));
      // The insert has already run in its own statement; placed inside this || it would be skipped
      // for each entry after the first added one.
      added = added || *one;
    }
  }
  if (const json* clients = member(payload, "clients", json::value_t::array)) {
    // Walking backwards gives the first client of the payload the last sort key taken. The
    // properties above go forwards, so there the last entry takes the latest key.
    for (auto it = clients->rbegin(); it != clients->rend(); ++it) {
      if (auto stored = add_scenario_client(backend.conn, *it); !stored) return fail(std::move(stored.error()));
    }
  }
  // A payload holding only clients answers false even when they were stored.
  return added_answer(added);
}

}  // namespace quarn
