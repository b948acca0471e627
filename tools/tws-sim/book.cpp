/*
 * Holds the account's positions, open orders and executions as JSON rows that the connections
 * change as messages go out and read back on request. Open-order and status messages meet in one
 * entry per order id, and a final status removes that entry. Fills move a position row, while
 * executions are kept apart with the second they were sent. Public methods take the one
 * non-recursive lock themselves and return copies, so a method that needs another locking method
 * must call it without holding the lock.
 */
#include "tools/tws-sim/book.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "tools/tws-sim/encoder.hpp"

namespace tws_sim {

using nlohmann::json;

namespace {

// Ids are compared as this text throughout, because an order id may be stored as a JSON number in
// one message and as a string in another. An absent key reads as an empty string.
std::string id_of(const json& message, const char* key) {
    return message.contains(key) ? wire_text(message[key]) : std::string();
}

// An absent or unreadable field counts as 0, since from_chars leaves the value untouched on
// failure. A new position row and an order without a status rely on this.
double number_of(const json& message, const char* key) {
    const std::string text = id_of(message, key);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Whole quantities are written without a decimal point, as TWS writes them.
std::string quantity_text(double value) {
    // The bound keeps the cast within long long: 100.0 becomes "100", while 0.5 goes on to
    // to_chars.
    if (value == std::floor(value) && std::abs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

std::optional<int> parse_id(const std::string& text) {
    int id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be a number that fits an int, so "", "12x" and an overflowing id all
    // give nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

std::int64_t now_epoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An execution time as TWS writes it, with the zone: "20250708 02:35:00 UTC".
std::string execution_time(std::int64_t epoch) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    // gmtime_r fills this local value, where gmtime would share one static buffer between the
    // connection threads.
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S UTC", &utc);
    return text;
}

// An executions filter time, "yyyymmdd-hh:mm:ss" or "yyyymmdd hh:mm:ss" in UTC (anything
// after it is ignored); 0 when empty or unreadable.
std::int64_t filter_epoch(const std::string& text) {
    std::tm utc{};
    // The 17 characters are 8 of date, one separator and 8 of time. The separator at index 8 is
    // skipped unchecked, which is how both spellings are accepted.
    if (text.size() < 17 || !strptime(text.substr(0, 8).c_str(), "%Y%m%d", &utc) ||
        !strptime(text.substr(9, 8).c_str(), "%H:%M:%S", &utc)) {
        return 0;
    }
    // timegm takes the fields as UTC, whereas mktime would shift them by the machine's own zone.
    return static_cast<std::int64_t>(timegm(&utc));
}

bool is_final(const std::string& status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

}  // namespace

Book::Book(const json& scenario)
    : positions_(scenario.value("positions", json::array()).get<std::vector<json>>()),
      orders_(scenario.value("open_orders", json::array()).get<std::vector<json>>()) {}

// The copy lets the caller send the rows slowly without holding the lock.
std::vector<json> Book::positions() const {
    std::lock_guard lock(mutex_);
    return positions_;
}

std::vector<json> Book::open_orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

std::optional<json> Book::open_order(const std::string& order_id) const {
    std::lock_guard lock(mutex_);
    for (const json& entry : orders_) {
        if (id_of(entry["order"], "orderId") == order_id) return entry["order"];
    }
    return std::nullopt;
}

// The scripting keys "type" and "delay_ms" are dropped, so they don't come back when the order is
// listed again.
void Book::record_open_order(const json& order) {
    json values = order;
    values.erase("type");
    values.erase("delay_ms");
    const std::string id = id_of(values, "orderId");
    if (is_final(values.value("status", std::string()))) {
        // This runs before the lock is taken, because record_status locks the same mutex.
        record_status({{"orderId", id}, {"status", values["status"]}});
        return;
    }
    std::lock_guard lock(mutex_);
    for (json& entry : orders_) {
        if (id_of(entry["order"], "orderId") == id) {
            // Only the order part is replaced, so the entry keeps the status recorded earlier.
            entry["order"] = std::move(values);
            return;
        }
    }
    orders_.push_back({{"order", std::move(values)}});
}

// A status for an order that isn't in the book is dropped, so the open order has to be recorded
// first.
void Book::record_status(const json& status) {
    json values = status;
    values.erase("type");
    values.erase("delay_ms");
    const std::string id = id_of(values, "orderId");
    std::lock_guard lock(mutex_);
    for (auto it = orders_.begin(); it != orders_.end(); ++it) {
        if (id_of((*it)["order"], "orderId") != id) continue;
        if (is_final(values.value("status", std::string()))) {
            orders_.erase(it);
        } else {
            (*it)["status"] = std::move(values);
        }
        return;
    }
}

// The quantity is unsigned and the action gives the direction: a row at "100" with a SELL of 30
// becomes "70". A row that reaches "0" stays in the list.
json Book::apply_fill(const json& fill) {
    const std::string account = id_of(fill, "account");
    const std::string symbol = id_of(fill, "symbol");
    const double quantity = number_of(fill, "quantity");
    const double change = id_of(fill, "action") == "BUY" ? quantity : -quantity;
    std::lock_guard lock(mutex_);
    json* row = nullptr;
    for (json& p : positions_) {
        if (id_of(p, "account") == account && id_of(p, "symbol") == symbol) row = &p;
    }
    if (row == nullptr) {
        row = &positions_.emplace_back(json{{"account", account}, {"symbol", symbol}});
    }
    (*row)["position"] = quantity_text(number_of(*row, "position") + change);
    // Cost and contract id change only when the fill brings them; otherwise the row keeps its
    // earlier values.
    if (fill.contains("avgCost")) (*row)["avgCost"] = fill["avgCost"];
    if (fill.contains("conId")) (*row)["conId"] = fill["conId"];
    return *row;
}

void Book::record_execution(const json& execution) {
    json values = execution;
    values.erase("type");
    values.erase("delay_ms");
    std::lock_guard lock(mutex_);
    // The filter in executions() goes by this moment of recording, not by the message's own "time"
    // field.
    executions_.emplace_back(now_epoch(), std::move(values));
}

std::vector<json> Book::executions(const std::string& since, const std::string& account,
                                   const std::string& symbol) const {
    const std::int64_t from = filter_epoch(since);
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [sent, execution] : executions_) {
        if (sent < from) continue;
        if (!account.empty() && id_of(execution, "acctNumber") != account) continue;
        if (!symbol.empty() && id_of(execution, "symbol") != symbol) continue;
        out.push_back(execution);
    }
    return out;
}

// With 40 of 100 filled at 10, a fill of the other 60 at 12 gives an average of (400 + 720) / 100
// = 11.2 and removes the order. A fill of only 20 leaves it Submitted with 60 filled and 40
// remaining.
std::optional<json> Book::fill_away(const AwayFill& fill) {
    const std::string id = std::to_string(fill.order_id);
    std::unique_lock lock(mutex_);
    auto entry = std::ranges::find_if(
        orders_, [&](const json& e) { return id_of(e["order"], "orderId") == id; });
    if (entry == orders_.end()) return std::nullopt;
    // Order and status are copied because erasing the entry below would leave nothing to build the
    // execution from.
    const json order = (*entry)["order"];
    const json status = entry->value("status", json::object());
    const double total = number_of(order, "totalQuantity");
    const double before = number_of(status, "filled");
    const double quantity = fill.quantity.value_or(total - before);
    const double filled = before + quantity;
    const double average =
        filled > 0 ? (number_of(status, "avgFillPrice") * before + fill.price * quantity) / filled
                   : fill.price;
    if (filled >= total) {
        orders_.erase(entry);
    } else {
        (*entry)["status"] = {{"orderId", id},
                              {"status", "Submitted"},
                              {"filled", quantity_text(filled)},
                              {"remaining", quantity_text(total - filled)},
                              {"avgFillPrice", average}};
    }
    const std::int64_t now = now_epoch();
    json execution = {{"orderId", fill.order_id},
                      {"symbol", id_of(order, "symbol")},
                      {"execId", "away." + id + ".01"},
                      {"time", execution_time(now)},
                      {"acctNumber", id_of(order, "account")},
                      {"side", id_of(order, "action") == "BUY" ? "BOT" : "SLD"},
                      {"shares", quantity_text(quantity)},
                      {"price", fill.price},
                      {"permId", order.value("permId", json(0))},
                      {"cumQty", quantity_text(filled)},
                      {"avgPrice", average},
                      {"orderRef", id_of(order, "orderRef")}};
    executions_.emplace_back(now, execution);
    // Released here because apply_fill takes the same lock.
    lock.unlock();
    apply_fill({{"account", id_of(order, "account")},
                {"symbol", id_of(order, "symbol")},
                {"action", id_of(order, "action")},
                {"quantity", quantity_text(quantity)}});
    return execution;
}

std::optional<int> Book::highest_order_id() const {
    std::lock_guard lock(mutex_);
    std::optional<int> highest;
    for (const json& entry : orders_) {
        const auto id = parse_id(id_of(entry["order"], "orderId"));
        if (id && (!highest || *id > *highest)) highest = id;
    }
    return highest;
}

void Book::record_placed_id(const std::string& order_id) {
    const auto parsed = parse_id(order_id);
    if (!parsed) return;
    const int id = *parsed;
    std::lock_guard lock(mutex_);
    // The mark only rises, so an id placed out of order can't bring a used one back.
    if (!highest_placed_id_ || id > *highest_placed_id_) highest_placed_id_ = id;
}

// With 10 in the scenario, a highest placed id of 12 gives 13 and one of 8 gives 10. At the
// largest int it stays put, as adding one would overflow.
int Book::next_valid_id(int from_scenario) const {
    std::lock_guard lock(mutex_);
    if (!highest_placed_id_ || *highest_placed_id_ < from_scenario) return from_scenario;
    return *highest_placed_id_ == std::numeric_limits<int>::max() ? *highest_placed_id_
                                                                  : *highest_placed_id_ + 1;
}

}  // namespace tws_sim
