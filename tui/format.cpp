/*
 * Turns prices, quantities, money, counts and ages into display text. Quantities, money and counts
 * share one helper that puts in thousands separators, while prices are left ungrouped. NaN and
 * infinities are turned into fixed words first, before any step that works on digits.
 */
#include "tui/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::tui {

namespace {

std::string non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

// Thousands separators in the integer part of a formatted number ("-1234.50" -> "-1,234.50").
std::string grouped(const std::string& digits) {
    const std::size_t start = digits.starts_with('-') || digits.starts_with('+') ? 1 : 0;
    std::size_t end = digits.find('.');
    if (end == std::string::npos) end = digits.size();
    std::string out = digits.substr(0, start);
    for (std::size_t i = start; i < end; ++i) {
        // A comma goes in where a multiple of three digits remains: in "-1234.50" that is before
        // the 2. The test against start stops "123" from becoming ",123".
        if (i > start && (end - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out + digits.substr(end);
}

}  // namespace

std::string price_text(double price, std::optional<int> precision) {
    if (!std::isfinite(price)) return non_finite(price);
    // Never fewer decimals than the price has (up to 8): a price is never shown rounded.
    int decimals = precision && *precision >= 0 && *precision <= 8 ? *precision : 2;
    // Looks for the fewest decimals that make the scaled price whole within a small tolerance for
    // binary fractions. For 1.085 without a precision, 108.5 fails and 1085 passes, so 3 decimals
    // replace the default 2.
    for (int needed = 0; needed <= 8; ++needed) {
        const double scaled = price * std::pow(10.0, needed);
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, std::fabs(scaled))) {
            decimals = std::max(decimals, needed);
            break;
        }
        if (needed == 8) decimals = 8;
    }
    return fmt::format("{:.{}f}", price, decimals);
}

std::string quantity_text(double quantity) {
    if (!std::isfinite(quantity)) return non_finite(quantity);
    if (quantity == std::trunc(quantity) && std::fabs(quantity) < 1e15) {
        return grouped(fmt::format("{:.0f}", quantity));
    }
    std::string text = fmt::format("{:.4f}", quantity);
    while (text.ends_with('0')) text.pop_back();
    // The point stops the loop above, so the zeros of a whole part survive: 100.00001 goes from
    // "100.0000" to "100." to "100".
    if (text.ends_with('.')) text.pop_back();
    return grouped(text);
}

std::string money_text(double amount, bool sign) {
    if (!std::isfinite(amount)) return non_finite(amount);
    std::string text = sign ? fmt::format("{:+.2f}", amount) : fmt::format("{:.2f}", amount);
    // An amount that rounds to zero loses its sign: -0.004 shows as "0.00".
    if (text == "-0.00" || text == "+0.00") text = "0.00";
    return grouped(text);
}

std::string count_text(std::int64_t count) { return grouped(fmt::format("{}", count)); }

std::string age_text(std::chrono::steady_clock::duration age) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 0) return "0s";
    if (seconds < 60) return fmt::format("{}s", seconds);
    if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
    // Hours do not roll over into days: 90000 seconds give "25h00m".
    return fmt::format("{}h{:02}m", seconds / 3600, seconds / 60 % 60);
}

}  // namespace tarnwick::tui
