// What the front end shows besides the broker's data: the focused pane and the selection in
// each pane, the watchlist, the books seen on the stream, the message line and the prompt.
// Owned by the event loop; the view model reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker.hpp"
#include "tui/keys.hpp"

namespace tarnwick::tui {

using Clock = std::chrono::steady_clock;

// The panes that hold a selection, in Tab order (as they read: left to right, top down).
enum class Pane { positions, watchlist, orders };
inline constexpr std::size_t kPaneCount = 3;

// The selected row of a pane: by its key (symbol or order id) while that row exists, else by
// the row number it had.
struct Selection {
    std::string key;
    std::size_t row = 0;
};

enum class Tone { info, success, warning, error };

struct Message {
    std::string text;
    Tone tone = Tone::info;
};

// The symbol prompt opened by '/': the text typed so far and the suggestions for it.
struct SymbolPrompt {
    std::string text;
    std::vector<SymbolSuggest> suggestions;
    // The suggestions belong to this text (they arrive after it was typed).
    std::string suggestions_for;
    std::optional<std::size_t> chosen;
};

// A y/N question on the message line; `action` is what a yes does (the event loop keeps it).
struct Question {
    std::string text;
};

struct UiState {
    std::string broker;  // "dxtrade" or "ibkr"
    bool depth_offered = true;
    bool allow_live = false;

    Pane focus = Pane::positions;
    Selection selection[kPaneCount];

    // Watchlist symbols in the order shown: the command line's, then added ones and the
    // symbols of open positions.
    std::vector<std::string> watchlist;

    // Latest book per symbol (the quotes and their times are in the state).
    std::unordered_map<std::string, event::DepthUpdate> books;

    // The connection as the session's last ConnectionState record says, and when it came;
    // while not connected the data shown is greyed.
    bool connected = true;
    std::optional<event::ConnectionState> link;
    Clock::time_point link_since;
    // When the broker last sent something (our own heartbeats and records do not count).
    std::optional<Clock::time_point> last_event;

    Message message;
    std::optional<SymbolPrompt> prompt;
    std::optional<Question> question;

    // Key help for the configured hotkeys: the key and what it does ("!", "buy 1").
    std::vector<std::pair<std::string, std::string>> hotkey_help;

    Selection& selected(Pane pane) { return selection[static_cast<std::size_t>(pane)]; }
    const Selection& selected(Pane pane) const { return selection[static_cast<std::size_t>(pane)]; }
};

}  // namespace tarnwick::tui
