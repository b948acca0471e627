/*
 * Splits the terminal into fixed lines and four panes, then decides which columns and rows of a
 * pane are shown. All results are computed afresh from the arguments, with no state kept between
 * calls.
 */
#include "tui/layout.hpp"

#include <algorithm>
#include <numeric>

namespace tarnwick::tui {

Layout compute_layout(int width, int height) {
    Layout layout;
    if (width < kMinWidth || height < kMinHeight) {
        layout.too_small = true;
        return layout;
    }
    layout.header = {0, 0, 1, width};
    layout.metrics = {1, 0, 1, width};
    layout.message = {height - 2, 0, 1, width};
    layout.help = {height - 1, 0, 1, width};

    const int panes_height = height - 4;
    // Halves round down and the remainder goes to the bottom and right panes, so no cell is lost:
    // 21 lines leave 17 for panes, 8 above and 9 below.
    const int top = panes_height / 2;
    const int bottom = panes_height - top;
    const int left = width * 3 / 5;
    const int right = width - left;
    layout.positions = {2, 0, top, left};
    layout.watchlist = {2, left, top, right};
    layout.orders = {2 + top, 0, bottom, left};
    layout.book = {2 + top, left, bottom, right};
    return layout;
}

std::vector<ShownColumn> fit_columns(const std::vector<Column>& columns, int width) {
    std::vector<std::size_t> shown(columns.size());
    std::iota(shown.begin(), shown.end(), std::size_t{0});
    const auto needed = [&] {
        int total = shown.empty() ? 0 : static_cast<int>(shown.size()) - 1;
        for (const std::size_t i : shown) total += columns[i].width;
        return total;
    };
    // The last column stays even when it is too wide.
    while (shown.size() > 1 && needed() > width) {
        // The least kept column goes; among equals the rightmost.
        const auto least = std::min_element(shown.rbegin(), shown.rend(), [&](auto a, auto b) {
            return columns[a].keep < columns[b].keep;
        });
        // base() of a reverse iterator points one element further on, hence the next().
        shown.erase(std::next(least).base());
    }

    std::vector<ShownColumn> out;
    for (const std::size_t i : shown) out.push_back({i, columns[i].width});
    if (out.empty()) return out;
    const int spare = width - needed();
    // Only a single remaining column can still be too wide; it is cut down to fit.
    if (spare < 0) {
        out.front().width = std::max(0, out.front().width + spare);
        return out;
    }
    const int count = static_cast<int>(out.size());
    // 7 spare cells over 3 columns are shared as 3, 2, 2.
    for (int i = 0; i < count; ++i) out[i].width += spare / count + (i < spare % count ? 1 : 0);
    return out;
}

std::size_t first_visible_row(std::optional<std::size_t> selected, std::size_t rows,
                              std::size_t visible) {
    if (visible == 0 || rows <= visible || !selected) return 0;
    const std::size_t row = std::min(*selected, rows - 1);
    // Puts the selected row last in view: row 12 with 10 visible starts at row 3.
    return row < visible ? 0 : row - visible + 1;
}

}  // namespace tarnwick::tui
