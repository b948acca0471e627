// Where each part of the screen goes for a terminal size, and which columns of a pane fit
// its width. Pure arithmetic, no terminal.
#pragma once

#include <vector>

#include "tui/view_model.hpp"

namespace tarnwick::tui {

struct Rect {
    int y = 0;
    int x = 0;
    int height = 0;
    int width = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr int kMinWidth = 80;
inline constexpr int kMinHeight = 20;

struct Layout {
    // Below the minimum size nothing but the "terminal too small" line is drawn.
    bool too_small = false;
    Rect header, metrics, positions, watchlist, orders, book, message, help;
};

// Header and metrics on the first two lines, the message and key help on the last two; in
// between, Positions beside Watchlist above Orders beside Book, the left column 3/5 wide.
Layout compute_layout(int width, int height);

// A column shown in a pane: its index in the table and its width in cells.
struct ShownColumn {
    std::size_t index = 0;
    int width = 0;

    friend bool operator==(const ShownColumn&, const ShownColumn&) = default;
};

// The columns that fit `width` cells with one blank between neighbours: the least kept ones
// are left out until the rest fit, and the room left over is shared out among those shown.
std::vector<ShownColumn> fit_columns(const std::vector<Column>& columns, int width);

// The first row to show so that the selected row is in view with `visible` rows.
std::size_t first_visible_row(std::optional<std::size_t> selected, std::size_t rows,
                              std::size_t visible);

}  // namespace tarnwick::tui
