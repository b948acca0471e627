/*
 * Turns one key press into a change of the UI state, a reaction for the caller to carry out, or
 * both. An open question takes the key first, then an open symbol prompt, then the paging keys,
 * the built-in commands and last the configured hotkeys. Moves start from the row the view marks
 * as selected and store the new row's key and index in the UI state; a separate function copies
 * the view's own selections back into that state.
 */
#include "tui/interaction.hpp"

#include <algorithm>

#include "support/text.hpp"
#include "tui/text.hpp"

namespace tarnwick::tui {

namespace {

constexpr std::size_t kPageRows = 10;
constexpr char32_t kCtrlC = 0x03;

const Table& table_of(const ViewModel& view, Pane pane) {
    switch (pane) {
        case Pane::positions:
            return view.positions;
        case Pane::orders:
            return view.orders;
        case Pane::watchlist:
            return view.watchlist;
    }
    return view.positions;
}

// Tested inside the question and the prompt too, so Ctrl-C quits from either, where a plain q
// would decline or be typed.
bool is_quit(const Key& key) {
    return key.kind == Key::Kind::character && key.code == kCtrlC && !key.alt;
}

// Clamps to the table, so a page of 10 down from row 2 of 5 rows lands on row 4. With nothing
// selected the move counts from row 0, and an empty table leaves the stored selection alone. Needs
// keys to run parallel to rows.
void move_to(UiState& ui, const Table& table, std::ptrdiff_t delta) {
    if (table.rows.empty()) return;
    const auto last = static_cast<std::ptrdiff_t>(table.rows.size()) - 1;
    const auto current = static_cast<std::ptrdiff_t>(table.selected.value_or(0));
    const auto row = static_cast<std::size_t>(std::clamp(current + delta, std::ptrdiff_t{0}, last));
    ui.selected(ui.focus) = {table.keys[row], row};
}

void cycle_pane(UiState& ui, int step) {
    const int count = static_cast<int>(kPaneCount);
    // Adding count keeps the left side from going negative: with 3 panes, one step back from 0
    // gives (0 - 1 + 3) % 3 = 2.
    ui.focus = static_cast<Pane>((static_cast<int>(ui.focus) + step + count) % count);
}

std::optional<std::string> selected_key(const ViewModel& view, Pane pane) {
    const Table& table = table_of(view, pane);
    if (!table.selected) return std::nullopt;
    return table.keys[*table.selected];
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The question closes whatever the key is. Only y or Y without Alt confirms; other keys, Enter and
// Escape included, decline, except Ctrl-C, which quits.
Reaction answer(UiState& ui, const Key& key) {
    ui.question.reset();
    if (is_quit(key)) return Reaction(Reaction::Kind::quit);
    const bool yes =
        key.kind == Key::Kind::character && !key.alt && (key.code == U'y' || key.code == U'Y');
    return Reaction(yes ? Reaction::Kind::confirmed : Reaction::Kind::declined);
}

// Keys that change the text break out of the switch and end in a new search; the others return
// from inside it.
Reaction edit_prompt(UiState& ui, const Key& key) {
    SymbolPrompt& prompt = *ui.prompt;
    // Suggestions count only while they belong to the exact text in the prompt, so a late answer
    // for earlier text cannot be chosen.
    const bool suggested = prompt.suggestions_for == prompt.text && !prompt.suggestions.empty();
    const auto choose = [&](int step) {
        if (!suggested) return;
        const auto count = static_cast<int>(prompt.suggestions.size());
        // With nothing chosen, forward starts at -1 and reaches 0, while backward starts at 0 and
        // wraps to the last: with 4 suggestions, (0 - 1 + 4) % 4 = 3.
        const int current = prompt.chosen ? static_cast<int>(*prompt.chosen) : (step > 0 ? -1 : 0);
        prompt.chosen = static_cast<std::size_t>((current + step + count) % count);
    };
    switch (key.kind) {
        case Key::Kind::escape:
            ui.prompt.reset();
            return {};
        case Key::Kind::tab:
        case Key::Kind::down:
            choose(1);
            return {};
        case Key::Kind::back_tab:
        case Key::Kind::up:
            choose(-1);
            return {};
        case Key::Kind::enter: {
            std::string symbol = trimmed(prompt.text);
            // A chosen suggestion wins over the typed text, which still stands when the suggestion
            // has no name.
            if (suggested && prompt.chosen) {
                symbol = prompt.suggestions[*prompt.chosen].name.value_or(symbol);
            }
            // `prompt` refers into ui.prompt and dangles from here on, so the symbol has to be
            // taken out before this.
            ui.prompt.reset();
            if (symbol.empty()) return {};
            return Reaction(Reaction::Kind::add_symbol, std::move(symbol));
        }
        case Key::Kind::backspace: {
            if (prompt.text.empty()) return {};
            // Removes a whole code point; dropping one byte could leave broken UTF-8 behind.
            std::u32string chars = decode_utf8(prompt.text);
            chars.pop_back();
            prompt.text = encode_utf8(chars);
            break;
        }
        case Key::Kind::character:
            if (is_quit(key)) return Reaction(Reaction::Kind::quit);
            if (key.alt || text::is_c0_control(key.code)) return {};
            prompt.text += encode_utf8(std::u32string(1, key.code));
            break;
        default:
            return {};
    }
    // The text has changed, so an index into the old suggestions means nothing. The search is sent
    // even when backspace has emptied the text.
    prompt.chosen.reset();
    return Reaction(Reaction::Kind::search, prompt.text);
}

}  // namespace

Reaction react(UiState& ui, const ViewModel& view, const HotkeyTable& hotkeys, const Key& key) {
    if (ui.question) return answer(ui, key);
    if (ui.prompt) return edit_prompt(ui, key);

    const Table& focused = table_of(view, ui.focus);
    const auto page = static_cast<std::ptrdiff_t>(kPageRows);
    switch (key.kind) {
        case Key::Kind::page_up:
            move_to(ui, focused, -page);
            return {};
        case Key::Kind::page_down:
            move_to(ui, focused, page);
            return {};
        case Key::Kind::home:
            // A jump by the full row count always passes the edge, and the clamp in move_to turns
            // it into the first row, or the last for End.
            move_to(ui, focused, -static_cast<std::ptrdiff_t>(focused.rows.size()));
            return {};
        case Key::Kind::end:
            move_to(ui, focused, static_cast<std::ptrdiff_t>(focused.rows.size()));
            return {};
        default:
            break;
    }

    // Built-ins come before hotkeys and each case here returns, so a hotkey on the same key is not
    // reached.
    if (const auto builtin = builtin_for(key)) {
        switch (*builtin) {
            case Builtin::quit:
                return Reaction(Reaction::Kind::quit);
            case Builtin::up:
                move_to(ui, focused, -1);
                return {};
            case Builtin::down:
                move_to(ui, focused, 1);
                return {};
            case Builtin::next_pane:
                cycle_pane(ui, 1);
                return {};
            case Builtin::previous_pane:
                cycle_pane(ui, -1);
                return {};
            case Builtin::add_symbol:
                ui.prompt.emplace();
                return {};
            case Builtin::remove_symbol:
                // The hint below appears both when another pane has the focus and when the
                // watchlist has no selected row.
                if (ui.focus == Pane::watchlist) {
                    if (auto symbol = selected_key(view, Pane::watchlist)) {
                        return Reaction(Reaction::Kind::remove_symbol, std::move(*symbol));
                    }
                }
                ui.message = {"d removes the selected watchlist symbol (Tab to the watchlist)",
                              Tone::info};
                return {};
            case Builtin::cancel_order:
                if (ui.focus == Pane::orders) {
                    if (auto id = selected_key(view, Pane::orders)) {
                        return Reaction(Reaction::Kind::ask_cancel, std::move(*id));
                    }
                }
                ui.message = {"c cancels the selected order (Tab to the orders)", Tone::info};
                return {};
            case Builtin::close_position:
                // Hands on the row's symbol, not its key as the order and watchlist commands do.
                if (ui.focus == Pane::positions && view.positions.selected) {
                    return Reaction(Reaction::Kind::ask_close,
                                    view.positions.symbols[*view.positions.selected]);
                }
                ui.message = {"x closes the selected position (Tab to the positions)", Tone::info};
                return {};
        }
    }
    if (const Hotkey* hotkey = hotkeys.find(key)) {
        return Reaction(Reaction::Kind::hotkey, view.selected_symbol, hotkey);
    }
    return {};
}

// Stores the key together with the row index for each pane. A table without a selection leaves the
// remembered one as it was.
void remember_selection(UiState& ui, const ViewModel& view) {
    for (const Pane pane : {Pane::positions, Pane::orders, Pane::watchlist}) {
        const Table& table = table_of(view, pane);
        if (table.selected) ui.selected(pane) = {table.keys[*table.selected], *table.selected};
    }
}

}  // namespace tarnwick::tui
