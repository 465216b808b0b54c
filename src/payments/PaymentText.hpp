#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Amounts, references and answers of the merchant payment routes.
namespace zavora {

// The largest amount a route accepts, in cents (one million currency units).
inline constexpr std::int64_t kMaxAmountCents = 100'000'000;

// An amount from a request member (a JSON number, or a text holding a
// decimal number with a point) rounded to whole cents; nullopt when it is
// missing, not a number, not finite or out of the range of kMaxAmountCents
// (callers tell "too small" from "too large" by the returned sign/size).
std::optional<std::int64_t> AmountCents(const json::value *member);

// Cents as a decimal text with two places and a point, whatever the locale:
// 1250 gives "12.50", -5 gives "-0.05".
std::string FormatCents(std::int64_t cents);

// "MERCH_" + local time "yyyymmddhhnnss" + "_" + a number from 100 to 998
// drawn from the system's cryptographic random source. No reference repeats
// within a run of the process.
std::string NewPaymentReference();

// A compact JSON object written member by member: texts escaped by the JSON
// writer, amounts as numbers with two decimals ("12.50", which the general
// writer would shorten to 12.5).
class JsonAnswer {
 public:
  JsonAnswer &Text(std::string_view name, std::string_view value);
  JsonAnswer &Bool(std::string_view name, bool value);
  JsonAnswer &Cents(std::string_view name, std::int64_t cents);
  std::string Json() const { return text_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string text_ = "{";
};

}  // namespace zavora
