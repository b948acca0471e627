/*
 * Turns statuses, time stamps and orders into text, and status names back into values. For a time
 * stamp, epoch_ms_to_iso splits the seconds into a day count and a second of the day, and
 * civil_from_days turns the days into a date. Nothing here keeps state between calls.
 */
#include "types.hpp"

#include <fmt/format.h>

#include "records/writer.hpp"
#include "support/json_writer.hpp"
#include "records/type_fields.hpp"

namespace tarnwick {

std::string_view to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending:
            return "Pending";
        case ShortLocateStatus::Quoted:
            return "Quoted";
        case ShortLocateStatus::Accepted:
            return "Accepted";
        case ShortLocateStatus::Declined:
            return "Declined";
        case ShortLocateStatus::Expired:
            return "Expired";
        case ShortLocateStatus::Failed:
            return "Failed";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "?";
}

// Matches against the output of to_string, so both directions share one spelling; a new status
// must also join this list, or its name is refused.
bool from_string(std::string_view name, ShortLocateStatus& status) {
    for (const auto candidate :
         {ShortLocateStatus::Pending, ShortLocateStatus::Quoted, ShortLocateStatus::Accepted,
          ShortLocateStatus::Declined, ShortLocateStatus::Expired, ShortLocateStatus::Failed}) {
        if (to_string(candidate) == name) {
            status = candidate;
            return true;
        }
    }
    return false;
}

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days) {
    // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1970-01-01.
    days += 719468;
    // An era is 400 years; the offset for negative days makes the truncating division round down.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The calendar range the time stamps are written in.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

std::string format_year(std::int64_t year) {
    if (year > 9999) return fmt::format("+{}", year);
    if (year < 0) return fmt::format("-{:04}", -year);
    return fmt::format("{:04}", year);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Division truncates toward zero: -1 / 86400 gives 0, corrected here to -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string epoch_ms_to_iso(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    const std::int64_t remainder = ms - seconds * 1000;
    // Negative only for a negative ms with a fraction: -1500 leaves -500 and gives empty text,
    // while -1000 gives 1969-12-31T23:59:59Z.
    if (remainder < 0) return {};
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t second_of_day = seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    if (date.year < kMinYear || date.year > kMaxYear) return {};
    if (date.year >= 0 && date.year <= 9999) {
        // Four-digit years (every live time stamp) are written without a format call.
        char text[] = "0000-00-00T00:00:00Z";
        const auto put2 = [&text](std::size_t at, std::int64_t value) {
            text[at] = static_cast<char>('0' + value / 10);
            text[at + 1] = static_cast<char>('0' + value % 10);
        };
        put2(0, date.year / 100);
        put2(2, date.year % 100);
        put2(5, date.month);
        put2(8, date.day);
        put2(11, second_of_day / 3600);
        put2(14, second_of_day / 60 % 60);
        put2(17, second_of_day % 60);
        // The array's size includes the terminating NUL, which is left out.
        return std::string(text, sizeof text - 1);
    }
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", format_year(date.year), date.month,
                       date.day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

std::string order_to_pretty_json(const Order& order) {
    std::string text;
    json_out::Writer out(text, 2);
    write_json(out, order);
    return text;
}

}  // namespace tarnwick
