// The terminal the front end draws on (ncurses, wide characters): opening it in raw key mode,
// always restoring it, reading keys, and drawing a view model into a window.
#pragma once

#include <curses.h>

#include <memory>
#include <optional>
#include <vector>

#include "error.hpp"
#include "tui/keys.hpp"
#include "tui/theme.hpp"
#include "tui/view_model.hpp"

namespace tarnwick::tui {

// The attributes and colour pair each style is drawn with.
struct Look {
    attr_t attrs = A_NORMAL;
    short pair = 0;
};

struct Palette {
    Look styles[static_cast<std::size_t>(Style::chosen) + 1];
    Look border;
    Look focused_border;
    // False when the locale's character set is not UTF-8: every character is drawn as ASCII.
    bool unicode = true;

    const Look& operator[](Style style) const { return styles[static_cast<std::size_t>(style)]; }
};

// The looks of a theme. With colours it defines colour pairs, so it needs an open screen
// whose colours were started (`colors` false gives the mono looks).
Palette make_palette(Theme theme, bool colors, bool unicode);

// Draws the whole view into `window`, laid out for the window's size (or the "terminal too
// small" line). Nothing reaches the terminal until the window is refreshed.
void draw_view(WINDOW* window, const ViewModel& view, const Palette& palette);

// Whether TERM names a terminal that ncurses can drive; checked before connecting.
Result<void> check_terminal();

struct Input {
    std::vector<Key> keys;
    bool resized = false;
};

// The process's terminal (standard input and output) in raw key mode. Closing — the
// destructor — gives the terminal back exactly as it was.
class Terminal {
public:
    static Result<std::unique_ptr<Terminal>> open(Theme theme);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The keys waiting to be read, without blocking.
    Input read_input();
    // Throws away the keys typed and not read yet.
    void discard_pending_input();
    // Takes the terminal's new size (after SIGWINCH) and redraws everything on the next draw.
    void resize();
    void draw(const ViewModel& view);

private:
    Terminal(SCREEN* screen, Palette palette) : screen_(screen), palette_(palette) {}

    SCREEN* screen_;
    Palette palette_;
};

}  // namespace tarnwick::tui
