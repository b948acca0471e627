// probe-history: asks the broker to replay today's order history and prints, as pretty
// JSON, every order that arrives on the live event stream within ten seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "session.hpp"

namespace tarnwick::cli {

// The range of today's history: New York midnight of the current New York date, and now.
struct HistoryRange {
    std::int64_t from_ms;
    std::int64_t to_ms;
    std::string from_text;  // e.g. "2025-03-10 00:00:00 EDT"
    std::string to_text;    // local time, e.g. "2025-03-10 14:05:09.123456789 +01:00"
};

// Empty when New York midnight is not exactly one instant.
std::optional<HistoryRange> todays_history_range(std::chrono::system_clock::time_point now);

// Runs the probe on a connected session; returns the process exit status.
int run_probe_history(BrokerSession& session);

}  // namespace tarnwick::cli
