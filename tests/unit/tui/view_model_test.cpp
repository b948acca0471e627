/*
 * Checks how application state and interface state are turned into the texts and styles to be
 * drawn, with no terminal involved. A fixture fills the state through the same events for each
 * test and fixes the current time. Each test changes what it needs, builds a new view and compares
 * its cells, flattened to plain strings by two helpers. Since a view is built from the state on
 * each request, a view held from before a change does not show it.
 */
#include "tui/view_model.hpp"

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

namespace tarnwick::tui {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

// Keeps the texts and drops the styles, so a test that cares about a style reads the cell itself.
Rows texts(const Table& table) {
    Rows rows;
    for (const auto& row : table.rows) {
        std::vector<std::string> cells;
        for (const Cell& cell : row) cells.push_back(cell.text);
        rows.push_back(cells);
    }
    return rows;
}

// Joins cells with a bar. The bar is added only once some text has been collected, so an empty
// cell at the start leaves no mark.
std::string line(const std::vector<Cell>& cells) {
    std::string text;
    for (const Cell& cell : cells) text += (text.empty() ? "" : "|") + cell.text;
    return text;
}

Position position(std::string symbol, double quantity, double average) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    p.costBasis = average;
    return p;
}

// Fills in an unfilled working limit order. The price is left unset, and callers set it where a
// test shows one.
Order order(std::string id, std::string symbol, std::string side, double quantity) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    o.type = "LIMIT";
    o.quantity = quantity;
    o.filledQuantity = 0;
    o.status = "WORKING";
    return o;
}

// A paper account with metrics, three positions (one known only by its position code),
// three orders (one of them filled) and quotes for two symbols.
struct Fixture {
    AppState state;
    UiState ui;
    // A fixed time makes the ages exact. The hour added to the clock's zero leaves room to
    // subtract seconds from it.
    Clock::time_point now = Clock::time_point{} + 1h;

    Fixture() {
        Account account;
        account.id = "DEMO-1";
        account.accountCode = "D1";
        account.paperMoney = true;
        state.apply(event::Accounts{{account}, account});
        AccountMetrics metrics;
        metrics.equity = 104250.75;
        metrics.cashWithoutLoan = 61830.4;
        metrics.openPl = -1245.35;
        metrics.dayNetPl = 310;
        state.apply(event::AccountMetricsUpdate{"DEMO-1", metrics});

        // Has no symbol and no cost, only a code, so the view must fall back to the code for the
        // first column.
        Position coded;
        coded.quantity = 5;
        coded.positionKey = PositionKey{std::nullopt, "CODE-7"};
        state.apply(event::Positions{
            "DEMO-1", {position("AAPL", 100, 189.5), position("ES", -2, 5000), coded}});
        Order filled = order("3", "TSLA", "SELL", 5);
        filled.status = "FILLED";
        // Together with the FILLED status this marks the order as finished, which keeps it out of
        // the pending list.
        filled.finalStatus = true;
        Order legs = order("2", "NVDA", "SELL", 0);
        // Clears the order's own quantities, so that the 7, the 2 and the price 180.125 in the
        // view can come only from the first leg.
        legs.quantity.reset();
        legs.filledQuantity.reset();
        legs.legs = std::vector<OrderLeg>{OrderLeg{}};
        legs.legs->front().quantity = 7;
        legs.legs->front().filledQuantity = 2;
        legs.legs->front().price = 180.125;
        Order msft = order("1", "MSFT", "BUY", 50);
        msft.limitPrice = 405.5;
        state.apply(event::Orders{"DEMO-1", {msft, legs, filled}});

        Instrument es;
        es.symbol = "ES";
        // AAPL gets no instrument, so its profit is expected with a multiplier of 1 and its prices
        // with two decimals.
        es.multiplier = 50;
        es.precision = 1;
        state.apply(event::Instruments{{es}});
        // The third price is the last one, from which profit is reckoned.
        state.apply(event::PriceUpdate{PriceQuote{"AAPL", 195.1, 195.2, 195.0, {}, 12345678}});
        state.apply(event::PriceUpdate{PriceQuote{"ES", 4990.0, 4990.5, 4990.25, {}, {}}});

        ui.broker = "dxtrade";
        ui.watchlist = {"AAPL", "ES", "IBM"};
        // Ages of 2 and 11 seconds fall on either side of the limit for a fresh quote. IBM has no
        // quote at all.
        state.quote_received["AAPL"] = now - 2s;
        state.quote_received["ES"] = now - 11s;
        ui.last_event = now - 3s;
    }

    ViewModel view() const { return build_view(state, ui, now); }
};

TEST(ViewModel, HeaderAndMetricsFromTheState) {
    Fixture f;
    ViewModel view = f.view();
    EXPECT_EQ(line(view.header), "dxtrade|DEMO-1 (D1)| PAPER |connected|last event 3s ago");
    EXPECT_EQ(view.header[2].style, Style::paper);
    EXPECT_EQ(view.header[4].style, Style::dim);
    EXPECT_EQ(line(view.metrics),
              "Equity|104,250.75|Cash|61,830.40|Available|—|Open P&L|-1,245.35|Day P&L|+310.00");
    EXPECT_EQ(view.metrics[7].style, Style::negative);
    EXPECT_EQ(view.metrics[9].style, Style::positive);

    // A live account stands out; a silent stream is a warning; a lost one an error.
    f.state.current_account->paperMoney = false;
    // An age of 3 seconds was shown dim, and 20 seconds must turn into a warning.
    f.ui.last_event = f.now - 20s;
    f.ui.connected = false;
    view = f.view();
    EXPECT_EQ(line(view.header), "dxtrade|DEMO-1 (D1)| LIVE |connection lost|last event 20s ago");
    EXPECT_EQ(view.header[2].style, Style::live);
    EXPECT_EQ(view.header[3].style, Style::error);
    EXPECT_EQ(view.header[4].style, Style::warning);

    f.state.metrics.reset();
    EXPECT_EQ(line(f.view().metrics), "no account metrics yet");
}

TEST(ViewModel, PositionsWithLastPriceAndUnrealisedPnl) {
    // AAPL gives (195 - 189.5) x 100 = 550. ES is short, so a falling price earns: (4990.25 -
    // 5000) x -2 x 50 = 975. Its precision of 1 shows 5000 as 5000.0 but does not cut 4990.25.
    const ViewModel view = Fixture().view();
    // P&L = (last - average) x quantity x multiplier; without a last price there is none.
    EXPECT_EQ(texts(view.positions), (Rows{{"AAPL", "100", "189.50", "195.00", "+550.00"},
                                           {"ES", "-2", "5000.0", "4990.25", "+975.00"},
                                           {"CODE-7", "5", "—", "—", "—"}}));
    EXPECT_EQ(view.positions.rows[0][4].style, Style::positive);
    // The row without a symbol stands for no symbol.
    EXPECT_EQ(view.positions.symbols, (std::vector<std::string>{"AAPL", "ES", ""}));
}

TEST(ViewModel, PendingOrdersOnly) {
    const ViewModel view = Fixture().view();
    EXPECT_EQ(texts(view.orders),
              (Rows{{"1", "MSFT", "BUY", "LIMIT", "50", "0", "405.50", "WORKING"},
                    {"2", "NVDA", "SELL", "LIMIT", "7", "2", "180.125", "WORKING"}}));
    // The side column is coloured by direction, BUY as positive and SELL as negative.
    EXPECT_EQ(view.orders.rows[0][2].style, Style::positive);
    EXPECT_EQ(view.orders.rows[1][2].style, Style::negative);
}

TEST(ViewModel, WatchlistDimsQuotesTooOldToTradeOn) {
    const ViewModel view = Fixture().view();
    EXPECT_EQ(texts(view.watchlist), (Rows{{"AAPL", "195.10", "195.20", "195.00", "12,345,678"},
                                           {"ES", "4990.0", "4990.5", "4990.25", "—"},
                                           {"IBM", "—", "—", "—", "—"}}));
    EXPECT_EQ(view.watchlist.rows[0][1].style, Style::normal);
    EXPECT_EQ(view.watchlist.rows[1][1].style, Style::dim);
}

TEST(ViewModel, SelectionFollowsItsRowAndTheFocusedPaneNamesTheSymbol) {
    Fixture f;
    f.ui.focus = Pane::orders;
    // A selection holds the row's id and the row number it last had. The id decides while it is
    // still listed, and the number is the fallback.
    f.ui.selected(Pane::orders) = {"2", 1};
    ViewModel view = f.view();
    EXPECT_TRUE(view.orders.focused);
    EXPECT_FALSE(view.positions.focused);
    EXPECT_EQ(view.orders.selected, 1u);
    EXPECT_EQ(view.selected_symbol, "NVDA");

    // The order moves up when the one before it leaves: the selection goes with it.
    f.state.apply(event::Orders{"DEMO-1", {f.state.orders[1]}});
    view = f.view();
    EXPECT_EQ(view.orders.selected, 0u);
    EXPECT_EQ(view.selected_symbol, "NVDA");

    // When the selected order itself leaves, the selection stays on the row it had (the last).
    f.ui.selected(Pane::orders) = {"2", 1};
    // The remembered row 1 lies past the end of a list with one order, so the selection comes down
    // to row 0.
    f.state.apply(event::Orders{"DEMO-1", {order("9", "IBM", "BUY", 1)}});
    view = f.view();
    EXPECT_EQ(view.orders.selected, 0u);
    EXPECT_EQ(view.selected_symbol, "IBM");

    // With no rows there is nothing to fall back to, and the book pane loses its symbol as well.
    f.state.apply(event::Orders{"DEMO-1", {}});
    view = f.view();
    EXPECT_FALSE(view.orders.selected.has_value());
    EXPECT_EQ(view.selected_symbol, "");
    EXPECT_EQ(view.book.placeholder, "no symbol selected");
}

TEST(ViewModel, BookOfTheSelectedSymbol) {
    Fixture f;
    f.ui.focus = Pane::watchlist;
    // ES is the second entry in the watchlist, yet the remembered row says 0. The title below
    // shows that the id wins.
    f.ui.selected(Pane::watchlist) = {"ES", 0};
    EXPECT_EQ(f.view().book.title, "Book ES");
    EXPECT_EQ(f.view().book.placeholder, "waiting for the book of ES");

    // Holds two bids and one ask. A row reads bid size, bid price, ask price, ask size, and the
    // missing second ask leaves blank cells, not dashes.
    event::DepthUpdate book{"ES", {{4990.0, 3, {}}, {4989.75, 12, {}}}, {{4990.5, 1200, {}}}};
    f.ui.books["ES"] = book;
    EXPECT_EQ(texts(f.view().book),
              (Rows{{"3", "4990.0", "4990.5", "1,200"}, {"12", "4989.75", "", ""}}));

    // The stored book is still there, but a connection without depth must not show it.
    f.ui.depth_offered = false;
    f.ui.broker = "ibkr";
    EXPECT_TRUE(f.view().book.rows.empty());
    EXPECT_EQ(f.view().book.placeholder, "the ibkr connection offers no order book");
}

TEST(ViewModel, MessageLineShowsTheQuestionOrThePrompt) {
    Fixture f;
    f.ui.message = {"rejected MSFT: no buying power", Tone::error};
    EXPECT_EQ(line(f.view().message), "rejected MSFT: no buying power");
    EXPECT_EQ(f.view().message[0].style, Style::error);
    EXPECT_FALSE(f.view().cursor);

    // The error message is still set, so the question is seen to take its place.
    f.ui.question = Question{"Cancel order 1?"};
    EXPECT_EQ(line(f.view().message), "Cancel order 1? [y/N]");

    f.ui.question.reset();
    // The prompt holds the typed text, the suggestions, the text they were fetched for, and the
    // chosen index.
    f.ui.prompt = SymbolPrompt{"AAé", {SymbolSuggest{{}, "1", "AAPL", "Apple", {}, {}}}, "AA", 0};
    ViewModel view = f.view();
    EXPECT_EQ(line(view.message), "Add symbol: |AAé");
    // The label takes 12 cells and the text 3, which makes 15. Counting bytes would give 16,
    // because é has two.
    EXPECT_EQ(view.cursor, 15);
    // Suggestions for an older text are not offered.
    EXPECT_EQ(line(view.help), "Enter|add|Tab|suggestion|Esc|cancel");
    // Now the suggestions belong to the typed text, so the chosen one joins the help line.
    f.ui.prompt->suggestions_for = "AAé";
    view = f.view();
    EXPECT_EQ(line(view.help), "Enter|add|Tab|suggestion|Esc|cancel|AAPL Apple");
    EXPECT_EQ(view.help.back().style, Style::chosen);
}

TEST(ViewModel, HelpLineListsTheHotkeys) {
    Fixture f;
    f.ui.hotkey_help = {{"!", "buy 1"}, {"Alt+1", "sell 1 -0.05"}};
    const std::string help = line(f.view().help);
    // Only the start and the end are fixed, so the built-in keys between them can change without
    // breaking this test.
    EXPECT_TRUE(help.starts_with("q|quit|")) << help;
    EXPECT_TRUE(help.ends_with("|!|buy 1|Alt+1|sell 1 -0.05")) << help;
}

}  // namespace
}  // namespace tarnwick::tui
