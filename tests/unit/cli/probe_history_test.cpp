/*
 * Checks how todays_history_range turns one instant into a range that runs from the latest New
 * York midnight up to the instant itself, given both in milliseconds and as text. The helpers
 * build the instants in UTC, so the expected values do not depend on any time zone conversion. The
 * first test covers both ends and the start text, the second the form of the end text.
 */
#include <chrono>
#include <regex>

#include <date/date.h>
#include <gtest/gtest.h>

#include "cli/probe_history.hpp"

namespace tarnwick::cli {
namespace {

using namespace std::chrono;

// The sum has nanosecond precision, so it converts to time_point only where the system clock ticks
// in nanoseconds.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ns = 0) {
    return date::sys_days{date::year{y} / m / d} + hours(h) + minutes(min) + seconds(s) +
           nanoseconds(ns);
}

std::int64_t ms(system_clock::time_point t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

TEST(HistoryRange, StartsAtMidnightOfTheNewYorkDate) {
    // On 9 March 2025 New York changes its clocks at 02:00, so that day's midnight is still EST,
    // 05:00 UTC, while noon UTC already falls in EDT.
    const struct {
        const char* name;
        system_clock::time_point now;
        system_clock::time_point midnight;
        const char* from_text;
    } cases[] = {
        // 03:30 UTC on 11 March is still 10 March in New York (EDT from that day's 02:00 on).
        {"east of New York after its midnight", utc(2025, 3, 11, 3, 30, 0),
         utc(2025, 3, 10, 4, 0, 0), "2025-03-10 00:00:00 EDT"},
        {"daylight saving day itself", utc(2025, 3, 9, 12, 0, 0), utc(2025, 3, 9, 5, 0, 0),
         "2025-03-09 00:00:00 EST"},
        {"winter", utc(2025, 1, 15, 20, 0, 0), utc(2025, 1, 15, 5, 0, 0),
         "2025-01-15 00:00:00 EST"},
        {"exactly midnight in New York", utc(2025, 7, 1, 4, 0, 0), utc(2025, 7, 1, 4, 0, 0),
         "2025-07-01 00:00:00 EDT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto range = todays_history_range(c.now);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->from_ms, ms(c.midnight));
        EXPECT_EQ(range->to_ms, ms(c.now));
        EXPECT_LE(range->from_ms, range->to_ms);
        EXPECT_EQ(range->from_text, c.from_text);
    }
}

TEST(HistoryRange, LocalTimeShowsThreeSixOrNineSubSecondDigitsAndTheOffset) {
    const struct {
        int ns;
        const char* fraction;
    } cases[] = {{0, ""}, {123'000'000, ".123"}, {123'456'000, ".123456"}, {123'456'789, ".123456789"},
                 {5'000, ".000005"}};
    // The offset is matched by shape only, because it depends on the zone of the machine. Group 1
    // is the fraction with its dot.
    const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? [+-]\d{2}:\d{2})");
    for (const auto& c : cases) {
        const auto range = todays_history_range(utc(2025, 3, 10, 14, 5, 9, c.ns));
        ASSERT_TRUE(range);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(range->to_text, match, shape)) << range->to_text;
        // An optional group that took no part gives an empty string, as the case of 0 ns expects.
        EXPECT_EQ(match[1].str(), c.fraction);
    }
}

}  // namespace
}  // namespace tarnwick::cli
