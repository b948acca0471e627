/*
 * Checks how a limit hotkey and the market around it turn into an order request, or into a refusal
 * with its reason. A test starts from a fresh Market, which ties a quote and a paper account into
 * a HotkeyContext by pointer, changes what the case is about and hands key and context to
 * plan_limit_order. The accepted cases compare the resulting request, the refused ones the exact
 * text. Since the unchanged setup is accepted, a refusal can be put down to the change.
 */
#include "trading/hotkey_orders.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/case_name.hpp"

namespace tarnwick::trading {
namespace {

using namespace std::chrono_literals;
using testing_support::named_by;

// The day limit order a hotkey is expected to send for AAPL.
OrderRequest limit(Side side, double quantity, double price) {
    // Fields not named here keep their defaults, so a plan that set another compared field would
    // no longer match.
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = side;
    request.quantity = quantity;
    request.type = OrderType::limit;
    request.limit_price = price;
    return request;
}

LimitHotkey hotkey(Side side, std::optional<double> quantity,
                   std::optional<double> offset = std::nullopt) {
    return LimitHotkey{side, quantity, offset};
}

Account paper() {
    Account account;
    account.id = "PAPER-1";
    account.paperMoney = true;
    return account;
}

// A fresh quote for AAPL on a paper account.
struct Market {
    PriceQuote quote{"AAPL", 195.1, 195.2, 195.15, {}, {}};
    Account account = paper();
    HotkeyContext context;

    // The context points into this same object. A copied Market would still point at the quote and
    // account of the original, so the tests build it in place and pass it by reference.
    Market() {
        context.symbol = "AAPL";
        context.quote = &quote;
        context.quote_age = 2s;
        context.account = &account;
    }
};

// A buy starts from the ask and adds the offset, 195.2 + 0.05 = 195.25; a sell starts from the bid
// and subtracts it, 195.1 - 0.05 = 195.05. A positive offset thus makes either side more eager to
// fill, a negative one less.
TEST(HotkeyOrders, LimitPricesFromTheQuoteAndTheOffset) {
    struct Case {
        const char* name;
        Side side;
        double quantity;
        std::optional<double> offset;
        // The tick the price has to land on: 195.2 + 0.07 = 195.27 becomes 195.25 with a tick of
        // 0.05. Without one the price stays as computed.
        std::optional<double> increment;
        OrderRequest ticket;
    };
    const std::vector<Case> cases = {
        {"buy at the ask", Side::buy, 1, std::nullopt, std::nullopt, limit(Side::buy, 1, 195.2)},
        {"buy above the ask", Side::buy, 2, 0.05, std::nullopt, limit(Side::buy, 2, 195.25)},
        {"sell below the bid", Side::sell, 1, 0.05, std::nullopt, limit(Side::sell, 1, 195.05)},
        {"a negative offset buys below the ask", Side::buy, 1, -0.2, std::nullopt,
         limit(Side::buy, 1, 195.0)},
        {"on the instrument's tick", Side::buy, 3, 0.07, 0.05, limit(Side::buy, 3, 195.25)},
        {"a fractional quantity", Side::sell, 0.5, std::nullopt, std::nullopt,
         limit(Side::sell, 0.5, 195.1)},
    };
    for (const Case& c : cases) {
        Market market;
        market.context.price_increment = c.increment;
        const auto ticket = plan_limit_order(hotkey(c.side, c.quantity, c.offset), market.context);
        // Fatal, because the next line dereferences the ticket.
        ASSERT_TRUE(ticket.has_value()) << c.name << ": " << ticket.error();
        EXPECT_EQ(*ticket, c.ticket) << c.name << ": " << ticket->limit_price.value_or(-1);
    }
}

struct Refusal {
    const char* name;
    // Gets both the market and the key, as some cases have to alter both.
    std::function<void(Market&, LimitHotkey&)> change;
    const char* reason;
};

class HotkeyRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(HotkeyRefusals, NothingIsPlannedAndTheReasonIsGiven) {
    Market market;
    // Accepted as it stands: the first row of the price table above is this same key.
    LimitHotkey key = hotkey(Side::buy, 1);
    GetParam().change(market, key);
    const auto plan = plan_limit_order(key, market.context);
    ASSERT_FALSE(plan.has_value()) << plan->limit_price.value_or(-1);
    EXPECT_EQ(plan.error(), GetParam().reason);
}

// An account whose paperMoney is unset counts as live, so a missing mark cannot let an order
// through. NaN has cases of its own because every ordered comparison with it is false: a plain
// test for "zero or less" would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Refused, HotkeyRefusals,
    ::testing::Values(
        Refusal{"no symbol selected", [](Market& m, LimitHotkey&) { m.context.symbol.clear(); },
                "no symbol is selected"},
        Refusal{"no account", [](Market& m, LimitHotkey&) { m.context.account = nullptr; },
                "no account is selected"},
        Refusal{"live account", [](Market& m, LimitHotkey&) { m.account.paperMoney = false; },
                "PAPER-1 is a live account and allow_live is false"},
        Refusal{"account not marked paper",
                [](Market& m, LimitHotkey&) { m.account.paperMoney.reset(); },
                "PAPER-1 is a live account and allow_live is false"},
        Refusal{"no quantity", [](Market&, LimitHotkey& k) { k.quantity.reset(); },
                "the hotkey has no quantity"},
        Refusal{"zero quantity", [](Market&, LimitHotkey& k) { k.quantity = 0; },
                "the hotkey's quantity 0 is not above zero"},
        Refusal{"negative quantity", [](Market&, LimitHotkey& k) { k.quantity = -2; },
                "the hotkey's quantity -2 is not above zero"},
        Refusal{"quantity not a number", [](Market&, LimitHotkey& k) { k.quantity = NAN; },
                "the hotkey's quantity nan is not above zero"},
        Refusal{"offset not a number", [](Market&, LimitHotkey& k) { k.price_offset = NAN; },
                "the hotkey's price_offset is not a number"},
        Refusal{"no quote", [](Market& m, LimitHotkey&) { m.context.quote = nullptr; },
                "no ask for AAPL"},
        Refusal{"a buy without an ask", [](Market& m, LimitHotkey&) { m.quote.ask.reset(); },
                "no ask for AAPL"},
        Refusal{"a sell without a bid",
                [](Market& m, LimitHotkey& k) {
                    // The side has to change too, since a buy is priced from the ask and would not
                    // miss the bid.
                    m.quote.bid.reset();
                    k.side = Side::sell;
                },
                "no bid for AAPL"},
        Refusal{"quote older than ten seconds",
                [](Market& m, LimitHotkey&) { m.context.quote_age = 10s + 1ms; },
                "the quote for AAPL is older than 10 s"},
        Refusal{"quote of unknown age",
                [](Market& m, LimitHotkey&) { m.context.quote_age.reset(); },
                "no quote time known for AAPL"},
        Refusal{"limit price not above zero",
                [](Market& m, LimitHotkey& k) {
                    // 0.03 - 0.05 = -0.02: a valid quote and a valid offset can still give a price
                    // that no order may carry.
                    m.quote.bid = 0.03;
                    k.side = Side::sell;
                    k.price_offset = 0.05;
                },
                "the limit price -0.02 is not above zero"}),
    named_by([](const Refusal& r) { return std::string(r.name); }));

TEST(HotkeyOrders, LiveAccountsNeedAllowLive) {
    Account live = paper();
    live.paperMoney = false;
    // A value here is the reason for refusing, so an empty result means that the account may be
    // used.
    EXPECT_TRUE(live_refusal(&live, false).has_value());
    EXPECT_FALSE(live_refusal(&live, true).has_value());
    Market market;
    market.account.paperMoney = false;
    market.context.allow_live = true;
    EXPECT_TRUE(plan_limit_order(hotkey(Side::buy, 1), market.context).has_value());
    // A quote exactly ten seconds old may still be traded on.
    market.context.quote_age = 10s;
    // The bound is inclusive: 10 s passes here, while 10 s and 1 ms is refused in the table above.
    EXPECT_TRUE(plan_limit_order(hotkey(Side::buy, 1), market.context).has_value());
}

}  // namespace
}  // namespace tarnwick::trading
