// What a key press does: the front end's own state changes here (selection, panes, the
// symbol prompt, y/N questions), and what needs the broker is handed to the event loop.
#pragma once

#include <string>

#include "tui/keys.hpp"
#include "tui/ui_state.hpp"
#include "tui/view_model.hpp"

namespace tarnwick::tui {

struct Reaction {
    enum class Kind {
        none,
        quit,
        hotkey,         // `hotkey` on `text`, the selected symbol
        ask_cancel,     // `text`: the selected order's id
        ask_close,      // `text`: the selected position's symbol
        confirmed,      // yes to the open question
        declined,       // anything else
        search,         // `text`: what the symbol prompt holds now
        add_symbol,     // `text`
        remove_symbol,  // `text`: the selected watchlist symbol
    };
    Reaction() = default;
    explicit Reaction(Kind kind, std::string text = {}, const Hotkey* hotkey = nullptr)
        : kind(kind), text(std::move(text)), hotkey(hotkey) {}

    Kind kind = Kind::none;
    std::string text;
    const Hotkey* hotkey = nullptr;
};

// `view` is what the screen shows now; its rows are what the selection moves over.
Reaction react(UiState& ui, const ViewModel& view, const HotkeyTable& hotkeys, const Key& key);

// Keeps each pane's selection on the row the view resolved it to (its key may have gone).
void remember_selection(UiState& ui, const ViewModel& view);

}  // namespace tarnwick::tui
