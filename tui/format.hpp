// Numbers and times as the front end shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::tui {

// "—" for an absent value.
inline constexpr const char* kAbsent = "—";

// A price with the instrument's precision when known, else 2 decimals; more when the price
// has more (up to 8), so that no price is shown rounded.
std::string price_text(double price, std::optional<int> precision = std::nullopt);

// A quantity: whole numbers without decimals, others with up to 4 (trailing zeros dropped).
std::string quantity_text(double quantity);

// An amount of money with thousands separators and 2 decimals; `sign` puts "+" before a
// positive amount (P&L).
std::string money_text(double amount, bool sign = false);

// A whole count with thousands separators.
std::string count_text(std::int64_t count);

// "4s", "2m05s", "1h02m".
std::string age_text(std::chrono::steady_clock::duration age);

}  // namespace tarnwick::tui
