// The TWS-to-normalized mappings, as tables of cases.
#include "ibkr/mappings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tarnwick;
using namespace tarnwick::ibkr;

// One row of a text mapping: the TWS text and the normalized text expected for it.
struct TextCase {
    const char* in;
    const char* out;
};

TEST(Mappings, OrderStatusNormalization) {
    // Statuses without a mapping fall back to their upper-case form, which is why "PendingCancel"
    // gives "PENDINGCANCEL" and "submitted" does not become "WORKING". The fallback follows
    // Unicode, so the text can grow: "ß" becomes "SS", and "ǰ" becomes J with a combining caron.
    // The literals with \xff are split because a and b are hex digits and would be read as part of
    // the escape.
    const TextCase cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"PendingCancel", "PENDINGCANCEL"},
        {"submitted", "SUBMITTED"},  // exact comparison only
        {"", ""},
        {"straße", "STRASSE"},  // one character may become two
        {"ﬁllé", "FILLÉ"},
        {"ǰ", "J̌"},
        {"\xff"
         "ab",
         "\xff"
         "AB"},  // an invalid byte is kept
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_order_status(c.in), c.out) << c.in;
}

TEST(Mappings, OrderTypeTimeInForceAndSecurityType) {
    // An unknown type passes through unchanged, and the comparison is exact, so "mkt" stays "mkt".
    const TextCase types[] = {{"MKT", "MARKET"},         {"LMT", "LIMIT"},   {"STP", "STOP"},
                              {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"mkt", "mkt"}};
    for (const auto& c : types) EXPECT_EQ(order_type_from_ibkr(c.in), c.out) << c.in;

    // Only GTC, IOC and GTD survive beside DAY; everything else, even an empty text, turns into
    // DAY. A FOK order therefore cannot be told from a day order afterwards.
    const TextCase tifs[] = {{"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"},
                             {"OPG", "DAY"}, {"FOK", "DAY"}, {"DTC", "DAY"}, {"AUC", "DAY"},
                             {"gtc", "DAY"}, {"", "DAY"}};
    for (const auto& c : tifs) EXPECT_EQ(tif_from_ibkr(c.in), c.out) << c.in;

    // Unknown types keep their text inside Other("..."), so nothing is lost. Lower-case "stk" and
    // the empty text count as unknown.
    const TextCase sec_types[] = {
        {"STK", "Stock"},          {"OPT", "Option"},        {"FUT", "Future"},
        {"IND", "Index"},          {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},
        {"BAG", "Spread"},         {"WAR", "Warrant"},       {"BOND", "Bond"},
        {"CMDTY", "Commodity"},    {"NEWS", "News"},         {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},      {"CFD", "CFD"},           {"IOPT", "Other(\"IOPT\")"},
        {"stk", "Other(\"stk\")"}, {"", "Other(\"\")"},
    };
    for (const auto& c : sec_types) EXPECT_EQ(security_type_name(c.in), c.out) << c.in;
}

TEST(Mappings, AccountFromCode) {
    // Paper accounts are recognized by the exact prefix "DU": the bare prefix is enough, lower
    // case is not.
    struct Case {
        const char* code;
        bool paper;
    } cases[] = {
        {"DU1234567", true}, {"U1234567", false}, {"du1234567", false}, {"DU", true}, {"", false}};
    for (const auto& c : cases) {
        Account a = account_from_ibkr(c.code);
        EXPECT_EQ(a.id, c.code);
        EXPECT_EQ(a.accountCode, c.code);
        EXPECT_EQ(a.paperMoney, c.paper) << c.code;
        // The code says nothing about currency, so USD is a fixed value here, while the fields
        // that cannot be known stay absent.
        EXPECT_EQ(a.currency, "USD");
        EXPECT_FALSE(a.cashType);
        EXPECT_FALSE(a.tradeAssetTypes);
    }
}

// An order with no limit price and no reference, which tests add where they need them. Its order
// state is "PreSubmitted", which maps to PENDING, so a test that passes a separate status can see
// which of the two was used.
tws::OpenOrder open_order(const char* action, const char* type, const char* tif) {
    tws::OpenOrder o;
    o.contract.symbol = "AAPL";
    o.order.orderId = 42;
    o.order.action = action;
    o.order.orderType = type;
    o.order.tif = tif;
    o.order.totalQuantity = 10.0;
    o.order.account = "DU111";
    o.orderState.status = "PreSubmitted";
    return o;
}

TEST(Mappings, OrderWithoutStatusTakesTheOrderState) {
    // Both values are ones that get converted: SSHORT becomes plain SELL, and FOK becomes DAY in
    // `tif` as well as `timeInForce`.
    auto open = open_order("SSHORT", "STP LMT", "FOK");
    open.order.lmtPrice = 99.5;
    // The null pointer stands for an order whose status message has not come. The fill figures
    // must then be absent, not zero, because nothing is known about them.
    Order o = order_from_ibkr(open, nullptr);
    EXPECT_EQ(o.account, "DU111");
    EXPECT_EQ(o.orderId, "42");
    EXPECT_EQ(o.orderChainId, "42");
    EXPECT_EQ(o.type, "STOP_LIMIT");
    EXPECT_EQ(o.instrument, "AAPL");
    EXPECT_EQ(o.status, "PENDING");
    EXPECT_EQ(o.side, "SELL");
    EXPECT_EQ(o.tif, "DAY");
    EXPECT_EQ(o.timeInForce, "DAY");
    EXPECT_EQ(o.quantity, 10.0);
    EXPECT_EQ(o.limitPrice, 99.5);
    EXPECT_FALSE(o.averagePrice);
    EXPECT_FALSE(o.filledQuantity);
    EXPECT_FALSE(o.remainingQuantity);
    EXPECT_FALSE(o.version);
    EXPECT_FALSE(o.legs);
}

TEST(Mappings, OrderWithStatus) {
    // An average fill price is taken over only when it is above zero: 190.25 is kept, while 0.0
    // and -1.0 give no average. SLONG, like SSHORT above, counts as a sale.
    struct Case {
        const char* action;
        const char* side;
        double avg_fill;
        std::optional<double> average;
    } cases[] = {{"BUY", "BUY", 190.25, 190.25},
                 {"SELL", "SELL", 0.0, std::nullopt},  // no fill yet: no average price
                 {"SLONG", "SELL", -1.0, std::nullopt}};
    for (const auto& c : cases) {
        auto open = open_order(c.action, "MKT", "GTC");
        tws::OrderStatus status;
        status.orderId = 42;
        status.status = "Filled";
        status.filled = 4.0;
        status.remaining = 6.0;
        status.avgFillPrice = c.avg_fill;
        Order o = order_from_ibkr(open, &status);
        EXPECT_EQ(o.side, c.side);
        EXPECT_EQ(o.type, "MARKET");
        EXPECT_EQ(o.tif, "GTC");
        EXPECT_EQ(o.status, "FILLED");  // the status wins over the order state
        // open_order() sets no limit price, and the mapping must not turn that into 0.
        EXPECT_FALSE(o.limitPrice);
        EXPECT_EQ(o.averagePrice, c.average) << c.action;
        EXPECT_EQ(o.filledQuantity, 4.0);
        EXPECT_EQ(o.remainingQuantity, 6.0);
    }
}

TEST(Mappings, OrderIdentityIsItsReferenceAndItsAccount) {
    // Empty texts become absent values, each field on its own: a missing account does not affect
    // the reference, nor the other way round.
    struct Case {
        const char* account;
        const char* order_ref;
        std::optional<std::string> want_account;
        std::optional<std::string> want_client_order_id;
    } cases[] = {
        {"DU111", "tw-6f1c", "DU111", "tw-6f1c"},
        {"DU222", "", "DU222", std::nullopt},  // placed elsewhere, without a reference
        {"", "tw-6f1c", std::nullopt, "tw-6f1c"},
        {"", "", std::nullopt, std::nullopt},  // TWS named neither: nothing is made up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.order_ref);
        auto open = open_order("BUY", "LMT", "DAY");
        open.order.account = c.account;
        open.order.orderRef = c.order_ref;
        tws::OrderStatus status;
        status.orderId = 42;
        status.status = "Submitted";
        // Both rounds must agree, since account, reference and id come from the open order and not
        // from the status. The casts give the braced list one element type; a bare nullptr beside
        // &status would not compile.
        for (const tws::OrderStatus* with : {static_cast<const tws::OrderStatus*>(nullptr),
                                             static_cast<const tws::OrderStatus*>(&status)}) {
            Order o = order_from_ibkr(open, with);
            EXPECT_EQ(o.account, c.want_account);
            EXPECT_EQ(o.clientOrderId, c.want_client_order_id);
            EXPECT_EQ(o.orderId, "42");
        }
    }
}

TEST(Mappings, ShortPosition) {
    tws::Position row;
    row.account = "DU111";
    row.contract.conId = 265598;
    row.contract.symbol = "AAPL";
    // A short position keeps its sign in `quantity`, but the cost uses its size: 3 × 100 = 300,
    // not -300. `costBasis` stays the average cost of 100 per unit.
    row.position = -3.0;
    row.avgCost = 100.0;
    Position p = position_from_ibkr(row);
    // The uid joins account and contract id, so the same contract held in two accounts gets two
    // uids.
    EXPECT_EQ(p.uid, "DU111-265598");
    EXPECT_EQ(p.accountId, "DU111");
    EXPECT_EQ(p.positionKey, (PositionKey{"265598", "AAPL"}));
    EXPECT_EQ(p.quantity, -3.0);
    EXPECT_EQ(p.cost, 300.0);
    EXPECT_EQ(p.costBasis, 100.0);
    EXPECT_EQ(p.symbol, "AAPL");
    EXPECT_FALSE(p.openCost);
    EXPECT_FALSE(p.time);
}

TEST(Mappings, DecimalValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text must be a number, so a space at either end, a thousands comma or a hex prefix
    // makes it absent. A single leading plus is accepted, "+-1" is not. Values too large for a
    // double become infinity with their sign, and ones too small become 0, so a caller that needs
    // a finite number has to check for itself.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"100000.50", 100000.5},
        {"-12", -12.0},
        {"+1.5", 1.5},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"inf", inf},
        {"-infinity", -inf},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-999", 0.0},
        {"INDIVIDUAL", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1,000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    // NaN is unequal to itself, so it cannot be a row in the table above. It counts as a parsed
    // value, not as a failure.
    auto nan = parse_decimal("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(Mappings, MetricsFromSummaryTags) {
    // With no tags at all there is no metrics object, which differs from an object with all its
    // fields absent, as the last case here shows.
    EXPECT_EQ(metrics_from_summary({}), std::nullopt);
    auto m = metrics_from_summary({{"AvailableFunds", 1.0},
                                   {"UnrealizedPnL", 2.0},
                                   {"EquityWithLoanValue", 3.0},
                                   {"InitMarginReq", 4.0},
                                   {"MaintMarginReq", 5.0},
                                   {"NetLiquidation", 6.0},
                                   {"TotalCashValue", 7.0},
                                   {"BuyingPower", 8.0},
                                   {"RealizedPnL", 9.0},
                                   {"SettledCash", 10.0}});
    ASSERT_TRUE(m);
    // SettledCash is passed in above but has no line here: the comparison covers the whole object,
    // so a mapping for it would fail the test.
    AccountMetrics want;
    want.availableFunds = 1.0;
    want.openPl = 2.0;
    want.equity = 3.0;
    want.initialMargin = 4.0;
    want.maintenanceMargin = 5.0;
    want.netLiquidation = 6.0;
    want.cashWithoutLoan = 7.0;
    want.stockBuyingPower = 8.0;
    want.dayClosedPl = 9.0;
    EXPECT_EQ(*m, want);  // settledFunds stays absent

    auto partial = metrics_from_summary({{"Cushion", 0.5}});
    ASSERT_TRUE(partial);  // something usable arrived, though no field maps
    EXPECT_EQ(*partial, AccountMetrics{});
}

TEST(Mappings, SymbolSuggestion) {
    // The contract id becomes text, and the security type goes through the same names as in
    // security_type_name, with Other("...") for unknown ones.
    tws::ContractDescription d;
    d.contract.conId = 265598;
    d.contract.symbol = "AAPL";
    d.contract.secType = "STK";
    d.contract.primaryExchange = "NASDAQ";
    d.contract.description = "APPLE INC";
    SymbolSuggest s = suggest_from_ibkr(d);
    EXPECT_EQ(s, (SymbolSuggest{std::nullopt, "265598", "AAPL", "APPLE INC", "Stock", "NASDAQ"}));

    // Empty texts become absent, not empty strings. The instrument's description, tested below,
    // behaves differently.
    d.contract.description.clear();
    d.contract.primaryExchange.clear();
    d.contract.secType = "XYZ";
    s = suggest_from_ibkr(d);
    EXPECT_FALSE(s.description);
    EXPECT_FALSE(s.exchange);
    EXPECT_EQ(s.type, "Other(\"XYZ\")");
}

TEST(Mappings, InstrumentFromContractDetails) {
    tws::ContractDetails d;
    d.contract.conId = 265598;
    d.contract.symbol = "AAPL";
    d.contract.secType = "STK";
    d.contract.currency = "USD";
    d.longName = "APPLE INC";
    d.minTick = 0.01;
    // The hours hold an empty piece between two semicolons. It is dropped, and the remaining
    // pieces are joined with "; ".
    d.tradingHours = "20250324:0400-20250324:2000;;20250325:CLOSED";
    Instrument i = instrument_from_ibkr(d);
    EXPECT_EQ(i.id, "265598");
    EXPECT_EQ(i.symbol, "AAPL");
    EXPECT_EQ(i.description, "APPLE INC");  // long name when the contract has no description
    EXPECT_EQ(i.type, "Stock");
    EXPECT_EQ(i.currency, "USD");
    EXPECT_EQ(i.priceIncrement, 0.01);
    EXPECT_FALSE(i.multiplier);  // empty multiplier text
    EXPECT_EQ(i.tradingHours, "20250324:0400-20250324:2000; 20250325:CLOSED");
    EXPECT_FALSE(i.lotSize);
    EXPECT_FALSE(i.open);

    // From here `d` is changed step by step and mapped again, so each check builds on the values
    // set before it. The contract's own description goes before the long name, a multiplier text
    // of "100" becomes the number 100, and a tick of 0 gives no increment.
    d.contract.description = "Apple";
    d.contract.multiplier = "100";
    d.minTick = 0.0;
    d.tradingHours.clear();
    d.longName.clear();
    i = instrument_from_ibkr(d);
    EXPECT_EQ(i.description, "Apple");
    EXPECT_EQ(i.multiplier, 100.0);
    EXPECT_FALSE(i.priceIncrement);
    EXPECT_FALSE(i.tradingHours);

    // A tick that is negative, infinite or NaN gives no increment, just as 0 does, so users of the
    // field never get a step they cannot divide by.
    for (const double no_tick : {-0.01, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        d.minTick = no_tick;
        EXPECT_FALSE(instrument_from_ibkr(d).priceIncrement) << no_tick;
    }
    // A usable tick on the same object brings the increment back, which shows that only the value
    // of the tick decided the cases above.
    d.minTick = 0.25;
    EXPECT_EQ(instrument_from_ibkr(d).priceIncrement, 0.25);

    // The long name was cleared earlier, so now neither source has a text. The multiplier "n/a" is
    // not a number and counts as absent.
    d.contract.description.clear();
    d.contract.multiplier = "n/a";
    i = instrument_from_ibkr(d);
    EXPECT_EQ(i.description, "");  // present even when empty
    EXPECT_FALSE(i.multiplier);
}

}  // namespace

// This test and the next stand outside the unnamed namespace. The names still resolve because the
// using-directives inside it take effect here as well.
TEST(Mappings, QuoteFromTick) {
    // The tick carries a size of 100, but no expected quote shows it: a price tick gives a price
    // and nothing else.
    auto price = [](int type, std::optional<double> value) {
        tws::TickPrice t;
        t.reqId = 9;
        t.tickType = type;
        t.price = value;
        t.size = 100;
        return tws::MarketDataUpdate(t);
    };
    auto size = [](int type, std::optional<double> value) {
        return tws::MarketDataUpdate(tws::TickSize{9, type, value});
    };
    auto text = [](int type, std::string value) {
        return tws::MarketDataUpdate(tws::TickString{9, type, std::move(value)});
    };
    // The symbol comes from the caller's argument, since a tick holds only a request id. The five
    // values follow the order bid, ask, last, time, volume.
    auto quote = [](std::optional<double> bid, std::optional<double> ask,
                    std::optional<double> last, std::optional<std::int64_t> time,
                    std::optional<std::int64_t> volume) {
        return std::optional<PriceQuote>(PriceQuote{"AAPL", bid, ask, last, time, volume});
    };
    const std::optional<PriceQuote> none;
    // A tick fills one field and leaves the others absent, and delayed types fill the same fields
    // as live ones. A price of -1 means no quote, while a last price of 0.0 is kept. Trade times
    // go from seconds to milliseconds, 1744742860 to 1744742860000; 99999999999999999 × 1000 would
    // not fit in 64 bits, so that row gives none.
    struct Case {
        const char* what;
        tws::MarketDataUpdate tick;
        std::optional<PriceQuote> expected;
    } cases[] = {
        {"bid", price(1, 189.5), quote(189.5, {}, {}, {}, {})},
        {"ask", price(2, 189.6), quote({}, 189.6, {}, {}, {})},
        {"last", price(4, 189.55), quote({}, {}, 189.55, {}, {})},
        {"delayed bid", price(66, 10.0), quote(10.0, {}, {}, {}, {})},
        {"delayed ask", price(67, 11.0), quote({}, 11.0, {}, {}, {})},
        {"delayed last", price(68, 0.0), quote({}, {}, 0.0, {}, {})},
        {"no bid now", price(1, -1.0), none},
        {"unset last", price(4, std::nullopt), none},
        {"day high", price(6, 200.0), none},
        {"close", price(9, 190.0), none},
        {"volume", size(8, 663944), quote({}, {}, {}, {}, 663944)},
        {"delayed volume", size(74, 12.0), quote({}, {}, {}, {}, 12)},
        {"unset volume", size(8, std::nullopt), none},
        {"bid size", size(0, 300), none},
        {"trade time", text(45, "1744742860"), quote({}, {}, {}, 1744742860000, {})},
        {"delayed trade time", text(88, "1700000000"), quote({}, {}, {}, 1700000000000, {})},
        {"unreadable trade time", text(45, "soon"), none},
        {"trade time out of range", text(45, "99999999999999999"), none},
        {"exchange letters", text(32, "Q"), none},
        {"halted", tws::MarketDataUpdate(tws::TickGeneric{9, 49, 0.0}), none},
        {"data type", tws::MarketDataUpdate(tws::MarketDataType{9, 3}), none},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_from_tick("AAPL", c.tick), c.expected) << c.what;
}

TEST(Mappings, OrderRejectionCodes) {
    // The code alone decides. 202 sits between the rejections 201 and 203 but is not one, so a
    // check by range would be wrong.
    for (int code : {103, 110, 200, 201, 203}) EXPECT_TRUE(is_order_rejection(code)) << code;
    // Cancel notices, warnings and farm notices concern an order without refusing it.
    for (int code : {202, 399, 161, 10147, 10148, 2104, 2109, 0}) {
        EXPECT_FALSE(is_order_rejection(code)) << code;
    }
}
