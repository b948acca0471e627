/*
 * Presses keys one at a time against a small made-up screen and checks both the reaction returned
 * and the interface state left behind. Each press builds a new view from the current state and
 * hands state, view and hotkeys to react(), so what one key changed is what the next key sees. An
 * open question or symbol prompt takes keys before their usual meaning applies. Requests such as
 * cancel, close or add come back as a reaction that carries the order id or symbol.
 */
#include "tui/interaction.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace tarnwick::tui {
namespace {

using Kind = Reaction::Kind;

Table table_of(std::vector<std::string> keys, std::vector<std::string> symbols) {
    Table table;
    // The rows are filled before the keys are moved into the table; after the move there would be
    // nothing left to read.
    for (std::size_t i = 0; i < keys.size(); ++i) table.rows.push_back({{keys[i]}});
    table.keys = std::move(keys);
    table.symbols = std::move(symbols);
    return table;
}

// What the screen shows: three positions, two watchlist symbols, two orders.
struct Screen {
    UiState ui;
    HotkeyTable hotkeys = load_hotkeys(default_hotkeys());

    // Rebuilt on each call, so it follows the state as it is now. Keys and symbols run in
    // parallel: selected row 1 of the orders has key "9002" and symbol "AAPL".
    ViewModel view() const {
        ViewModel view;
        view.positions = table_of({"AAPL", "TSLA", "NVDA"}, {"AAPL", "TSLA", "NVDA"});
        view.watchlist = table_of({"MSFT", "IBM"}, {"MSFT", "IBM"});
        view.orders = table_of({"9001", "9002"}, {"MSFT", "AAPL"});
        const auto select = [&](Table& table, Pane pane) {
            // Turns the remembered key and row into a row of this table.
            table.selected = resolve(ui.selected(pane), table.keys);
        };
        select(view.positions, Pane::positions);
        select(view.watchlist, Pane::watchlist);
        select(view.orders, Pane::orders);
        const Table& focused = ui.focus == Pane::positions ? view.positions
                               : ui.focus == Pane::orders  ? view.orders
                                                           : view.watchlist;
        // With no row selected the symbol is left unset, and the table is not indexed.
        if (focused.selected) view.selected_symbol = focused.symbols[*focused.selected];
        return view;
    }

    Reaction press(const Key& key) { return react(ui, view(), hotkeys, key); }
    Reaction type(char32_t c) { return press(Key::character(c)); }
};

Key named(Key::Kind kind) { return Key::named(kind); }

// Movement stops at the ends instead of wrapping: with three rows, j on row 2 stays on 2 and up on
// row 0 stays on 0. Page down goes straight to the last row, as the table is shorter than a page.
TEST(Keys, MoveTheSelectionWithinTheFocusedPane) {
    Screen s;
    const std::vector<std::pair<Key, std::size_t>> steps = {
        {Key::character(U'j'), 1},        {named(Key::Kind::down), 2},
        {Key::character(U'j'), 2},        {Key::character(U'k'), 1},
        {named(Key::Kind::up), 0},        {named(Key::Kind::up), 0},
        {named(Key::Kind::end), 2},       {named(Key::Kind::home), 0},
        {named(Key::Kind::page_down), 2}, {named(Key::Kind::page_up), 0},
    };
    for (const auto& [key, row] : steps) {
        EXPECT_EQ(s.press(key).kind, Kind::none);
        EXPECT_EQ(s.ui.selected(Pane::positions).row, row) << key_name(key);
    }
    s.press(Key::character(U'j'));
    EXPECT_EQ(s.ui.selected(Pane::positions).key, "TSLA");
    EXPECT_EQ(s.view().selected_symbol, "TSLA");
    // The other panes keep their own selection.
    EXPECT_EQ(s.ui.selected(Pane::orders).row, 0u);
}

// Unlike row movement, Tab wraps: from orders it returns to positions, and back-tab from positions
// goes to orders.
TEST(Keys, TabGoesThroughThePanesAsTheyRead) {
    Screen s;
    const std::vector<std::pair<Key, Pane>> steps = {
        {named(Key::Kind::tab), Pane::watchlist},      {named(Key::Kind::tab), Pane::orders},
        {named(Key::Kind::tab), Pane::positions},      {named(Key::Kind::back_tab), Pane::orders},
        {named(Key::Kind::back_tab), Pane::watchlist},
    };
    for (const auto& [key, pane] : steps) {
        s.press(key);
        EXPECT_EQ(s.ui.focus, pane);
    }
}

TEST(Keys, CancelCloseAndRemoveActOnTheirOwnPaneOnly) {
    Screen s;
    // Selects the second order, so the cancel case fails if the first row is taken regardless of
    // the selection.
    s.ui.selected(Pane::orders) = {"9002", 1};

    struct Case {
        Pane focus;
        char32_t key;
        Kind kind;
        std::string text;  // the reaction's text, or the start of the message
    };
    const std::vector<Case> cases = {
        {Pane::orders, U'c', Kind::ask_cancel, "9002"},
        {Pane::positions, U'c', Kind::none, "c cancels the selected order"},
        {Pane::positions, U'x', Kind::ask_close, "AAPL"},
        {Pane::orders, U'x', Kind::none, "x closes the selected position"},
        {Pane::watchlist, U'd', Kind::remove_symbol, "MSFT"},
        {Pane::orders, U'd', Kind::none, "d removes the selected watchlist symbol"},
    };
    for (const Case& c : cases) {
        s.ui.focus = c.focus;
        // Cleared so that a message from the case before cannot satisfy the check.
        s.ui.message = {};
        const Reaction reaction = s.type(c.key);
        EXPECT_EQ(reaction.kind, c.kind) << static_cast<char>(c.key);
        if (c.kind == Kind::none) {
            EXPECT_TRUE(s.ui.message.text.starts_with(c.text)) << s.ui.message.text;
        } else {
            EXPECT_EQ(reaction.text, c.text);
        }
    }
}

TEST(Keys, OnlyYesConfirmsAQuestion) {
    // Anything but a plain y or Y declines, and that includes Enter and q, which would otherwise
    // quit. Character 0x03 still quits while a question is open.
    const std::vector<std::pair<Key, Kind>> answers = {
        {Key::character(U'y'), Kind::confirmed}, {Key::character(U'Y'), Kind::confirmed},
        {Key::character(U'n'), Kind::declined},  {named(Key::Kind::enter), Kind::declined},
        {Key::character(U'q'), Kind::declined},  {Key::character(U'y', true), Kind::declined},
        {Key::character(U'!'), Kind::declined},  {Key::character(0x03), Kind::quit},
    };
    for (const auto& [key, kind] : answers) {
        // A new screen for each answer, because any of them removes the question.
        Screen s;
        s.ui.question = Question{"Cancel order 9001?"};
        EXPECT_EQ(s.press(key).kind, kind) << key_name(key);
        EXPECT_FALSE(s.ui.question.has_value());
    }
}

TEST(Keys, TheSymbolPromptSearchesAsItIsTypedAndAddsTheChoice) {
    Screen s;
    EXPECT_EQ(s.type(U'/').kind, Kind::none);
    ASSERT_TRUE(s.ui.prompt.has_value());
    // Letters that are keys elsewhere are text here.
    Reaction r = s.type(U'q');
    EXPECT_EQ(r.kind, Kind::search);
    EXPECT_EQ(r.text, "q");
    EXPECT_EQ(s.press(named(Key::Kind::backspace)).text, "");
    s.type(U'a');
    r = s.type(U'é');
    EXPECT_EQ(r.text, "aé");
    // Backspace removes a whole character: é is two bytes in UTF-8, and cutting one would leave
    // invalid text.
    EXPECT_EQ(s.press(named(Key::Kind::backspace)).text, "a");
    EXPECT_EQ(s.press(Key::character(U'x', true)).kind, Kind::none);
    EXPECT_EQ(s.ui.prompt->text, "a");

    // Suggestions for the text: Tab and the arrows choose among them, wrapping around.
    s.ui.prompt->suggestions = {SymbolSuggest{{}, "1", "AAPL", {}, {}, {}},
                                SymbolSuggest{{}, "2", "AAL", {}, {}, {}}};
    // Records which text the suggestions answer; it equals the text now in the prompt.
    s.ui.prompt->suggestions_for = "a";
    // With two suggestions the choice goes from none to 0, then 1, wraps to 0, and up from 0 wraps
    // to 1.
    s.press(named(Key::Kind::tab));
    EXPECT_EQ(s.ui.prompt->chosen, 0u);
    s.press(named(Key::Kind::down));
    EXPECT_EQ(s.ui.prompt->chosen, 1u);
    s.press(named(Key::Kind::tab));
    EXPECT_EQ(s.ui.prompt->chosen, 0u);
    s.press(named(Key::Kind::up));
    EXPECT_EQ(s.ui.prompt->chosen, 1u);
    // Enter takes the chosen suggestion, AAL, over the typed "a", and closes the prompt.
    r = s.press(named(Key::Kind::enter));
    EXPECT_EQ(r.kind, Kind::add_symbol);
    EXPECT_EQ(r.text, "AAL");
    EXPECT_FALSE(s.ui.prompt.has_value());

    // Without a choice the text itself is added, without blanks around it.
    s.type(U'/');
    // Only the outer blanks are dropped; the one inside the symbol stays.
    for (const char32_t c : U" BRK B ") s.type(c);
    r = s.press(named(Key::Kind::enter));
    EXPECT_EQ(r.kind, Kind::add_symbol);
    EXPECT_EQ(r.text, "BRK B");

    s.type(U'/');
    EXPECT_EQ(s.press(named(Key::Kind::enter)).kind, Kind::none);
    s.type(U'/');
    s.type(U'z');
    EXPECT_EQ(s.press(named(Key::Kind::escape)).kind, Kind::none);
    EXPECT_FALSE(s.ui.prompt.has_value());
}

TEST(Keys, HotkeysActOnTheSelectedSymbolAndQuitEndsIt) {
    Screen s;
    s.ui.focus = Pane::watchlist;
    s.ui.selected(Pane::watchlist) = {"IBM", 1};
    Reaction r = s.press(Key::character(U'1', true));
    EXPECT_EQ(r.kind, Kind::hotkey);
    EXPECT_EQ(r.text, "IBM");
    // Stops the test here on null, since the next line reads through the pointer.
    ASSERT_NE(r.hotkey, nullptr);
    EXPECT_EQ(r.hotkey->action, HotkeyAction::limit_sell);
    // Case matters: capital X is a hotkey, while small x is the pane's own close key.
    EXPECT_EQ(s.type(U'X').hotkey->action, HotkeyAction::close_position);

    EXPECT_EQ(s.type(U'z').kind, Kind::none);
    EXPECT_EQ(s.press(Key::function(5)).kind, Kind::none);
    EXPECT_EQ(s.type(U'q').kind, Kind::quit);
    EXPECT_EQ(s.type(0x03).kind, Kind::quit);
}

TEST(Keys, TheSelectionIsRememberedWhereTheViewResolvedIt) {
    Screen s;
    // No order has this key, so the row decides: 5 is past the end and falls back to the last row,
    // 1, which holds order 9002. Remembering stores that key and row in place of the stale ones.
    s.ui.selected(Pane::orders) = {"gone", 5};
    remember_selection(s.ui, s.view());
    EXPECT_EQ(s.ui.selected(Pane::orders).key, "9002");
    EXPECT_EQ(s.ui.selected(Pane::orders).row, 1u);
}

}  // namespace
}  // namespace tarnwick::tui
