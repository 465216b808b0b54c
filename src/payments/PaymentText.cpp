/*
 * Turns request amounts into whole cents and cents back into two-place decimal text, draws
 * merchant payment references that are not drawn twice within one timestamp, and builds small JSON
 * answers member by member. JsonAnswer's setters all append to one buffer that opens with a brace,
 * each adding a comma-separated name and value, and Json() closes a copy of it.
 */
#include "payments/PaymentText.hpp"

#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace zavora {

std::optional<std::int64_t> AmountCents(const json::value *member) {
  if (!member) return std::nullopt;
  double amount = 0;
  if (member->is_number()) {
    amount = member->to_number<double>();
  } else if (member->is_string()) {
    std::string text = Trim(std::string_view(member->get_string()));
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount);
    // The whole trimmed text must be consumed: "12.5x" stops early and gives nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(amount) || std::fabs(amount) > double(kMaxAmountCents)) return std::nullopt;
  // Rounds to the nearest cent: "12.5" gives 1250, and "0.004" gives 0, which callers then reject
  // as not above zero.
  return std::int64_t(std::llround(amount * 100.0));
}

std::string FormatCents(std::int64_t cents) {
  const bool negative = cents < 0;
  // Negating after adding one keeps the lowest int64 value from overflowing: -5 gives -4, then 4,
  // then 5.
  std::uint64_t magnitude = negative ? std::uint64_t(-(cents + 1)) + 1 : std::uint64_t(cents);
  std::string fraction = std::to_string(magnitude % 100);
  // Pads a one-digit remainder, so magnitude 5 gives "05" and the text "-0.05".
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::string NewPaymentReference() {
  // References of one second are told apart by their number alone: the
  // numbers used in the current second are remembered and not drawn again.
  static std::mutex mutex;  // guards second, used
  static std::string second;
  static std::set<int> used;
  constexpr int kLowest = 100, kCount = 899;  // 100 to 998
  for (;;) {
    const std::string stamp = ReplaceAll(FileTimestamp(std::time(nullptr)), "_", "");
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (second != stamp) {
        second = stamp;
        used.clear();
      }
      // The inner loop runs only while a number is free, so it always ends. The mutex stays held
      // while drawing, so two threads cannot claim the same number.
      if (int(used.size()) < kCount) {
        for (;;) {
          std::string bytes = RandomBytes(4);
          std::uint32_t random = 0;
          for (char byte : bytes) random = (random << 8) | static_cast<unsigned char>(byte);
          // Four random bytes folded into an unsigned value, reduced to 0..898, then shifted to
          // 100..998.
          int number = kLowest + int(random % std::uint32_t(kCount));
          if (used.insert(number).second) return "MERCH_" + stamp + "_" + std::to_string(number);
        }
      }
    }
    // Every number of this second is taken: wait for the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void JsonAnswer::Name(std::string_view name) {
  // The buffer holds only "{" until the first member is written. Any longer buffer already has a
  // member, so a comma goes first.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonQuote(name);
  text_ += ':';
}

JsonAnswer &JsonAnswer::Text(std::string_view name, std::string_view value) {
  Name(name);
  text_ += JsonQuote(value);
  return *this;
}

JsonAnswer &JsonAnswer::Bool(std::string_view name, bool value) {
  Name(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonAnswer &JsonAnswer::Cents(std::string_view name, std::int64_t cents) {
  Name(name);
  text_ += FormatCents(cents);
  return *this;
}

}  // namespace zavora
