/*
 * Keeps a small order and position book and turns requests the platform has accepted into the
 * WebSocket frames that report their effect. after_request picks the handler by method and path;
 * placing and closing add an order and may pass it to fill, which also nets the position. Public
 * methods that touch the book take the mutex, and the private helpers count on it being held.
 * Finished orders stay listed until the next place, cancel or close request clears them.
 * Instrument and suggestion lookups stand apart: they read configuration and leave the book alone.
 */
#include "tools/dxtrade-sim/trading_desk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/dxtrade-sim/query.hpp"

namespace dxsim {

namespace {

using nlohmann::json;

std::string lower(std::string text) {
    // ASCII only, whatever the locale.
    for (auto& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// An order without the member counts as still working, so orders written in a scenario may leave
// it out.
bool is_final(const json& order) { return order.value("finalStatus", false); }

// The first leg of an order request, or an empty object.
json first_leg(const json& request) {
    const json legs = request.value("legs", json::array());
    return legs.is_array() && !legs.empty() ? legs[0] : json::object();
}

// Fills the whole quantity at one price; there are no partial fills. The order is changed in
// place, so pass the book's own entry when the book should show it.
void mark_filled(json& order, double price) {
    order["status"] = "FILLED";
    order["finalStatus"] = true;
    order["filledQuantity"] = order["quantity"];
    order["remainingQuantity"] = 0;
    order["averagePrice"] = price;
}

}  // namespace

TradingDesk::TradingDesk(const json& config) {
    // Without a configuration object the constructor stops before enabled_ is set, and
    // after_request and other_order then return no frames.
    if (!config.is_object()) return;
    enabled_ = true;
    account_ = config.value("account", std::string());
    silent_ = config.value("silent", false);
    fill_policy_ = config.value("fill", std::string("market"));
    delay_ms_ = config.value("delay_ms", 20);
    rejects_ = config.value("reject", json::object());
    cancel_rejects_ = config.value("cancel_reject", json::object());
    quotes_ = config.value("quotes", json::object());
    // The null default matters: lookup takes over a call only when its data has the expected type,
    // and otherwise leaves the answer to the caller.
    instruments_ = config.value("instruments", json());
    suggestions_ = config.value("suggestions", json());
    away_fills_ = config.value("fill_while_away", json::array());
    orders_ = config.value("orders", json::array());
    positions_ = config.value("positions", json::array());
    next_order_id_ = config.value("next_order_id", 9001LL);
}

// No value means the desk has nothing configured for this call. It needs no lock, since the
// members it reads are set in the constructor and not changed by the other methods here. "silent"
// does not affect it.
std::optional<HttpAnswer> TradingDesk::lookup(const std::string& method, const std::string& path,
                                              const std::string& target) const {
    if (method == "GET" && path == "/api/instruments/info" && instruments_.is_object()) {
        const std::string symbol = query_value(target, "symbol");
        if (!instruments_.contains(symbol)) {
            return HttpAnswer{
                404, {}, R"({"errorCode":"NOT_FOUND","description":"Unknown instrument"})"};
        }
        return HttpAnswer{200, {}, instruments_.at(symbol).dump()};
    }
    if (method == "GET" && path == "/api/suggest/multiasset" && suggestions_.is_array()) {
        const std::string text = lower(query_value(target, "text"));
        json hits = json::array();
        for (const auto& suggestion : suggestions_) {
            // Matches any part of the name, ignoring ASCII case: "app" finds "Snapple". An empty
            // text is found in every name, so it returns all suggestions.
            if (lower(suggestion.value("name", std::string())).find(text) != std::string::npos) {
                hits.push_back(suggestion);
            }
        }
        return HttpAnswer{200, {}, json{{"root", {{"suggests", hits}}}}.dump()};
    }
    return std::nullopt;
}

// Copies the whole book as it stands, so the moment of the call decides which state the client
// sees. The caller must hold mutex_.
json TradingDesk::orders_message() const {
    return {{"type", "ORDERS"}, {"accountId", account_}, {"body", orders_}};
}

json TradingDesk::positions_message() const {
    return {{"type", "POSITIONS"}, {"accountId", account_}, {"body", positions_}};
}

// The delay counts from the previous frame, so with the default of 20 ms a placed order shows
// after about 20 ms and its fill after about 40.
ScriptedFrame TradingDesk::frame(const std::vector<json>& messages) const {
    return ScriptedFrame{delay_ms_, atmosphere_frame(messages), false};
}

// Reports a refusal as a trade log entry only; it changes no order. The key is an order code for
// orders and a position code for refused closes.
json TradingDesk::rejection_message(const std::string& symbol, const std::string& key,
                                    const std::string& reason) const {
    return {{"type", "MESSAGE"},
            {"accountId", account_},
            {"body", json::array({{{"messageCategory", "TRADE_LOG"},
                                   {"parametersTO",
                                    {{"orderStatus", "REJECTED"},
                                     {"rejectReason", reason},
                                     {"symbol", symbol},
                                     {"orderKey", key}}}}})}};
}

// Takes the lock itself, so it must not be called from a helper that already runs under it. Both
// lists come from the same moment.
std::string TradingDesk::snapshot_frame() {
    std::lock_guard lock(mutex_);
    return atmosphere_frame({orders_message(), positions_message()});
}

std::vector<ScriptedFrame> TradingDesk::after_request(const std::string& method,
                                                      const std::string& path,
                                                      const std::string& target,
                                                      const std::string& body, int status) {
    // Only a 2xx answer changes the book: an order the platform answered with 500, say, was never
    // placed.
    if (!enabled_ || silent_ || status < 200 || status >= 300) return {};
    // With exceptions off, a bad or empty body gives a discarded value that is not an object. The
    // cancel below therefore still works without a body, while the other calls are ignored.
    const json request = json::parse(body, nullptr, false);
    std::lock_guard lock(mutex_);
    if (method == "POST" && path == "/api/orders/single" && request.is_object()) {
        return place(request);
    }
    if (method == "DELETE" && path == "/api/orders/cancel") {
        return cancel(query_value(target, "orderChainId"));
    }
    if (method == "POST" && path == "/api/positions/close" && request.is_object()) {
        return close(request);
    }
    if (method == "PUT" && path == "/api/marketdata" && request.is_object()) return quotes(request);
    return {};
}

// Runs at the start of place, cancel and close. An order filled by one request is thus listed as
// FILLED in that request's frames and is gone from the list sent after the next one.
void TradingDesk::drop_final_orders() {
    json kept = json::array();
    for (auto& order : orders_) {
        if (!is_final(order)) kept.push_back(std::move(order));
    }
    orders_ = std::move(kept);
}

double TradingDesk::fill_price(const std::string& symbol, const json& order) const {
    // A configured last price wins even over a limit: with last 50 and a limit of 49 the fill is
    // at 50. The contains() checks must come first, because operator[] on a const json object
    // requires the key to exist.
    if (quotes_.contains(symbol) && quotes_[symbol].contains("last")) {
        return quotes_[symbol]["last"].get<double>();
    }
    if (order.contains("limitPrice")) return order["limitPrice"].get<double>();
    return 100.0;
}

// Only builds the order; the caller picks the id and decides whether the order enters the book.
json TradingDesk::new_order(const json& request, long long id) const {
    const json leg = first_leg(request);
    const std::string symbol = leg.value("symbol", std::string());
    // The sign survives only in the leg: a request for -5 gives an order quantity of 5 and a leg
    // quantity of -5. The side is taken from "orderSide", not from the sign.
    const double signed_quantity = request.value("quantity", 0.0);
    json order = {
        {"orderId", id},
        {"orderChainId", id},
        {"orderCode", "SIM-" + std::to_string(id)},
        {"version", 1},
        {"clientOrderId", request.value("requestId", std::string())},
        {"type", request.value("orderType", std::string())},
        {"instrument", symbol},
        {"side", request.value("orderSide", std::string())},
        {"timeInForce", request.value("timeInForce", std::string())},
        {"quantity", std::fabs(signed_quantity)},
        {"filledQuantity", 0},
        {"remainingQuantity", std::fabs(signed_quantity)},
        {"status", "WORKING"},
        {"finalStatus", false},
        {"legs",
         json::array({{{"instrument", symbol},
                       {"positionEffect", leg.value("positionEffect", std::string("OPENING"))},
                       {"quantity", signed_quantity},
                       {"legRatio", 1}}})},
    };
    if (request.contains("limitPrice")) {
        order["limitPrice"] = request["limitPrice"];
        order["legs"][0]["price"] = request["limitPrice"];
    }
    if (request.contains("stopPrice")) order["stopPrice"] = request["stopPrice"];
    if (leg.contains("instrumentId")) order["legs"][0]["instrumentId"] = leg["instrumentId"];
    return order;
}

// Answers with one frame for a rejected or resting order and two for one that fills at once.
std::vector<ScriptedFrame> TradingDesk::place(const json& request) {
    drop_final_orders();
    json order = new_order(request, next_order_id_++);
    const std::string symbol = order["instrument"].get<std::string>();
    const std::string type = order["type"].get<std::string>();
    if (rejects_.contains(symbol)) {
        // The order list shows it rejected, then the trade log says why.
        order["status"] = "REJECTED";
        order["finalStatus"] = true;
        // The rejected order enters the book as final, so it appears in this list and is dropped
        // by the next request that clears finished orders.
        orders_.push_back(order);
        const std::string reason = rejects_[symbol].get<std::string>();
        return {frame({orders_message(),
                       rejection_message(symbol, order["orderCode"].get<std::string>(), reason)})};
    }
    orders_.push_back(order);
    // Built before the fill, so the client first sees the order WORKING and then, in a second
    // frame, FILLED.
    std::vector<ScriptedFrame> frames = {frame({orders_message()})};
    // Under "market" a LIMIT order keeps working until it is cancelled or listed for filling while
    // away. A policy other than "all" and "market" fills nothing here.
    const bool fills = fill_policy_ == "all" || (fill_policy_ == "market" && type == "MARKET");
    // The book's entry has to be passed, not the local copy, or the list sent with the fill would
    // still show WORKING.
    if (fills) frames.push_back(fill(orders_.back()));
    return frames;
}

ScriptedFrame TradingDesk::fill(json& order) {
    const std::string symbol = order["instrument"].get<std::string>();
    const double quantity = order["quantity"].get<double>();
    // The stored quantity has no sign, so the side restores it; anything but "SELL" adds to the
    // position.
    const double signed_quantity = order["side"] == "SELL" ? -quantity : quantity;
    const double price = fill_price(symbol, order);
    mark_filled(order, price);
    auto held = std::find_if(positions_.begin(), positions_.end(),
                             [&](const json& p) { return p.value("symbol", "") == symbol; });
    // Positions are matched by symbol, one for each. A first fill of SELL 10 at 50 opens a
    // quantity of -10 with a cost of -500.
    if (held == positions_.end()) {
        const int n = next_position_++;
        positions_.push_back(
            {{"uid", "sim-position-" + std::to_string(n)},
             {"accountId", account_},
             {"positionKey",
              {{"instrumentId", 100 + n}, {"positionCode", "SIM-POS-" + std::to_string(n)}}},
             {"quantity", signed_quantity},
             {"cost", signed_quantity * price},
             {"costBasis", price},
             {"symbol", symbol}});
    } else {
        // Nets the fill against the holding at its existing cost basis: 100 held at 20, less 40
        // sold, leaves 60 with a cost of 1200, whatever the sale price.
        const double now = (*held)["quantity"].get<double>() + signed_quantity;
        if (now == 0.0) {
            // A flat position leaves the list instead of staying with quantity 0.
            positions_.erase(held);
        } else {
            (*held)["quantity"] = now;
            (*held)["cost"] = now * (*held).value("costBasis", price);
        }
    }
    return frame({orders_message(), positions_message()});
}

// Returns the ids of the orders it filled, as JSON text. The frames from fill are discarded, so a
// client finds these fills only in a later snapshot or order list. fill changes orders in place
// and adds or removes none, which keeps the loop valid.
std::vector<std::string> TradingDesk::fill_while_away() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> filled;
    for (auto& order : orders_) {
        const std::string id = order.value("orderId", json()).dump();
        // Compared as JSON text, so the number 9001 does not match the string "9001" in the
        // scenario.
        const auto listed = std::find_if(away_fills_.begin(), away_fills_.end(),
                                         [&](const json& wanted) { return wanted.dump() == id; });
        if (listed == away_fills_.end() || is_final(order)) continue;
        // Each listed id is used up by its fill; one whose order is already final, or not in the
        // book, stays listed.
        away_fills_.erase(listed);
        (void)fill(order);
        filled.push_back(id);
    }
    return filled;
}

// Produces frames about a lookalike order that differs from the requested one by its id and client
// id. It never enters the book and moves no position. With both flags set, the rejection frame
// goes out before the filled one.
std::vector<ScriptedFrame> TradingDesk::other_order(const std::string& body, bool rejected,
                                                    bool filled) {
    const json request = json::parse(body, nullptr, false);
    if (!enabled_ || silent_ || !request.is_object()) return {};
    std::lock_guard lock(mutex_);
    const long long id = next_other_id_++;
    json other = new_order(request, id);
    other["clientOrderId"] = "other-client-" + std::to_string(id);
    const std::string symbol = other["instrument"].get<std::string>();
    std::vector<ScriptedFrame> frames;
    if (rejected) {
        frames.push_back(frame({rejection_message(symbol, other["orderCode"].get<std::string>(),
                                                  "Another order was rejected")}));
    }
    if (filled) {
        mark_filled(other, fill_price(symbol, other));
        // Works on a copy, so the other order appears in this one message and is missing from the
        // next order list.
        json book = orders_;
        book.push_back(std::move(other));
        json message = {{"type", "ORDERS"}, {"accountId", account_}, {"body", std::move(book)}};
        frames.push_back(frame({std::move(message)}));
    }
    return frames;
}

std::vector<ScriptedFrame> TradingDesk::cancel(const std::string& chain_id) {
    // Clearing first means an order that has already finished is not found below, and cancelling
    // it yields no frames.
    drop_final_orders();
    auto it = std::find_if(orders_.begin(), orders_.end(), [&](const json& order) {
        const json& chain =
            order.contains("orderChainId") ? order["orderChainId"] : order["orderId"];
        // The query gives the id as text while the book may hold a number or a string. A number is
        // dumped, so 9001 matches "9001"; dumping a string would add quotes and never match.
        return (chain.is_string() ? chain.get<std::string>() : chain.dump()) == chain_id;
    });
    if (it == orders_.end()) return {};
    // A refused cancel leaves the order working and sends only the trade log entry.
    if (cancel_rejects_.contains(chain_id)) {
        return {frame(
            {rejection_message((*it).value("instrument", ""), (*it).value("orderCode", chain_id),
                               cancel_rejects_[chain_id].get<std::string>())})};
    }
    (*it)["status"] = "CANCELED";
    (*it)["finalStatus"] = true;
    return {frame({orders_message()})};
}

// Closes the whole position through a market order in the opposite direction, whatever the fill
// policy says. The position is found by its code, but fill nets by symbol, so the request's symbol
// has to be that of the position.
std::vector<ScriptedFrame> TradingDesk::close(const json& request) {
    drop_final_orders();
    const json key = request.value("positionKey", json::object());
    const std::string code = key.value("positionCode", std::string());
    const std::string symbol = key.value("symbol", std::string());
    auto held = std::find_if(positions_.begin(), positions_.end(), [&](const json& p) {
        return p.value("positionKey", json::object()).value("positionCode", "") == code;
    });
    if (held == positions_.end()) return {};
    // Refused before an order is created, so neither the order list nor the position changes.
    if (rejects_.contains(symbol)) {
        return {frame({rejection_message(symbol, code, rejects_[symbol].get<std::string>())})};
    }
    const double quantity = (*held)["quantity"].get<double>();
    const long long id = next_order_id_++;
    orders_.push_back({{"orderId", id},
                       {"orderChainId", id},
                       {"orderCode", "SIM-" + std::to_string(id)},
                       {"clientOrderId", request.value("requestId", std::string())},
                       {"type", "MARKET"},
                       {"instrument", symbol},
                       {"side", quantity > 0 ? "SELL" : "BUY"},
                       {"quantity", std::fabs(quantity)},
                       {"filledQuantity", 0},
                       {"remainingQuantity", std::fabs(quantity)},
                       {"status", "WORKING"},
                       {"finalStatus", false}});
    // Elements of a braced list are evaluated left to right, so the first frame copies the book
    // while the order is WORKING, before fill marks it FILLED.
    return {frame({orders_message()}), fill(orders_.back())};
}

// Sends one snapshot for the added symbols, all in a single frame; symbols without a configured
// quote are skipped, and if none remain no frame is sent.
std::vector<ScriptedFrame> TradingDesk::quotes(const json& request) const {
    std::vector<json> messages;
    for (const auto& symbol : request.value("symbolsToAdd", json::array())) {
        if (!symbol.is_string() || !quotes_.contains(symbol.get<std::string>())) continue;
        const json& q = quotes_[symbol.get<std::string>()];
        json quote = {{"symbol", symbol}};
        for (const char* field : {"bid", "ask"}) {
            // Fields missing from the configuration are left out of the message, not sent as null
            // or zero.
            if (q.contains(field)) quote[field] = q[field];
        }
        messages.push_back({{"type", "QUOTE"}, {"body", json::array({quote})}});
        json trade = {{"symbol", symbol}};
        for (const char* field : {"last", "volume", "time"}) {
            if (q.contains(field)) trade[field] = q[field];
        }
        messages.push_back({{"type", "TRADE"}, {"body", json::array({trade})}});
    }
    if (messages.empty()) return {};
    return {frame(messages)};
}

}  // namespace dxsim
