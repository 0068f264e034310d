/*
 * Reads and writes the JSON forms of a property's specifications, offer, swap terms and listing
 * state, and maps their enumerations to texts and back. Plain records are read field by field,
 * each field known by its position in a key array. Tagged records (swap terms, listing state) are
 * read in two steps: their entries are held as trees until the tag is known, then checked against
 * the variant it names. Each reader takes an object or an array form, while the writers produce
 * objects only. Swap terms from a payload take a path of their own: swap_input_from_value gathers
 * texts and validate_swap_terms makes terms of them.
 */
#include "property_records.h"

#include <utility>

#include <fmt/format.h>

#include "money.h"

namespace quarn {

namespace {

// A value outside the table answers the first text instead of reading past the end. A negative
// value becomes a huge index in the cast and so takes the same way.
template <class E, std::size_t N>
std::string_view enum_text(E v, const std::array<std::string_view, N>& texts) {
  auto i = static_cast<std::size_t>(v);
  return i < N ? texts[i] : texts[0];
}

// The index of the text is cast straight to E, so each text array has to follow the order of its
// enumerators; enum_text relies on the same order in the other direction.
template <class E, std::size_t N>
Decoded<E> enum_from_text(std::string_view text, const std::array<std::string_view, N>& texts) {
  if (auto i = key_index(texts, text)) return static_cast<E>(*i);
  return unknown_enum_error(text, texts);
}

template <class E, std::size_t N>
Decoded<E> next_enum(JsonReader& in, const std::array<std::string_view, N>& texts) {
  // Read straight from the text being parsed, hence the syntax category; enum_from_tree, which
  // works on a value already held, passes kData for the same kind of mismatch.
  QUARN_DECODE_ASSIGN(std::size_t i, read_enum_index(in, texts, DecodeCategory::kSyntax));
  return static_cast<E>(i);
}

// A held value of a tagged record taken as an enumeration: the Parts call
// anything but its text a wrong type there.
template <class E, std::size_t N>
Decoded<E> enum_from_tree(const nlohmann::json& value, const std::array<std::string_view, N>& texts) {
  QUARN_DECODE_ASSIGN(std::size_t i, enum_index_from_tree(value, texts, DecodeCategory::kData));
  return static_cast<E>(i);
}

Decoded<std::string> text_from_tree(const nlohmann::json& value) {
  if (!value.is_string()) return wrong_type_error("a string");
  return value.get<std::string>();
}

using HeldEntries = std::vector<std::pair<std::string, nlohmann::json>>;

// The tag value of a tagged record: a JSON text naming one of `texts`.
template <std::size_t N>
Decoded<std::size_t> read_tag(JsonReader& in, const std::array<std::string_view, N>& texts) {
  // The text is only a view from the reader, so it is matched here at once and just the index is
  // kept.
  QUARN_DECODE_ASSIGN(std::string_view text, in.read_string_view());
  if (auto i = key_index(texts, text)) return *i;
  return unknown_enum_error(text, texts);
}

// A tagged record's object form: the tag found anywhere among the keys, every
// other entry held as a tree in its order. The reader stands after "{".
template <std::size_t N>
Decoded<std::pair<std::size_t, HeldEntries>> read_tagged_object(JsonReader& in, std::string_view tag_key,
                                                                const std::array<std::string_view, N>& tags) {
  std::optional<std::size_t> tag;
  HeldEntries held;
  for (;;) {
    QUARN_DECODE_ASSIGN(std::optional<std::string> key, in.next_key());
    if (!key) break;
    if (*key == tag_key) {
      // A second tag is refused even when it repeats the first one's text. Repeated keys among the
      // other entries are held as they come and left to the caller, which alone knows the keys of
      // the variant.
      if (tag) return repeated_key_error(tag_key);
      QUARN_DECODE_ASSIGN(tag, read_tag(in, tags));
      continue;
    }
    // The tag may stand last, as in {"payer": ..., "difference": ..., "mode": ...}, so nothing can
    // be said yet about whether this key or its value is wanted.
    QUARN_DECODE_ASSIGN(nlohmann::json value, in.read_tree());
    held.emplace_back(std::move(*key), std::move(value));
  }
  // Can be told only after the whole object is read, so a malformed value in it is reported before
  // a missing tag.
  if (!tag) return missing_key_error(tag_key);
  return std::make_pair(*tag, std::move(held));
}

// A tagged record's array form: the tag first, the other values held as trees.
// The reader stands after "[".
template <std::size_t N>
Decoded<std::pair<std::size_t, std::vector<nlohmann::json>>> read_tagged_array(
    JsonReader& in, std::string_view tag_key, const std::array<std::string_view, N>& tags) {
  QUARN_DECODE_ASSIGN(bool any, in.next_element());
  // An empty array is reported as a missing tag, not as a wrong length.
  if (!any) return missing_key_error(tag_key);
  QUARN_DECODE_ASSIGN(std::size_t tag, read_tag(in, tags));
  std::vector<nlohmann::json> values;
  for (;;) {
    QUARN_DECODE_ASSIGN(bool more, in.next_element());
    if (!more) break;
    QUARN_DECODE_ASSIGN(nlohmann::json value, in.read_tree());
    values.push_back(std::move(value));
  }
  return std::make_pair(tag, std::move(values));
}

}  // namespace

std::string_view property_type_text(PropertyType v) { return enum_text(v, kPropertyTypeTexts); }
std::string_view transaction_type_text(TransactionType v) { return enum_text(v, kTransactionTypeTexts); }
std::string_view payment_period_text(PaymentPeriod v) { return enum_text(v, kPaymentPeriodTexts); }
std::string_view market_status_text(MarketStatus v) { return enum_text(v, kMarketStatusTexts); }
std::string_view swap_payer_text(SwapPayer v) { return enum_text(v, kSwapPayerTexts); }

Decoded<PropertyType> property_type_from_text(std::string_view text) {
  return enum_from_text<PropertyType>(text, kPropertyTypeTexts);
}
Decoded<TransactionType> transaction_type_from_text(std::string_view text) {
  return enum_from_text<TransactionType>(text, kTransactionTypeTexts);
}
Decoded<PaymentPeriod> payment_period_from_text(std::string_view text) {
  return enum_from_text<PaymentPeriod>(text, kPaymentPeriodTexts);
}
Decoded<MarketStatus> market_status_from_text(std::string_view text) {
  return enum_from_text<MarketStatus>(text, kMarketStatusTexts);
}

int payment_period_months(PaymentPeriod v) {
  switch (v) {
    case PaymentPeriod::kMonthly: return 1;
    case PaymentPeriod::kQuarterly: return 3;
    case PaymentPeriod::kHalfYearly: return 6;
    case PaymentPeriod::kYearly: return 12;
  }
  // Reached only by a value that is none of the enumerators, which then counts as monthly, in step
  // with enum_text's fallback to the first text.
  return 1;
}

Decoded<PropertyType> next_property_type(JsonReader& in) {
  return next_enum<PropertyType>(in, kPropertyTypeTexts);
}
Decoded<TransactionType> next_transaction_type(JsonReader& in) {
  return next_enum<TransactionType>(in, kTransactionTypeTexts);
}
Decoded<PaymentPeriod> next_payment_period(JsonReader& in) {
  return next_enum<PaymentPeriod>(in, kPaymentPeriodTexts);
}
Decoded<std::optional<PaymentPeriod>> next_opt_payment_period(JsonReader& in) {
  // take_null comes first because the enumeration reader has no form for null; when it answers
  // false the value is still there for next_payment_period.
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<PaymentPeriod>{};
  QUARN_DECODE_ASSIGN(PaymentPeriod period, next_payment_period(in));
  return std::optional<PaymentPeriod>(period);
}

// ---------------------------------------------------------------------------
// Specifications

const std::array<std::string_view, 22> kSpecificationKeys = {
    "propertyType",       "district",  "sectionNumber",         "plotNumber",      "landmark",
    "areaSqm",            "frontageM", "depthM",                "streetWidthM",    "strategicPosition",
    "constructionCondition", "deedType", "occupancyStatus",     "ownershipType",   "furnitureStatus",
    "bedrooms",           "bathrooms", "floors",                "amenities",       "services",
    "paymentMethod",      "negotiability"};

namespace {

// Positions in kSpecificationKeys of the fields that are not optional texts; the optional texts
// have theirs in spec_opt_text. Moving a key means changing the numbers in both places.
enum SpecField : std::size_t {
  kPropertyType = 0,
  kDistrict = 1,
  kAreaSqm = 5,
  kBedrooms = 15,
  kBathrooms = 16,
  kFloors = 17,
  kAmenities = 18,
  kServices = 19,
};

using OptTextMember = std::optional<std::string> Specifications::*;
using OptNumberMember = std::optional<double> Specifications::*;

// The optional-text field at a position, or null for the positions of other kinds.
OptTextMember spec_opt_text(std::size_t field) {
  switch (field) {
    case 2: return &Specifications::section_number;
    case 3: return &Specifications::plot_number;
    case 4: return &Specifications::landmark;
    case 6: return &Specifications::frontage_m;
    case 7: return &Specifications::depth_m;
    case 8: return &Specifications::street_width_m;
    case 9: return &Specifications::strategic_position;
    case 10: return &Specifications::construction_condition;
    case 11: return &Specifications::deed_type;
    case 12: return &Specifications::occupancy_status;
    case 13: return &Specifications::ownership_type;
    case 14: return &Specifications::furniture_status;
    case 20: return &Specifications::payment_method;
    case 21: return &Specifications::negotiability;
    default: return nullptr;
  }
}

// The optional-number field at a position, or null for the other kinds. Callers try this before
// spec_opt_text.
OptNumberMember spec_number(std::size_t field) {
  switch (field) {
    case kBedrooms: return &Specifications::bedrooms;
    case kBathrooms: return &Specifications::bathrooms;
    case kFloors: return &Specifications::floors;
    default: return nullptr;
  }
}

// Reads the value of one key into `s`. The three kinds that are neither optional number nor
// optional text are handled in the switch, the rest through member pointers.
Decoded<void> read_spec_field(JsonReader& in, Specifications& s, std::size_t field) {
  switch (field) {
    case kPropertyType: {
      QUARN_DECODE_ASSIGN(s.property_type, next_property_type(in));
      return {};
    }
    case kDistrict: return read_text_into(in, s.district);
    case kAreaSqm: return read_text_into(in, s.area_sqm);
    case kAmenities: {
      QUARN_DECODE_ASSIGN(s.amenities, next_text_list(in));
      return {};
    }
    case kServices: {
      QUARN_DECODE_ASSIGN(s.services, next_text_list(in));
      return {};
    }
    default: break;
  }
  if (OptNumberMember number = spec_number(field)) {
    QUARN_DECODE_ASSIGN(s.*number, next_opt_number(in));
    return {};
  }
  // The pointer is used without a test: the switch above, spec_number and spec_opt_text together
  // cover positions 0 to 21. A new key needs an entry in one of them, or a null member pointer is
  // followed here.
  return read_nullable_text_into(in, s.*spec_opt_text(field));
}

}  // namespace

Decoded<Specifications> deserialize_specifications(JsonReader& in) {
  Specifications s;
  QUARN_DECODE_ASSIGN(RecordShape shape,
                      read_record(in, kSpecificationKeys, "the specifications record",
                                  [&](std::size_t field) { return read_spec_field(in, s, field); }));
  if (shape.array_form) {
    // An array has no keys to name, so the required field is worked out from the length: none
    // given misses propertyType, one misses district, and 2 to 5 miss areaSqm at position 5. With
    // 3 elements the error carries length 3 and names areaSqm.
    if (shape.count < 6) {
      std::size_t missing = shape.count == 0 ? kPropertyType : shape.count == 1 ? kDistrict : kAreaSqm;
      return invalid_length_error(
          shape.count, fmt::format("at least 6 elements, missing `{}`", kSpecificationKeys[missing]));
    }
    return s;
  }
  // In the object form only these three are demanded; any other absent key keeps the member's
  // initial value.
  if (auto missing = first_missing(shape, {kPropertyType, kDistrict, kAreaSqm})) {
    return missing_key_error(kSpecificationKeys[*missing]);
  }
  return s;
}

Decoded<Specifications> parse_specifications(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) { return deserialize_specifications(in); });
}

// Writes the value alone, without its key, so that a caller can put it under whatever layout it
// builds. An absent optional text becomes null, never an empty string.
void write_specification_value(std::string& out, const Specifications& s, std::size_t field) {
  switch (field) {
    case kPropertyType: json_write_text(out, property_type_text(s.property_type)); return;
    case kDistrict: json_write_text(out, s.district); return;
    case kAreaSqm: json_write_text(out, s.area_sqm); return;
    case kAmenities: json_write_text_list(out, s.amenities); return;
    case kServices: json_write_text_list(out, s.services); return;
    default:
      if (OptNumberMember number = spec_number(field)) {
        json_write_opt_number(out, s.*number);
      } else if (const auto& text = s.*spec_opt_text(field)) {
        json_write_text(out, *text);
      } else {
        out += "null";
      }
  }
}

void write_specifications_json(std::string& out, const Specifications& s) {
  out += '{';
  // Every one of the 22 keys is written, absent values as null, in contrast to write_offer_json,
  // which leaves some out. Separators are left to json_put_key.
  for (std::size_t field = 0; field < kSpecificationKeys.size(); ++field) {
    json_put_key(out, kSpecificationKeys[field]);
    write_specification_value(out, s, field);
  }
  out += '}';
}

std::string serialize_specifications_text(const Specifications& s) {
  std::string out;
  write_specifications_json(out, s);
  return out;
}

nlohmann::json property_type_to_value(PropertyType v) { return text_to_value(property_type_text(v)); }

// The tree counterpart of write_specifications_json, with the same keys and kinds of values. The
// loop order does not survive: nlohmann::json keeps its object keys sorted, so a dump starts with
// "amenities" and not with "propertyType".
nlohmann::json specifications_to_value(const Specifications& s) {
  nlohmann::json object = nlohmann::json::object();
  for (std::size_t field = 0; field < kSpecificationKeys.size(); ++field) {
    std::string_view key = kSpecificationKeys[field];
    switch (field) {
      case kPropertyType: object[std::string(key)] = property_type_to_value(s.property_type); break;
      case kDistrict: value_map_put_text(object, key, s.district); break;
      case kAreaSqm: value_map_put_text(object, key, s.area_sqm); break;
      case kAmenities: value_map_put_text_list(object, key, s.amenities); break;
      case kServices: value_map_put_text_list(object, key, s.services); break;
      default:
        if (OptNumberMember number = spec_number(field)) {
          value_map_put_opt_number(object, key, s.*number);
        } else {
          value_map_put_opt_text(object, key, s.*spec_opt_text(field));
        }
    }
  }
  return object;
}

// ---------------------------------------------------------------------------
// Swap terms

namespace {

// In the order of SwapMode, since the index of the tag is cast to it.
constexpr std::array<std::string_view, 2> kSwapModeTexts = {"direct", "difference"};

// The difference form's two values, read from held trees.
Decoded<SwapTerms> difference_terms(const nlohmann::json* difference, const nlohmann::json* payer) {
  // Missing keys are reported before any value is looked at, difference ahead of payer. The
  // pointers belong to the caller's held entries, which have to outlive this call.
  if (!difference) return missing_key_error("difference");
  if (!payer) return missing_key_error("payer");
  QUARN_DECODE_ASSIGN(std::string amount, text_from_tree(*difference));
  QUARN_DECODE_ASSIGN(SwapPayer who, enum_from_tree<SwapPayer>(*payer, kSwapPayerTexts));
  return SwapTerms::with_difference(std::move(amount), who);
}

Decoded<SwapTerms> read_swap_terms(JsonReader& in) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind == JsonKind::kObject) {
    QUARN_DECODE_TRY(in.enter_object());
    QUARN_DECODE_ASSIGN(auto tagged, read_tagged_object(in, "mode", kSwapModeTexts));
    // Direct terms need nothing else, so other entries of the object are ignored unchecked: a
    // "difference" of any kind beside the mode "direct" is accepted and dropped.
    if (static_cast<SwapMode>(tagged.first) == SwapMode::kDirect) return SwapTerms::direct();
    const nlohmann::json* difference = nullptr;
    const nlohmann::json* payer = nullptr;
    // `difference` and `payer` will point into tagged.second, which is neither changed nor moved
    // until the terms are built.
    for (const auto& [key, value] : tagged.second) {
      // Picks the local pointer this key fills; a null slot means an undeclared key, which is
      // skipped. That the pointer is already set is what reveals a repeated key.
      const nlohmann::json** slot = key == "difference" ? &difference : key == "payer" ? &payer : nullptr;
      if (!slot) continue;
      if (*slot) return repeated_key_error(key);
      *slot = &value;
      // Each value is checked as it is met, in the order of the text.
      if (slot == &difference) {
        // Only the check matters, the value read is thrown away and read again in
        // difference_terms. Without it, an object with a wrong payer followed by a wrong
        // difference would report the difference first.
        QUARN_DECODE_TRY(text_from_tree(value));
      } else {
        QUARN_DECODE_TRY(enum_from_tree<SwapPayer>(value, kSwapPayerTexts));
      }
    }
    return difference_terms(difference, payer);
  }
  if (kind == JsonKind::kArray) {
    QUARN_DECODE_TRY(in.enter_array());
    QUARN_DECODE_ASSIGN(auto tagged, read_tagged_array(in, "mode", kSwapModeTexts));
    const auto& values = tagged.second;
    if (static_cast<SwapMode>(tagged.first) == SwapMode::kDirect) {
      // Stricter than the object form: surplus values are an error here. The tag was taken off
      // `values`, so 1 is added to report the length of the array as written: ["direct", "5"]
      // leaves one value and reports 2.
      if (!values.empty()) return invalid_length_error(values.size() + 1, "1 element for direct terms");
      return SwapTerms::direct();
    }
    // A difference array is the tag, the amount and the payer, so two values must remain after the
    // tag. An array with the amount alone leaves one and reports a length of 2.
    if (values.size() != 2) return invalid_length_error(values.size() + 1, "3 elements for difference terms");
    return difference_terms(&values[0], &values[1]);
  }
  return in.refuse_value("the swap terms");
}

}  // namespace

Decoded<std::optional<SwapTerms>> next_opt_swap_terms(JsonReader& in) {
  QUARN_DECODE_ASSIGN(bool is_null, in.take_null());
  if (is_null) return std::optional<SwapTerms>{};
  QUARN_DECODE_ASSIGN(SwapTerms terms, read_swap_terms(in));
  return std::optional<SwapTerms>(std::move(terms));
}

// Puts the key and the value. No terms are written as null, which next_opt_swap_terms reads back
// as none; direct terms carry the mode alone, as their reader wants nothing more.
void json_put_swap(std::string& out, const std::optional<SwapTerms>& terms) {
  json_put_key(out, "swap");
  if (!terms) {
    out += "null";
    return;
  }
  out += '{';
  if (terms->mode == SwapMode::kDirect) {
    json_put_text(out, "mode", "direct");
  } else {
    json_put_text(out, "mode", "difference");
    json_put_text(out, "difference", terms->difference);
    json_put_text(out, "payer", swap_payer_text(terms->payer));
  }
  out += '}';
}

// Gathers the payload's swap texts without judging them: unknown modes, missing payers and
// unreadable amounts all pass. Only kinds and the array length are checked; null means that no
// swap was given.
Decoded<std::optional<SwapInput>> swap_input_from_value(const nlohmann::json& value) {
  auto opt_text = [](const nlohmann::json& v) -> Decoded<std::optional<std::string>> {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return wrong_type_error("a string or null");
    return std::optional<std::string>(v.get<std::string>());
  };
  if (value.is_null()) return std::optional<SwapInput>{};
  SwapInput input;
  // The order is shared by kKeys below and by the positions of the array form, so one index serves
  // for both.
  std::optional<std::string> SwapInput::*fields[] = {&SwapInput::mode, &SwapInput::difference, &SwapInput::payer};
  if (value.is_object()) {
    static constexpr std::string_view kKeys[] = {"mode", "difference", "payer"};
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto field = key_index(kKeys, it.key());
      if (!field) continue;
      QUARN_DECODE_ASSIGN(input.*fields[*field], opt_text(it.value()));
    }
    // An object with none of the three keys still gives a SwapInput, with all its members empty;
    // validate_swap_terms refuses it for want of a mode.
    return std::optional<SwapInput>(std::move(input));
  }
  if (value.is_array()) {
    // Shorter arrays are accepted and leave the later members empty; the limit also keeps
    // fields[i] within its three entries.
    if (value.size() > 3) return invalid_length_error(value.size(), "at most 3 elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      QUARN_DECODE_ASSIGN(input.*fields[i], opt_text(value[i]));
    }
    return std::optional<SwapInput>(std::move(input));
  }
  return wrong_type_error("the swap terms");
}

Result<SwapTerms> validate_swap_terms(const std::optional<SwapInput>& input) {
  // The tests run from left to right, so the mode is read only once the input and its mode are
  // known to exist. No input at all is an error too: call this only where swap terms are required.
  if (!input || !input->mode || (*input->mode != "direct" && *input->mode != "difference")) {
    return fail(code::kValidationError, "حدد نوع البدل: مباشر أو مع فارق سعري.");
  }
  // A difference or payer sent along with direct terms is dropped without being checked.
  if (*input->mode == "direct") return SwapTerms::direct();
  std::optional<SwapPayer> payer;
  // Comparing an empty optional with a text is simply false, so an absent payer and an unknown one
  // both end in the error below.
  if (input->payer == "owner") payer = SwapPayer::kOwner;
  if (input->payer == "counterparty") payer = SwapPayer::kCounterparty;
  if (!payer) return fail(code::kValidationError, "حدد من يدفع الفارق السعري.");
  // The payer is settled before the amount, so input lacking both is told about the payer. An
  // absent amount goes to parse_money as an empty text, and its error message is passed on as it
  // is.
  auto amount = parse_money(input->difference.value_or(""), kAmountDecimals);
  if (!amount) return fail(amount.error());
  if (*amount == 0) {
    return fail(code::kValidationError,
                "الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.");
  }
  // The amount is written anew from the parsed number, so the terms hold money_text's form and not
  // the text as it was typed.
  return SwapTerms::with_difference(money_text(*amount), *payer);
}

// ---------------------------------------------------------------------------
// Offer

namespace {

// The positions are those read_offer_field switches on and the order of the array form.
constexpr std::array<std::string_view, 7> kOfferKeys = {
    "transactionType", "askingPrice", "rentPaymentPeriod", "swap", "swapWanted", "mortgageYears", "notes"};

Decoded<void> read_offer_field(JsonReader& in, Offer& o, std::size_t field) {
  switch (field) {
    case 0: {
      QUARN_DECODE_ASSIGN(o.transaction_type, next_transaction_type(in));
      return {};
    }
    case 1: return read_text_into(in, o.asking_price);
    case 2: {
      QUARN_DECODE_ASSIGN(o.rent_payment_period, next_opt_payment_period(in));
      return {};
    }
    case 3: {
      QUARN_DECODE_ASSIGN(o.swap, next_opt_swap_terms(in));
      return {};
    }
    case 4: return read_nullable_text_into(in, o.swap_wanted);
    case 5: {
      QUARN_DECODE_ASSIGN(o.mortgage_years, next_opt_i64(in));
      return {};
    }
    default: return read_nullable_text_into(in, o.notes);
  }
}

}  // namespace

Decoded<Offer> read_offer(JsonReader& in) {
  Offer o;
  QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kOfferKeys, "the offer record", [&](std::size_t field) {
                        return read_offer_field(in, o, field);
                      }));
  if (shape.array_form) {
    // The array must reach position 2, so the rent period needs at least a null there, whereas an
    // object may leave the key out. Values after the third may be missing from the end.
    if (shape.count < 3) return invalid_length_error(shape.count, "at least 3 elements");
    return o;
  }
  if (auto missing = first_missing(shape, {0, 1})) return missing_key_error(kOfferKeys[*missing]);
  return o;
}

Decoded<Offer> deserialize_offer(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) { return read_offer(in); });
}

void write_offer_json(std::string& out, const Offer& o) {
  out += '{';
  json_put_text(out, "transactionType", transaction_type_text(o.transaction_type));
  json_put_text(out, "askingPrice", o.asking_price);
  // Written even when there is none, as null, while the four keys after it are left out when
  // empty. A sale without extras thus has exactly three keys.
  json_put_key(out, "rentPaymentPeriod");
  if (o.rent_payment_period) {
    json_write_text(out, payment_period_text(*o.rent_payment_period));
  } else {
    out += "null";
  }
  // The guard keeps the key out altogether; json_put_swap by itself would write "swap": null.
  if (o.swap) json_put_swap(out, o.swap);
  if (o.swap_wanted) json_put_text(out, "swapWanted", *o.swap_wanted);
  if (o.mortgage_years) json_put_i64(out, "mortgageYears", *o.mortgage_years);
  if (o.notes) json_put_text(out, "notes", *o.notes);
  out += '}';
}

std::string serialize_offer_text(const Offer& offer) {
  std::string out;
  write_offer_json(out, offer);
  return out;
}

// ---------------------------------------------------------------------------
// Listing state

namespace {

// The keys of a variant's fields in declared order, which is also their order in the array form.
// An empty text marks a place with no field: a listed state has one field, the others two.
std::array<std::string_view, 2> variant_keys(ListingKind kind) {
  switch (kind) {
    case ListingKind::kListed: return {"marketStatus", ""};
    case ListingKind::kArchived: return {"archiveId", "marketStatus"};
    case ListingKind::kClosed: return {"currentDealId", "transactionType"};
  }
  return {"", ""};
}

// One held value of the variant's field `field` (0 or 1), read by its kind.
Decoded<void> check_state_field(ListingKind kind, std::size_t field, const nlohmann::json& value) {
  // Field 0 is an id text for archived and closed states. map drops the value read, since only
  // success or the error is of interest.
  if (field == 0 && kind != ListingKind::kListed) return text_from_tree(value).map([](auto&&) {});
  // Field 0 was dealt with above, so this is the second field of a closed state, its transaction
  // type.
  if (kind == ListingKind::kClosed) {
    return enum_from_tree<TransactionType>(value, kTransactionTypeTexts).map([](auto) {});
  }
  // An archived state may hold null for "no status"; a listed one may not.
  if (kind == ListingKind::kArchived && value.is_null()) return {};
  return enum_from_tree<MarketStatus>(value, kMarketStatusTexts).map([](auto) {});
}

// The state from the variant's fields in declared order, each already checked;
// a field not given is null here.
Decoded<ListingState> listing_state_from_fields(ListingKind kind, const nlohmann::json* const fields[2]) {
  auto keys = variant_keys(kind);
  for (std::size_t field = 0; field < 2; ++field) {
    // The status of an archived state is the one field that may be absent; an empty key is no
    // field and cannot be missing.
    bool optional = kind == ListingKind::kArchived && field == 1;
    if (!fields[field] && !keys[field].empty() && !optional) return missing_key_error(keys[field]);
  }
  switch (kind) {
    case ListingKind::kListed:
      // Taken without testing the result, here and below: the fields must have passed
      // check_state_field, so reading them a second time cannot fail.
      return ListingState::listed(*enum_from_tree<MarketStatus>(*fields[0], kMarketStatusTexts));
    case ListingKind::kArchived: {
      std::optional<MarketStatus> status;
      // Null and an absent key both leave the status empty.
      if (fields[1] && !fields[1]->is_null()) status = *enum_from_tree<MarketStatus>(*fields[1], kMarketStatusTexts);
      return ListingState::archived(fields[0]->get<std::string>(), status);
    }
    case ListingKind::kClosed:
      return ListingState::closed(fields[0]->get<std::string>(),
                                  *enum_from_tree<TransactionType>(*fields[1], kTransactionTypeTexts));
  }
  // Only for a kind that is none of the three; the switch returns for each of those.
  return missing_key_error("kind");
}

}  // namespace

Decoded<ListingState> deserialize_listing_state(JsonReader& in) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind == JsonKind::kObject) {
    QUARN_DECODE_TRY(in.enter_object());
    QUARN_DECODE_ASSIGN(auto tagged, read_tagged_object(in, "kind", kListingKindTexts));
    auto variant = static_cast<ListingKind>(tagged.first);
    auto keys = variant_keys(variant);
    const nlohmann::json* fields[2] = {nullptr, nullptr};
    for (const auto& [key, value] : tagged.second) {
      std::size_t field = 0;
      if (key == keys[0]) {
        // The empty-key test in the next branch matters for a listed state, whose second key is
        // the "" placeholder: without it a JSON key "" would match and be taken for a field.
        field = 0;
      } else if (!keys[1].empty() && key == keys[1]) {
        field = 1;
      } else {
        continue;  // undeclared here, another variant's keys included
      }
      // Tested before the pointer is set, so a repeated key is refused whatever its second value
      // is. Repeats of undeclared keys were skipped above and do no harm.
      if (fields[field]) return repeated_key_error(key);
      fields[field] = &value;
      QUARN_DECODE_TRY(check_state_field(variant, field, value));
    }
    return listing_state_from_fields(variant, fields);
  }
  if (kind == JsonKind::kArray) {
    QUARN_DECODE_TRY(in.enter_array());
    QUARN_DECODE_ASSIGN(auto tagged, read_tagged_array(in, "kind", kListingKindTexts));
    auto variant = static_cast<ListingKind>(tagged.first);
    const auto& values = tagged.second;
    // Values after the tag: exactly 1 for a listed state, 1 or 2 for an archived one, exactly 2
    // for a closed one.
    std::size_t least = variant == ListingKind::kClosed ? 2 : 1;
    std::size_t most = variant == ListingKind::kListed ? 1 : 2;
    if (values.size() < least || values.size() > most) {
      // Both the length and the limits count the tag again: an archived state with three values
      // after it reports 4 against "2 to 3 elements".
      return invalid_length_error(values.size() + 1, fmt::format("{} to {} elements", least + 1, most + 1));
    }
    // values[0] exists because `least` is at least 1. An archived state without a second value
    // gets null here, the same as an absent key in the object form.
    const nlohmann::json* fields[2] = {&values[0], values.size() > 1 ? &values[1] : nullptr};
    for (std::size_t field = 0; field < values.size(); ++field) {
      QUARN_DECODE_TRY(check_state_field(variant, field, values[field]));
    }
    return listing_state_from_fields(variant, fields);
  }
  return in.refuse_value("the listing state");
}

Decoded<ListingState> parse_listing_state(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) { return deserialize_listing_state(in); });
}

void write_market_status_json(std::string& out, MarketStatus status) {
  json_write_text(out, market_status_text(status));
}

std::string serialize_listing_state_text(const ListingState& state) {
  std::string out = "{";
  json_put_text(out, "kind", kListingKindTexts[static_cast<std::size_t>(state.kind)]);
  switch (state.kind) {
    case ListingKind::kListed:
      json_put_key(out, "marketStatus");
      // The status is required when a listed state is read back, so an empty one is written as
      // available instead of being left out.
      write_market_status_json(out, state.market_status.value_or(MarketStatus::kAvailable));
      break;
    case ListingKind::kArchived:
      json_put_text(out, "archiveId", state.archive_id);
      // Left out when empty and never written as null; the reader takes both as no status.
      if (state.market_status) {
        json_put_key(out, "marketStatus");
        write_market_status_json(out, *state.market_status);
      }
      break;
    case ListingKind::kClosed:
      json_put_text(out, "currentDealId", state.current_deal_id);
      json_put_text(out, "transactionType", transaction_type_text(state.transaction_type));
      break;
  }
  out += '}';
  return out;
}

}  // namespace quarn
