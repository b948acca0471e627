/*
 * Puts single orders before check_risk on a prepared account and pins down which rule refuses each
 * one, or which notes go with an order that passes. A table row may first change the Desk's state,
 * limits or context; the Desk then hands all three to check_risk together with the order. The
 * Sizes, Prices, Flow and Positions tables run through one parameterised test that compares rule
 * and notes, while the wording tests compare the message text. The tables build a new Desk for
 * each row, so no row sees another's changes, and time stands still at kNow. Two helpers,
 * risk_lookback and known_price_increment, are tested at the end.
 */
#include "trading/risk.hpp"

#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/case_name.hpp"

namespace tarnwick::trading {
namespace {

using testing_support::named_by;

// 2025-03-24 13:10:00 UTC, 14:10 in Berlin.
constexpr std::int64_t kNow = 1'742'821'800'000;

// The type follows from the prices given, so a row cannot state a type that contradicts them: both
// prices make a stop limit, a stop alone a stop market, a limit alone a limit, and neither a
// market order.
OrderRequest order(Side side, const std::string& symbol, double quantity,
                   std::optional<double> limit = std::nullopt,
                   std::optional<double> stop = std::nullopt) {
    OrderRequest request;
    request.symbol = symbol;
    request.side = side;
    request.quantity = quantity;
    request.limit_price = limit;
    request.stop_price = stop;
    if (stop) {
        request.type = limit ? OrderType::stop_limit : OrderType::stop_market;
    } else {
        request.type = limit ? OrderType::limit : OrderType::market;
    }
    return request;
}

OrderRequest buy(const std::string& symbol, double quantity,
                 std::optional<double> limit = std::nullopt,
                 std::optional<double> stop = std::nullopt) {
    return order(Side::buy, symbol, quantity, limit, stop);
}

OrderRequest sell(const std::string& symbol, double quantity,
                  std::optional<double> limit = std::nullopt,
                  std::optional<double> stop = std::nullopt) {
    return order(Side::sell, symbol, quantity, limit, stop);
}

// The sign of the quantity is the side held: -5 is short 5.
Position position(const std::string& symbol, double quantity) {
    Position held;
    held.symbol = symbol;
    held.quantity = quantity;
    return held;
}

// The id is built from the symbol, so two orders in one symbol would share an id. The status is
// what decides whether the order counts as working.
Order account_order(const std::string& symbol, const std::string& status) {
    Order placed;
    placed.orderId = symbol + "-1";
    placed.instrument = symbol;
    placed.status = status;
    return placed;
}

// An account long 2 MSFT, short 5 TSLA and long 100 GME, with one working and one filled
// order, quotes for AAPL (189.5 / 189.6) and MSFT, and no quote for HOLD; the default limits.
struct Desk {
    // The three inputs of check_risk besides the order. A row's setup may change each of them
    // before the check.
    AppState state;
    RiskConfig limits;
    RiskContext context;

    Desk() {
        state.positions = {position("MSFT", 2), position("TSLA", -5), position("GME", 100)};
        state.orders = {account_order("MSFT", "WORKING"), account_order("NVDA", "FILLED")};
        state.quotes["AAPL"] = PriceQuote{"AAPL", 189.5, 189.6, 189.55, {}, {}};
        state.quotes["MSFT"] = PriceQuote{"MSFT", 410.1, 410.3, 410.2, {}, {}};
        context.now_ms = kNow;
        context.zone = date::locate_zone("Europe/Berlin");
    }

    // The order went out `ms_ago` milliseconds before now.
    void sent(std::int64_t ms_ago, const OrderRequest& sent_order) {
        // Copies the fields by which a later order is recognised as the same one. A negative
        // `ms_ago` gives a time after now. Actions are appended in the order of the calls, not
        // sorted by time.
        RecentAction action;
        action.time_ms = kNow - ms_ago;
        action.symbol = sent_order.symbol;
        action.side = sent_order.side;
        action.quantity = sent_order.quantity;
        action.limit_price = sent_order.limit_price;
        action.stop_price = sent_order.stop_price;
        context.recent.push_back(action);
    }

    // Being const, it does not record the order it checks; a row that needs an earlier order must
    // call sent() itself.
    RiskDecision check(const OrderRequest& request) const {
        return check_risk(request, limits, state, context);
    }
};

// One row: a change to the desk, the order to check and the outcome expected. `setup` may be null,
// which leaves the desk as built. `notes` is compared only for an order that goes, and its default
// of none means that an unexpected note fails the row.
struct Case {
    const char* name;
    std::function<void(Desk&)> setup;
    OrderRequest order;
    std::optional<RiskRule> refused_by;  // absent: the order goes
    std::vector<std::string> notes = {};
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Turns a decision into one line for failure messages: the refusal's text, or "go" followed by
// each note.
std::string describe(const RiskDecision& decision) {
    if (!decision) return decision.error().text;
    std::string text = "go";
    for (const std::string& note : decision->notes) text += "; " + note;
    return text;
}

// Shared by the four tables below, each of which adds its own set of rows.
class RiskCases : public testing::TestWithParam<Case> {};

TEST_P(RiskCases, GoOrRefusedByTheRightRule) {
    const Case& c = GetParam();
    Desk desk;
    // Calling an empty std::function throws, so rows with a null setup are skipped here.
    if (c.setup) c.setup(desk);
    const RiskDecision decision = desk.check(c.order);
    if (c.refused_by) {
        // Has to end the test when the order went through, because the lines after it read the
        // error.
        ASSERT_FALSE(decision) << describe(decision);
        EXPECT_EQ(rule_name(decision.error().rule), rule_name(*c.refused_by)) << describe(decision);
        // A refusal by the halt is worded as "trading is halted since ..." and carries no such
        // prefix, hence the exception.
        EXPECT_TRUE(decision.error().text.starts_with("refused by the risk limits: ") ||
                    c.refused_by == RiskRule::halt)
            << decision.error().text;
        return;
    }
    ASSERT_TRUE(decision) << describe(decision);
    // The whole list is compared, so text, number and order of the notes must all match.
    EXPECT_EQ(decision->notes, c.notes);
}

void quantity_limit(Desk& d) { d.limits.max_order_quantity = 10000; }
// The prices in the rows are picked around this value. 625 x 160 is exactly 100000 and passes, and
// 625 x 160.01 is 100006.25 and does not. 527.5 AAPL is worth 100014 at the ask of 189.6 but
// 99961.25 at the bid of 189.5, so the same quantity is refused as a buy and goes as a sell.
void notional_limit(Desk& d) { d.limits.max_order_notional = 100000; }

// The configured limits are inclusive, so an order exactly at max_order_quantity goes, while the
// hard bound refuses 1e9 itself. When both are broken, the configured limit is the one reported.
// With the default limits only the hard bound restricts the size, and an unknown price matters
// only once max_order_notional is set.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RiskCases,
    testing::Values(
        Case{"at max_order_quantity", quantity_limit, buy("AAPL", 10000), {}},
        Case{"just under max_order_quantity", quantity_limit, buy("AAPL", 9999.5), {}},
        Case{"over max_order_quantity", quantity_limit, buy("AAPL", 10000.5),
             RiskRule::max_order_quantity},
        Case{"the limit speaks before the hard bound", quantity_limit, buy("AAPL", 1e9),
             RiskRule::max_order_quantity},
        Case{"the hard bound holds with the defaults", nullptr, buy("AAPL", 1e9),
             RiskRule::hard_quantity_bound},
        Case{"just under the hard bound", nullptr, buy("AAPL", 999999999), {}},
        Case{"a reducing order is not held to max_order_quantity",
             [](Desk& d) {
                 // The order is 5000 times the limit, yet it goes because it only brings the
                 // position down to flat.
                 d.limits.max_order_quantity = 10;
                 d.state.positions = {position("AAPL", 50000)};
             },
             sell("AAPL", 50000),
             {}},
        Case{"a value at max_order_notional", notional_limit, buy("AAPL", 625, 160.0), {}},
        Case{"a value over max_order_notional", notional_limit, buy("AAPL", 625, 160.01),
             RiskRule::max_order_notional},
        Case{"a market buy is valued at the ask", notional_limit, buy("AAPL", 527.5),
             RiskRule::max_order_notional},
        Case{"a market sell is valued at the bid", notional_limit, sell("AAPL", 527.5), {}},
        Case{"a stop order is valued at its stop", notional_limit,
             buy("AAPL", 600, std::nullopt, 170.0), RiskRule::max_order_notional},
        Case{"no price known while max_order_notional is set", notional_limit, buy("HOLD", 1),
             RiskRule::max_order_notional},
        Case{"no price needed without max_order_notional", nullptr, buy("HOLD", 1), {}},
        Case{"a reducing order is not held to max_order_notional",
             [](Desk& d) { d.limits.max_order_notional = 1; },
             sell("MSFT", 2),
             {}}),
    named_by([](const Case& c) { return c.name; }));

// The increment is part of the context and not of the limits; while it is absent, prices are not
// checked against a tick.
void tick(Desk& d, double increment) { d.context.price_increment = increment; }
void quarter_tick(Desk& d) {
    tick(d, 0.25);
    // The desk has no ES quote of its own. Without one, the passing row would get the note that
    // the price band is not checked and would fail on it. The limits near 5000 stay within the
    // band of this quote, so the tick alone decides: 5000.75 is 20003 quarters, 5000.1 is 20000.4.
    d.state.quotes["ES"] = PriceQuote{"ES", 5000.25, 5000.5, 5000.25, {}, {}};
}

// The default band is 5% and looks one way only: a buy may go up to 189.6 x 1.05 = 199.08, a sell
// down to 189.5 x 0.95 = 180.025. A stop limit is measured from its stop, so a stop of 200 allows
// 210. A buy stop of 180 already lies below the ask and is measured from the ask, or 195 would be
// refused. For ticks of 0.01, an error of 1e-9 is forgiven and one of 0.0001 is not. A band of 0
// is the tightest band, not a switched-off one.
INSTANTIATE_TEST_SUITE_P(
    Prices, RiskCases,
    testing::Values(
        Case{"a buy limit at the band", nullptr, buy("AAPL", 1, 199.08), {}},
        Case{"a buy limit past the band", nullptr, buy("AAPL", 1, 199.1),
             RiskRule::price_band_percent},
        Case{"a buy limit far below the ask is passive", nullptr, buy("AAPL", 1, 100.0), {}},
        Case{"a sell limit at the band", nullptr, sell("AAPL", 1, 180.025), {}},
        Case{"a sell limit past the band", nullptr, sell("AAPL", 1, 180.0),
             RiskRule::price_band_percent},
        Case{"a sell limit far above the bid is passive", nullptr, sell("AAPL", 1, 300.0), {}},
        Case{"a tighter band", [](Desk& d) { d.limits.price_band_percent = 0; },
             buy("AAPL", 1, 189.61), RiskRule::price_band_percent},
        Case{"no quote: the band cannot be checked",
             nullptr,
             buy("HOLD", 1, 99999.0),
             {},
             {"the price band is not checked: no ask for HOLD"}},
        Case{"a buy stop limit within the band of its stop",
             nullptr,
             buy("AAPL", 1, 209.0, 200.0),
             {}},
        Case{"a buy stop limit past the band of its stop", nullptr, buy("AAPL", 1, 211.0, 200.0),
             RiskRule::price_band_percent},
        Case{"a buy stop already touched is measured against the ask",
             nullptr,
             buy("AAPL", 1, 195.0, 180.0),
             {}},
        Case{"a sell stop limit past the band of its stop", nullptr, sell("AAPL", 1, 170.0, 180.0),
             RiskRule::price_band_percent},
        Case{"a stop limit without a quote is measured against its stop",
             nullptr,
             buy("HOLD", 1, 104.0, 100.0),
             {}},
        Case{"an off-tick limit", [](Desk& d) { tick(d, 0.01); }, buy("AAPL", 1, 190.123456),
             RiskRule::price_increment},
        Case{"on a 0.05 tick despite binary noise",
             [](Desk& d) { tick(d, 0.05); },
             buy("AAPL", 1, 190.35),
             {}},
        Case{"off a 0.05 tick", [](Desk& d) { tick(d, 0.05); }, buy("AAPL", 1, 190.37),
             RiskRule::price_increment},
        Case{"on a 0.01 tick", [](Desk& d) { tick(d, 0.01); }, buy("AAPL", 1, 190.1), {}},
        Case{"a hundredth of a tick off", [](Desk& d) { tick(d, 0.01); }, buy("AAPL", 1, 190.1001),
             RiskRule::price_increment},
        Case{"a billionth off is noise",
             [](Desk& d) { tick(d, 0.01); },
             buy("AAPL", 1, 190.1 + 1e-9),
             {}},
        Case{"an off-tick stop", [](Desk& d) { tick(d, 0.01); },
             buy("AAPL", 1, std::nullopt, 190.005), RiskRule::price_increment},
        Case{"a quarter tick", quarter_tick, sell("ES", 1, 5000.75), {}},
        Case{"off a quarter tick", quarter_tick, sell("ES", 1, 5000.1), RiskRule::price_increment},
        Case{"no increment known: not checked", nullptr, buy("AAPL", 1, 190.123456), {}},
        Case{"a market order has no price to check",
             [](Desk& d) { tick(d, 0.05); },
             buy("AAPL", 1),
             {}}),
    named_by([](const Case& c) { return c.name; }));

// Reached with three orders inside the last minute, whatever their symbol or side.
void rate_limit(Desk& d) { d.limits.max_orders_per_minute = 3; }

// The setup of a desk that bought 10 AAPL at limit 190 `ms_ago` milliseconds before now.
std::function<void(Desk&)> bought_aapl(std::int64_t ms_ago) {
    // Captures `ms_ago` by value, because the lambda runs in the test body, long after this
    // function has returned.
    return [ms_ago](Desk& d) { d.sent(ms_ago, buy("AAPL", 10, 190.0)); };
}

// Counts refuse once they reach their limit, since the order would be one more. Time windows leave
// out their far edge: 59999 ms ago counts for the rate and 60000 does not; 1999 ms is a duplicate
// and 2000 is not. Two orders are the same when symbol, side, quantity, limit and stop all agree.
// A reducing order is exempt from max_open_orders but not from the duplicate rule.
INSTANTIATE_TEST_SUITE_P(
    Flow, RiskCases,
    testing::Values(
        Case{"one working order under max_open_orders 2",
             [](Desk& d) { d.limits.max_open_orders = 2; },
             buy("AAPL", 1),
             {}},
        Case{"working orders at max_open_orders",
             [](Desk& d) {
                 // The desk already has one working MSFT order, and its filled NVDA order does not
                 // count, so the one added below makes two.
                 d.limits.max_open_orders = 2;
                 d.state.orders.push_back(account_order("AAPL", "WORKING"));
             },
             buy("AAPL", 1), RiskRule::max_open_orders},
        Case{"a reducing order is not held to max_open_orders",
             [](Desk& d) { d.limits.max_open_orders = 1; },
             sell("MSFT", 1),
             {}},
        Case{"two orders in the last minute under a rate of 3",
             [](Desk& d) {
                 rate_limit(d);
                 // The oldest action is added last, so the count must look at the times and cannot
                 // rely on the list being sorted.
                 d.sent(59'999, buy("MSFT", 1));
                 d.sent(10'000, sell("TSLA", 1));
                 d.sent(60'000, buy("NVDA", 1));  // a minute old: out of the count
             },
             buy("AAPL", 1),
             {}},
        Case{"three orders in the last minute at a rate of 3",
             [](Desk& d) {
                 rate_limit(d);
                 // The sends lie 59999, 59998 and 59997 ms back, all just inside the minute. They
                 // are in NVDA, so the duplicate rule has no part in the refusal.
                 for (int i = 0; i < 3; ++i) d.sent(59'999 - i, buy("NVDA", i + 1));
             },
             buy("AAPL", 1), RiskRule::max_orders_per_minute},
        Case{"the same order inside the duplicate window", bought_aapl(1999),
             buy("AAPL", 10, 190.0), RiskRule::duplicate_window_ms},
        Case{"the same order at the window's edge", bought_aapl(2000), buy("AAPL", 10, 190.0), {}},
        Case{"the same order past the window", bought_aapl(2500), buy("AAPL", 10, 190.0), {}},
        Case{"the same order stamped after now (clock set back)", bought_aapl(-500),
             buy("AAPL", 10, 190.0), RiskRule::duplicate_window_ms},
        Case{"the same order again on --allow-duplicate",
             [](Desk& d) {
                 // Two earlier matches show that the note gives the age of the latest one, 300 ms,
                 // and not of the first.
                 d.sent(700, buy("AAPL", 10, 190.0));
                 d.sent(300, buy("AAPL", 10, 190.0));
                 d.context.allow_duplicate = true;
             },
             buy("AAPL", 10, 190.0),
             {},
             {"the same order went out 300 ms ago; sent again as asked (--allow-duplicate)"}},
        Case{"another quantity is not a duplicate", bought_aapl(100), buy("AAPL", 11, 190.0), {}},
        Case{"another limit is not a duplicate", bought_aapl(100), buy("AAPL", 10, 190.01), {}},
        Case{"a stop is not a duplicate of a limit",
             bought_aapl(100),
             buy("AAPL", 10, std::nullopt, 190.0),
             {}},
        Case{"the other side is not a duplicate", bought_aapl(100), sell("AAPL", 10, 190.0), {}},
        Case{"another symbol is not a duplicate",
             [](Desk& d) { d.sent(100, buy("AAPL", 10)); },
             buy("MSFT", 10),
             {}},
        Case{"a duplicate window of 0 is off",
             [](Desk& d) {
                 // Here 0 switches the rule off, unlike a price band of 0: even an order sent in
                 // the same millisecond is no duplicate.
                 d.limits.duplicate_window_ms = 0;
                 d.sent(0, buy("AAPL", 10));
             },
             buy("AAPL", 10),
             {}},
        Case{"a close pressed twice is a duplicate", [](Desk& d) { d.sent(400, sell("MSFT", 1)); },
             sell("MSFT", 1), RiskRule::duplicate_window_ms}),
    named_by([](const Case& c) { return c.name; }));

// One symbol is in lower case, so that a plain string comparison would wrongly refuse MSFT.
void allow_two(Desk& d) { d.limits.allowed_symbols = {"AAPL", "msft"}; }
void block_gme(Desk& d) { d.limits.blocked_symbols = {"gme"}; }
// 449 seconds are 7 minutes 29 seconds, so the halt began at 14:02:31 in Berlin, the time the
// messages below show.
void halted(Desk& d) { d.context.halted_since_ms = kNow - 449'000; }

// Whether an order reduces or reverses depends on the position it would leave. Selling 10 of 2
// MSFT leaves -8, a reversal; selling 2 leaves nothing and is a plain close. A halt or a blocked
// symbol lets reducing orders through, but selling 3 of 2 MSFT would open a short of 1 and is
// stopped by the halt.
INSTANTIATE_TEST_SUITE_P(
    Positions, RiskCases,
    testing::Values(
        Case{"an allowed symbol, case ignored", allow_two, buy("MSFT", 1), {}},
        Case{"a symbol outside allowed_symbols", allow_two, buy("NVDA", 1),
             RiskRule::allowed_symbols},
        Case{"a blocked symbol, case ignored", block_gme, buy("GME", 1), RiskRule::blocked_symbols},
        Case{"a blocked position may still be reduced", block_gme, sell("GME", 100), {}},
        Case{"a reversal is named",
             nullptr,
             sell("MSFT", 10),
             {},
             {"reverses the position: long 2 → short 8"}},
        Case{"a short reversed long",
             nullptr,
             buy("TSLA", 7),
             {},
             {"reverses the position: short 5 → long 2"}},
        Case{"refuse_reversal refuses it", [](Desk& d) { d.limits.refuse_reversal = true; },
             sell("MSFT", 10), RiskRule::refuse_reversal},
        Case{"closing exactly is no reversal",
             [](Desk& d) { d.limits.refuse_reversal = true; },
             sell("MSFT", 2),
             {}},
        Case{"fractions held close without a reversal",
             [](Desk& d) {
                 d.limits.refuse_reversal = true;
                 // The entries are added up, and in binary 0.7 + 0.1 comes out slightly below 0.8.
                 // Without a tolerance, selling 0.8 would seem to leave a tiny short and be
                 // refused as a reversal.
                 d.state.positions = {position("EURUSD", 0.7), position("EURUSD", 0.1)};
             },
             sell("EURUSD", 0.8),
             {}},
        Case{"halted: an opening order", halted, buy("AAPL", 1), RiskRule::halt},
        Case{"halted: adding to a position", halted, buy("MSFT", 1), RiskRule::halt},
        Case{"halted: reducing a position",
             halted,
             sell("MSFT", 1),
             {},
             {"trading is halted since 14:02:31; this order goes because it only reduces the "
              "position: long 2 → long 1"}},
        Case{"halted: closing a short",
             halted,
             buy("TSLA", 5),
             {},
             {"trading is halted since 14:02:31; this order goes because it only reduces the "
              "position: short 5 → flat"}},
        Case{"halted: a reversal opens the other side", halted, sell("MSFT", 3), RiskRule::halt},
        Case{"the halt speaks before the other limits",
             [](Desk& d) {
                 // The order breaks the quantity limit as well, so the row shows which of the two
                 // refusals is reported.
                 halted(d);
                 d.limits.max_order_quantity = 1;
             },
             buy("AAPL", 5), RiskRule::halt}),
    named_by([](const Case& c) { return c.name; }));

// The exact lines the user reads: which limit, the numbers, and how to change it.
TEST(RiskWording, RefusalsNameTheLimitAndTheNumbers) {
    // The percentages are rounded to two decimals: 200 is 10.4 above 189.6, or 5.49%, and 170 is
    // 10 below 180, or 5.56%. The hard bound and the tick name no setting to change. Symbols from
    // the configuration appear as written there, so msft stays in lower case. A halt that began on
    // an earlier day is shown with its date.
    const struct {
        const char* name;
        std::function<void(Desk&)> setup;
        OrderRequest order;
        const char* text;
    } cases[] = {
        {"quantity", quantity_limit, buy("AAPL", 1e9),
         "refused by the risk limits: quantity 1000000000 is above max_order_quantity 10000 "
         "(set [risk] max_order_quantity to change it)"},
        {"hard bound", nullptr, buy("AAPL", 2.5e9),
         "refused by the risk limits: quantity 2500000000 is at or above the hard bound "
         "1000000000 shares or contracts (no setting can raise it)"},
        {"value", notional_limit, buy("AAPL", 1000, 190.5),
         "refused by the risk limits: value 190500.00 (1000 x 190.5, the limit price) is above "
         "max_order_notional 100000 (set [risk] max_order_notional to change it)"},
        {"value unknown", notional_limit, sell("HOLD", 10),
         "refused by the risk limits: the value of the order is not known (no limit or stop "
         "price, and no bid for HOLD) and max_order_notional is 100000 (set [risk] "
         "max_order_notional to change it)"},
        {"band, buy", nullptr, buy("AAPL", 1, 200.0),
         "refused by the risk limits: buy limit 200 is 5.49% above the ask 189.6, more than "
         "price_band_percent 5 (set [risk] price_band_percent to change it)"},
        {"band, sell stop limit", nullptr, sell("AAPL", 1, 170.0, 180.0),
         "refused by the risk limits: sell limit 170 is 5.56% below the stop 180, more than "
         "price_band_percent 5 (set [risk] price_band_percent to change it)"},
        {"tick", [](Desk& d) { tick(d, 0.01); }, buy("AAPL", 1, 190.123456),
         "refused by the risk limits: limit price 190.123456 is not a multiple of AAPL's price "
         "increment 0.01 (190.12 and 190.13 are)"},
        {"open orders", [](Desk& d) { d.limits.max_open_orders = 1; }, buy("AAPL", 1),
         "refused by the risk limits: the account has 1 working order, the most "
         "max_open_orders 1 allows (set [risk] max_open_orders to change it)"},
        {"rate",
         [](Desk& d) {
             // One earlier order is enough to reach this limit, which also brings out the singular
             // wording "1 order was sent".
             d.limits.max_orders_per_minute = 1;
             d.sent(30'000, buy("MSFT", 1));
         },
         buy("AAPL", 1),
         "refused by the risk limits: 1 order was sent in the last minute, the most "
         "max_orders_per_minute 1 allows (set [risk] max_orders_per_minute to change it)"},
        {"duplicate", bought_aapl(850), buy("AAPL", 10, 190.0),
         "refused by the risk limits: the same order (BUY 10 AAPL limit 190) went out 850 ms "
         "ago, within duplicate_window_ms 2000 (pass --allow-duplicate to send it again, or set "
         "[risk] duplicate_window_ms to change it)"},
        {"allowed", allow_two, buy("NVDA", 1),
         "refused by the risk limits: NVDA is not one of allowed_symbols AAPL, msft (set [risk] "
         "allowed_symbols to change it)"},
        {"blocked", block_gme, buy("GME", 1),
         "refused by the risk limits: GME is in blocked_symbols (set [risk] blocked_symbols to "
         "change it)"},
        {"reversal", [](Desk& d) { d.limits.refuse_reversal = true; }, sell("MSFT", 10),
         "refused by the risk limits: SELL 10 MSFT at market reverses the position: long 2 → "
         "short 8 (set [risk] refuse_reversal to change it)"},
        {"halt, local time", halted, buy("AAPL", 1),
         "trading is halted since 14:02:31 (tarnwick-cli resume to lift it)"},
        {"halt from an earlier day",
         // 2025-03-21 20:45:00 UTC
         [](Desk& d) { d.context.halted_since_ms = 1'742'589'900'000; }, buy("AAPL", 1),
         "trading is halted since 2025-03-21 21:45:00 (tarnwick-cli resume to lift it)"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure. An ASSERT that fails inside the loop ends the whole test,
        // and the rows after it do not run.
        SCOPED_TRACE(c.name);
        Desk desk;
        if (c.setup) c.setup(desk);
        const RiskDecision decision = desk.check(c.order);
        ASSERT_FALSE(decision) << describe(decision);
        EXPECT_EQ(decision.error().text, c.text);
        const Error error = refusal_error(decision.error());
        EXPECT_EQ(error.kind(), Error::Kind::InvalidInput);
        // The display may hold more than the refusal's text, so it is searched for the text and
        // not compared as a whole.
        EXPECT_NE(error.display().find(c.text), std::string::npos) << error.display();
    }
}

// Without a zone the halt's time is the machine's local time of day (no date on the same day).
TEST(RiskWording, TheHaltIsShownInLocalTimeWithoutAZone) {
    Desk desk;
    halted(desk);
    // With no zone the hour and minute depend on the machine running the test, so the pattern
    // leaves them open. The seconds stay 31, because time zones in use today differ by whole
    // minutes. The pattern must match the whole text, so a date in front of the time would fail
    // it.
    desk.context.zone = nullptr;
    const RiskDecision decision = desk.check(buy("AAPL", 1));
    ASSERT_FALSE(decision);
    EXPECT_THAT(decision.error().text,
                testing::MatchesRegex("trading is halted since [0-2][0-9]:[0-5][0-9]:31 "
                                      "\\(tarnwick-cli resume to lift it\\)"));
}

// A sane order under the defaults goes without a word, whatever the account holds.
TEST(RiskDefaults, RefuseNothingASaneOrderDoes) {
    // One desk serves all the orders, which works because a check leaves no trace on it.
    Desk desk;
    desk.context.price_increment = 0.01;
    // Identical to the second order below, but 5 seconds old and so past the default window of
    // 2000 ms.
    desk.sent(5000, buy("AAPL", 100, 189.6));
    // These also cover a sell that opens a short in AAPL, a buy stop limit whose limit lies below
    // its stop, and exact closes of the long MSFT and the short TSLA. None of them may bring up a
    // note.
    for (const OrderRequest& sane :
         {buy("AAPL", 100), buy("AAPL", 100, 189.6), sell("AAPL", 50, 195.0),
          buy("MSFT", 10, 400.0, 411.0), sell("MSFT", 2), buy("TSLA", 5)}) {
        const RiskDecision decision = desk.check(sane);
        ASSERT_TRUE(decision) << describe(decision);
        EXPECT_TRUE(decision->notes.empty()) << describe(decision);
    }
}

// The lookback is the longer of one minute, which the rate limit needs, and the duplicate window.
// The default window of 2 seconds leaves it at 60000 ms; a window of 90 seconds extends it, as
// matches older than a minute would otherwise be missed.
TEST(RiskInputs, TheLookbackCoversTheMinuteAndTheWindow) {
    RiskConfig limits;
    EXPECT_EQ(risk_lookback(limits), std::chrono::milliseconds(60'000));
    limits.duplicate_window_ms = 90'000;
    EXPECT_EQ(risk_lookback(limits), std::chrono::milliseconds(90'000));
}

// The first AAPL entry has no increment, so the search must go on to a later entry of the same
// symbol and not stop at the first match. A symbol that is not listed gives no value, and an order
// without a known increment is not checked against a tick.
TEST(RiskInputs, ThePriceIncrementComesFromTheInstrumentList) {
    AppState state;
    Instrument unpriced;
    unpriced.symbol = "AAPL";
    Instrument aapl;
    aapl.symbol = "AAPL";
    aapl.priceIncrement = 0.01;
    Instrument es;
    es.symbol = "ES";
    es.priceIncrement = 0.25;
    state.instruments = {unpriced, aapl, es};
    EXPECT_EQ(known_price_increment(state, "AAPL"), 0.01);
    EXPECT_EQ(known_price_increment(state, "ES"), 0.25);
    EXPECT_FALSE(known_price_increment(state, "MSFT"));
}

}  // namespace
}  // namespace tarnwick::trading
