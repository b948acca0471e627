#include "support/debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick {

bool debug_enabled() {
    // A static local is initialised once, even with several threads calling, so later changes to
    // the environment have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("TARNWICK_DEBUG");
        return value != nullptr && utf8::is_valid(value);
    }();
    return enabled;
}

namespace {
std::mutex& stderr_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

void diag_line(std::string_view line) {
    // Held over both writes, so another thread's line cannot land between the text and its line
    // end.
    std::lock_guard lock(stderr_mutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void debug_line(std::string_view line) {
    if (debug_enabled()) diag_line(line);
}

namespace debug {

namespace {
// Shortest round-trip digits of a finite, non-zero value in the given format. The buffer
// holds every double in fixed notation (the widest, the smallest subnormal, takes 327
// characters).
std::string shortest(double value, std::chars_format format) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return ec == std::errc{} ? std::string(buffer, end) : std::string{};
}

// "1e+20" -> "1e20", "1.5e-07" -> "1.5e-7".
std::string tidy_exponent(std::string text) {
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // `std::to_chars` pads the exponent to two digits. Only leading zeros go: "07" becomes "7" and
    // "20" stays.
    const auto digits = exponent.find_first_not_of('0');
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string non_finite(double value) {
    // Tested first because NaN compares false with everything and would come out as "inf" below.
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}
}  // namespace

std::string render_f64(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form and prints as "0.0". The lower bound is inclusive for
    // fixed form and the upper one is not: 0.0001 stays "0.0001", while 1e16 prints as "1e16".
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        return tidy_exponent(shortest(value, std::chars_format::scientific));
    }
    std::string text = shortest(value, std::chars_format::fixed);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string display_f64(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return shortest(value, std::chars_format::fixed);
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (text::is_ascii_control(static_cast<unsigned char>(c))) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace debug
}  // namespace tarnwick
