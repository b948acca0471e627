// What the screen shows, as rows and cells of text with a style each, built from the
// application state and the front end's own state. No terminal is involved: the drawing
// layer only places these cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state.hpp"
#include "trading/hotkey_orders.hpp"
#include "tui/text.hpp"
#include "tui/ui_state.hpp"

namespace tarnwick::tui {

// What a cell means; each theme gives every style its colours and attributes.
enum class Style : std::uint8_t {
    normal,
    dim,
    title,
    label,
    positive,
    negative,
    paper,
    live,
    info,
    success,
    warning,
    error,
    prompt,
    chosen,
};

struct Cell {
    std::string text;
    Style style = Style::normal;

    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Column {
    std::string title;
    Align align = Align::left;
    // Cells wanted; the first column takes whatever width is left over.
    int width = 0;
    // When a pane is too narrow, the columns with the lowest `keep` are left out first.
    int keep = 0;
};

struct Table {
    std::string title;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    // The selection key of each row (symbol or order id), and the symbol it stands for
    // (empty when the broker gave none).
    std::vector<std::string> keys;
    std::vector<std::string> symbols;
    std::optional<std::size_t> selected;
    bool focused = false;
    // Shown instead of rows when there are none.
    std::string placeholder;
};

struct ViewModel {
    std::vector<Cell> header;
    std::vector<Cell> metrics;
    Table positions;
    Table orders;
    Table watchlist;
    Table book;
    // The message line: a message, a y/N question or the symbol prompt.
    std::vector<Cell> message;
    // Where the cursor stands on the message line (in cells), while the prompt is open.
    std::optional<int> cursor;
    std::vector<Cell> help;
    // The symbol of the selected row of the focused pane; hotkeys act on it.
    std::string selected_symbol;
};

ViewModel build_view(const AppState& state, const UiState& ui, Clock::time_point now);

// The connection for the header: "connected", "connecting", "reconnecting (attempt 3, next in
// 4 s)", "stalled", "broker disconnected", "disconnected".
std::string connection_text(const UiState& ui, Clock::time_point now);

// The row a selection stands on in a pane with these row keys.
std::optional<std::size_t> resolve(const Selection& selection,
                                   const std::vector<std::string>& keys);

// A quote no older than this may be traded on (the hotkeys' own rule).
inline constexpr std::chrono::seconds kFreshQuote = trading::kQuoteMaxAge;
// The header warns when the stream has been silent this long.
inline constexpr std::chrono::seconds kQuietStream{15};

// The orders the Orders pane lists: those still working at the broker.
bool is_pending(const Order& order);

// How a position is named in the panes and matched to its quotes.
std::string position_symbol(const Position& position);

}  // namespace tarnwick::tui
