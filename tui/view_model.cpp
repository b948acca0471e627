/*
 * Turns the application state and the front end's own state into the styled cells of one screen,
 * as of the moment `now`. build_view indexes the instruments, fills the header, the metrics and
 * the three selectable tables, and dims the data while the connection is down. The focused table's
 * selected row then decides which symbol's book is shown, so the book has to come after the
 * tables. The message and help lines are added last. Both states are only read, and a missing
 * figure becomes a dim placeholder cell instead of a zero.
 */
#include "tui/view_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "tui/format.hpp"

namespace tarnwick::tui {

namespace {

using Instruments = std::unordered_map<std::string_view, const Instrument*>;

// The keys are views and the values are pointers into `state.instruments`, so the index is valid
// only while that list stays unchanged; build_view makes a new one for each view. Instruments
// without a symbol are left out, and when a symbol occurs twice the first entry stays, because
// emplace does not replace.
Instruments index_instruments(const AppState& state) {
    Instruments index;
    index.reserve(state.instruments.size());
    for (const Instrument& instrument : state.instruments) {
        if (instrument.symbol) index.emplace(*instrument.symbol, &instrument);
    }
    return index;
}

const Instrument* find(const Instruments& index, std::string_view symbol) {
    const auto found = index.find(symbol);
    return found == index.end() ? nullptr : found->second;
}

// An unknown instrument and one without a precision look the same to the caller: both give no
// value.
std::optional<int> precision_of(const Instrument* instrument) {
    return instrument ? instrument->precision : std::nullopt;
}

const PriceQuote* quote_for(const AppState& state, const std::string& symbol) {
    const auto found = state.quotes.find(symbol);
    return found == state.quotes.end() ? nullptr : &found->second;
}

Cell price_cell(const std::optional<double>& price, const Instrument* instrument,
                Style style = Style::normal) {
    // A missing price is dim whatever `style` the caller asked for.
    if (!price) return {kAbsent, Style::dim};
    return {price_text(*price, precision_of(instrument)), style};
}

Cell quantity_cell(const std::optional<double>& quantity) {
    if (!quantity) return {kAbsent, Style::dim};
    return {quantity_text(*quantity)};
}

// Zero takes the normal style, so a flat result is neither a gain nor a loss.
Style sign_style(double value) {
    if (value > 0) return Style::positive;
    if (value < 0) return Style::negative;
    return Style::normal;
}

Style side_style(const std::optional<std::string>& side) {
    // Comparing an empty optional with text is false, so an order without a side falls through to
    // the normal style.
    if (side == "BUY") return Style::positive;
    if (side == "SELL") return Style::negative;
    return Style::normal;
}

Table make_table(std::string title, std::vector<Column> columns, std::string placeholder) {
    Table table;
    table.title = std::move(title);
    table.columns = std::move(columns);
    table.placeholder = std::move(placeholder);
    return table;
}

// Only an explicit true counts as paper. An account that does not say is badged LIVE, the more
// cautious reading for the user.
bool is_paper(const Account& account) { return account.paperMoney == true; }

// ---- header and metrics ----

std::vector<Cell> header(const AppState& state, const UiState& ui, Clock::time_point now) {
    std::vector<Cell> cells;
    cells.push_back({ui.broker, Style::title});
    if (const auto& account = state.current_account) {
        std::string name = account->id;
        // The code is added only when it tells more than the id: id "A1" with code "X7" reads "A1
        // (X7)", while equal values are shown once.
        if (account->accountCode && *account->accountCode != account->id) {
            name += fmt::format(" ({})", *account->accountCode);
        }
        cells.push_back({std::move(name), Style::normal});
        cells.push_back(is_paper(*account) ? Cell{" PAPER ", Style::paper}
                                           : Cell{" LIVE ", Style::live});
    } else {
        cells.push_back({"no account", Style::warning});
    }
    cells.push_back(ui.connected ? Cell{"connected", Style::success}
                                 : Cell{connection_text(ui, now), Style::error});
    // Silence is judged apart from the connection: even while connected, the age turns to a
    // warning once it reaches kQuietStream.
    if (ui.last_event) {
        const auto age = now - *ui.last_event;
        cells.push_back({fmt::format("last event {} ago", age_text(age)),
                         age >= kQuietStream ? Style::warning : Style::dim});
    } else {
        cells.push_back({"no event yet", Style::dim});
    }
    return cells;
}

std::vector<Cell> metrics(const AppState& state) {
    if (!state.metrics) return {{"no account metrics yet", Style::dim}};
    const AccountMetrics& m = *state.metrics;
    // The array holds pointers to the optional fields, so one loop handles both present and absent
    // figures. They point into `state.metrics` and are used only within this call.
    const std::pair<const char*, const std::optional<double>*> figures[] = {
        {"Equity", &m.equity},
        {"Cash", &m.cashWithoutLoan},
        {"Available", &m.availableFunds},
    };
    std::vector<Cell> cells;
    for (const auto& [label, value] : figures) {
        cells.push_back({label, Style::label});
        cells.push_back(*value ? Cell{money_text(**value)} : Cell{kAbsent, Style::dim});
    }
    // Kept apart from the figures above because a profit or loss is coloured by its sign.
    const std::pair<const char*, const std::optional<double>*> pnl[] = {
        {"Open P&L", &m.openPl},
        {"Day P&L", &m.dayNetPl},
    };
    for (const auto& [label, value] : pnl) {
        cells.push_back({label, Style::label});
        cells.push_back(*value ? Cell{money_text(**value, true), sign_style(**value)}
                               : Cell{kAbsent, Style::dim});
    }
    return cells;
}

// ---- panes ----

void select_row(Table& table, const UiState& ui, Pane pane) {
    table.focused = ui.focus == pane;
    // Needs `table.keys` complete, so the table builders call this after their row loop. A table
    // without rows gets no selection.
    table.selected = resolve(ui.selected(pane), table.keys);
}

Table positions_table(const AppState& state, const UiState& ui, const Instruments& instruments) {
    Table table = make_table("Positions",
                             {{"Symbol", Align::left, 8, 9},
                              {"Qty", Align::right, 8, 8},
                              {"Avg cost", Align::right, 10, 6},
                              {"Last", Align::right, 10, 5},
                              {"Unreal. P&L", Align::right, 12, 7}},
                             "no open positions");
    table.rows.reserve(state.positions.size());
    for (const Position& position : state.positions) {
        // May be a position code or "?" when the position has no symbol; the lookups below then
        // usually find nothing and the cells fall back to the placeholder.
        const std::string symbol = position_symbol(position);
        const Instrument* instrument = find(instruments, symbol);
        const PriceQuote* quote = quote_for(state, symbol);
        const std::optional<double> last = quote ? quote->last : std::nullopt;
        Cell pnl{kAbsent, Style::dim};
        // All three figures are needed; if one is missing the cell keeps the dim placeholder,
        // since a result worked out from a guess would mislead.
        if (last && position.quantity && position.costBasis) {
            const double multiplier =
                instrument && instrument->multiplier ? *instrument->multiplier : 1.0;
            // The quantity is signed, so a short gains when the price falls: cost 100, last 95 and
            // quantity -10 give (95 - 100) * -10 = 50. A multiplier of 100 would make that 5000;
            // without a known one, 1 is used.
            const double value = (*last - *position.costBasis) * *position.quantity * multiplier;
            pnl = {money_text(value, true), sign_style(value)};
        }
        table.rows.push_back({{symbol},
                              quantity_cell(position.quantity),
                              price_cell(position.costBasis, instrument),
                              price_cell(last, instrument),
                              std::move(pnl)});
        // Rows, keys and symbols are parallel lists: each row needs exactly one entry in both,
        // because the selected index found in the keys is used to read the symbols.
        table.keys.push_back(symbol);
        // Holds the real symbol or nothing, unlike the key, so a position code is never taken for
        // a symbol when the book is chosen.
        table.symbols.push_back(position.symbol.value_or(""));
    }
    select_row(table, ui, Pane::positions);
    return table;
}

// Multi-leg orders show their first leg where the order itself carries no figure.
template <class Field>
std::optional<double> order_figure(const Order& order, std::optional<double> Order::*own,
                                   Field OrderLeg::*leg) {
    if (order.*own) return order.*own;
    // Only the first leg is consulted and nothing is added up: legs of 1 and 2 units show 1.
    // `Field` is a template parameter so that the leg's member may have another type than the
    // order's, as long as it converts.
    if (order.legs && !order.legs->empty()) return order.legs->front().*leg;
    return std::nullopt;
}

std::string order_key(const Order& order) {
    // This key also fills the Id column, so an order without an id shows its order code.
    return order.orderId.value_or(order.orderCode.value_or(""));
}

Table orders_table(const AppState& state, const UiState& ui, const Instruments& instruments) {
    Table table = make_table("Orders",
                             {{"Id", Align::left, 8, 4},
                              {"Symbol", Align::left, 8, 9},
                              {"Side", Align::left, 4, 8},
                              {"Type", Align::left, 10, 2},
                              {"Qty", Align::right, 8, 7},
                              {"Filled", Align::right, 8, 3},
                              {"Price", Align::right, 10, 6},
                              {"Status", Align::left, 10, 5}},
                             "no pending orders");
    for (const Order& order : state.orders) {
        // Skipped orders add no row, key or symbol, so a row number in this table is not an index
        // into `state.orders`.
        if (!is_pending(order)) continue;
        const std::string symbol = order.instrument.value_or("?");
        const Instrument* instrument = find(instruments, symbol);
        table.rows.push_back(
            {{order_key(order)},
             {symbol},
             {order.side.value_or("?"), side_style(order.side)},
             {order.type.value_or("?")},
             quantity_cell(order_figure(order, &Order::quantity, &OrderLeg::quantity)),
             quantity_cell(order_figure(order, &Order::filledQuantity, &OrderLeg::filledQuantity)),
             price_cell(order_figure(order, &Order::limitPrice, &OrderLeg::price), instrument),
             {order.status.value_or("?")}});
        table.keys.push_back(order_key(order));
        // The "?" drawn for a missing instrument is not passed on; an empty symbol makes the book
        // pane report that none is selected.
        table.symbols.push_back(order.instrument.value_or(""));
    }
    select_row(table, ui, Pane::orders);
    return table;
}

Table watchlist_table(const AppState& state, const UiState& ui, const Instruments& instruments,
                      Clock::time_point now) {
    Table table = make_table("Watchlist",
                             {{"Symbol", Align::left, 8, 9},
                              {"Bid", Align::right, 10, 8},
                              {"Ask", Align::right, 10, 8},
                              {"Last", Align::right, 10, 6},
                              {"Volume", Align::right, 10, 4}},
                             "no symbols: / adds one");
    for (const std::string& symbol : ui.watchlist) {
        const Instrument* instrument = find(instruments, symbol);
        const PriceQuote* quote = quote_for(state, symbol);
        // The time of arrival is looked up separately from the quote, because a quote may be
        // present without one.
        const auto received = state.quote_received.find(symbol);
        // Quotes too old to trade on, or of unknown age, are shown dim.
        const bool fresh =
            received != state.quote_received.end() && now - received->second <= kFreshQuote;
        const Style style = fresh ? Style::normal : Style::dim;
        std::vector<Cell> row{{symbol}};
        if (quote) {
            row.push_back(price_cell(quote->bid, instrument, style));
            row.push_back(price_cell(quote->ask, instrument, style));
            row.push_back(price_cell(quote->last, instrument, style));
            row.push_back(quote->volume ? Cell{count_text(*quote->volume), style}
                                        : Cell{kAbsent, Style::dim});
        } else {
            // Four placeholders fill the columns after the symbol, so that the row has as many
            // cells as the table has columns.
            row.insert(row.end(), 4, Cell{kAbsent, Style::dim});
        }
        table.rows.push_back(std::move(row));
        table.keys.push_back(symbol);
        table.symbols.push_back(symbol);
    }
    select_row(table, ui, Pane::watchlist);
    return table;
}

Table book_table(const UiState& ui, const std::string& symbol, const Instruments& instruments) {
    Table table = make_table(symbol.empty() ? "Book" : "Book " + symbol,
                             {{"Bid size", Align::right, 8, 5},
                              {"Bid", Align::right, 10, 9},
                              {"Ask", Align::right, 10, 9},
                              {"Ask size", Align::right, 8, 5}},
                             "");
    // The checks run from the most lasting reason to the most passing one: no depth on this
    // connection, no symbol, no book received yet. Each leaves the table without rows and with a
    // placeholder that says why.
    if (!ui.depth_offered) {
        table.placeholder = "the " + ui.broker + " connection offers no order book";
        return table;
    }
    if (symbol.empty()) {
        table.placeholder = "no symbol selected";
        return table;
    }
    const auto found = ui.books.find(symbol);
    if (found == ui.books.end()) {
        table.placeholder = "waiting for the book of " + symbol;
        return table;
    }
    const event::DepthUpdate& book = found->second;
    const Instrument* instrument = find(instruments, symbol);
    // The two sides may differ in depth, so the rows follow the longer one: 3 bids and 1 ask give
    // 3 rows, the last two with blank ask cells.
    const std::size_t levels = std::max(book.bids.size(), book.asks.size());
    // Returns the size and the price of one level, in that order. The parameter `levels` is one
    // side's list and hides the row count of the same name.
    const auto side = [&](const std::vector<event::DepthLevel>& levels, std::size_t i,
                          Style style) -> std::pair<Cell, Cell> {
        // Past the end of the shorter side the cells are blank, not the placeholder for a missing
        // value.
        if (i >= levels.size()) return {{""}, {""}};
        return {{count_text(levels[i].size)}, price_cell(levels[i].price, instrument, style)};
    };
    for (std::size_t i = 0; i < levels; ++i) {
        auto [bid_size, bid] = side(book.bids, i, Style::positive);
        auto [ask_size, ask] = side(book.asks, i, Style::negative);
        // The ask pair goes in swapped, price before size, to match the columns: the two prices
        // meet in the middle.
        table.rows.push_back(
            {std::move(bid_size), std::move(bid), std::move(ask), std::move(ask_size)});
    }
    // A book was received but carries no level on either side, which differs from still waiting
    // for one.
    if (table.rows.empty()) table.placeholder = "the book of " + symbol + " is empty";
    return table;
}

// ---- message and help lines ----

Style tone_style(Tone tone) {
    switch (tone) {
        case Tone::info:
            return Style::info;
        case Tone::success:
            return Style::success;
        case Tone::warning:
            return Style::warning;
        case Tone::error:
            return Style::error;
    }
    // Reached only by a value outside the enumerators.
    return Style::info;
}

void message_line(const UiState& ui, ViewModel& view) {
    // A question comes before the prompt, and the prompt before the ordinary message. The hidden
    // message stays in `ui.message` and shows again once they are gone.
    if (ui.question) {
        view.message = {{ui.question->text + " [y/N]", Style::prompt}};
        return;
    }
    if (ui.prompt) {
        const std::string label = "Add symbol: ";
        view.message = {{label, Style::prompt}, {ui.prompt->text}};
        // Measured in cells, not bytes, so that it stays right for wide or multi-byte input. The
        // label takes 12 cells, so after "AAPL" the cursor stands at 16.
        view.cursor = cell_width(decode_utf8(label + ui.prompt->text));
        return;
    }
    if (!ui.message.text.empty()) view.message = {{ui.message.text, tone_style(ui.message.tone)}};
}

void help_line(const UiState& ui, ViewModel& view) {
    // Tests in the same order as message_line, so that the keys offered belong to the line being
    // shown.
    if (ui.question) {
        view.help = {{"y", Style::label}, {"yes"}, {"any other key", Style::label}, {"no"}};
        return;
    }
    if (ui.prompt) {
        view.help = {{"Enter", Style::label}, {"add"},   {"Tab", Style::label}, {"suggestion"},
                     {"Esc", Style::label},   {"cancel"}};
        const SymbolPrompt& prompt = *ui.prompt;
        // Suggestions arrive after the typing, so those for an older text are held back: with
        // "AAP" typed, a list made for "AA" is not shown.
        if (prompt.suggestions_for == prompt.text) {
            for (std::size_t i = 0; i < prompt.suggestions.size(); ++i) {
                const SymbolSuggest& suggestion = prompt.suggestions[i];
                std::string text = suggestion.name.value_or("?");
                if (suggestion.description) text += " " + *suggestion.description;
                // With nothing chosen the comparison is false for every index, and all suggestions
                // are dim.
                view.help.push_back(
                    {std::move(text), prompt.chosen == i ? Style::chosen : Style::dim});
            }
        }
        return;
    }
    view.help = {{"q", Style::label},   {"quit"},   {"↑↓", Style::label}, {"move"},
                 {"Tab", Style::label}, {"pane"},   {"/", Style::label},  {"add"},
                 {"d", Style::label},   {"remove"}, {"c", Style::label},  {"cancel"},
                 {"x", Style::label},   {"close"}};
    for (const auto& [key, what] : ui.hotkey_help) {
        view.help.push_back({key, Style::label});
        view.help.push_back({what, Style::dim});
    }
}

}  // namespace

std::string position_symbol(const Position& position) {
    // Tries the symbol, then the position code, then "?", so the result is never missing and can
    // serve as row text and key.
    if (position.symbol) return *position.symbol;
    if (position.positionKey && position.positionKey->positionCode) {
        return *position.positionKey->positionCode;
    }
    return "?";
}

// An order that does not say whether its status is final counts as pending, so it stays visible
// and can be selected.
bool is_pending(const Order& order) { return order.finalStatus != true; }

std::optional<std::size_t> resolve(const Selection& selection,
                                   const std::vector<std::string>& keys) {
    // Has to come first: with no keys, `keys.size() - 1` below would wrap round to a huge number.
    if (keys.empty()) return std::nullopt;
    const auto found = std::ranges::find(keys, selection.key);
    if (found != keys.end()) return static_cast<std::size_t>(found - keys.begin());
    // When the key is gone the selection stays at its old row, held within the list. With A, B, C
    // and B (row 1) selected, removing B selects C; with C (row 2) selected, removing C gives
    // min(2, 1) = 1, which is B.
    return std::min(selection.row, keys.size() - 1);
}

std::string connection_text(const UiState& ui, Clock::time_point now) {
    if (ui.connected) return "connected";
    // No connection record has been received, so there is no state to name.
    if (!ui.link) return "connection lost";
    const event::ConnectionState& link = *ui.link;
    std::string state = link.state;
    std::ranges::replace(state, '_', ' ');
    // Compares the state as received, not the copy made readable above. Other states, and a
    // reconnect without an attempt number, show just their name.
    if (link.state != "reconnecting" || !link.attempt) return state;
    std::string text = fmt::format("{} (attempt {}", state, *link.attempt);
    if (link.retry_in_ms) {
        const auto passed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - ui.link_since).count();
        // The delay counts from when the record came. Once it has run out, the countdown stays at
        // 0 instead of going negative.
        const auto left = std::max<std::int64_t>(*link.retry_in_ms - passed, 0);
        // Rounds up to whole seconds: 5000 ms with 1200 passed leaves 3800, shown as 4 s. So 0 s
        // appears only when no time is left.
        text += fmt::format(", next in {} s", (left + 999) / 1000);
    }
    return text + ")";
}

ViewModel build_view(const AppState& state, const UiState& ui, Clock::time_point now) {
    const Instruments instruments = index_instruments(state);
    ViewModel view;
    view.header = header(state, ui, now);
    view.metrics = metrics(state);
    view.positions = positions_table(state, ui, instruments);
    view.orders = orders_table(state, ui, instruments);
    view.watchlist = watchlist_table(state, ui, instruments, now);
    // Runs after the tables and metrics are filled, because it overwrites the styles their
    // builders chose. Texts and selections stay, so the last known data can still be read and
    // moved through.
    if (!ui.connected) {
        // Nothing the broker has not confirmed since the loss can be vouched for.
        for (Table* table : {&view.positions, &view.orders, &view.watchlist}) {
            for (auto& row : table->rows) {
                for (Cell& cell : row) cell.style = Style::dim;
            }
        }
        for (Cell& cell : view.metrics) cell.style = Style::dim;
    }

    const Table* focused = ui.focus == Pane::positions ? &view.positions
                           : ui.focus == Pane::orders  ? &view.orders
                                                       : &view.watchlist;
    // The index comes from `keys` and is used on `symbols`, which relies on the two having equal
    // length. Without a selected row the symbol keeps its default.
    if (focused->selected) view.selected_symbol = focused->symbols[*focused->selected];
    // Depends on `selected_symbol`, so it must follow the line above; an empty symbol gives a
    // placeholder instead of a lookup.
    view.book = book_table(ui, view.selected_symbol, instruments);
    message_line(ui, view);
    help_line(ui, view);
    return view;
}

}  // namespace tarnwick::tui
