/*
 * Checks the screen arithmetic without drawing anything. One function splits the terminal into
 * rectangles or reports it too small, another chooses and widens table columns for a pane, and a
 * third picks the first row to show so that the selection is visible.
 */
#include "tui/layout.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tui {
namespace {

// A Rect lists top row, left column, height and width. Of 30 rows four go to text lines, and the
// other 26 are halved into panes of 13, starting at rows 2 and 15. The 100 columns split into 60
// and 40.
TEST(Layout, PanesFillTheTerminalBetweenTheTextLines) {
    const Layout layout = compute_layout(100, 30);
    ASSERT_FALSE(layout.too_small);
    EXPECT_EQ(layout.header, (Rect{0, 0, 1, 100}));
    EXPECT_EQ(layout.metrics, (Rect{1, 0, 1, 100}));
    EXPECT_EQ(layout.positions, (Rect{2, 0, 13, 60}));
    EXPECT_EQ(layout.watchlist, (Rect{2, 60, 13, 40}));
    EXPECT_EQ(layout.orders, (Rect{15, 0, 13, 60}));
    EXPECT_EQ(layout.book, (Rect{15, 60, 13, 40}));
    EXPECT_EQ(layout.message, (Rect{28, 0, 1, 100}));
    EXPECT_EQ(layout.help, (Rect{29, 0, 1, 100}));
}

TEST(Layout, BelowTheMinimumOnlyTheWarningIsDrawn) {
    EXPECT_FALSE(compute_layout(kMinWidth, kMinHeight).too_small);
    EXPECT_TRUE(compute_layout(kMinWidth - 1, kMinHeight).too_small);
    EXPECT_TRUE(compute_layout(kMinWidth, kMinHeight - 1).too_small);
    EXPECT_TRUE(compute_layout(0, 0).too_small);
}

TEST(Layout, NarrowPanesLeaveOutTheLeastKeptColumns) {
    // The two numbers are the wanted width and the keep rank, where the lowest rank is dropped
    // first. The widths add up to 48, and five one-cell gaps make 53.
    const std::vector<Column> columns = {
        {"Id", Align::left, 8, 4},   {"Symbol", Align::left, 8, 9},
        {"Side", Align::left, 4, 8}, {"Type", Align::left, 10, 2},
        {"Qty", Align::right, 8, 7}, {"Status", Align::left, 10, 5}};
    // Everything fits (53 cells): the spare cells are shared out, the first ones first.
    EXPECT_EQ(fit_columns(columns, 56),
              (std::vector<ShownColumn>{{0, 9}, {1, 9}, {2, 5}, {3, 10}, {4, 8}, {5, 10}}));
    // Type (keep 2) goes first, then Id (keep 4).
    EXPECT_EQ(fit_columns(columns, 42),
              (std::vector<ShownColumn>{{0, 8}, {1, 8}, {2, 4}, {4, 8}, {5, 10}}));
    // Without Type and Id the widths are 8 + 4 + 8 + 10 = 30, and three gaps make exactly 33.
    EXPECT_EQ(fit_columns(columns, 33),
              (std::vector<ShownColumn>{{1, 8}, {2, 4}, {4, 8}, {5, 10}}));
    // The most kept column stays, cut to the width, however narrow the pane.
    EXPECT_EQ(fit_columns(columns, 5), (std::vector<ShownColumn>{{1, 5}}));
}

// Arguments are selected row, row count and pane height. Scrolling starts once the row passes the
// bottom: row 10 in 10 lines gives 10 - 10 + 1 = 1. No selection or a height of zero gives 0.
TEST(Layout, TheSelectedRowStaysInView) {
    EXPECT_EQ(first_visible_row(std::nullopt, 100, 10), 0u);
    EXPECT_EQ(first_visible_row(5, 100, 10), 0u);
    EXPECT_EQ(first_visible_row(9, 100, 10), 0u);
    EXPECT_EQ(first_visible_row(10, 100, 10), 1u);
    EXPECT_EQ(first_visible_row(99, 100, 10), 90u);
    EXPECT_EQ(first_visible_row(3, 4, 10), 0u);
    EXPECT_EQ(first_visible_row(3, 4, 0), 0u);
}

}  // namespace
}  // namespace tarnwick::tui
