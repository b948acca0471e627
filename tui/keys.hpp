// Keys: what the terminal delivers, key chords in the configuration's notation ("b",
// "Shift+!", "Alt+1", "Ctrl+K", "F1"), and the configured hotkeys checked against the
// front end's own keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "trading/hotkey_orders.hpp"

namespace tarnwick::tui {

struct Key {
    enum class Kind : std::uint8_t {
        character,  // `code`: a printable character or a control character (Ctrl+K is 0x0B)
        function,   // `code`: 1..12 for F1..F12
        up,
        down,
        left,
        right,
        page_up,
        page_down,
        home,
        end,
        tab,
        back_tab,
        enter,
        escape,
        backspace,
        del,
    };
    Kind kind = Kind::character;
    char32_t code = 0;
    // Pressed with Alt: the terminal sends Escape first.
    bool alt = false;

    static Key character(char32_t c, bool alt = false);
    static Key named(Kind kind) { return Key{kind, 0, false}; }
    static Key function(int number) {
        return Key{Kind::function, static_cast<char32_t>(number), false};
    }

    friend bool operator==(const Key&, const Key&) = default;
};

// "q", "C", "Alt+1", "Ctrl+K", "F5", "Tab", "Up"...: how the front end names a key to the user.
std::string key_name(const Key& key);

// A chord in the configuration's notation, or why it cannot be read.
std::expected<Key, std::string> parse_chord(std::string_view chord);

enum class HotkeyAction { limit_buy, limit_sell, close_half, close_position };

std::optional<HotkeyAction> parse_action(std::string_view name);
std::string_view action_name(HotkeyAction action);

// What a key does on its own, before any hotkey: the built-in keys.
enum class Builtin {
    quit,
    up,
    down,
    next_pane,
    previous_pane,
    add_symbol,
    remove_symbol,
    cancel_order,
    close_position,
};
std::optional<Builtin> builtin_for(const Key& key);

struct Hotkey {
    Key key;
    std::string chord;  // as written in the configuration
    HotkeyAction action = HotkeyAction::limit_buy;
    std::optional<double> quantity;
    std::optional<double> price_offset;
};

// A limit_buy or limit_sell hotkey as the trading layer plans its order.
trading::LimitHotkey limit_hotkey(const Hotkey& hotkey);

// The usable hotkeys and, for every binding that was left out, one line saying which and why.
struct HotkeyTable {
    std::vector<Hotkey> hotkeys;
    std::vector<std::string> problems;

    const Hotkey* find(const Key& key) const;
};

// A binding is left out when its chord or action cannot be read, when its key is a built-in
// key, or when an earlier binding has the same key.
HotkeyTable load_hotkeys(std::span<const HotkeyBinding> bindings);

}  // namespace tarnwick::tui
