/*
 * Turns orders, accounts, estimates and verdicts into the text a user reads before and after a
 * trading action. The describe overloads build the single phrases; armed_orders_lines and
 * outcome_line embed the Order overload, so a change to its wording shows in both. Nothing here
 * changes state: each function works from its arguments alone, and absent optional data is mostly
 * skipped or replaced by a placeholder. The ticket overload is stricter, as it needs the prices
 * its order type calls for.
 */
#include "trading/preview.hpp"

#include <fmt/format.h>

#include <cmath>

#include "support/debug.hpp"

namespace tarnwick::trading {

namespace {

std::string number(double value) { return debug::display_f64(value); }

// The order's quantity and price: its own, else its first leg's.
std::optional<double> order_quantity(const Order& order) {
    if (order.quantity) return order.quantity;
    if (order.legs && !order.legs->empty()) return order.legs->front().quantity;
    return std::nullopt;
}

std::optional<double> order_price(const Order& order) {
    if (order.limitPrice) return order.limitPrice;
    if (order.legs && !order.legs->empty()) return order.legs->front().price;
    return std::nullopt;
}

}  // namespace

std::string describe(const OrderRequest& ticket) {
    std::string prices;
    // The type decides which prices are read, and the dereferences do not check: a limit ticket
    // must carry limit_price, a stop_market ticket stop_price, and a stop_limit ticket both.
    switch (ticket.type) {
        case OrderType::market:
            prices = "at market";
            break;
        case OrderType::limit:
            prices = "limit " + number(*ticket.limit_price);
            break;
        case OrderType::stop_market:
            prices = "stop " + number(*ticket.stop_price);
            break;
        case OrderType::stop_limit:
            prices = fmt::format("stop {} limit {}", number(*ticket.stop_price),
                                 number(*ticket.limit_price));
            break;
    }
    return fmt::format("{} {} {} {}, time in force {}", wire_name(ticket.side),
                       number(ticket.quantity), ticket.symbol, prices, wire_name(ticket.tif));
}

std::string describe(const std::optional<Account>& account) {
    if (!account) return "none selected";
    // Anything but a paperMoney equal to true prints LIVE, so doubt falls on the side of real
    // money.
    return fmt::format("{} ({}), {} account", account->id, account->accountCode.value_or("?"),
                       account->paperMoney == true ? "paper" : "LIVE");
}

std::string describe(const Order& order) {
    std::string text = "order " + order.orderId.value_or(order.orderChainId.value_or("?")) + ",";
    // transform turns a present number into text and leaves an absent one empty, which gives the
    // list a single element type, optional string. Each part brings its own leading space, so a
    // missing instrument leaves no gap: "BUY 5 LIMIT 400.25".
    for (const auto& part : {order.side, order_quantity(order).transform(number), order.instrument,
                             order.type, order_price(order).transform(number)}) {
        if (part) text += " " + *part;
    }
    text += ", " + order.status.value_or("status unknown");
    // Presence is tested, not the amount, so a fill of zero still prints as "filled 0".
    if (order.filledQuantity) text += ", filled " + number(*order.filledQuantity);
    if (order.remainingQuantity) text += ", remaining " + number(*order.remainingQuantity);
    if (order.averagePrice) text += ", average price " + number(*order.averagePrice);
    return text;
}

std::string describe(const Result<std::optional<OrderEstimate>>& estimate) {
    // The outer layer must be tested first: it holds either an error or an optional, and that
    // optional may itself be empty when the request succeeded without figures.
    if (!estimate) return "not available (" + estimate.error().display() + ")";
    if (!*estimate) return "not given by the platform";
    return fmt::format(
        "buying power after the order {:.2f} (effect {:.4f}), pattern day trader: {}",
        (*estimate)->resulting_buying_power, (*estimate)->buying_power_effect,
        (*estimate)->potential_day_trader ? "yes" : "no");
}

std::optional<std::string> describe_value(const OrderRequest& request, const AppState& state) {
    std::optional<double> price;
    std::string_view source;
    // The limit price wins over the stop price, so a stop-limit order is valued at its limit.
    // price_basis in risk.cpp picks in the same order; keep the two in step, or the preview will
    // show another value than the one max_order_notional is checked against.
    if (request.limit_price) {
        price = request.limit_price;
        source = "the limit price";
    } else if (request.stop_price) {
        price = request.stop_price;
        source = "the stop price";
    } else if (const auto quote = state.quotes.find(request.symbol); quote != state.quotes.end()) {
        const bool buy = request.side == Side::buy;
        price = buy ? quote->second.ask : quote->second.bid;
        source = buy ? "the ask" : "the bid";
    }
    // A quote can be found and still lack the needed side, so the price is tested again here,
    // before it is dereferenced.
    if (!price || !std::isfinite(*price)) return std::nullopt;
    // The product is fixed to two decimals while its factors keep their own digits: 10 at 195.5
    // gives 1955.00.
    return fmt::format("{:.2f} ({} x {}, {})", request.quantity * *price, number(request.quantity),
                       number(*price), source);
}

std::string armed_orders_lines(const std::vector<Order>& armed, std::string_view symbol,
                               bool cancelling) {
    if (armed.empty()) return {};
    // Noun and verb take their "s" in opposite cases: "1 working order ... stays", "2 working
    // orders ... stay".
    std::string lines = cancelling
                            ? fmt::format("Cancel first: the {} working order{} in {}:\n",
                                          armed.size(), armed.size() == 1 ? "" : "s", symbol)
                            : fmt::format(
                                  "WARNING: {} working order{} in {} stay{} armed after the close "
                                  "(--cancel-orders cancels {} first):\n",
                                  armed.size(), armed.size() == 1 ? "" : "s", symbol,
                                  armed.size() == 1 ? "s" : "", armed.size() == 1 ? "it" : "them");
    for (const Order& order : armed) lines += "          " + describe(order) + "\n";
    return lines;
}

std::string outcome_line(Expectation::Action action, const Verdict& verdict,
                         const std::optional<std::string>& problem, double wait_seconds,
                         std::string_view symbol,
                         const std::optional<std::string>& client_order_id) {
    const std::string_view may_be = action == Expectation::Action::cancel
                                        ? "the cancel may have been carried out"
                                        : "the order may be live";
    const std::string_view name = outcome_name(verdict.outcome);
    std::string line(name);
    // These two outcomes return early, so an order or reason held in the verdict is not printed
    // for them. The request's failure in `problem` is used for unknown alone.
    if (verdict.outcome == Outcome::unconfirmed || verdict.outcome == Outcome::unknown) {
        line += verdict.outcome == Outcome::unknown
                    ? fmt::format(": {}; {}", problem.value_or("no answer"), may_be)
                    : fmt::format(
                          ": no answer from the broker within {} s; the order may still "
                          "be live",
                          number(wait_seconds));
        if (client_order_id) {
            line += fmt::format(" (client order id {}: look for it with `tarnwick-cli orders`)",
                                *client_order_id);
        } else if (verdict.outcome == Outcome::unknown) {
            line += " (look with `tarnwick-cli orders`)";
        }
        return line;
    }
    if (verdict.order) {
        line += ": " + describe(*verdict.order);
    } else if (verdict.outcome == Outcome::closed) {
        line += fmt::format(": no position in {} any more", symbol);
    }
    // The reason follows an order's text after "; ", but without an order it follows ": ", as in
    // "rejected: Insufficient buying power".
    if (verdict.reason) line += (verdict.order ? "; " : ": ") + *verdict.reason;
    // A working verdict that is not final means the wait ran out first, so the time waited is
    // added; a final one gets no such suffix.
    if (verdict.outcome == Outcome::working && !verdict.final) {
        line += fmt::format(" (still working after {} s)", number(wait_seconds));
    }
    if (client_order_id) line += fmt::format(" (client order id {})", *client_order_id);
    return line;
}

}  // namespace tarnwick::trading
