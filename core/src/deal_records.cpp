/*
 * Turns deals and their nested receipts, refunds, corrections, commission histories and
 * counterparts from stored JSON text into structs and back, and decodes the payload records for
 * closing, relisting and commission input. Records are matched by index: a key list names the
 * fields, a reader passes the index of each field met, and a switch or pointer table picks the
 * member, so lists and switches must keep the same order. parse_deal is the full reader of stored
 * text. parse_finance_deal first tries a quick pass that keeps fewer fields, and turns to
 * parse_deal when that pass gives none.
 */
#include "deal_records.h"

#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "payload.h"
#include "text.h"

namespace quarn {

// A value other than kRefund comes out as "keep", so a further enumerator would also be written as
// "keep" until it gets its own branch.
std::string_view cancellation_disposition_text(CancellationDisposition v) {
  return v == CancellationDisposition::kRefund ? "refund" : "keep";
}

Decoded<CancellationDisposition> cancellation_disposition_from_text(std::string_view text) {
  // The position of the text becomes the enumerator by a cast, so kCancellationDispositionTexts
  // must list the texts in the order of the enumerators' values, counted from zero.
  if (auto i = key_index(kCancellationDispositionTexts, text)) return static_cast<CancellationDisposition>(*i);
  return unknown_enum_error(text, kCancellationDispositionTexts);
}

namespace {

// An array whose every element is read by `read_element`; anything else is a wrong type.
template <class T, class ReadElement>
Decoded<std::vector<T>> read_list(JsonReader& in, std::string_view what, ReadElement&& read_element) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  // Checking the kind first lets the refusal name the expected list through `what`, which
  // enter_array is not given.
  if (kind != JsonKind::kArray) return in.refuse_value(what);
  QUARN_DECODE_TRY(in.enter_array());
  std::vector<T> list;
  for (;;) {
    QUARN_DECODE_ASSIGN(bool more, in.next_element());
    // An empty array ends here on the first turn and gives an empty list. A failing element ends
    // the whole read with its error, and the elements gathered so far are dropped.
    if (!more) return list;
    QUARN_DECODE_ASSIGN(T element, read_element(in));
    list.push_back(std::move(element));
  }
}

// Null gives none; otherwise read_list.
template <class T, class ReadElement>
Decoded<std::optional<std::vector<T>>> read_opt_list(JsonReader& in, std::string_view what,
                                                     ReadElement&& read_element) {
  // Null has to be taken before read_list runs, since read_list refuses whatever is not an array.
  // Null and an empty array stay apart: the first gives none, the second a present but empty list.
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<std::vector<T>>{};
  QUARN_DECODE_ASSIGN(std::vector<T> list, read_list<T>(in, what, read_element));
  return std::optional<std::vector<T>>(std::move(list));
}

// The shared end of a sub-record reader: in the array form at least `least`
// values, in the object form the first of `required` that is missing.
Decoded<void> check_record(const RecordShape& shape, std::span<const std::string_view> keys, std::size_t least,
                           std::initializer_list<std::size_t> required) {
  // An array names no keys, so only its length tells what is there, and `least` works only when
  // the fields that may be absent stand last. A receipt array of 2 values is refused with length 2
  // and "at least 3 elements"; a receipt object holding only "id" is refused for "amount".
  if (shape.array_form) {
    if (shape.count < least) {
      return invalid_length_error(shape.count, fmt::format("at least {} elements", least));
    }
    return {};
  }
  if (auto missing = first_missing(shape, required)) return missing_key_error(keys[*missing]);
  return {};
}

// Stores the value of a field reader into `field`.
template <class T>
Decoded<void> put(T& field, Decoded<T> read) {
  // T is deduced from both arguments, so the reader must give exactly the field's type: an
  // optional field needs a reader that answers an optional. On an error the field keeps its
  // earlier value and the error moves on to the caller.
  if (!read) return tl::unexpected<DecodeError>(std::move(read).error());
  field = std::move(*read);
  return {};
}

// The position of a key is the index handed to the callback in read_correction, so this order and
// that of its pointer table belong together.
constexpr std::array<std::string_view, 4> kCorrectionKeys = {"at", "previous", "amount", "reason"};

Decoded<Correction> read_correction(JsonReader& in) {
  Correction c;
  // The index from read_record picks the member to fill: 2 is "amount" and leads to c.amount.
  std::string* fields[] = {&c.at, &c.previous, &c.amount, &c.reason};
  QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kCorrectionKeys, "a correction", [&](std::size_t i) {
                        return put(*fields[i], next_text(in));
                      }));
  QUARN_DECODE_TRY(check_record(shape, kCorrectionKeys, 4, {0, 1, 2, 3}));
  return c;
}

// The three keys that must be present come first, which lets check_record accept an array that
// stops after the third value. The quick pass counts on the same positions in plain_receipt_field
// and its mask 0b111.
constexpr std::array<std::string_view, 6> kReceiptKeys = {"id",          "amount",      "date",
                                                          "correctedAmount", "corrections", "recordedAt"};

Decoded<Receipt> read_receipt(JsonReader& in) {
  Receipt r;
  QUARN_DECODE_ASSIGN(RecordShape shape,
                      read_record(in, kReceiptKeys, "a receipt", [&](std::size_t i) -> Decoded<void> {
                        switch (i) {
                          case 0: return put(r.id, next_text(in));
                          case 1: return put(r.amount, next_text(in));
                          case 2: return put(r.date, next_text(in));
                          case 3: return put(r.corrected_amount, next_nullable_text(in));
                          case 4: return put(r.corrections, read_corrections(in));
                          // Only index 5, "recordedAt", is meant to arrive here. A key added to
                          // the list needs its own case, or its value would land in recorded_at.
                          default: return put(r.recorded_at, next_nullable_text(in));
                        }
                      }));
  QUARN_DECODE_TRY(check_record(shape, kReceiptKeys, 3, {0, 1, 2}));
  return r;
}

constexpr std::array<std::string_view, 8> kHistoryKeys = {"at",      "reason", "rate",  "fee",
                                                          "monthly", "months", "start", "base"};

Decoded<CommissionHistory> read_history_entry(JsonReader& in) {
  CommissionHistory h;
  // The null pointers hold the places of "monthly" and "months", which are not plain std::string
  // members. The callback handles 4 and 5 before it uses the table, so those two pointers are not
  // dereferenced.
  std::string* texts[] = {&h.at, &h.reason, &h.rate, &h.fee, nullptr, nullptr, &h.start, &h.base};
  QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kHistoryKeys, "a commission history entry",
                                                     [&](std::size_t i) -> Decoded<void> {
                                                       if (i == 4) return put(h.monthly, next_nullable_text(in));
                                                       if (i == 5) return put(h.months, next_i64(in));
                                                       return put(*texts[i], next_text(in));
                                                     }));
  // An object may leave out "monthly", index 4. That key stands in the middle of the list, so an
  // array cannot skip it and needs all 8 values.
  QUARN_DECODE_TRY(check_record(shape, kHistoryKeys, 8, {0, 1, 2, 3, 5, 6, 7}));
  return h;
}

constexpr std::array<std::string_view, 5> kRefundKeys = {"id", "amount", "date", "reason", "recordedAt"};

Decoded<Refund> read_refund(JsonReader& in) {
  Refund r;
  // The table has no entry for index 4, so the callback must deal with "recordedAt" before it
  // indexes the table; otherwise it would read past the end.
  std::string* texts[] = {&r.id, &r.amount, &r.date, &r.reason};
  QUARN_DECODE_ASSIGN(RecordShape shape,
                      read_record(in, kRefundKeys, "a refund", [&](std::size_t i) -> Decoded<void> {
                        if (i == 4) return put(r.recorded_at, next_nullable_text(in));
                        return put(*texts[i], next_text(in));
                      }));
  // Only "recordedAt" may be absent. It is the last key, so an array of 4 values is long enough.
  QUARN_DECODE_TRY(check_record(shape, kRefundKeys, 4, {0, 1, 2, 3}));
  return r;
}

constexpr std::array<std::string_view, 4> kCounterpartKeys = {"propertyId", "version", "title", "specifications"};

}  // namespace

// Receipts have to be a list: null is refused here, while corrections, commission histories and
// refunds read null as none.
Decoded<std::vector<Receipt>> read_receipts(JsonReader& in) {
  return read_list<Receipt>(in, "a list of receipts", read_receipt);
}

Decoded<std::optional<std::vector<Correction>>> read_corrections(JsonReader& in) {
  return read_opt_list<Correction>(in, "a list of corrections", read_correction);
}

Decoded<std::optional<std::vector<CommissionHistory>>> read_commission_history(JsonReader& in) {
  return read_opt_list<CommissionHistory>(in, "a list of commission history entries", read_history_entry);
}

Decoded<std::optional<std::vector<Refund>>> read_refunds(JsonReader& in) {
  return read_opt_list<Refund>(in, "a list of refunds", read_refund);
}

Decoded<std::optional<CancellationDisposition>> read_cancellation_disposition(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<CancellationDisposition>{};
  // The index is cast straight to the enumerator, with the same reliance on the order of the texts
  // as in cancellation_disposition_from_text.
  QUARN_DECODE_ASSIGN(std::size_t i, read_enum_index(in, kCancellationDispositionTexts, DecodeCategory::kData));
  return std::optional<CancellationDisposition>(static_cast<CancellationDisposition>(i));
}

Decoded<std::optional<Counterpart>> read_counterpart(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<Counterpart>{};
  Counterpart c;
  QUARN_DECODE_ASSIGN(RecordShape shape,
                      read_record(in, kCounterpartKeys, "the counterpart", [&](std::size_t i) -> Decoded<void> {
                        switch (i) {
                          case 0: return put(c.property_id, next_text(in));
                          case 1: return put(c.version, next_i64(in));
                          case 2: return put(c.title, next_text(in));
                          default: return put(c.specifications, deserialize_specifications(in));
                        }
                      }));
  // The record as a whole may be null, but once a counterpart is given none of its four fields may
  // be missing.
  QUARN_DECODE_TRY(check_record(shape, kCounterpartKeys, 4, {0, 1, 2, 3}));
  return std::optional<Counterpart>(std::move(c));
}

// ---------------------------------------------------------------------------
// Deal

const std::array<std::string_view, 33> kDealKeys = {
    "feeRule",  "currency",     "swapPair",   "swap",    "version",       "counterpart",       "cancellationDisposition",
    "refunds",  "cancelled",    "returnedOn", "mortgageYears", "commissionPending", "commissionHistory",
    "commissionBase", "id",     "propertyId", "title",   "type",          "amount",            "period",
    "rate",     "monthly",      "months",     "start",   "date",          "fee",               "buyer",
    "phone",    "receipts",     "returned",   "returnReason", "originalFee", "returnedAt"};

namespace {

// Each enumerator is the position of its key in kDealKeys, from kFeeRule at 0 to kReturnedAt at
// 32. Nothing ties the two lists together at compile time, so a key inserted in only one of them
// would send the values after it to the wrong members.
enum DealField : std::size_t {
  kFeeRule, kCurrency, kSwapPair, kSwap, kVersion, kCounterpart, kDisposition, kRefunds, kCancelled,
  kReturnedOn, kMortgageYears, kCommissionPending, kCommissionHistory, kCommissionBase, kId, kPropertyId,
  kTitle, kType, kAmount, kPeriod, kRate, kMonthly, kMonths, kStart, kDate, kFee, kBuyer, kPhone,
  kReceipts, kReturned, kReturnReason, kOriginalFee, kReturnedAt,
};

// Each case reads the one value that belongs to the key just met and stores it through put, so a
// type error in any field comes back as the error of the whole deal.
Decoded<void> read_deal_field(JsonReader& in, Deal& d, std::size_t field) {
  switch (field) {
    case kFeeRule: return put(d.fee_rule, next_opt_i64(in));
    case kCurrency: return put(d.currency, next_nullable_text(in));
    case kSwapPair: return put(d.swap_pair, next_nullable_text(in));
    case kSwap: return put(d.swap, next_opt_swap_terms(in));
    case kVersion: return put(d.version, next_i64(in));
    case kCounterpart: return put(d.counterpart, read_counterpart(in));
    case kDisposition: return put(d.cancellation_disposition, read_cancellation_disposition(in));
    case kRefunds: return put(d.refunds, read_refunds(in));
    case kCancelled: return put(d.cancelled, next_opt_bool(in));
    case kReturnedOn: return put(d.returned_on, next_nullable_text(in));
    case kMortgageYears: return put(d.mortgage_years, next_opt_i64(in));
    case kCommissionPending: return put(d.commission_pending, next_opt_bool(in));
    case kCommissionHistory: return put(d.commission_history, read_commission_history(in));
    case kCommissionBase: return put(d.commission_base, next_nullable_text(in));
    case kId: return put(d.id, next_text(in));
    case kPropertyId: return put(d.property_id, next_text(in));
    case kTitle: return put(d.title, next_text(in));
    case kType: return put(d.type, next_transaction_type(in));
    case kAmount: return put(d.amount, next_text(in));
    case kPeriod: return put(d.period, next_payment_period(in));
    case kRate: return put(d.rate, next_text(in));
    case kMonthly: return put(d.monthly, next_nullable_text(in));
    case kMonths: return put(d.months, next_i64(in));
    case kStart: return put(d.start, next_text(in));
    case kDate: return put(d.date, next_text(in));
    case kFee: return put(d.fee, next_text(in));
    case kBuyer: return put(d.buyer, next_text(in));
    case kPhone: return put(d.phone, next_text(in));
    case kReceipts: return put(d.receipts, read_receipts(in));
    case kReturned: return put(d.returned, next_bool(in));
    case kReturnReason: return put(d.return_reason, next_nullable_text(in));
    case kOriginalFee: return put(d.original_fee, next_nullable_text(in));
    // Stands for kReturnedAt, the last index. A key added to the list would fall in here until it
    // gets a case of its own.
    default: return put(d.returned_at, next_nullable_text(in));
  }
}

// An unset text leaves the key out altogether. The readers accept that, because no key written
// this way is in one of their required lists.
void put_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) json_put_text(out, key, *text);
}

// Only an unset value leaves the key out; false is written, so false and "not given" stay apart
// when the text is read again.
void put_opt_bool(std::string& out, std::string_view key, std::optional<bool> value) {
  if (value) json_put_bool(out, key, *value);
}

// No comma between members is written here: that is left to the json_put helpers, which append to
// the same text.
void write_counterpart(std::string& out, const Counterpart& c) {
  out += '{';
  json_put_text(out, "propertyId", c.property_id);
  json_put_i64(out, "version", c.version);
  json_put_text(out, "title", c.title);
  json_put_key(out, "specifications");
  // The specifications have their own writer, which is given no key, so the key must be put
  // directly before this call.
  write_specifications_json(out, c.specifications);
  out += '}';
}

void write_refund(std::string& out, const Refund& r) {
  out += '{';
  json_put_text(out, "id", r.id);
  json_put_text(out, "amount", r.amount);
  json_put_text(out, "date", r.date);
  json_put_text(out, "reason", r.reason);
  put_opt_text(out, "recordedAt", r.recorded_at);
  out += '}';
}

void write_history_entry(std::string& out, const CommissionHistory& h) {
  out += '{';
  json_put_text(out, "at", h.at);
  json_put_text(out, "reason", h.reason);
  json_put_text(out, "rate", h.rate);
  json_put_text(out, "fee", h.fee);
  json_put_opt_text(out, "monthly", h.monthly);
  json_put_i64(out, "months", h.months);
  json_put_text(out, "start", h.start);
  json_put_text(out, "base", h.base);
  out += '}';
}

void write_correction(std::string& out, const Correction& c) {
  out += '{';
  json_put_text(out, "at", c.at);
  json_put_text(out, "previous", c.previous);
  json_put_text(out, "amount", c.amount);
  json_put_text(out, "reason", c.reason);
  out += '}';
}

// The loop puts a comma before each element but the first, so two elements give [a,b] and an empty
// list gives []. The key is written even for an empty list, so a caller with an optional list
// tests it before calling.
template <class T, class WriteElement>
void put_list(std::string& out, std::string_view key, const std::vector<T>& list, WriteElement&& write_element) {
  json_put_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_element(out, list[i]);
  }
  out += ']';
}

void write_receipt(std::string& out, const Receipt& r) {
  out += '{';
  json_put_text(out, "id", r.id);
  json_put_text(out, "amount", r.amount);
  json_put_text(out, "date", r.date);
  put_opt_text(out, "correctedAmount", r.corrected_amount);
  // An unset list drops the key, while a present but empty one writes []. read_corrections turns
  // these back into none and an empty list.
  if (r.corrections) put_list(out, "corrections", *r.corrections, write_correction);
  put_opt_text(out, "recordedAt", r.recorded_at);
  out += '}';
}

}  // namespace

Decoded<Deal> parse_deal(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) -> Decoded<Deal> {
    Deal d;
    // The lambda fills the local deal field by field while the record is read; nothing reaches the
    // caller unless the checks on the shape pass as well.
    QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kDealKeys, "the deal record", [&](std::size_t field) {
                          return read_deal_field(in, d, field);
                        }));
    // In the array form kReturned + 1 is 30, so only the last three fields, "returnReason",
    // "originalFee" and "returnedAt", may be left off. The reported length is fixed at 14 for
    // arrays of up to 14 values and is the real count from 15 to 29: 5 values report 14, 20 values
    // report 20.
    if (shape.array_form) {
      if (shape.count <= kCommissionBase + 1) return invalid_length_error(14, "at least 30 elements");
      if (shape.count < kReturned + 1) return invalid_length_error(shape.count, "at least 30 elements");
      return d;
    }
    // When several keys are missing, the order of this list decides which one is reported: an
    // empty object is refused for "id". Keys outside the list, "version" and "monthly" among them,
    // may be absent from an object.
    if (auto missing = first_missing(shape, {kId, kPropertyId, kTitle, kType, kAmount, kPeriod, kRate, kMonths,
                                             kStart, kDate, kFee, kBuyer, kPhone, kReceipts, kReturned})) {
      return missing_key_error(kDealKeys[*missing]);
    }
    return d;
  });
}

// Appends one object to `out` and keeps what is already there, so a caller can build a larger text
// around it. Members follow the order of kDealKeys. The keys that parse_deal requires of an object
// are written without condition, so that it can read the result back.
void write_deal_json(std::string& out, const Deal& d) {
  out += '{';
  if (d.fee_rule) json_put_i64(out, "feeRule", *d.fee_rule);
  put_opt_text(out, "currency", d.currency);
  put_opt_text(out, "swapPair", d.swap_pair);
  if (d.swap) json_put_swap(out, d.swap);
  json_put_i64(out, "version", d.version);
  // The key is put only together with a value; a key without one would break the JSON.
  if (d.counterpart) {
    json_put_key(out, "counterpart");
    write_counterpart(out, *d.counterpart);
  }
  if (d.cancellation_disposition) {
    json_put_text(out, "cancellationDisposition", cancellation_disposition_text(*d.cancellation_disposition));
  }
  if (d.refunds) put_list(out, "refunds", *d.refunds, write_refund);
  put_opt_bool(out, "cancelled", d.cancelled);
  put_opt_text(out, "returnedOn", d.returned_on);
  json_put_opt_i64(out, "mortgageYears", d.mortgage_years);
  put_opt_bool(out, "commissionPending", d.commission_pending);
  if (d.commission_history) put_list(out, "commissionHistory", *d.commission_history, write_history_entry);
  put_opt_text(out, "commissionBase", d.commission_base);
  json_put_text(out, "id", d.id);
  json_put_text(out, "propertyId", d.property_id);
  json_put_text(out, "title", d.title);
  json_put_text(out, "type", transaction_type_text(d.type));
  json_put_text(out, "amount", d.amount);
  json_put_text(out, "period", payment_period_text(d.period));
  json_put_text(out, "rate", d.rate);
  json_put_opt_text(out, "monthly", d.monthly);
  json_put_i64(out, "months", d.months);
  json_put_text(out, "start", d.start);
  json_put_text(out, "date", d.date);
  json_put_text(out, "fee", d.fee);
  json_put_text(out, "buyer", d.buyer);
  json_put_text(out, "phone", d.phone);
  put_list(out, "receipts", d.receipts, write_receipt);
  json_put_bool(out, "returned", d.returned);
  put_opt_text(out, "returnReason", d.return_reason);
  put_opt_text(out, "originalFee", d.original_fee);
  put_opt_text(out, "returnedAt", d.returned_at);
  out += '}';
}

std::string deal_to_json(const Deal& deal) {
  std::string out;
  write_deal_json(out, deal);
  return out;
}

// ---------------------------------------------------------------------------
// The finance reading of a stored deal

namespace {

// One forward pass over a stored deal text as the store writes it: the object form,
// texts without escapes, integers, booleans and null. Each read answers none for
// anything else, and the caller then leaves the text to the full reader; so this
// pass never takes a text the full reader refuses.
class PlainDealText {
 public:
  // Only a view is kept: the text passed in must outlive this object and the views that text()
  // gives out.
  explicit PlainDealText(std::string_view text) : text_(text) {}

  // Takes `c` after white space; false (nothing taken) when another character stands there.
  bool take(char c) {
    // The white space stays skipped even when the answer is false. This loses nothing, as the next
    // read would skip it too.
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A text without escapes whose bytes are UTF-8 and hold no control character.
  std::optional<std::string_view> text() {
    // The answer is a view into the source text without its quotes, not a copy. After a failure
    // the position may stand inside the text, so the caller has to give up the pass rather than
    // try another kind of read.
    if (!take('"')) return std::nullopt;
    const std::size_t start = pos_;
    bool ascii = true;
    for (; pos_ < text_.size(); ++pos_) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      // An escape would have to be decoded into a new buffer, which a view into the source cannot
      // offer, so one backslash is enough to answer none.
      if (c < 0x20 || c == '\\') return std::nullopt;
      ascii = ascii && c < 0x80;
    }
    // The input ended before a closing quote.
    if (pos_ >= text_.size()) return std::nullopt;
    const std::string_view run = text_.substr(start, pos_ - start);
    ++pos_;
    // The UTF-8 check is made only when a byte of 0x80 or above was met, since a pure ASCII run is
    // valid UTF-8 already.
    if (!ascii && !is_valid_utf8(run)) return std::nullopt;
    return run;
  }

  // A signed 64-bit integer with neither fraction nor exponent, minus zero excluded.
  std::optional<std::int64_t> integer() {
    skip_space();
    std::size_t end = pos_;
    if (end < text_.size() && text_[end] == '-') ++end;
    // Marks the first place after an optional sign, so that the sign does not count as a digit in
    // the checks below.
    const std::size_t digits = end;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const std::string_view token = text_.substr(pos_, end - pos_);
    // Refuses a token without digits such as "-", a leading zero before more digits such as "07"
    // or "-07", and "-0". A lone "0" passes, because only one digit stands there.
    if (end == digits || (text_[digits] == '0' && end - digits > 1) || token == "-0") return std::nullopt;
    // 12.5 and 1e3 are refused at once instead of being taken as 12 and 1.
    if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E')) return std::nullopt;
    std::int64_t value = 0;
    const auto [stop, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars reports a value outside the 64-bit range through ec: 9223372036854775808 is one
    // above the largest and gives none. The position moves only after this check, so a refused
    // number stays unread.
    if (ec != std::errc() || stop != token.data() + token.size()) return std::nullopt;
    pos_ = end;
    return value;
  }

  std::optional<bool> boolean() {
    // A word that does not match leaves the position in front of the value, which is why "false"
    // can still be tried after "true".
    if (word("true")) return true;
    if (word("false")) return false;
    return std::nullopt;
  }

  // Takes null when it stands next.
  bool null() { return word("null"); }

  // True when only white space remains.
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r'))
      ++pos_;
  }

  bool word(std::string_view w) {
    skip_space();
    // Only the length of `w` is compared and what follows is not looked at. In "nullx" the null is
    // taken, and the x then fails the caller's next take of a comma or closing bracket. Near the
    // end substr gives a shorter view, which does not match.
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  std::string_view text_;
  // Index of the next unread byte. It never goes beyond text_.size(); substr in word() relies on
  // this, as it throws for a start past the end.
  std::size_t pos_ = 0;
};

// Reads an object whose keys are all among `keys`, each once, passing each key's
// index to `field` (false when its value is not plain); answers the keys met, or none.
template <class Field>
std::optional<std::uint64_t> plain_record(PlainDealText& in, std::span<const std::string_view> keys, Field&& field) {
  if (!in.take('{')) return std::nullopt;
  // One bit for each key index, so `keys` may hold at most 64 names. The deal has 33, one more
  // than 32 bits could mark, hence the 64-bit one in the shift below.
  std::uint64_t seen = 0;
  if (in.take('}')) return seen;
  // Another turn follows each comma, so a comma right before the closing brace fails: in.text()
  // then meets the brace instead of a quote.
  do {
    const auto key = in.text();
    if (!key || !in.take(':')) return std::nullopt;
    const auto index = key_index(keys, *key);
    // The shift tests whether the bit for this key is set already. A second "fee", index 25, ends
    // the pass instead of overwriting the first value.
    if (!index || ((seen >> *index) & 1U) != 0) return std::nullopt;
    seen |= std::uint64_t{1} << *index;
    if (!field(*index)) return std::nullopt;
  } while (in.take(','));
  if (!in.take('}')) return std::nullopt;
  return seen;
}

// An array of plain records of `keys` holding every key of the mask `required`.
template <class Element, class Field>
bool plain_records(PlainDealText& in, std::vector<Element>& out, std::span<const std::string_view> keys,
                   std::uint64_t required, Field&& field) {
  if (!in.take('[')) return false;
  if (in.take(']')) return true;
  do {
    // The element is added before it is read, so `out` can end in a half-filled one when the
    // answer is false; the deal it belongs to is then dropped. The reference is good only until
    // the next emplace_back, which may move the elements.
    Element& e = out.emplace_back();
    const auto seen = plain_record(in, keys, [&](std::size_t i) { return field(in, e, i); });
    // A receipt with only "id" and "amount" gives 0b011; masked with 0b111 it stays 0b011, which
    // differs from the mask, so the list is refused.
    if (!seen || (*seen & required) != required) return false;
  } while (in.take(','));
  return in.take(']');
}

bool plain_text_into(PlainDealText& in, std::string& out) {
  const auto text = in.text();
  if (text) out.assign(*text);
  return text.has_value();
}

bool plain_nullable_text_into(PlainDealText& in, std::optional<std::string>& out) {
  // Null leaves `out` as it was. That is none in a fresh record, because plain_record lets each
  // key through only once.
  if (in.null()) return true;
  return plain_text_into(in, out.emplace());
}

// A text or null that the finance entries do not keep.
bool plain_nullable_text(PlainDealText& in) { return in.null() || in.text().has_value(); }

// Keeps a value read, when there is one, in `out`; false when there is none.
template <class T>
bool keep_plain(std::optional<T> value, T& out) {
  if (value) out = *value;
  return value.has_value();
}

// The index of a stored enumeration written as its text.
std::optional<std::size_t> plain_enum(PlainDealText& in, std::span<const std::string_view> texts) {
  // A text that is not in the list answers none as well, so an unknown name reaches the full
  // reader, which can report it as an error.
  const auto text = in.text();
  return text ? key_index(texts, *text) : std::nullopt;
}

// The id and "recordedAt" are checked but not stored. A receipt with a correction in it answers
// false, which sends the whole deal to the full reader; an empty list is accepted and leaves
// r.corrections unset.
bool plain_receipt_field(PlainDealText& in, Receipt& r, std::size_t field) {
  switch (field) {
    case 0: return in.text().has_value();
    case 1: return plain_text_into(in, r.amount);
    case 2: return plain_text_into(in, r.date);
    case 3: return plain_nullable_text_into(in, r.corrected_amount);
    // Corrections are taken here only when there are none: the money reads the
    // corrected amount alone.
    case 4: return in.null() || (in.take('[') && in.take(']'));
    default: return plain_nullable_text(in);
  }
}

// Only the amount and the date are kept. The default branch covers "id" and "reason", indices 0
// and 3, which must be texts but are passed over.
bool plain_refund_field(PlainDealText& in, Refund& r, std::size_t field) {
  switch (field) {
    case 1: return plain_text_into(in, r.amount);
    case 2: return plain_text_into(in, r.date);
    case 4: return plain_nullable_text(in);
    default: return in.text().has_value();
  }
}

// A value that is null or read by `read`, kept in `out` unless null.
template <class T, class Read>
bool plain_nullable(PlainDealText& in, std::optional<T>& out, Read&& read) {
  // emplace() makes `out` hold a value before it is known whether the read worked. After a false
  // answer it must therefore not be used, and read_plain_deal drops the deal in that case.
  return in.null() || keep_plain(read(), out.emplace());
}

// Checks the value for whichever key was met but stores only some of them: "version", "amount",
// "rate", "period", "monthly" and "mortgageYears", among others, are read past and leave their
// members unfilled. A false answer ends the quick pass for the whole deal.
bool plain_deal_field(PlainDealText& in, Deal& d, std::size_t field) {
  switch (field) {
    case kFeeRule: return plain_nullable(in, d.fee_rule, [&] { return in.integer(); });
    case kCurrency: return plain_nullable_text_into(in, d.currency);
    // Swap terms, counterparts and commission histories are left to the full reader.
    case kSwap: case kCounterpart: case kCommissionHistory: return in.null();
    case kVersion: return in.integer().has_value();
    case kMonths: return keep_plain(in.integer(), d.months);
    case kDisposition: return in.null() || plain_enum(in, kCancellationDispositionTexts).has_value();
    case kRefunds:
      if (in.null()) return true;
      // The mask holds bits 0 to 3, for "id", "amount", "date" and "reason", the same keys
      // read_refund requires of an object.
      return plain_records(in, d.refunds.emplace(), kRefundKeys, 0b1111, plain_refund_field);
    case kCancelled: return plain_nullable(in, d.cancelled, [&] { return in.boolean(); });
    case kMortgageYears: return in.null() || in.integer().has_value();
    case kCommissionPending: return plain_nullable(in, d.commission_pending, [&] { return in.boolean(); });
    case kId: return plain_text_into(in, d.id);
    case kPropertyId: return plain_text_into(in, d.property_id);
    case kTitle: return plain_text_into(in, d.title);
    case kType: {
      const auto index = plain_enum(in, kTransactionTypeTexts);
      // The cast needs kTransactionTypeTexts to follow the order of the TransactionType
      // enumerators.
      if (index) d.type = static_cast<TransactionType>(*index);
      return index.has_value();
    }
    case kPeriod: return plain_enum(in, kPaymentPeriodTexts).has_value();
    case kAmount: case kRate: return in.text().has_value();
    case kStart: return plain_text_into(in, d.start);
    case kDate: return plain_text_into(in, d.date);
    case kFee: return plain_text_into(in, d.fee);
    case kBuyer: return plain_text_into(in, d.buyer);
    case kPhone: return plain_text_into(in, d.phone);
    case kReceipts: return plain_records(in, d.receipts, kReceiptKeys, 0b111, plain_receipt_field);
    case kReturned: return keep_plain(in.boolean(), d.returned);
    // The other texts or nulls: swapPair, returnedOn, commissionBase, monthly,
    // returnReason, originalFee, returnedAt.
    default: return plain_nullable_text(in);
  }
}

// The keys every stored deal in the object form holds.
constexpr std::uint64_t kRequiredDealKeys =
    (std::uint64_t{1} << kId) | (std::uint64_t{1} << kPropertyId) | (std::uint64_t{1} << kTitle) |
    (std::uint64_t{1} << kType) | (std::uint64_t{1} << kAmount) | (std::uint64_t{1} << kPeriod) |
    (std::uint64_t{1} << kRate) | (std::uint64_t{1} << kMonths) | (std::uint64_t{1} << kStart) |
    (std::uint64_t{1} << kDate) | (std::uint64_t{1} << kFee) | (std::uint64_t{1} << kBuyer) |
    (std::uint64_t{1} << kPhone) | (std::uint64_t{1} << kReceipts) | (std::uint64_t{1} << kReturned);

std::optional<Deal> read_plain_deal(std::string_view text) {
  PlainDealText in(text);
  Deal d;
  const auto seen = plain_record(in, kDealKeys, [&](std::size_t field) { return plain_deal_field(in, d, field); });
  // kRequiredDealKeys holds the same 15 keys that parse_deal asks of an object, and the two must
  // change together: a key dropped from the mask alone would let through a text that parse_deal
  // refuses. at_end turns down anything but white space after the closing brace.
  if (!seen || (*seen & kRequiredDealKeys) != kRequiredDealKeys || !in.at_end()) return std::nullopt;
  return d;
}

}  // namespace

Decoded<Deal> parse_finance_deal(std::string_view text) {
  // The caller cannot tell which reader ran, and the quick one leaves members such as the version,
  // amount and rate unfilled. The result must therefore not be written back with write_deal_json,
  // which would lose them. Errors come only from parse_deal, as the quick pass gives none without
  // a reason.
  if (auto plain = read_plain_deal(text)) return std::move(*plain);
  return parse_deal(text);
}

// ---------------------------------------------------------------------------
// Payload records

namespace {

using json = nlohmann::json;

Decoded<TransactionType> payload_transaction_type(const json& v) {
  // The position in kTransactionTypeTexts is cast to the enumerator, so payloads and stored deals
  // share one list of names and one order.
  QUARN_DECODE_ASSIGN(std::size_t i, value_to_variant(v, kTransactionTypeTexts, "TransactionType"));
  return static_cast<TransactionType>(i);
}

Decoded<PaymentPeriod> payload_payment_period(const json& v) {
  QUARN_DECODE_ASSIGN(std::size_t i, value_to_variant(v, kPaymentPeriodTexts, "PaymentPeriod"));
  return static_cast<PaymentPeriod>(i);
}

// The position of a field here is the index that the switch in counterpart_ref_from_value
// receives, so the two have to be changed together.
constexpr PayloadField kCounterpartRefFields[] = {
    {"propertyId", FieldPresence::kRequired},
    {"expectedVersion", FieldPresence::kRequired},
    {"buyer", FieldPresence::kDefaulted},
    {"phone", FieldPresence::kDefaulted},
};
constexpr PayloadRecordShape kCounterpartRefShape{"CounterpartRef", kCounterpartRefFields};

// The order is that of the cases in close_public_input_from_value, from "currency" at 0 to "phone"
// at 10, the last one being its default branch.
constexpr PayloadField kClosePublicFields[] = {
    {"currency", FieldPresence::kOptional},       {"swap", FieldPresence::kOptional},
    {"counterpart", FieldPresence::kOptional},    {"expectedVersion", FieldPresence::kRequired},
    {"mortgageYears", FieldPresence::kOptional},  {"propertyId", FieldPresence::kRequired},
    {"type", FieldPresence::kRequired},           {"amount", FieldPresence::kRequired},
    {"period", FieldPresence::kRequired},         {"buyer", FieldPresence::kRequired},
    {"phone", FieldPresence::kRequired},
};
constexpr PayloadRecordShape kClosePublicShape{"ClosePublicInput", kClosePublicFields};

constexpr PayloadField kRelistFields[] = {
    {"kind", FieldPresence::kRequired},
    {"disposition", FieldPresence::kOptional},
    {"expectedVersion", FieldPresence::kOptional},
};
constexpr PayloadRecordShape kRelistShape{"RelistOptions", kRelistFields};

// "paidOn", index 11, is the default branch of commission_input_from_value. A field appended after
// it would overwrite paid_on unless it gets its own case.
constexpr PayloadField kCommissionFields[] = {
    {"mode", FieldPresence::kRequired},       {"value", FieldPresence::kRequired},
    {"base", FieldPresence::kRequired},       {"months", FieldPresence::kRequired},
    {"start", FieldPresence::kRequired},      {"reason", FieldPresence::kRequired},
    {"collection", FieldPresence::kOptional}, {"paid", FieldPresence::kOptional},
    {"acknowledgeSettlement", FieldPresence::kOptional}, {"expectedVersion", FieldPresence::kOptional},
    {"noCommission", FieldPresence::kDefaulted},         {"paidOn", FieldPresence::kDefaulted},
};
constexpr PayloadRecordShape kCommissionShape{"CommissionInput", kCommissionFields};

}  // namespace

Decoded<std::optional<CounterpartRef>> counterpart_ref_from_value(const json& value) {
  // Null is answered before the record is read, so it means "no counterpart" and the required
  // fields are not asked for.
  if (value.is_null()) return std::optional<CounterpartRef>{};
  CounterpartRef ref;
  QUARN_DECODE_TRY(read_payload_record(value, kCounterpartRefShape, [&](std::size_t i, const json& v) {
    switch (i) {
      case 0: return store_field(ref.property_id, value_to_string(v));
      case 1: return store_field(ref.expected_version, value_to_i64(v));
      case 2: return store_field(ref.buyer, value_to_opt_string(v));
      default: return store_field(ref.phone, value_to_opt_string(v));
    }
  }));
  return std::optional<CounterpartRef>(std::move(ref));
}

Decoded<ClosePublicInput> close_public_input_from_value(const json& value) {
  ClosePublicInput input;
  QUARN_DECODE_TRY(read_payload_record(value, kClosePublicShape, [&](std::size_t i, const json& v) {
    switch (i) {
      case 0: return store_field(input.currency, value_to_opt_string(v));
      case 1: return store_field(input.swap, swap_input_from_value(v));
      // A nested record uses its own converter, and an error inside it fails the whole input,
      // since store_field hands it on through read_payload_record.
      case 2: return store_field(input.counterpart, counterpart_ref_from_value(v));
      case 3: return store_field(input.expected_version, value_to_i64(v));
      case 4: return store_field(input.mortgage_years, value_to_opt_i64(v));
      case 5: return store_field(input.property_id, value_to_string(v));
      case 6: return store_field(input.type, payload_transaction_type(v));
      case 7: return store_field(input.amount, value_to_string(v));
      case 8: return store_field(input.period, payload_payment_period(v));
      case 9: return store_field(input.buyer, value_to_string(v));
      default: return store_field(input.phone, value_to_string(v));
    }
  }));
  return input;
}

Decoded<std::optional<CancellationDisposition>> relist_disposition_from_value(const json& value) {
  if (value.is_null()) return std::optional<CancellationDisposition>{};
  // The type has to be checked before get_ref, which throws when the JSON value is not a string.
  if (!value.is_string()) return tl::unexpected<DecodeError>(payload_wrong_type(value, "a disposition text"));
  const auto& text = value.get_ref<const std::string&>();
  // An empty text counts as no choice, just like null, and does not reach the lookup, where it
  // would be matched against the list of names.
  if (text.empty()) return std::optional<CancellationDisposition>{};
  auto disposition = cancellation_disposition_from_text(text);
  // The error of the lookup is replaced by one fixed message, so an unknown disposition is
  // reported in these words and not with the list of accepted texts.
  if (!disposition) return decode_fail(DecodeCategory::kData, std::string(kBadDispositionMessage));
  return std::optional<CancellationDisposition>(*disposition);
}

Decoded<RelistOptions> relist_options_from_value(const json& value) {
  RelistOptions options;
  QUARN_DECODE_TRY(read_payload_record(value, kRelistShape, [&](std::size_t i, const json& v) {
    switch (i) {
      // The kind is kept as the text that was sent; it is not matched against a list of names at
      // this step, so a caller has to handle unknown kinds.
      case 0: return store_field(options.kind.text, value_to_string(v));
      case 1: return store_field(options.disposition, relist_disposition_from_value(v));
      default: return store_field(options.expected_version, value_to_opt_i64(v));
    }
  }));
  return options;
}

Decoded<CommissionInput> commission_input_from_value(const json& value) {
  CommissionInput input;
  QUARN_DECODE_TRY(read_payload_record(value, kCommissionShape, [&](std::size_t i, const json& v) {
    switch (i) {
      // The mode is stored as raw text too, and the value and base next to it stay texts rather
      // than numbers, so their content is still to be checked by whoever uses the input.
      case 0: return store_field(input.mode.text, value_to_string(v));
      case 1: return store_field(input.value, value_to_string(v));
      case 2: return store_field(input.base, value_to_string(v));
      case 3: return store_field(input.months, value_to_i64(v));
      case 4: return store_field(input.start, value_to_string(v));
      case 5: return store_field(input.reason, value_to_string(v));
      case 6: return store_field(input.collection, value_to_opt_string(v));
      case 7: return store_field(input.paid, value_to_opt_string(v));
      case 8: return store_field(input.acknowledge_settlement, value_to_opt_bool(v));
      case 9: return store_field(input.expected_version, value_to_opt_i64(v));
      case 10: return store_field(input.no_commission, value_to_opt_bool(v));
      default: return store_field(input.paid_on, value_to_opt_string(v));
    }
  }));
  return input;
}

Result<RelistOptions> parse_relist_options(const json& payload) {
  // The record is looked for under "options" in the payload. decode_payload_field also carries the
  // step from Decoded, used by the converters, to the Result returned here.
  return decode_payload_field<RelistOptions>(payload, "options", relist_options_from_value);
}

Result<CommissionInput> parse_commission_input(const json& payload) {
  // Same path as parse_relist_options, but the record stands under "input".
  return decode_payload_field<CommissionInput>(payload, "input", commission_input_from_value);
}

}  // namespace quarn
