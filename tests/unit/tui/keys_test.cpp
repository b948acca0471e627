/*
 * Pins down how a key binding travels from configuration text to a usable hotkey. Chord text is
 * parsed into a Key or refused with a reason, a Key is turned back into display text, and a list
 * of bindings becomes a table of hotkeys plus a list of problems. The chord tests run from one
 * table of cases, where each row either names the expected key or gives part of the expected
 * reason. The loading tests then use the same Key values to look entries up in the finished table.
 */
#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"
#include "config/config.hpp"

namespace tarnwick::tui {
namespace {

using testing_support::named_by;

// A row has either a key or an error part. A refused row has to give its own text, because the
// default empty string is found in every reason and would check nothing.
struct ChordCase {
    const char* chord;
    std::optional<Key> key;       // absent: the chord is refused
    const char* error_part = "";  // part of the refusal's reason
};

class ChordParsing : public ::testing::TestWithParam<ChordCase> {};

TEST_P(ChordParsing, ReadsTheConfigurationNotation) {
    const ChordCase& c = GetParam();
    const auto parsed = parse_chord(c.chord);
    if (c.key) {
        // The text after << is built only when the assertion fails, so error() is not asked of a
        // successful parse here, nor is the key read from a refused one below.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, *c.key) << key_name(*parsed);
    } else {
        ASSERT_FALSE(parsed.has_value()) << key_name(*parsed);
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chords, ChordParsing,
    ::testing::Values(
        // The six default chords.
        ChordCase{"Shift+!", Key::character(U'!')}, ChordCase{"Shift+@", Key::character(U'@')},
        ChordCase{"Alt+1", Key::character(U'1', true)},
        ChordCase{"Alt+2", Key::character(U'2', true)}, ChordCase{"Shift+C", Key::character(U'C')},
        ChordCase{"Shift+X", Key::character(U'X')},
        // Plain keys are the character itself, case and all.
        ChordCase{"b", Key::character(U'b')}, ChordCase{"B", Key::character(U'B')},
        ChordCase{"+", Key::character(U'+')}, ChordCase{"é", Key::character(U'é')},
        ChordCase{" ", Key::character(U' ')},
        // Shift of a small letter is the capital; modifier names in any case.
        ChordCase{"Shift+c", Key::character(U'C')}, ChordCase{"shift+x", Key::character(U'X')},
        ChordCase{"Alt++", Key::character(U'+', true)},
        ChordCase{"Alt+Shift+b", Key::character(U'B', true)},
        // Ctrl with a letter is the control character; Ctrl+I is what Tab sends.
        ChordCase{"Ctrl+K", Key::character(0x0B)}, ChordCase{"ctrl+k", Key::character(0x0B)},
        ChordCase{"Alt+Ctrl+K", Key::character(0x0B, true)},
        ChordCase{"Ctrl+I", Key::named(Key::Kind::tab)},
        ChordCase{"Ctrl+M", Key::named(Key::Kind::enter)}, ChordCase{"F1", Key::function(1)},
        ChordCase{"F12", Key::function(12)}, ChordCase{"f5", Key::function(5)},
        // Refused, with the reason.
        ChordCase{"", std::nullopt, "no key"}, ChordCase{"F13", std::nullopt, "not one key"},
        ChordCase{"F0", std::nullopt, "not one key"}, ChordCase{"F01", std::nullopt, "not one key"},
        ChordCase{"Shift+F1", std::nullopt, "function key"},
        ChordCase{"Alt+F2", std::nullopt, "function key"},
        ChordCase{"Ctrl+1", std::nullopt, "letter only"},
        ChordCase{"Ctrl+Shift+K", std::nullopt, "Ctrl+Shift"},
        ChordCase{"Shift+1", std::nullopt, "Shift+!"},
        ChordCase{"Meta+x", std::nullopt, "unknown modifier \"Meta\""},
        ChordCase{"Alt+Alt+x", std::nullopt, "Alt given twice"},
        ChordCase{"ab", std::nullopt, "not one key"},
        ChordCase{"Shift+", std::nullopt, "not one key"},
        ChordCase{"Ctrl+", std::nullopt, "not one key"}, ChordCase{"\t", std::nullopt, "printable"},
        ChordCase{"\xff", std::nullopt, "printable"}),
    named_by([](const ChordCase& c) { return std::string(c.chord); }));

// Goes the other way from parsing: 0x0B is shown as Ctrl+K. Space and back-tab have no visible
// character, so they get words.
TEST(KeyNames, NameKeysTheWayChordsAreWritten) {
    EXPECT_EQ(key_name(Key::character(U'!')), "!");
    EXPECT_EQ(key_name(Key::character(U'1', true)), "Alt+1");
    EXPECT_EQ(key_name(Key::character(0x0B)), "Ctrl+K");
    EXPECT_EQ(key_name(Key::function(7)), "F7");
    EXPECT_EQ(key_name(Key::character(U' ')), "Space");
    EXPECT_EQ(key_name(Key::named(Key::Kind::back_tab)), "Shift+Tab");
}

TEST(HotkeyLoading, TheDefaultsAreAllUsable) {
    const auto defaults = default_hotkeys();
    const HotkeyTable table = load_hotkeys(defaults);
    // The front() call is reached only when the list is not empty, since the message is evaluated
    // on failure alone.
    EXPECT_TRUE(table.problems.empty()) << table.problems.front();
    ASSERT_EQ(table.hotkeys.size(), defaults.size());
    const Hotkey* sell = table.find(Key::character(U'1', true));
    // Stops the test here, because the next lines dereference the pointer and find() returns null
    // for an unbound key.
    ASSERT_NE(sell, nullptr);
    EXPECT_EQ(sell->action, HotkeyAction::limit_sell);
    EXPECT_EQ(sell->quantity, 1.0);
    EXPECT_EQ(sell->price_offset, 0.05);
    const Hotkey* close = table.find(Key::character(U'X'));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->action, HotkeyAction::close_position);
    // The plain letters stay the built-in keys.
    EXPECT_EQ(table.find(Key::character(U'x')), nullptr);
}

// Of the nine bindings two survive and seven are reported. Letter case matters, so B is free
// although b is taken.
TEST(HotkeyLoading, BadBindingsAreListedOnceAndLeftOut) {
    const std::vector<HotkeyBinding> bindings = {
        {"b", "limit_buy", 10.0, std::nullopt},
        {"Ctrl+1", "limit_buy", 1.0, std::nullopt},   // unreadable chord
        {"s", "market_sell", 1.0, std::nullopt},      // unknown action
        {"q", "limit_sell", 1.0, std::nullopt},       // quit
        {"Ctrl+C", "limit_sell", 1.0, std::nullopt},  // quit too
        {"Ctrl+I", "close_half", {}, {}},             // what Tab sends
        {"x", "close_position", {}, {}},              // close with confirmation
        {"b", "limit_sell", 1.0, std::nullopt},       // taken by the first binding
        {"B", "limit_sell", 1.0, 0.1},
    };
    const HotkeyTable table = load_hotkeys(bindings);
    ASSERT_EQ(table.hotkeys.size(), 2u);
    EXPECT_EQ(table.hotkeys[0].chord, "b");
    // The quantity tells the two b bindings apart: 10 belongs to the first, 1 to the later one
    // that is turned down.
    EXPECT_EQ(table.hotkeys[0].quantity, 10.0);
    EXPECT_EQ(table.hotkeys[1].chord, "B");
    const std::vector<std::string> expected = {
        "hotkey \"Ctrl+1\" (limit_buy) ignored: Ctrl goes with a letter only",
        "hotkey \"s\" (market_sell) ignored: unknown action (limit_buy, limit_sell, close_half, "
        "close_position)",
        "hotkey \"q\" (limit_sell) ignored: q is the key for quit",
        "hotkey \"Ctrl+C\" (limit_sell) ignored: Ctrl+C is the key for quit",
        "hotkey \"Ctrl+I\" (close_half) ignored: Tab is the key for the next pane",
        "hotkey \"x\" (close_position) ignored: x is the key for closing a position",
        "hotkey \"b\" (limit_sell) ignored: b is already bound by \"b\"",
    };
    EXPECT_EQ(table.problems, expected);
}

}  // namespace
}  // namespace tarnwick::tui
