/*
 * Renders the four text reports from hand-built AppState values and compares whole outputs, which
 * fixes the column widths, the rounding and the placeholders. The reports share one signature,
 * state in and text out to a stream, so render can run any of them and the last test can loop over
 * all four. That last test searches the text instead, for control bytes that must not be there and
 * for their escaped form.
 */
#include "cli/reports.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick::cli {
namespace {

// The optionals let a case leave a field unset: a missing code is shown as (?) and a missing paper
// flag as Live.
Account account(const std::string& id, std::optional<std::string> code, std::optional<bool> paper,
                std::optional<std::vector<std::string>> types = std::nullopt) {
    Account a;
    a.id = id;
    a.accountCode = std::move(code);
    a.paperMoney = paper;
    a.tradeAssetTypes = std::move(types);
    return a;
}

using Report = void (*)(const AppState&, std::ostream&);

// Each call gets a fresh stream, so width or precision set by one report cannot carry over into
// the next.
std::string render(Report report, const AppState& state) {
    std::ostringstream out;
    report(state, out);
    return out.str();
}

TEST(StatusReport, EmptyStateShowsOnlyHeadingAndCounts) {
    EXPECT_EQ(render(print_status, AppState{}),
              "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

TEST(StatusReport, AccountMetricsAndCounts) {
    AppState state;
    Account current = account("1234", std::nullopt, std::nullopt);
    current.currency = "USD";
    state.current_account = current;
    AccountMetrics metrics;
    metrics.equity = 100234.5;
    metrics.availableFunds = -12.346;
    // A zero that is set still gets its line and is not taken for a missing value.
    metrics.initialMargin = 0.0;
    state.metrics = metrics;
    // The elements stay default-built because this report shows only how many there are.
    state.positions.resize(2);
    state.orders.resize(1);
    EXPECT_EQ(render(print_status, state),
              "=== Account Status ===\n"
              "Account:  1234 (?)\n"
              "Type:     Live\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Equity:             100234.50\n"
              "Available Funds:       -12.35\n"
              "Initial Margin:          0.00\n"
              "\nPositions: 2\nOrders:    1\n");
}

TEST(PositionsReport, SymbolFallsBackToPositionCodeThenQuestionMark) {
    EXPECT_EQ(render(print_positions, AppState{}), "No open positions.\n");
    AppState state;
    Position named;
    named.symbol = "AAPL";
    named.quantity = 100;
    named.cost = 15000.5;
    named.costBasis = 150.006;
    Position coded;
    // The code has 15 characters and the symbol column 10. It is printed in full, so its quantity
    // ends at column 24 instead of 19.
    coded.positionKey = PositionKey{"77", "POS-LONG-CODE-1"};
    // -3.25 is exact in binary and lies halfway between two one-decimal values; it goes to the
    // even digit and prints as -3.2.
    coded.quantity = -3.25;
    // With neither symbol nor position key the row falls back to a question mark, and unset
    // numbers print as zero.
    Position bare;
    state.positions = {named, coded, bare};
    EXPECT_EQ(render(print_positions, state),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     15000.50       150.01\n"
              "POS-LONG-CODE-1     -3.2         0.00         0.00\n"
              "?               0.0         0.00         0.00\n");
}

TEST(OrdersReport, FirstLegWinsOrderLevelValuesWithoutLegs) {
    EXPECT_EQ(render(print_orders, AppState{}), "No pending orders.\n");
    AppState state;
    Order with_leg;
    with_leg.instrument = "AAPL";
    with_leg.side = "BUY";
    with_leg.type = "LIMIT";
    with_leg.status = "WORKING";
    // These two order-level values must not appear in the row: the leg's 100 and 12.5 take their
    // place.
    with_leg.quantity = 5;
    with_leg.limitPrice = 1;
    OrderLeg leg;
    leg.quantity = 100;
    leg.price = 12.5;
    with_leg.legs = std::vector<OrderLeg>{leg};
    Order without_legs;  // how every IBKR order arrives
    without_legs.instrument = "MSFT";
    without_legs.side = "SELL";
    without_legs.type = "LMT";
    without_legs.status = "Submitted";
    without_legs.quantity = 10;
    without_legs.limitPrice = 401.256;
    // A first leg with unset fields still wins, so the row shows 0.0 and 0.00 and does not go back
    // to the order's 5 and 1.
    Order leg_without_values = with_leg;
    leg_without_values.legs = std::vector<OrderLeg>{OrderLeg{}};
    Order empty;
    state.orders = {with_leg, without_legs, leg_without_values, empty};
    EXPECT_EQ(render(print_orders, state),
              "Symbol       Side     Type      Qty      Price     Status\n"
              "----------------------------------------------------------\n"
              "AAPL          BUY    LIMIT    100.0      12.50    WORKING\n"
              "MSFT         SELL      LMT     10.0     401.26  Submitted\n"
              "AAPL          BUY    LIMIT      0.0       0.00    WORKING\n"
              "?               ?        ?      0.0       0.00          ?\n");
}

TEST(AccountsReport, MarksTheCurrentAccountAndKeepsTheTypesBlank) {
    AppState state;
    EXPECT_EQ(render(print_accounts, state), "=== Accounts ===\n");
    // The blank after Paper or Live is printed even when no types follow. An unset list and an
    // empty one look the same: C3 ends in that blank, and B2 adds the mark of the current account
    // after it.
    state.accounts = {account("A1", "Main", true, std::vector<std::string>{"STOCK", "OPTION"}),
                      account("B2", std::nullopt, std::nullopt),
                      account("C3", "X", false, std::vector<std::string>{})};
    state.current_account = state.accounts[1];
    EXPECT_EQ(render(print_accounts, state),
              "=== Accounts ===\n"
              "  A1 (Main) - Paper STOCK, OPTION\n"
              "  B2 (?) - Live  *\n"
              "  C3 (X) - Live \n");
}

}  // namespace
}  // namespace tarnwick::cli

namespace tarnwick::cli {
namespace {

// Broker text in every report reaches the terminal inert: no screen clear, window title,
// colour or reordering; the rest of the line stays as it was.
TEST(Reports, BrokerTextCannotDriveTheTerminal) {
    const std::string clear = "\x1b[2J";
    const std::string title = "\x1b]0;owned\x07";
    const std::string red = "\x1b[31mFILLED";
    // The bytes e2 80 ae are U+202E, the right-to-left override, which makes a terminal that
    // honours it show the following text reversed.
    const std::string reversed = "bad\xe2\x80\xae DETCEJER TON";
    AppState state;
    Account current = account("ACC" + clear, "PC" + title, true, std::vector{"STOCK" + red});
    current.currency = "USD" + reversed;
    // The same account is the current one and in the list, so both the status and the accounts
    // report meet its control bytes.
    state.current_account = current;
    state.accounts = {current};
    Position position;
    position.symbol = "AAPL" + clear;
    position.quantity = 1;
    state.positions = {position};
    Order order;
    order.instrument = "MSFT" + reversed;
    order.side = "BUY";
    order.type = "LIMIT" + title;
    order.status = red;
    state.orders = {order};
    for (const Report report : {print_status, print_positions, print_orders, print_accounts}) {
        const std::string text = render(report, state);
        // Looking for the introducing byte is enough, since without it the rest of a sequence is
        // ordinary text.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    }
    // The escaped form is a backslash, an x and two hex digits for each byte, so printable
    // characters such as [2J stay readable and the three-byte U+202E below gives three escapes.
    EXPECT_NE(render(print_status, state).find("Account:  ACC\\x1b[2J (PC\\x1b]0;owned\\x07)"),
              std::string::npos);
    EXPECT_NE(render(print_orders, state).find("MSFTbad\\xe2\\x80\\xae DETCEJER TON"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::cli
