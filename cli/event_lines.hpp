// The short human line watch prints for each broker event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "broker.hpp"

namespace tarnwick::cli {

// One line without its line end, beginning with the event's log tag ("ORDERS PAPER-1: ...",
// "QUOTE AAPL bid=190.1 ..."), control characters escaped; none for a heartbeat.
std::optional<std::string> event_line(const BrokerEvent& event);

// "CONFLATED 12 market-data updates merged while the output lagged"
std::string conflated_line(std::uint64_t dropped);

}  // namespace tarnwick::cli
