// The deal family: the stored deal with its receipts and corrections, commission
// history, refunds, cancellation disposition and counterpart (readers of the
// stored text in object and array forms, and the byte-exact writer), and the
// payload records of the deal commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "json.h"
#include "property_records.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Stored sub-records

enum class CancellationDisposition { kKeep, kRefund };
inline constexpr std::array<std::string_view, 2> kCancellationDispositionTexts = {"keep", "refund"};

std::string_view cancellation_disposition_text(CancellationDisposition v);
// "keep" or "refund" exactly; anything else (the empty text too) is an
// unknown-enumeration error naming the two.
Decoded<CancellationDisposition> cancellation_disposition_from_text(std::string_view text);

struct Correction {
  std::string at;
  std::string previous;
  std::string amount;
  std::string reason;

  bool operator==(const Correction&) const = default;
};

struct Receipt {
  std::string id;
  std::string amount;
  std::string date;
  std::optional<std::string> corrected_amount;
  // Absent and empty differ: an empty list is written back as [].
  std::optional<std::vector<Correction>> corrections;
  std::optional<std::string> recorded_at;

  bool operator==(const Receipt&) const = default;
};

struct CommissionHistory {
  std::string at;
  std::string reason;
  std::string rate;
  std::string fee;
  std::optional<std::string> monthly;  // written as null when absent
  std::int64_t months = 0;
  std::string start;
  std::string base;

  bool operator==(const CommissionHistory&) const = default;
};

struct Refund {
  std::string id;
  std::string amount;
  std::string date;
  std::string reason;
  std::optional<std::string> recorded_at;

  bool operator==(const Refund&) const = default;
};

// A snapshot of the second property closed with a deal.
struct Counterpart {
  std::string property_id;
  std::int64_t version = 0;
  std::string title;
  Specifications specifications;

  bool operator==(const Counterpart&) const = default;
};

// The value of `receipts`: an array of receipts (object or array form each);
// null or any other kind is a wrong type.
Decoded<std::vector<Receipt>> read_receipts(JsonReader& in);
// The value of `corrections`: null gives none, else an array of corrections.
Decoded<std::optional<std::vector<Correction>>> read_corrections(JsonReader& in);
// The value of `commissionHistory`: null gives none, else an array of entries.
Decoded<std::optional<std::vector<CommissionHistory>>> read_commission_history(JsonReader& in);
// The value of `refunds`: null gives none, else an array of refunds.
Decoded<std::optional<std::vector<Refund>>> read_refunds(JsonReader& in);
// The value of `cancellationDisposition`: null gives none; a text, or the one-entry
// object {"text":null}; any other kind is a wrong type.
Decoded<std::optional<CancellationDisposition>> read_cancellation_disposition(JsonReader& in);
// The value of `counterpart`: null gives none, else the object or array form.
Decoded<std::optional<Counterpart>> read_counterpart(JsonReader& in);

// ---------------------------------------------------------------------------
// Deal: 33 keys. Optional values are optionals whose none differs from every
// present value (an absent list is not an empty one).

struct Deal {
  std::optional<std::int64_t> fee_rule;
  std::optional<std::string> currency;
  std::optional<std::string> swap_pair;
  std::optional<SwapTerms> swap;
  std::int64_t version = 0;
  std::optional<Counterpart> counterpart;
  std::optional<CancellationDisposition> cancellation_disposition;
  std::optional<std::vector<Refund>> refunds;
  std::optional<bool> cancelled;
  std::optional<std::string> returned_on;
  std::optional<std::int64_t> mortgage_years;
  std::optional<bool> commission_pending;
  std::optional<std::vector<CommissionHistory>> commission_history;
  std::optional<std::string> commission_base;
  std::string id;
  std::string property_id;
  std::string title;
  TransactionType type = TransactionType::kSale;
  std::string amount;
  PaymentPeriod period = PaymentPeriod::kMonthly;
  std::string rate;
  std::optional<std::string> monthly;
  std::int64_t months = 0;
  std::string start;
  std::string date;
  std::string fee;
  std::string buyer;
  std::string phone;
  std::vector<Receipt> receipts;
  bool returned = false;
  std::optional<std::string> return_reason;
  std::optional<std::string> original_fee;
  std::optional<std::string> returned_at;

  bool operator==(const Deal&) const = default;
};

extern const std::array<std::string_view, 33> kDealKeys;

// Reads one stored deal text whole (only white space after the value). The array
// form needs the 16 values from `id` to `returned`: a shorter array is an
// invalid length naming 14, or the count it holds when above 14.
Decoded<Deal> parse_deal(std::string_view text);
// Appends the compact deal object: the 33 keys in their fixed order; mortgageYears
// and monthly written as null when none, receipts always, the other optional
// keys only when set. Cannot fail.
void write_deal_json(std::string& out, const Deal& deal);
std::string deal_to_json(const Deal& deal);

// The fields of a stored deal text that the finance entries read: id, propertyId,
// title, type, date, start, months, fee, feeRule, currency, buyer, phone, cancelled,
// commissionPending, returned, and the amounts and dates of the receipts (with their
// corrected amounts) and of the refunds. Those fields, and any refusal, are exactly
// parse_deal's; the other fields are left unset when the text is read in one pass
// (a text as the store writes it) and are parse_deal's otherwise.
Decoded<Deal> parse_finance_deal(std::string_view text);

// ---------------------------------------------------------------------------
// Payload records of the deal commands (read from parsed payload values).

// The other property named by a close: required propertyId and expectedVersion.
struct CounterpartRef {
  std::string property_id;
  std::int64_t expected_version = 0;
  std::optional<std::string> buyer;
  std::optional<std::string> phone;

  bool operator==(const CounterpartRef&) const = default;
};

struct ClosePublicInput {
  std::optional<std::string> currency;
  std::optional<SwapInput> swap;
  std::optional<CounterpartRef> counterpart;
  std::int64_t expected_version = 0;
  std::optional<std::int64_t> mortgage_years;
  std::string property_id;
  TransactionType type = TransactionType::kSale;
  std::string amount;
  PaymentPeriod period = PaymentPeriod::kMonthly;
  std::string buyer;
  std::string phone;

  bool operator==(const ClosePublicInput&) const = default;
};

// How a relisted property returns, as the page sent it; the relist handler
// accepts only "cancelled" and "available".
struct RelistKind {
  std::string text;

  bool is_cancelled() const { return text == "cancelled"; }
  bool is_available() const { return text == "available"; }
  bool operator==(const RelistKind&) const = default;
};

struct RelistOptions {
  RelistKind kind;
  std::optional<CancellationDisposition> disposition;
  std::optional<std::int64_t> expected_version;

  bool operator==(const RelistOptions&) const = default;
};

// What a commission value means: "rate" a rate in percent, any other text an amount.
struct CommissionMode {
  std::string text;

  bool is_rate() const { return text == "rate"; }
  bool operator==(const CommissionMode&) const = default;
};

struct CommissionInput {
  CommissionMode mode;
  std::string value;
  std::string base;
  std::int64_t months = 0;
  std::string start;
  std::string reason;
  std::optional<std::string> collection;
  std::optional<std::string> paid;
  std::optional<bool> acknowledge_settlement;
  std::optional<std::int64_t> expected_version;
  std::optional<bool> no_commission;
  std::optional<std::string> paid_on;

  bool operator==(const CommissionInput&) const = default;
};

// The message of a relist disposition that names neither value.
inline constexpr std::string_view kBadDispositionMessage = "حدد مصير السعي المقبوض.";

// Exactly 11 values in the array form; `period` is required (null refused).
Decoded<ClosePublicInput> close_public_input_from_value(const nlohmann::json& value);
// Null gives none; 2 to 4 values in the array form.
Decoded<std::optional<CounterpartRef>> counterpart_ref_from_value(const nlohmann::json& value);
// Null and the empty text give none; "keep" and "refund"; another text fails with
// kBadDispositionMessage; any other kind is a wrong type.
Decoded<std::optional<CancellationDisposition>> relist_disposition_from_value(const nlohmann::json& value);
// Exactly 3 values in the array form.
Decoded<RelistOptions> relist_options_from_value(const nlohmann::json& value);
// 10 to 12 values in the array form.
Decoded<CommissionInput> commission_input_from_value(const nlohmann::json& value);

// The payload member "options" as RelistOptions, or the standard refusal of "options".
Result<RelistOptions> parse_relist_options(const nlohmann::json& payload);
// The payload member "input" as CommissionInput, or the standard refusal of "input".
Result<CommissionInput> parse_commission_input(const nlohmann::json& payload);

}  // namespace quarn
