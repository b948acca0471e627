#include "tools/tws-sim/book.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "tools/tws-sim/encoder.hpp"

namespace tws_sim {

using nlohmann::json;

namespace {

std::string id_of(const json& message, const char* key) {
    return message.contains(key) ? wire_text(message[key]) : std::string();
}

double number_of(const json& message, const char* key) {
    const std::string text = id_of(message, key);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Whole quantities are written without a decimal point, as TWS writes them.
std::string quantity_text(double value) {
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
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

bool is_final(const std::string& status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

}  // namespace

Book::Book(const json& scenario)
    : positions_(scenario.value("positions", json::array()).get<std::vector<json>>()),
      orders_(scenario.value("open_orders", json::array()).get<std::vector<json>>()) {}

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

void Book::record_open_order(const json& order) {
    json values = order;
    values.erase("type");
    values.erase("delay_ms");
    const std::string id = id_of(values, "orderId");
    if (is_final(values.value("status", std::string()))) {
        record_status({{"orderId", id}, {"status", values["status"]}});
        return;
    }
    std::lock_guard lock(mutex_);
    for (json& entry : orders_) {
        if (id_of(entry["order"], "orderId") == id) {
            entry["order"] = std::move(values);
            return;
        }
    }
    orders_.push_back({{"order", std::move(values)}});
}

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
    if (fill.contains("avgCost")) (*row)["avgCost"] = fill["avgCost"];
    if (fill.contains("conId")) (*row)["conId"] = fill["conId"];
    return *row;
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
    if (!highest_placed_id_ || id > *highest_placed_id_) highest_placed_id_ = id;
}

int Book::next_valid_id(int from_scenario) const {
    std::lock_guard lock(mutex_);
    if (!highest_placed_id_ || *highest_placed_id_ < from_scenario) return from_scenario;
    return *highest_placed_id_ == std::numeric_limits<int>::max() ? *highest_placed_id_
                                                                  : *highest_placed_id_ + 1;
}

}  // namespace tws_sim
