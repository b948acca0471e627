// The human lines of watch: one short line per event, none for heartbeats, broker text with
// control characters escaped so that it cannot drive the terminal.
#include "cli/event_lines.hpp"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

// Builds a few partly filled records, wraps them in events and compares what event_line returns
// for each with a fixed text in one loop. Default-made records sit beside filled ones, so the
// table also fixes the fallbacks: a blank Order prints as "#? ? ? ? ?" and a missing ask as "-".
TEST(EventLines, OneLinePerEventNoneForHeartbeats) {
    Order order;
    order.orderId = "501";
    order.instrument = "MSFT";
    order.side = "BUY";
    order.legs = std::vector<OrderLeg>{OrderLeg{}};
    // The order's own quantity stays unset, so the 5 in "#501 MSFT BUY 5 WORKING" has to come from
    // its first leg.
    order.legs->front().quantity = 5;
    order.status = "WORKING";
    Position position;
    position.symbol = "AAPL";
    position.quantity = 10;
    AccountMetrics metrics;
    metrics.equity = 5000.5;
    metrics.openPl = -12.5;
    Account current;
    current.id = "PAPER-1";
    // The expected text is optional because nullopt means no line at all, which an empty string
    // would not match. The blank second Account still counts, hence available=2.
    const std::pair<BrokerEvent, std::optional<std::string>> cases[] = {
        {event::Heartbeat{}, std::nullopt},
        {event::Accounts{{current, Account{}}, current}, "ACCOUNTS current=PAPER-1 available=2"},
        {event::Orders{"PAPER-1", {order, Order{}}},
         "ORDERS PAPER-1 (2): #501 MSFT BUY 5 WORKING, #? ? ? ? ?"},
        {event::Orders{"PAPER-1", {}}, "ORDERS PAPER-1 (0)"},
        {event::Positions{"PAPER-1", {position}}, "POSITIONS PAPER-1 (1): AAPL 10"},
        {event::AccountMetricsUpdate{"PAPER-1", metrics},
         "ACCOUNT_METRICS PAPER-1 equity=5000.5 openPl=-12.5"},
        {event::PriceUpdate{PriceQuote{"AAPL", 190.1, 190.12, std::nullopt, 1765800000000, 1200}},
         "QUOTE AAPL bid=190.1 ask=190.12 volume=1200 time=1765800000000"},
        {event::OrderRejection{"", "AAPL", "Market \x1b[2Jclosed"},
         "ORDER_REJECTION AAPL -: Market \\x1b[2Jclosed"},
        {event::TimeAndSale{"AAPL", "N", 1, 190.11, 300}, "TIME_AND_SALE AAPL 300 @ 190.11 N"},
        {event::DepthUpdate{"AAPL", {{190.1, 5, {}}}, {}},
         "DEPTH AAPL bid 190.1x5 ask - (1 bid levels, 0 ask levels)"},
        {event::AccountSwitched{"PAPER-2"}, "ACCOUNT_SWITCHED PAPER-2"},
        {event::UserSettings{{{"a", "b"}}}, "USER_SETTINGS 1 keys"},
    };
    for (const auto& [event, line] : cases) EXPECT_EQ(event_line(event), line);
}

}  // namespace
}  // namespace tarnwick::cli
