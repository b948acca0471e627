// Executions as order records for reconciling after a reconnect: one record per order, the
// cumulative figures, corrections, and open orders against finished ones.
#include "ibkr/fills.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarnwick;

// Without `cum_qty` and `avg_price` the execution carries no cumulative figures, which leads to
// the summing case. The permId follows from the order id, so executions of one order share it
// unless a test sets another.
tws::ExecDetails execution(int order_id, const std::string& exec_id, double shares, double price,
                           std::optional<double> cum_qty = std::nullopt,
                           std::optional<double> avg_price = std::nullopt) {
    tws::ExecDetails e;
    e.reqId = 9005;
    e.contract.symbol = "AAPL";
    e.execution.orderId = order_id;
    e.execution.execId = exec_id;
    e.execution.acctNumber = "DU111";
    e.execution.side = "BOT";
    e.execution.shares = shares;
    e.execution.price = price;
    e.execution.permId = 1000 + order_id;
    e.execution.cumQty = cum_qty;
    e.execution.avgPrice = avg_price;
    return e;
}

// What a record looks like when built from executions alone: chain id equal to the order id, and
// no quantity, limit price or type, since the executions here do not give them.
Order finished(const std::string& id, double filled, double average) {
    Order o;
    o.account = "DU111";
    o.orderId = id;
    o.orderChainId = id;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.status = "FILLED";
    o.filledQuantity = filled;
    o.averagePrice = average;
    return o;
}

// Its quantity, limit price and missing chain id set it apart from finished(), so a comparison
// shows which of the two sources a record was built from.
Order working(const std::string& id, std::optional<std::string> account = "DU111") {
    Order o;
    o.account = std::move(account);
    o.orderId = id;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.status = "WORKING";
    o.quantity = 10.0;
    o.limitPrice = 150.0;
    return o;
}

Order with_fills(Order order, double filled, double average) {
    order.filledQuantity = filled;
    order.averagePrice = average;
    return order;
}

struct Case {
    const char* name;
    std::vector<tws::ExecDetails> executions;
    std::vector<Order> open;
    std::vector<Order> expected;
};

// Compares whole records and their order, so a field that is filled in unexpectedly fails a case
// as well.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ibkr::orders_from_executions(c.executions, c.open), c.expected);
    }
}

// Worked figures: the sum case gives (2 × 100 + 6 × 104) / 8 = 103. In the correction case the
// exec ids differ only in their last part, so 4 shares count and not 5 + 4 = 9. In the cumulative
// case the later execution is listed first, and its 10 at 150.6 must still win over 6 at 150.333.
TEST(Fills, FiguresComeFromTheLatestCumulativeExecutionElseTheSum) {
    check({
        {"nothing executed", {}, {working("7")}, {}},
        {"one fill, no longer open",
         {execution(7, "00a.01.01", 10, 150.5, 10, 150.5)},
         {},
         {finished("7", 10, 150.5)}},
        {"the latest cumulative figures win, in any arrival order",
         {execution(7, "00a.02.01", 4, 151.0, 10, 150.6),
          execution(7, "00a.01.01", 6, 150.333, 6, 150.333)},
         {},
         {finished("7", 10, 150.6)}},
        {"without cumulative figures the fills are summed",
         {execution(7, "00a.01.01", 2, 100.0), execution(7, "00a.02.01", 6, 104.0)},
         {},
         {finished("7", 8, 103.0)}},
        {"a correction replaces the execution it corrects",
         {execution(7, "00a.01.01", 5, 100.0), execution(7, "00a.01.02", 4, 100.0)},
         {},
         {finished("7", 4, 100.0)}},
    });
}

TEST(Fills, OneRecordPerOrderOpenOnesKeepTheirOwn) {
    auto sold = execution(8, "00b.01.01", 4, 20.0, 4, 20.0);
    sold.execution.side = "SLD";
    sold.execution.orderRef = "tw-8";
    sold.contract.symbol = "MSFT";
    // Order 8 sells 4 at 20 and then 1 at 21, which is 101 / 5 = 20.2. Its second execution below
    // keeps the helper's BOT, AAPL and empty reference, so side, symbol and reference must come
    // from the first execution while the figures come from the latest.
    Order sold_order = finished("8", 5, 20.2);
    sold_order.side = "SELL";
    sold_order.instrument = "MSFT";
    sold_order.clientOrderId = "tw-8";
    // TWS-entered orders carry order id 0; their permIds tell them apart.
    auto manual_a = execution(0, "00c.01.01", 1, 5.0, 1, 5.0);
    auto manual_b = execution(0, "00d.01.01", 2, 6.0, 2, 6.0);
    // Left alone, both would have permId 1000 and could not be told apart.
    manual_a.execution.permId = 71;
    manual_b.execution.permId = 72;
    // An open order with no execution, like "9" in the first case, gives no record. An open order
    // matches by id, and by account only where it names one: a missing account still matches,
    // DU222 does not match DU111.
    check({
        {"an order still open keeps its record, with the fills",
         {execution(7, "00a.01.01", 3, 150.0, 3, 150.0)},
         {working("9"), working("7")},
         {with_fills(working("7"), 3, 150.0)}},
        {"an open order that names no account is the same order",
         {execution(7, "00a.01.01", 3, 150.0, 3, 150.0)},
         {working("7", std::nullopt)},
         {with_fills(working("7", std::nullopt), 3, 150.0)}},
        {"an open order of another account is not",
         {execution(9, "00e.01.01", 1, 1.0, 1, 1.0)},
         {working("9", "DU222")},
         {finished("9", 1, 1.0)}},
        {"orders in the order of their first execution; side, symbol and reference kept",
         {sold, execution(7, "00a.01.01", 1, 150.0, 1, 150.0),
          execution(8, "00b.02.01", 1, 21.0, 5, 20.2)},
         {},
         {sold_order, finished("7", 1, 150.0)}},
        {"TWS-entered orders apart by permId",
         {manual_a, manual_b},
         {},
         {finished("0", 1, 5.0), finished("0", 2, 6.0)}},
    });
}

}  // namespace
