// Reading the records that arrive as JSON (orders, positions, metrics, instruments) from a
// JSON text, with the strict reading rules of support/json.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace tarnwick {

Result<Order> read_order(std::string_view json);
Result<std::vector<Order>> read_orders(std::string_view json);
Result<Position> read_position(std::string_view json);
Result<std::vector<Position>> read_positions(std::string_view json);
Result<AccountMetrics> read_account_metrics(std::string_view json);
Result<Instrument> read_instrument(std::string_view json);
Result<std::vector<Instrument>> read_instruments(std::string_view json);

}  // namespace tarnwick
