/*
 * Feeds events to an AppState through apply and checks the public members they leave behind. The
 * small builders fill in only the fields a test needs and leave the rest at their defaults. Order
 * matters throughout: an accounts event sets the current account, and that decides whether order
 * and position lists are buffered, taken over or dropped. Instruments, quotes and short locates
 * are merged under their own keys instead. The last test checks the lines written to stderr.
 */
#include "state.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

Account account(const std::string& id) {
    Account a;
    a.id = id;
    return a;
}

// All three fields are set, even from empty strings, so an order with no id at all needs its
// orderId reset afterwards.
Order order(const std::string& id, const std::string& symbol, const std::string& status) {
    Order o;
    o.orderId = id;
    o.instrument = symbol;
    o.status = status;
    return o;
}

// Without an instrument id the position gets no key at all, not a key with an empty id. Symbol and
// id are independent, so a test can give either, both or neither.
Position position(const std::optional<std::string>& symbol,
                  const std::optional<std::string>& instrument_id) {
    Position p;
    p.symbol = symbol;
    if (instrument_id) p.positionKey = PositionKey{instrument_id, "code"};
    return p;
}

Instrument instrument(const std::optional<std::string>& id,
                      const std::optional<std::string>& symbol) {
    Instrument i;
    i.id = id;
    i.symbol = symbol;
    return i;
}

// Only equity is set; the debug test relies on the other values printing as None.
AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

// The ids become the list of known accounts. Passing nullopt for current describes a session in
// which no account is selected.
event::Accounts accounts_event(std::vector<std::string> ids, std::optional<std::string> current) {
    event::Accounts e;
    for (const auto& id : ids) e.accounts.push_back(account(id));
    if (current) e.current = account(*current);
    return e;
}

TEST(AppStateBuffering, OrdersAndPositionsBeforeAnyAccountWaitForIt) {
    const struct {
        const char* name;
        std::string current;
        std::size_t expected_orders;
        std::size_t expected_positions;
    } cases[] = {
        {"buffered lists become current", "A", 1, 2},
        {"buffered lists of another account are discarded", "B", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, since the first one ends with a current account and would
        // no longer buffer.
        AppState state;
        state.apply(event::Orders{"A", {order("1", "AAPL", "WORKING")}});
        state.apply(event::Positions{"A", {position("X", std::nullopt)}});
        // A second list for the same account replaces the first.
        state.apply(
            event::Positions{"A", {position("Y", std::nullopt), position("Z", std::nullopt)}});
        state.apply(event::Orders{"", {order("2", "MSFT", "WORKING")}});  // no id: dropped
        // The buffer is keyed by account id, so this counts accounts, not orders: one entry for A
        // and none for the empty id.
        EXPECT_EQ(state.pending_orders.size(), 1u);
        // The moment the buffers are used. With A current, its one order and the two positions of
        // the second list move over; with B current, nothing does.
        state.apply(accounts_event({"A", "B"}, c.current));
        EXPECT_EQ(state.orders.size(), c.expected_orders);
        EXPECT_EQ(state.positions.size(), c.expected_positions);
        // Both buffers are emptied even when their lists belonged to another account, so switching
        // to that account later cannot bring old lists back.
        EXPECT_TRUE(state.pending_orders.empty());
        EXPECT_TRUE(state.pending_positions.empty());
    }
}

// Whole lists replace the account's orders; single-order updates merge into them by orderId,
// whether the account is known yet or not; other accounts' updates are dropped.
TEST(AppStateOrders, WholeListsReplaceUpdatesMergeByOrderId) {
    // Reduces each order to "id:status", with "-" for a missing id, so that one comparison checks
    // content and order together. It dereferences status, which must therefore be set.
    const auto statuses = [](const std::vector<Order>& orders) {
        std::vector<std::string> seen;
        for (const Order& o : orders) seen.push_back(o.orderId.value_or("-") + ":" + *o.status);
        return seen;
    };
    using Seen = std::vector<std::string>;
    // Clearing complete marks the list as single-order updates. The events built without that
    // argument act as whole lists.
    const auto updates = [](std::vector<Order> orders, std::string account = "A") {
        return event::Orders{std::move(account), std::move(orders), /*complete=*/false};
    };
    Order without_id = order("", "AAPL", "NEW");
    without_id.orderId.reset();

    AppState state;
    // Before any account: buffered per account, merged there too.
    state.apply(event::Orders{"A", {order("1", "AAPL", "WORKING"), order("2", "MSFT", "WORKING")}});
    state.apply(updates({order("2", "MSFT", "FILLED")}));
    // Order 2 was replaced where it stood in the buffer, and order 1, which the update did not
    // mention, is still there.
    EXPECT_EQ(statuses(state.pending_orders["A"]), (Seen{"1:WORKING", "2:FILLED"}));

    state.apply(accounts_event({"A"}, "A"));
    EXPECT_EQ(statuses(state.orders), (Seen{"1:WORKING", "2:FILLED"}));
    // The two updates arrive as 3 then 1, yet the result keeps 1 in its old place and adds 3 at
    // the end: known ids are replaced in place, new ones are appended.
    state.apply(updates({order("3", "AAPL", "WORKING"), order("1", "AAPL", "CANCELLED")}));
    // With no id there is nothing to match, so the order is added as a new entry.
    state.apply(updates({without_id}));
    state.apply(updates({order("9", "AAPL", "WORKING")}, "OTHER"));
    EXPECT_EQ(statuses(state.orders), (Seen{"1:CANCELLED", "2:FILLED", "3:WORKING", "-:NEW"}));

    // A whole list says which orders are left.
    state.apply(event::Orders{"A", {order("3", "AAPL", "WORKING")}});
    EXPECT_EQ(statuses(state.orders), (Seen{"3:WORKING"}));
}

TEST(AppStateAccounts, RepeatingTheCurrentAccountKeepsItsData) {
    AppState state;
    state.apply(accounts_event({"A"}, "A"));
    state.apply(event::AccountMetricsUpdate{"A", metrics_with_equity(10)});
    state.apply(event::Orders{"A", {order("1", "AAPL", "WORKING")}});
    state.apply(event::Positions{"A", {position("AAPL", std::nullopt)}});
    // The account list grows but the current id is the same, so this must not count as a change,
    // which would clear the orders, positions and metrics set above.
    state.apply(accounts_event({"A", "B"}, "A"));
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 10.0);
    EXPECT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.positions.size(), 1u);
    EXPECT_EQ(state.accounts.size(), 2u);

    // A change of account resets the lists and takes the cached metrics of the new one.
    state.apply(event::AccountMetricsUpdate{"B", metrics_with_equity(20)});
    EXPECT_EQ(state.metrics->equity, 10.0);
    state.apply(accounts_event({"A", "B"}, "B"));
    EXPECT_EQ(state.metrics->equity, 20.0);
    EXPECT_TRUE(state.orders.empty());
    EXPECT_TRUE(state.positions.empty());

    // Losing the current account is a change too.
    state.apply(accounts_event({"A", "B"}, std::nullopt));
    EXPECT_FALSE(state.metrics);
    EXPECT_FALSE(state.current_account_id());
}

TEST(AppStateAccountSwitched, UnknownIdChangesNothingSameIdReloadsMetricsOnly) {
    AppState state;
    state.apply(accounts_event({"A", "B"}, "A"));
    state.apply(event::Orders{"A", {order("1", "AAPL", "WORKING")}});
    // Z is not among the known accounts, so the switch is ignored and A keeps its orders.
    state.apply(event::AccountSwitched{"Z"});
    EXPECT_EQ(state.current_account_id(), "A");
    EXPECT_EQ(state.orders.size(), 1u);

    state.apply(event::AccountMetricsUpdate{"A", metrics_with_equity(5)});
    // Cleared by hand so that the value seen after the switch can only have come from the cache.
    state.metrics.reset();
    state.apply(event::AccountSwitched{"A"});
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 5.0);
    EXPECT_EQ(state.orders.size(), 1u);

    state.apply(event::AccountSwitched{"B"});
    EXPECT_EQ(state.current_account_id(), "B");
    // Nothing was cached for B, so the metrics must be empty; leaving A's in place would show one
    // account's figures under another.
    EXPECT_FALSE(state.metrics);
    EXPECT_TRUE(state.orders.empty());
}

TEST(AppStateMetrics, EmptyAccountIdIsNotCachedAndOtherAccountsOnlyFillTheCache) {
    AppState state;
    state.apply(accounts_event({"A"}, "A"));
    // An empty id names no account, so the update must neither enter the cache nor reach the shown
    // metrics.
    state.apply(event::AccountMetricsUpdate{"", metrics_with_equity(1)});
    EXPECT_TRUE(state.metrics_cache.empty());
    EXPECT_FALSE(state.metrics);
    // The same update under a real but not current id is cached, ready for a later switch, and
    // still not shown.
    state.apply(event::AccountMetricsUpdate{"B", metrics_with_equity(2)});
    EXPECT_EQ(state.metrics_cache.at("B").equity, 2.0);
    EXPECT_FALSE(state.metrics);
}

TEST(AppStateListsForOtherAccounts, AreDropped) {
    AppState state;
    state.apply(accounts_event({"A"}, "A"));
    state.apply(event::Orders{"B", {order("1", "AAPL", "WORKING")}});
    state.apply(event::Positions{"B", {position("AAPL", std::nullopt)}});
    EXPECT_TRUE(state.orders.empty());
    EXPECT_TRUE(state.positions.empty());
    // Buffering applies only while no account is current. Once A is, a list for B is discarded and
    // not kept for a later switch.
    EXPECT_TRUE(state.pending_orders.empty());
}

TEST(AppStateSymbols, PositionsTakeTheSymbolOfTheFirstInstrumentWithTheirId) {
    AppState state;
    state.apply(event::Instruments{{instrument("10", "AAPL"), instrument("11", std::nullopt)}});
    // The positions are buffered here, as no account is current yet, and must still have their
    // symbols by the time they become current. The four cover an id with a symbol, an id whose
    // instrument has none, a symbol already present, which is kept, and an id no instrument has.
    state.apply(event::Positions{"A",
                                 {position(std::nullopt, "10"), position(std::nullopt, "11"),
                                  position("KEEP", "10"), position(std::nullopt, "99")}});
    state.apply(accounts_event({"A"}, "A"));
    ASSERT_EQ(state.positions.size(), 4u);
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    EXPECT_EQ(state.positions[1].symbol, std::nullopt);
    EXPECT_EQ(state.positions[2].symbol, "KEEP");
    EXPECT_EQ(state.positions[3].symbol, std::nullopt);
}

TEST(AppStateInstruments, MergeBySymbolInPlaceAbsentSymbolsShareOneSlot) {
    AppState state;
    state.apply(event::Instruments{
        {instrument("1", "AAPL"), instrument("2", std::nullopt), instrument("3", "MSFT")}});
    // MSFT takes over index 2 and the entry without a symbol takes over index 1, while TSLA is new
    // and goes last. The ids then read 1, 5, 4, 6.
    state.apply(event::Instruments{
        {instrument("4", "MSFT"), instrument("5", std::nullopt), instrument("6", "TSLA")}});
    ASSERT_EQ(state.instruments.size(), 4u);
    EXPECT_EQ(state.instruments[0].id, "1");
    EXPECT_EQ(state.instruments[1].id, "5");
    EXPECT_EQ(state.instruments[2].id, "4");
    EXPECT_EQ(state.instruments[3].id, "6");

    // The list may be changed directly; merging still finds the right entries.
    state.instruments.erase(state.instruments.begin());
    state.apply(event::Instruments{{instrument("7", "TSLA"), instrument("8", "AAPL")}});
    ASSERT_EQ(state.instruments.size(), 4u);
    EXPECT_EQ(state.instruments[2].id, "7");
    EXPECT_EQ(state.instruments[3].id, "8");
}

TEST(AppStateInstruments, TenThousandSymbolsSentTwiceAreReplacedInPlace) {
    // The sizes the platform sends in one message: the second message replaces every entry
    // where it stands, without adding or reordering any.
    AppState state;
    event::Instruments big;
    for (int i = 0; i < 10000; ++i) {
        big.instruments.push_back(instrument(std::to_string(i), "S" + std::to_string(i)));
    }
    state.apply(std::move(big));
    event::Instruments again;
    for (int i = 0; i < 10000; ++i) {
        // The symbols repeat those of the first message while the ids gain an "n", which tells a
        // replaced entry from one that was left alone.
        again.instruments.push_back(instrument("n" + std::to_string(i), "S" + std::to_string(i)));
    }
    state.apply(std::move(again));
    ASSERT_EQ(state.instruments.size(), 10000u);
    for (int i = 0; i < 10000; ++i) {
        // Stops at the first mismatch, so one displaced entry does not produce thousands of
        // failure lines.
        ASSERT_EQ(state.instruments[i].id, "n" + std::to_string(i)) << i;
        ASSERT_EQ(state.instruments[i].symbol, "S" + std::to_string(i)) << i;
    }
}

TEST(AppStateQuotes, UpdatesMergeFieldByField) {
    AppState state;
    PriceQuote last_only;
    last_only.symbol = "AAPL";
    last_only.last = 10.0;
    state.apply(event::PriceUpdate{last_only});
    // The first quote for a symbol is stored as it came, with the missing fields still empty.
    EXPECT_EQ(state.quotes.at("AAPL"), last_only);

    PriceQuote bid_ask;
    bid_ask.symbol = "AAPL";
    bid_ask.bid = 9.9;
    bid_ask.ask = 10.1;
    state.apply(event::PriceUpdate{bid_ask});
    PriceQuote next_last;
    next_last.symbol = "AAPL";
    next_last.last = 10.05;
    next_last.volume = 7;
    state.apply(event::PriceUpdate{next_last});
    // The result draws on all three updates: bid and ask come from the second and survive the
    // third, which lacks them, while last goes from 10.0 to 10.05. The time was never sent and
    // stays empty.
    const PriceQuote& q = state.quotes.at("AAPL");
    EXPECT_EQ(q.bid, 9.9);
    EXPECT_EQ(q.ask, 10.1);
    EXPECT_EQ(q.last, 10.05);
    EXPECT_EQ(q.volume, 7);
    EXPECT_EQ(q.time, std::nullopt);
}

TEST(AppStateQuotes, ABidOrAnAskRecordsWhenItArrivedALastPriceAloneDoesNot) {
    using Clock = std::chrono::steady_clock;
    AppState state;
    // The quotes here are filled by position: symbol, bid, ask, then last. This one has only a
    // last price among the three.
    state.apply(event::PriceUpdate{PriceQuote{"AAPL", {}, {}, 10.0, {}, 100}});
    EXPECT_FALSE(state.quote_received.contains("AAPL"));

    // Readings taken before and after the update bracket the recorded time. The steady clock never
    // goes back, but two readings can be equal, so the comparisons allow equality.
    const auto before = Clock::now();
    state.apply(event::PriceUpdate{PriceQuote{"AAPL", {}, 10.1, {}, {}, {}}});
    state.apply(event::PriceUpdate{PriceQuote{"MSFT", 400.0, {}, {}, {}, {}}});
    ASSERT_TRUE(state.quote_received.contains("AAPL"));
    const auto ask_at = state.quote_received.at("AAPL");
    EXPECT_GE(ask_at, before);
    EXPECT_LE(ask_at, Clock::now());
    EXPECT_GE(state.quote_received.at("MSFT"), ask_at);

    state.apply(event::PriceUpdate{PriceQuote{"AAPL", {}, {}, 10.05, {}, 200}});
    // The newer last price must not make an old ask look fresh, so the recorded time is still that
    // of the ask.
    EXPECT_EQ(state.quote_received.at("AAPL"), ask_at);
}

TEST(AppStateRejection, CodeMatchesAnyStatusSymbolMatchesOnlyRejectedOrders) {
    AppState state;
    state.apply(accounts_event({"A"}, "A"));
    Order by_code = order("42", "MSFT", "WORKING");
    Order coded = order("43", "MSFT", "WORKING");
    coded.orderCode = "C-1";
    state.apply(event::Orders{"A",
                              {order("1", "AAPL", "REJECTED"), order("2", "AAPL", "WORKING"),
                               by_code, coded, order("3", "AAPL", "REJECTED")}});
    // With no code, the symbol decides: both rejected AAPL orders, at indexes 0 and 4, get the
    // reason, and the working one at index 1 does not.
    state.apply(event::OrderRejection{"", "AAPL", "no shares"});
    // A code matches the orderId here and the orderCode in the next event. Both orders are still
    // WORKING, so a reason can be attached before the status says rejected.
    state.apply(event::OrderRejection{"42", "", "too big"});
    state.apply(event::OrderRejection{"C-1", "", "coded"});
    EXPECT_EQ(state.orders[0].rejectReason, "no shares");
    EXPECT_EQ(state.orders[1].rejectReason, std::nullopt);
    EXPECT_EQ(state.orders[2].rejectReason, "too big");
    EXPECT_EQ(state.orders[3].rejectReason, "coded");
    EXPECT_EQ(state.orders[4].rejectReason, "no shares");
}

TEST(AppStateShortLocates, ReplaceByIdKeepFirstArrivalOrder) {
    AppState state;
    ShortLocateRequest a{.id = "a",
                         .symbol = "AAPL",
                         .destination = "D",
                         .createdTime = "",
                         .quote = std::nullopt,
                         .requestedQuantity = 100,
                         .status = ShortLocateStatus::Pending};
    // Copied before the status of a changes, so the two requests differ only in id at first, and
    // the id is what must keep them apart.
    ShortLocateRequest b = a;
    b.id = "b";
    state.apply(event::ShortLocateUpdate{a});
    state.apply(event::ShortLocateUpdate{b});
    a.status = ShortLocateStatus::Quoted;
    state.apply(event::ShortLocateUpdate{a});
    ASSERT_EQ(state.short_locates.size(), 2u);
    // The second update for a replaced the Pending entry at index 0 and did not move it behind b.
    EXPECT_EQ(state.short_locates[0].status, ShortLocateStatus::Quoted);
    EXPECT_EQ(state.short_locates[1].id, "b");
}

TEST(AppStateRoutes, UserRouteKeyNamesTheCurrentAccount) {
    AppState state;
    EXPECT_FALSE(state.has_user_route());
    // The account id is part of the settings key, so the setting cannot match until that account
    // is current.
    state.apply(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_12345 STOCK", "R1"}}});
    EXPECT_FALSE(state.has_user_route());
    state.apply(accounts_event({"12345"}, "12345"));
    EXPECT_TRUE(state.has_user_route());
    // The settings are unchanged, but their only key names 12345, so the answer turns false with
    // the change of account.
    state.apply(accounts_event({"12345", "9"}, "9"));
    EXPECT_FALSE(state.has_user_route());
    state.apply(event::DefaultRoutes{{{"9", {{"STOCK", "R2"}}}}});
    // Default routes are held per account and then per kind, apart from the user's own settings.
    EXPECT_EQ(state.default_routes.at("9").at("STOCK"), "R2");
}

TEST(AppStateIgnored, DepthTimeAndSaleAndHeartbeatChangeNothing) {
    AppState state;
    state.apply(event::DepthUpdate{"AAPL", {}, {}});
    state.apply(event::TimeAndSale{"AAPL", "", 1, 2.0, 3.0});
    state.apply(event::Heartbeat{});
    EXPECT_TRUE(state.quotes.empty());
    // The status a new state starts with; not even a heartbeat may change it.
    EXPECT_EQ(state.status, "Disconnected");
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Runs twice under CTest: once without TARNWICK_DEBUG and once with it set to "".
TEST(DebugLines, StateWritesItsLinesOnlyWhenDebugging) {
    AppState state;
    // Capturing has to start before the first event, because the lines are written while apply
    // runs.
    testing::internal::CaptureStderr();
    state.apply(accounts_event({"A"}, "A"));
    state.apply(event::AccountMetricsUpdate{"A", metrics_with_equity(1.0)});
    const std::string written = testing::internal::GetCapturedStderr();
    // Only a missing variable turns the lines off; one set to the empty string still counts as
    // debugging.
    if (std::getenv("TARNWICK_DEBUG") == nullptr) {
        EXPECT_EQ(written, "");
    } else {
        // The match is exact, down to 1.0 for equity and None for unset values. The metrics arrive
        // after the account does, so the change of account reports metrics_cached=false.
        EXPECT_EQ(written,
                  "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"
                  "[state] Account changed — metrics_cached=false\n"
                  "[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"
                  "[state] Metrics values: equity=Some(1.0) bp=None openPl=None dayRpl=None\n");
    }
}

}  // namespace
}  // namespace tarnwick
