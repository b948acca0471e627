/*
 * Turns typed characters and configured chord text into one form of Key, names keys back to the
 * user, and builds the hotkey table. In load_hotkeys each binding's chord goes through parse_chord
 * and its action through parse_action; the key is then checked against builtin_for and the hotkeys
 * already accepted. A binding that fails a step becomes a line in problems, and the rest still
 * load. Characters from the terminal and from chords both go through Key::character, so the two
 * can be compared with plain equality.
 */
#include "tui/keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "support/decimal.hpp"
#include "support/text.hpp"
#include "tui/text.hpp"

namespace tarnwick::tui {

namespace {

// Only a to z change; a letter such as 'é' comes back as it is, so "Shift+é" means plain 'é'.
char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// "F1".."F12" (either case) as its number.
std::optional<int> function_number(std::string_view text) {
    // A lone "F" is too short and stays an ordinary character for parse_chord. The '0' test
    // refuses "F01", which would otherwise parse as 1.
    if (text.size() < 2 || (text[0] != 'F' && text[0] != 'f') || text[1] == '0') {
        return std::nullopt;
    }
    // Digits only: the sign parse_signed also takes is no part of a key name.
    if (!text::is_ascii_digit(text[1])) return std::nullopt;
    const auto number = decimal::parse_signed<int>(text.substr(1));
    // "F13" ends here, and parse_chord then reports it as not one key.
    if (!number || *number < 1 || *number > 12) return std::nullopt;
    return number;
}

// One bit each, so parse_chord can collect them in an int and notice a repeated one.
enum Modifier { kShift = 1, kAlt = 2, kCtrl = 4 };

constexpr std::array<std::pair<std::string_view, Modifier>, 3> kModifiers = {{
    {"Shift", kShift},
    {"Alt", kAlt},
    {"Ctrl", kCtrl},
}};

constexpr std::array<std::pair<std::string_view, HotkeyAction>, 4> kActions = {{
    {"limit_buy", HotkeyAction::limit_buy},
    {"limit_sell", HotkeyAction::limit_sell},
    {"close_half", HotkeyAction::close_half},
    {"close_position", HotkeyAction::close_position},
}};

// The phrase completes "... is the key for ..." in load_hotkeys. A new Builtin needs a case here,
// or the message ends in nothing.
std::string_view builtin_purpose(Builtin builtin) {
    switch (builtin) {
        case Builtin::quit:
            return "quit";
        case Builtin::up:
            return "moving up";
        case Builtin::down:
            return "moving down";
        case Builtin::next_pane:
            return "the next pane";
        case Builtin::previous_pane:
            return "the previous pane";
        case Builtin::add_symbol:
            return "adding a symbol";
        case Builtin::remove_symbol:
            return "removing a symbol";
        case Builtin::cancel_order:
            return "cancelling an order";
        case Builtin::close_position:
            return "closing a position";
    }
    return "";
}

}  // namespace

// Terminals send these keys as control codes, the same ones Ctrl with certain letters gives.
// Folding them makes both one key: the chord "Ctrl+I" is 0x09, becomes Tab, and is then refused by
// load_hotkeys as the key for the next pane.
Key Key::character(char32_t c, bool alt) {
    Key key{Kind::character, c, alt};
    switch (c) {
        case 0x09:
            key = named(Kind::tab);
            break;
        case 0x0A:
        case 0x0D:
            key = named(Kind::enter);
            break;
        case 0x1B:
            key = named(Kind::escape);
            break;
        case 0x08:
        case 0x7F:
            key = named(Kind::backspace);
            break;
        default:
            return key;
    }
    // named() clears alt, so it has to be put back after the switch.
    key.alt = alt;
    return key;
}

std::string key_name(const Key& key) {
    std::string name = key.alt ? "Alt+" : "";
    switch (key.kind) {
        case Key::Kind::character:
            // Codes 1 to 26 are Ctrl with a letter: 0x0B is 11, and 'A' + 11 - 1 is 'K'.
            if (key.code >= 1 && key.code <= 26) {
                name += "Ctrl+";
                name += static_cast<char>('A' + key.code - 1);
            } else if (key.code == U' ') {
                // A bare blank could not be seen in a message.
                name += "Space";
            } else {
                name += encode_utf8(std::u32string(1, key.code));
            }
            return name;
        case Key::Kind::function:
            return name + fmt::format("F{}", static_cast<int>(key.code));
        case Key::Kind::up:
            return name + "Up";
        case Key::Kind::down:
            return name + "Down";
        case Key::Kind::left:
            return name + "Left";
        case Key::Kind::right:
            return name + "Right";
        case Key::Kind::page_up:
            return name + "PageUp";
        case Key::Kind::page_down:
            return name + "PageDown";
        case Key::Kind::home:
            return name + "Home";
        case Key::Kind::end:
            return name + "End";
        case Key::Kind::tab:
            return name + "Tab";
        case Key::Kind::back_tab:
            return name + "Shift+Tab";
        case Key::Kind::enter:
            return name + "Enter";
        case Key::Kind::escape:
            return name + "Escape";
        case Key::Kind::backspace:
            return name + "Backspace";
        case Key::Kind::del:
            return name + "Delete";
    }
    return name;
}

// Strips the modifier words from the front, then reads what is left as a function key or as
// exactly one code point. The error text is shown to the user as the reason in load_hotkeys.
std::expected<Key, std::string> parse_chord(std::string_view chord) {
    if (chord.empty()) return std::unexpected("no key given");
    int modifiers = 0;
    std::string_view rest = chord;
    // Modifier words end at a '+' that is not the last character ("Alt++" is Alt and '+').
    for (std::size_t plus;
         (plus = rest.find('+')) != std::string_view::npos && plus + 1 < rest.size();) {
        const std::string_view word = rest.substr(0, plus);
        const auto known = std::ranges::find_if(kModifiers, [&](const auto& entry) {
            return text::equals_ignoring_case(entry.first, word);
        });
        if (known == kModifiers.end()) {
            // An empty word means a leading '+' with more behind it, as in "+a"; leaving the loop
            // lets it be refused below as not one key.
            if (word.empty()) break;
            return std::unexpected(fmt::format("unknown modifier \"{}\"", word));
        }
        if (modifiers & known->second) {
            return std::unexpected(fmt::format("{} given twice", known->first));
        }
        modifiers |= known->second;
        rest.remove_prefix(plus + 1);
    }

    // Tried before the single character, since "F5" is two code points.
    if (const auto number = function_number(rest)) {
        if (modifiers != 0) {
            return std::unexpected(
                "modifiers with a function key cannot be told apart in a terminal");
        }
        return Key::function(*number);
    }
    const auto [code, used] = first_code_point(rest);
    // Names that key_name writes, such as "Tab" or "Space", are not read back: they are longer
    // than one code point and end here.
    if (used != rest.size()) {
        return std::unexpected(fmt::format("\"{}\" is not one key", rest));
    }
    // U+FFFD is the Unicode replacement character, which decoders commonly give for bytes that are
    // not valid text.
    if (text::is_ascii_control(code) || code == U'\uFFFD') {
        return std::unexpected("not a printable character");
    }

    char32_t key = code;
    // Key has no Shift flag, because a terminal sends only the resulting character. "Shift+b"
    // therefore becomes 'B', the same key as the chord "B", and "Shift+!" is just '!'.
    if (modifiers & kShift) {
        if (modifiers & kCtrl) {
            return std::unexpected("Ctrl+Shift cannot be told apart from Ctrl in a terminal");
        }
        if (code >= U'0' && code <= U'9') {
            return std::unexpected(
                "Shift with a digit depends on the keyboard: write the shifted character, "
                "e.g. \"Shift+!\"");
        }
        key = ascii_upper(code);
    }
    if (modifiers & kCtrl) {
        // Without this test the mask below would turn other characters into some letter's code:
        // '1' is 0x31, and its low five bits are 0x11, which is Ctrl+Q.
        if (!text::is_ascii_letter(code)) return std::unexpected("Ctrl goes with a letter only");
        // The low five bits of the capital are the control code: 'K' is 0x4B and gives 0x0B. The
        // letter's case makes no difference.
        key = ascii_upper(code) & 0x1F;
    }
    return Key::character(key, (modifiers & kAlt) != 0);
}

// The match is exact, unlike that of modifier words: "Limit_Buy" is unknown.
std::optional<HotkeyAction> parse_action(std::string_view name) {
    for (const auto& [text, action] : kActions) {
        if (text == name) return action;
    }
    return std::nullopt;
}

std::string_view action_name(HotkeyAction action) {
    for (const auto& [text, candidate] : kActions) {
        if (candidate == action) return text;
    }
    return "";
}

std::optional<Builtin> builtin_for(const Key& key) {
    // No built-in key uses Alt, so "Alt+q" is free for a hotkey although "q" is not.
    if (key.alt) return std::nullopt;
    switch (key.kind) {
        case Key::Kind::up:
            return Builtin::up;
        case Key::Kind::down:
            return Builtin::down;
        case Key::Kind::tab:
            return Builtin::next_pane;
        case Key::Kind::back_tab:
            return Builtin::previous_pane;
        case Key::Kind::character:
            break;
        default:
            return std::nullopt;
    }
    // Case matters here: 'q' quits, while 'Q' can be bound. 0x03 is Ctrl+C, which arrives as a
    // character because Terminal::open puts the terminal in raw mode.
    switch (key.code) {
        case U'q':
        case 0x03:
            return Builtin::quit;
        case U'j':
            return Builtin::down;
        case U'k':
            return Builtin::up;
        case U'/':
            return Builtin::add_symbol;
        case U'd':
            return Builtin::remove_symbol;
        case U'c':
            return Builtin::cancel_order;
        case U'x':
            return Builtin::close_position;
        default:
            return std::nullopt;
    }
}

// The pointer leads into `hotkeys`, so it holds only until that vector changes. Alt is part of the
// comparison.
const Hotkey* HotkeyTable::find(const Key& key) const {
    const auto found = std::ranges::find(hotkeys, key, &Hotkey::key);
    return found == hotkeys.end() ? nullptr : &*found;
}

// Meant for the two limit actions only: anything but limit_sell comes out as a buy, so the caller
// must sort out the close actions first.
trading::LimitHotkey limit_hotkey(const Hotkey& hotkey) {
    return {hotkey.action == HotkeyAction::limit_sell ? Side::sell : Side::buy, hotkey.quantity,
            hotkey.price_offset};
}

HotkeyTable load_hotkeys(std::span<const HotkeyBinding> bindings) {
    HotkeyTable table;
    for (const HotkeyBinding& binding : bindings) {
        // Records the reason only; each call has to be followed by `continue` to leave the binding
        // out.
        const auto ignored = [&](std::string_view why) {
            table.problems.push_back(
                fmt::format("hotkey \"{}\" ({}) ignored: {}", binding.key, binding.action, why));
        };
        const auto key = parse_chord(binding.key);
        if (!key) {
            ignored(key.error());
            continue;
        }
        const auto action = parse_action(binding.action);
        if (!action) {
            ignored("unknown action (limit_buy, limit_sell, close_half, close_position)");
            continue;
        }
        if (const auto builtin = builtin_for(*key)) {
            ignored(fmt::format("{} is the key for {}", key_name(*key), builtin_purpose(*builtin)));
            continue;
        }
        // The first binding of a key wins. With "B" and then "Shift+b" the second is refused, and
        // the message quotes the first chord as it was written.
        if (const Hotkey* earlier = table.find(*key)) {
            ignored(fmt::format("{} is already bound by \"{}\"", key_name(*key), earlier->chord));
            continue;
        }
        table.hotkeys.push_back(
            Hotkey{*key, binding.key, *action, binding.quantity, binding.price_offset});
    }
    return table;
}

}  // namespace tarnwick::tui
