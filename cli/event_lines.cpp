/*
 * Turns each broker event into one readable line, or into nothing for a heartbeat. event_line
 * visits the variant with Line, whose overloads build the text with the small helpers above it,
 * and then escapes the whole result. Absent values are either dropped along with their name or
 * shown as a placeholder, depending on whether the position in the line carries meaning.
 */
#include "cli/event_lines.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/text.hpp"

namespace tarnwick::cli {

namespace {

std::string number(double value) { return debug::display_f64(value); }

// " name=value" for a present value, nothing otherwise.
std::string part(std::string_view name, const std::optional<double>& value) {
    return value ? fmt::format(" {}={}", name, number(*value)) : std::string();
}

// Puts ", " before an item only once some text exists, so two items give "a, b" and an empty list
// gives an empty string.
template <class T, class Describe>
std::string joined(const std::vector<T>& items, Describe describe) {
    std::string text;
    for (const T& item : items) text += (text.empty() ? "" : ", ") + describe(item);
    return text;
}

// Each missing field becomes "?", which keeps the five positions fixed: an order with nothing set
// reads "#? ? ? ? ?".
std::string order_text(const Order& order) {
    std::optional<double> quantity = order.quantity;
    // An order without a quantity of its own shows that of its first leg; the other legs are not
    // looked at.
    if (!quantity && order.legs && !order.legs->empty()) quantity = order.legs->front().quantity;
    return fmt::format("#{} {} {} {} {}", order.orderId.value_or("?"),
                       order.instrument.value_or("?"), order.side.value_or("?"),
                       quantity ? number(*quantity) : "?", order.status.value_or("?"));
}

std::string position_text(const Position& position) {
    return fmt::format("{} {}", position.symbol.value_or("?"),
                       position.quantity ? number(*position.quantity) : "?");
}

// Shows only the first level of the list, as price x size, so 190.1 with size 300 gives
// "190.1x300"; an empty side gives "-". The caller prints the number of levels separately.
std::string level_text(const std::vector<event::DepthLevel>& levels) {
    if (levels.empty()) return "-";
    return fmt::format("{}x{}", number(levels.front().price), levels.front().size);
}

// The visitor for event_line, with one overload per event type. std::visit needs the same return
// type from all of them, which is why even those that always have text return an optional. An
// event type added to the variant without a matching overload fails to compile.
struct Line {
    std::optional<std::string> operator()(const event::Accounts& e) const {
        return fmt::format("ACCOUNTS current={} available={}",
                           e.current ? e.current->id : std::string("none"), e.accounts.size());
    }
    std::optional<std::string> operator()(const event::AccountSwitched& e) const {
        return "ACCOUNT_SWITCHED " + e.account_id;
    }
    std::optional<std::string> operator()(const event::AccountMetricsUpdate& e) const {
        const AccountMetrics& m = e.metrics;
        return "ACCOUNT_METRICS " + e.account_id + part("equity", m.equity) +
               part("available", m.availableFunds) + part("openPl", m.openPl) +
               part("buyingPower", m.stockBuyingPower) + part("dayNetPl", m.dayNetPl);
    }
    std::optional<std::string> operator()(const event::Orders& e) const {
        // The count is printed even when it is zero, while the colon appears only if orders
        // follow: an empty list for PAPER-1 reads "ORDERS PAPER-1 (0)".
        return fmt::format("ORDERS {} ({}){}{}", e.account_id, e.orders.size(),
                           e.orders.empty() ? "" : ": ", joined(e.orders, order_text));
    }
    std::optional<std::string> operator()(const event::Positions& e) const {
        return fmt::format("POSITIONS {} ({}){}{}", e.account_id, e.positions.size(),
                           e.positions.empty() ? "" : ": ", joined(e.positions, position_text));
    }
    std::optional<std::string> operator()(const event::Instruments& e) const {
        return fmt::format("INSTRUMENT {}", joined(e.instruments, [](const Instrument& i) {
                               return i.symbol.value_or("?");
                           }));
    }
    std::optional<std::string> operator()(const event::PriceUpdate& e) const {
        const PriceQuote& q = e.quote;
        // A price that is absent leaves out its name as well, so a quote with only a bid has no
        // ask or last part.
        std::string line =
            "QUOTE " + q.symbol + part("bid", q.bid) + part("ask", q.ask) + part("last", q.last);
        if (q.volume) line += fmt::format(" volume={}", *q.volume);
        if (q.time) line += fmt::format(" time={}", *q.time);
        return line;
    }
    std::optional<std::string> operator()(const event::ShortLocateDestinations& e) const {
        return "SHORT_LOCATE_DESTINATIONS " +
               joined(e.destinations, [](const std::string& d) { return d; });
    }
    std::optional<std::string> operator()(const event::ShortLocateUpdate& e) const {
        return fmt::format("SHORT_LOCATE_UPDATE {} {} {} {}", e.request.id, e.request.symbol,
                           e.request.requestedQuantity, to_string(e.request.status));
    }
    std::optional<std::string> operator()(const event::OrderRejection& e) const {
        // An empty symbol or code gets a placeholder, so the reason still follows two fields and a
        // colon.
        return fmt::format("ORDER_REJECTION {} {}: {}", e.symbol.empty() ? "?" : e.symbol,
                           e.code.empty() ? "-" : e.code, e.reason);
    }
    std::optional<std::string> operator()(const event::DepthUpdate& e) const {
        return fmt::format("DEPTH {} bid {} ask {} ({} bid levels, {} ask levels)", e.symbol,
                           level_text(e.bids), level_text(e.asks), e.bids.size(), e.asks.size());
    }
    std::optional<std::string> operator()(const event::TimeAndSale& e) const {
        // The space before the exchange code is written only when there is a code, so the line
        // does not end in a blank.
        return fmt::format("TIME_AND_SALE {} {} @ {}{}{}", e.symbol, number(e.size),
                           number(e.price), e.exchange_code.empty() ? "" : " ", e.exchange_code);
    }
    std::optional<std::string> operator()(const event::DefaultRoutes& e) const {
        return "DEFAULT_ROUTES " + debug::render(e.routes);
    }
    std::optional<std::string> operator()(const event::UserSettings& e) const {
        return fmt::format("USER_SETTINGS {} keys", e.settings.size());
    }
    std::optional<std::string> operator()(const event::Heartbeat&) const { return std::nullopt; }
    std::optional<std::string> operator()(const event::LinkNotice& e) const {
        return fmt::format("LINK {}{}: {}", to_string(e.kind), e.code.empty() ? "" : " " + e.code,
                           e.text);
    }
    std::optional<std::string> operator()(const event::ConnectionState& e) const {
        std::string line = "CONNECTION " + e.state;
        if (e.attempt) line += fmt::format(", attempt {}", *e.attempt);
        // Rounds up to whole seconds with integer division: 1200 ms gives (1200 + 999) / 1000 = 2,
        // and 1000 ms gives 1. A short wait therefore never shows as 0 s unless it is 0.
        if (e.retry_in_ms) line += fmt::format(", next in {} s", (*e.retry_in_ms + 999) / 1000);
        if (e.reason) line += ": " + *e.reason;
        return line;
    }
};

}  // namespace

std::optional<std::string> event_line(const BrokerEvent& event) {
    auto line = std::visit(Line{}, event);
    // Escaping once here covers the text from the broker that the overloads insert as it is, so a
    // line break inside a reason cannot split the event over two lines.
    if (line) *line = escape_controls(*line);
    return line;
}

std::string conflated_line(std::uint64_t dropped) {
    // Only a count of exactly 1 takes the singular, so 12 gives "updates".
    return fmt::format("CONFLATED {} market-data update{} merged while the output lagged", dropped,
                       dropped == 1 ? "" : "s");
}

}  // namespace tarnwick::cli
