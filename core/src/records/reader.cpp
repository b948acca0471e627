/*
 * Reads single records and lists of them from JSON text, each function naming its type to
 * json::read_text. Including reader_tables.hpp here supplies the key tables for those types and
 * keeps simdjson out of reader.hpp; failures come back in the Result.
 */
#include "records/reader.hpp"

#include "records/reader_tables.hpp"

namespace tarnwick {

Result<Order> read_order(std::string_view json) { return json::read_text<Order>(json); }
Result<std::vector<Order>> read_orders(std::string_view json) {
    return json::read_text<std::vector<Order>>(json);
}
Result<Position> read_position(std::string_view json) { return json::read_text<Position>(json); }
Result<std::vector<Position>> read_positions(std::string_view json) {
    return json::read_text<std::vector<Position>>(json);
}
Result<AccountMetrics> read_account_metrics(std::string_view json) {
    return json::read_text<AccountMetrics>(json);
}
Result<Instrument> read_instrument(std::string_view json) {
    return json::read_text<Instrument>(json);
}
Result<std::vector<Instrument>> read_instruments(std::string_view json) {
    return json::read_text<std::vector<Instrument>>(json);
}

}  // namespace tarnwick
