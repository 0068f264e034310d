/*
 * Builds the text of a property list answer by appending JSON straight to one string, without
 * making a value tree first. full_list_text and compact_list_text each reserve room, then write
 * the archive reasons, the media and the rows in the order given; the full form writes rows as
 * objects and the compact form as arrays whose meaning lies in position. Object keys are placed by
 * hand in byte order, so a new key must go in at its sorted place. The row and part writers only
 * append to the shared string, and most commas are written by the caller of a part.
 */
#include "list_answer_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <numeric>

#include "json.h"

namespace quarn {
namespace {

// Writes the key of an object entry; `first` is cleared after the first entry.
void put_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  json_write_text(out, key);
  out += ':';
}

// The decimal digits of `value`, written in `digits`.
std::string_view i64_text(std::array<char, 24>& digits, std::int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 always suffice and
  // the error code of to_chars is not looked at. The answered view points into `digits`, which
  // must outlive it.
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void write_i64(std::string& out, std::int64_t value) {
  std::array<char, 24> digits;
  out.append(i64_text(digits, value));
}

// Appends `pieces` in one growth of the text: an entry is many short pieces, and each
// append of its own costs more than its bytes.
void append_pieces(std::string& out, std::initializer_list<std::string_view> pieces) {
  // The first pass sums the sizes so that the text is resized once; the second copies each piece
  // to its place. No piece may view `out` itself, since the resize can move its bytes.
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const std::size_t at = out.size();
  out.resize(at + size);
  char* to = out.data() + at;
  for (std::string_view piece : pieces) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

// True when no text of `item` needs an escape, so that each goes in as it is.
bool media_texts_plain(const MediaItem& item) {
  // The byte count is left out because decimal digits and a minus sign never need an escape.
  for (const std::string* text : {&item.availability, &item.id, &item.kind, &item.mime, &item.name}) {
    if (json_text_needs_escape(*text)) return false;
  }
  return true;
}

// The specification fields in byte order of their keys, as an answer object holds them.
const std::array<std::size_t, 22>& fields_in_key_order() {
  // Built once, on first use. The table maps a sorted position to a field index: entry 0 is the
  // index of the key that comes first in byte order. Its length must equal that of
  // kSpecificationKeys, because full rows loop over this order while compact rows loop over the
  // keys themselves.
  static const std::array<std::size_t, 22> order = [] {
    std::array<std::size_t, 22> fields{};
    std::iota(fields.begin(), fields.end(), std::size_t{0});
    std::sort(fields.begin(), fields.end(),
              [](std::size_t a, std::size_t b) { return kSpecificationKeys[a] < kSpecificationKeys[b]; });
    return fields;
  }();
  return order;
}

// Each specification key written once as `"key":`, in the order of fields_in_key_order,
// so that 22 keys a row are copied rather than escaped again.
const std::array<std::string, 22>& written_specification_keys() {
  static const std::array<std::string, 22> keys = [] {
    std::array<std::string, 22> written;
    for (std::size_t i = 0; i < written.size(); ++i) {
      json_write_text(written[i], kSpecificationKeys[fields_in_key_order()[i]]);
      written[i] += ':';
    }
    return written;
  }();
  return keys;
}

// A direct swap has only its mode, so difference and payer are not written for it even if they
// hold values. Any other mode takes the three-key form.
void write_swap_terms(std::string& out, const SwapTerms& terms) {
  if (terms.mode == SwapMode::kDirect) {
    out += R"({"mode":"direct"})";
    return;
  }
  out += R"({"difference":)";
  json_write_text(out, terms.difference);
  out += R"(,"mode":"difference","payer":)";
  json_write_text(out, swap_payer_text(terms.payer));
  out += '}';
}

// The offer's optional entries before rentPaymentPeriod in key order (mortgageYears,
// notes) or after it (swap, swapWanted); `first` tells whether a comma is due.
void write_early_extras(std::string& out, const Offer& offer, bool& first) {
  // Presence decides, not the value: zero years is written as 0 and empty notes as "", while an
  // absent entry leaves out its key altogether.
  if (offer.mortgage_years) {
    put_key(out, first, "mortgageYears");
    write_i64(out, *offer.mortgage_years);
  }
  if (offer.notes) {
    put_key(out, first, "notes");
    json_write_text(out, *offer.notes);
  }
}

// Continues with the same `first` that write_early_extras left, so the comma is right whether or
// not an early entry was written. "swap" sorts before "swapWanted" because it is its prefix.
void write_late_extras(std::string& out, const Offer& offer, bool& first) {
  if (offer.swap) {
    put_key(out, first, "swap");
    write_swap_terms(out, *offer.swap);
  }
  if (offer.swap_wanted) {
    put_key(out, first, "swapWanted");
    json_write_text(out, *offer.swap_wanted);
  }
}

// Unlike the optional extras, the period is always written, with null for none, so it holds its
// key in the full offer and its third position in the compact one.
void write_period(std::string& out, const Offer& offer) {
  if (offer.rent_payment_period) {
    json_write_text(out, payment_period_text(*offer.rent_payment_period));
  } else {
    out += "null";
  }
}

// offer_to_value's keys in byte order: askingPrice, mortgageYears, notes,
// rentPaymentPeriod, swap, swapWanted, transactionType.
void write_offer(std::string& out, const Offer& offer) {
  out += R"({"askingPrice":)";
  json_write_text(out, offer.asking_price);
  // False from the start because askingPrice already stands in the object. With only notes "x" and
  // a price of "5" the text begins {"askingPrice":"5","notes":"x","rentPaymentPeriod": and so on.
  bool first = false;
  write_early_extras(out, offer, first);
  out += R"(,"rentPaymentPeriod":)";
  write_period(out, offer);
  write_late_extras(out, offer, first);
  out += R"(,"transactionType":)";
  json_write_text(out, transaction_type_text(offer.transaction_type));
  out += '}';
}

// Each case opens the brace itself because the first key in byte order differs: archiveId and
// currentDealId come before kind, marketStatus and transactionType after it. The kind is also the
// index into kListingKindTexts, so the enumerators and those texts must keep the same order.
void write_state(std::string& out, const ListingState& state) {
  const std::string_view kind = kListingKindTexts[static_cast<std::size_t>(state.kind)];
  switch (state.kind) {
    case ListingKind::kListed:
      out += R"({"kind":)";
      json_write_text(out, kind);
      out += R"(,"marketStatus":)";
      // A listed property without a market status is written as available; an archived one without
      // a status leaves the key out instead.
      json_write_text(out, market_status_text(state.market_status.value_or(MarketStatus::kAvailable)));
      break;
    case ListingKind::kArchived:
      out += R"({"archiveId":)";
      json_write_text(out, state.archive_id);
      out += R"(,"kind":)";
      json_write_text(out, kind);
      if (state.market_status) {
        out += R"(,"marketStatus":)";
        json_write_text(out, market_status_text(*state.market_status));
      }
      break;
    case ListingKind::kClosed:
      out += R"({"currentDealId":)";
      json_write_text(out, state.current_deal_id);
      out += R"(,"kind":)";
      json_write_text(out, kind);
      out += R"(,"transactionType":)";
      json_write_text(out, transaction_type_text(state.transaction_type));
      break;
  }
  out += '}';
}

// The kind comes first and tells how to read the rest. The optional status of an archived property
// stands last, so its absence shortens the array from three elements to two without shifting the
// archive id.
void write_compact_state(std::string& out, const ListingState& state) {
  out += '[';
  json_write_text(out, kListingKindTexts[static_cast<std::size_t>(state.kind)]);
  switch (state.kind) {
    case ListingKind::kListed:
      out += ',';
      json_write_text(out, market_status_text(state.market_status.value_or(MarketStatus::kAvailable)));
      break;
    case ListingKind::kArchived:
      out += ',';
      json_write_text(out, state.archive_id);
      if (state.market_status) {
        out += ',';
        json_write_text(out, market_status_text(*state.market_status));
      }
      break;
    case ListingKind::kClosed:
      out += ',';
      json_write_text(out, state.current_deal_id);
      out += ',';
      json_write_text(out, transaction_type_text(state.transaction_type));
      break;
  }
  out += ']';
}

void write_compact_offer(std::string& out, const Offer& offer) {
  out += '[';
  json_write_text(out, transaction_type_text(offer.transaction_type));
  out += ',';
  json_write_text(out, offer.asking_price);
  out += ',';
  write_period(out, offer);
  // This test must name the same fields as the two extras writers: a field missing here would be
  // lost when it is the only one set. With no extras the array ends after three elements.
  if (offer.mortgage_years || offer.notes || offer.swap || offer.swap_wanted) {
    out += ",{";
    // True here, unlike in write_offer, because this object opens empty and its first entry must
    // have no comma.
    bool first = true;
    write_early_extras(out, offer, first);
    write_late_extras(out, offer, first);
    out += '}';
  }
  out += ']';
}

// Both branches must give the same bytes for the same item. The quick one carries the quotation
// marks in its literals and copies the texts raw, which is valid only after media_texts_plain; a
// name holding a quotation mark sends the whole item down the slower branch.
void write_media_item(std::string& out, const MediaItem& item) {
  if (media_texts_plain(item)) {
    // Must stay alive until append_pieces returns, since `bytes` is a view of it.
    std::array<char, 24> digits;
    const std::string_view bytes = i64_text(digits, item.bytes);
    append_pieces(out, {R"({"availability":")", item.availability, R"(","bytes":)", bytes, R"(,"id":")", item.id,
                        R"(","kind":")", item.kind, R"(","mime":")", item.mime, R"(","name":")", item.name, R"("})"});
    return;
  }
  out += R"({"availability":)";
  json_write_text(out, item.availability);
  out += R"(,"bytes":)";
  write_i64(out, item.bytes);
  out += R"(,"id":)";
  json_write_text(out, item.id);
  out += R"(,"kind":)";
  json_write_text(out, item.kind);
  out += R"(,"mime":)";
  json_write_text(out, item.mime);
  out += R"(,"name":)";
  json_write_text(out, item.name);
  out += '}';
}

// The positions are id, name, kind, mime, bytes, availability, and both branches must keep them. A
// change of order changes what each element means to a reader.
void write_compact_media_item(std::string& out, const MediaItem& item) {
  if (media_texts_plain(item)) {
    std::array<char, 24> digits;
    const std::string_view bytes = i64_text(digits, item.bytes);
    append_pieces(out, {R"([")", item.id, R"(",")", item.name, R"(",")", item.kind, R"(",")", item.mime, R"(",)", bytes,
                        R"(,")", item.availability, R"("])"});
    return;
  }
  out += '[';
  // Each of the four texts brings its trailing comma, so the byte count follows directly.
  for (const std::string* text : {&item.id, &item.name, &item.kind, &item.mime}) {
    json_write_text(out, *text);
    out += ',';
  }
  write_i64(out, item.bytes);
  out += ',';
  json_write_text(out, item.availability);
  out += ']';
}

// "archiveReasons":{id:reason,...} for the archived rows, ids in byte order.
void write_reasons(std::string& out, const std::vector<StoredProperty>& rows) {
  // Holds pointers into `rows` so that sorting neither copies the properties nor disturbs the
  // order in which they are written later. With no archived row the result is an empty object, not
  // a missing key.
  std::vector<const StoredProperty*> archived;
  for (const StoredProperty& row : rows) {
    if (row.state.kind == ListingKind::kArchived) archived.push_back(&row);
  }
  std::sort(archived.begin(), archived.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  out += R"("archiveReasons":{)";
  bool first = true;
  for (const StoredProperty* row : archived) {
    put_key(out, first, row->id);
    json_write_text(out, row->archive_reason);
  }
  out += '}';
}

// Room for a list answer of `rows` properties and their media, a little more than the
// texts take (a row and a photo of the full form about 790 and 146 bytes, of the
// compact one 303 and 97), so that the text is written without moving it as it grows.
std::size_t list_text_room(const std::vector<StoredProperty>& rows,
                           const std::map<std::string, std::vector<MediaItem>>& media, std::size_t per_row,
                           std::size_t per_item) {
  // An estimate, not a limit: a longer text still grows as usual. For 100 rows and 300 media items
  // in the full form it gives 100 * 850 + 300 * 160 + 1024 = 134024 bytes.
  std::size_t items = 0;
  for (const auto& [id, list] : media) items += list.size();
  return rows.size() * per_row + items * per_item + 1024;
}

// The map already iterates its ids in byte order, so nothing is sorted here. An id with no items
// is written with an empty array, and `write_item` must write one item without a comma.
template <class WriteItem>
void write_media(std::string& out, const std::map<std::string, std::vector<MediaItem>>& media, WriteItem write_item) {
  out += R"("media":{)";
  bool first = true;
  for (const auto& [id, items] : media) {
    put_key(out, first, id);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      write_item(out, items[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

// The images and video entries are constant, an empty array and null; in a full list the media
// items stand apart under "media", keyed by id.
void write_property_text(std::string& out, const StoredProperty& property) {
  out += R"({"createdAt":)";
  json_write_text(out, property.created_at);
  out += R"(,"id":)";
  json_write_text(out, property.id);
  out += R"(,"images":[],"offer":)";
  write_offer(out, property.offer);
  out += R"(,"specifications":{)";
  const std::array<std::string, 22>& keys = written_specification_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ',';
    out += keys[i];
    // Position `i` is a place in the sorted order, so it is turned back into a field index here;
    // passing `i` itself would put values under the wrong keys.
    write_specification_value(out, property.specifications, fields_in_key_order()[i]);
  }
  out += R"(},"state":)";
  write_state(out, property.state);
  out += R"(,"updatedAt":)";
  json_write_text(out, property.updated_at);
  out += R"(,"version":)";
  write_i64(out, property.version);
  out += R"(,"video":null})";
}

void write_compact_row_text(std::string& out, const StoredProperty& property) {
  out += '[';
  json_write_text(out, property.id);
  out += ',';
  write_i64(out, property.version);
  out += ',';
  json_write_text(out, property.created_at);
  out += ',';
  // Null stands for "same as the creation time", which saves repeating the text: a row created and
  // updated at "T1" holds "T1",null.
  if (property.updated_at == property.created_at) {
    out += "null";
  } else {
    json_write_text(out, property.updated_at);
  }
  out += ',';
  write_compact_state(out, property.state);
  out += ',';
  write_compact_offer(out, property.offer);
  out += ",[";
  // Values go in declared field order, not the byte order of the full form, and must match the
  // specKeys list that compact_list_text writes.
  for (std::size_t field = 0; field < kSpecificationKeys.size(); ++field) {
    if (field > 0) out += ',';
    write_specification_value(out, property.specifications, field);
  }
  out += "]]";
}

std::string full_list_text(const std::vector<StoredProperty>& rows,
                           const std::map<std::string, std::vector<MediaItem>>& media) {
  std::string out;
  // The room per row and per item lies above the sizes measured for the full form (790 and 146).
  out.reserve(list_text_room(rows, media, 850, 160));
  out += '{';
  write_reasons(out, rows);
  out += ',';
  write_media(out, media, write_media_item);
  out += R"(,"properties":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    write_property_text(out, rows[i]);
  }
  out += "]}";
  return out;
}

std::string compact_list_text(const std::vector<StoredProperty>& rows,
                              const std::map<std::string, std::vector<MediaItem>>& media) {
  std::string out;
  out.reserve(list_text_room(rows, media, 340, 105));
  out += '{';
  write_reasons(out, rows);
  // The literal holds the commas on both sides of the format entry, because write_reasons and
  // write_media write none around themselves.
  out += R"(,"format":1,)";
  write_media(out, media, write_compact_media_item);
  out += R"(,"rows":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    write_compact_row_text(out, rows[i]);
  }
  // Names the specification positions once for the whole list, so the rows need not repeat their
  // keys. The element at place n belongs to the value at place n in the last array of each row.
  out += R"(],"specKeys":[)";
  for (std::size_t field = 0; field < kSpecificationKeys.size(); ++field) {
    if (field > 0) out += ',';
    json_write_text(out, kSpecificationKeys[field]);
  }
  out += "]}";
  return out;
}

}  // namespace quarn
