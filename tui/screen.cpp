/*
 * Draws a ViewModel with ncurses and turns terminal input into Key values. Terminal::open sets up
 * the screen and picks a palette; after that Terminal::draw paints a whole frame through
 * draw_view, and read_input collects what was typed. draw_view takes its rectangles from
 * compute_layout, and all text reaches the window through put, which applies the colours and the
 * ASCII fallback. Colours must have been started before make_palette builds a colour palette,
 * because that defines ncurses pairs.
 */
#include "tui/screen.hpp"

#include <fmt/format.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tui/layout.hpp"

namespace tarnwick::tui {

namespace {

// ---- palette ----

struct Colour {
    short fg;
    short bg;
};

// Hands out ncurses colour pairs on demand and gives the same number again for colours already
// seen, so styles that share colours share a pair.
class PairMaker {
public:
    explicit PairMaker(short background) : background_(background) {}
    short operator()(short fg, std::optional<short> bg = std::nullopt) {
        const std::pair<short, short> key{fg, bg.value_or(background_)};
        const auto found = pairs_.find(key);
        if (found != pairs_.end()) return found->second;
        // Numbering starts at 1, as pair 0 is the terminal's default and cannot be defined like
        // the others.
        const short pair = static_cast<short>(pairs_.size() + 1);
        init_pair(pair, key.first, key.second);
        pairs_.emplace(key, pair);
        return pair;
    }

private:
    short background_;
    std::map<std::pair<short, short>, short> pairs_;
};

// Styles are told apart by attributes alone, all with pair 0. Those not set here keep what Palette
// starts them with.
Palette mono_palette() {
    Palette p;
    const auto set = [&](Style style, attr_t attrs) {
        p.styles[static_cast<int>(style)] = {attrs, 0};
    };
    set(Style::dim, A_DIM);
    set(Style::title, A_BOLD);
    set(Style::label, A_BOLD);
    set(Style::paper, A_BOLD);
    set(Style::live, A_REVERSE | A_BOLD);
    set(Style::warning, A_BOLD);
    set(Style::error, A_BOLD | A_UNDERLINE);
    set(Style::prompt, A_BOLD);
    set(Style::chosen, A_REVERSE);
    p.focused_border = {A_BOLD, 0};
    return p;
}

Palette colour_palette(Theme theme) {
    const bool light = theme == Theme::light;
    // The terminal's own background where it allows it.
    const short background = use_default_colors() == OK ? -1 : light ? COLOR_WHITE : COLOR_BLACK;
    // init_pair takes -1 as a background only after use_default_colors has succeeded, hence the
    // fallback to a real colour above.
    PairMaker pair(background);
    Palette p;
    const auto set = [&](Style style, attr_t attrs, short pair_number) {
        p.styles[static_cast<int>(style)] = {attrs, pair_number};
    };
    // Blue and magenta replace cyan and yellow on a light background, where the latter are hard to
    // read.
    const short accent = light ? COLOR_BLUE : COLOR_CYAN;
    const short label = light ? COLOR_MAGENTA : COLOR_YELLOW;
    const short caution = light ? COLOR_MAGENTA : COLOR_YELLOW;
    set(Style::dim, A_DIM, 0);
    set(Style::title, A_BOLD, pair(accent));
    set(Style::label, A_NORMAL, pair(label));
    set(Style::positive, A_NORMAL, pair(COLOR_GREEN));
    set(Style::negative, A_NORMAL, pair(COLOR_RED));
    set(Style::paper, A_BOLD, pair(light ? COLOR_WHITE : COLOR_BLACK, COLOR_GREEN));
    set(Style::live, A_BOLD, pair(COLOR_WHITE, COLOR_RED));
    set(Style::success, A_NORMAL, pair(COLOR_GREEN));
    set(Style::warning, A_BOLD, pair(caution));
    set(Style::error, A_BOLD, pair(COLOR_RED));
    set(Style::prompt, A_BOLD, pair(accent));
    set(Style::chosen, A_REVERSE, 0);
    p.border = light ? Look{A_NORMAL, 0} : Look{A_DIM, 0};
    p.focused_border = {A_BOLD, pair(accent)};
    return p;
}

// ---- drawing ----

void put(WINDOW* window, const Palette& palette, int y, int x, std::u32string_view text,
         const Look& look, attr_t extra = A_NORMAL) {
    if (text.empty()) return;
    // Copies code point by code point, which relies on wchar_t holding a full one, as it does on
    // Linux.
    std::wstring wide(text.begin(), text.end());
    if (!palette.unicode) {
        for (wchar_t& c : wide) c = static_cast<wchar_t>(ascii_fallback(static_cast<char32_t>(c)));
    }
    // The attributes stay set on the window after the call, so every drawing step sets its own
    // first.
    wattr_set(window, look.attrs | extra, look.pair, nullptr);
    // The length counts characters, not cells, and nothing is clipped to a pane here: callers cut
    // the text with fit() first.
    mvwaddnwstr(window, y, x, wide.c_str(), static_cast<int>(wide.size()));
}

// Cells one after another; with `spaced`, one blank after a label and two between the rest.
void draw_line(WINDOW* window, const Rect& rect, const std::vector<Cell>& cells,
               const Palette& palette, bool spaced) {
    int x = 0;
    for (std::size_t i = 0; i < cells.size() && x < rect.width; ++i) {
        if (spaced && i > 0) x += cells[i - 1].style == Style::label ? 1 : 2;
        // The gap just added may have used up the line.
        if (x >= rect.width) break;
        const std::u32string chars = decode_utf8(cells[i].text);
        // The last cell that starts inside the line is cut to the room left: with 6 cells to go, a
        // text of 10 gets 6.
        const int width = std::min(cell_width(chars), rect.width - x);
        put(window, palette, rect.y, rect.x + x, fit(cells[i].text, width),
            palette[cells[i].style]);
        x += width;
    }
}

// The lines leave out the corner cells, which are drawn last. The rectangle must be at least 2 by
// 2, which draw_table's size test ensures.
void draw_border(WINDOW* window, const Rect& r, const Look& look) {
    wattr_set(window, look.attrs, look.pair, nullptr);
    mvwhline_set(window, r.y, r.x + 1, WACS_HLINE, r.width - 2);
    mvwhline_set(window, r.y + r.height - 1, r.x + 1, WACS_HLINE, r.width - 2);
    mvwvline_set(window, r.y + 1, r.x, WACS_VLINE, r.height - 2);
    mvwvline_set(window, r.y + 1, r.x + r.width - 1, WACS_VLINE, r.height - 2);
    mvwadd_wch(window, r.y, r.x, WACS_ULCORNER);
    mvwadd_wch(window, r.y, r.x + r.width - 1, WACS_URCORNER);
    mvwadd_wch(window, r.y + r.height - 1, r.x, WACS_LLCORNER);
    mvwadd_wch(window, r.y + r.height - 1, r.x + r.width - 1, WACS_LRCORNER);
}

void draw_table(WINDOW* window, const Rect& r, const Table& table, const Palette& palette) {
    // Three lines are the two borders and the column titles; anything smaller is not drawn.
    if (r.height < 3 || r.width < 4) return;
    const Look& border = table.focused ? palette.focused_border : palette.border;
    draw_border(window, r, border);
    const int inner = r.width - 2;
    const std::string title = fmt::format(" {} ", table.title);
    // The title starts one border cell after the corner, and the limit of inner - 2 keeps the far
    // corner clear too.
    put(window, palette, r.y, r.x + 2,
        fit(title, std::min(inner - 2, cell_width(decode_utf8(title)))),
        table.focused ? palette.focused_border : palette[Style::title]);

    const auto columns = fit_columns(table.columns, inner);
    // `cell_at` gives a column's text by reference, along with its style. The text must outlive
    // the call, which is why the lambdas below name their return type and refer to strings in the
    // table or a static.
    const auto draw_cells = [&](int y, const auto& cell_at, attr_t extra) {
        int x = r.x + 1;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& column = table.columns[columns[i].index];
            const auto [text, style] = cell_at(columns[i].index);
            // A right-aligned value such as a number could still look valid when cut short; hashes
            // make plain that it did not fit.
            const Overflow overflow =
                column.align == Align::right ? Overflow::hashes : Overflow::ellipsis;
            put(window, palette, y, x, fit(text, columns[i].width, column.align, overflow),
                palette[style], extra);
            x += columns[i].width;
            // The blank between columns carries `extra` as well, so the bar of a chosen row has no
            // holes.
            if (i + 1 < columns.size())
                put(window, palette, y, x++, U" ", palette[Style::normal], extra);
        }
    };
    draw_cells(
        r.y + 1,
        [&](std::size_t i) {
            return std::pair<const std::string&, Style>{table.columns[i].title, Style::label};
        },
        A_NORMAL);

    // What is left after both borders and the title row; zero in a pane three lines high.
    const std::size_t visible = static_cast<std::size_t>(r.height - 3);
    if (table.rows.empty()) {
        if (visible > 0)
            put(window, palette, r.y + 2, r.x + 1, fit(table.placeholder, inner),
                palette[Style::dim]);
        return;
    }
    const std::size_t first = first_visible_row(table.selected, table.rows.size(), visible);
    for (std::size_t row = first; row < table.rows.size() && row < first + visible; ++row) {
        // The selection is highlighted only in the focused pane, though it decides the scroll
        // position in the others too.
        const bool chosen = table.focused && table.selected == row;
        const auto& cells = table.rows[row];
        draw_cells(
            r.y + 2 + static_cast<int>(row - first),
            [&](std::size_t i) {
                // Static because a reference to its text leaves the lambda. It fills in for rows
                // with fewer cells than there are columns.
                static const Cell kEmpty;
                const Cell& cell = i < cells.size() ? cells[i] : kEmpty;
                return std::pair<const std::string&, Style>{cell.text, cell.style};
            },
            chosen ? A_REVERSE : A_NORMAL);
    }
    if (table.rows.size() > visible) {
        // Rows are counted from 1 for the user: first = 3 with 10 visible of 30 gives " 4-13 of 30
        // ".
        const std::string where =
            fmt::format(" {}-{} of {} ", first + 1, std::min(first + visible, table.rows.size()),
                        table.rows.size());
        const int width = cell_width(decode_utf8(where));
        // In a pane too narrow for the text and some border around it, the position is left out.
        if (width + 4 <= inner)
            put(window, palette, r.y + r.height - 1, r.x + r.width - 2 - width, fit(where, width),
                border);
    }
}

// Codes without a counterpart in Key give nullopt, and read_input drops them.
std::optional<Key> function_key(int code) {
    for (int n = 1; n <= 12; ++n) {
        if (code == KEY_F(n)) return Key::function(n);
    }
    switch (code) {
        case KEY_UP:
            return Key::named(Key::Kind::up);
        case KEY_DOWN:
            return Key::named(Key::Kind::down);
        case KEY_LEFT:
            return Key::named(Key::Kind::left);
        case KEY_RIGHT:
            return Key::named(Key::Kind::right);
        case KEY_PPAGE:
            return Key::named(Key::Kind::page_up);
        case KEY_NPAGE:
            return Key::named(Key::Kind::page_down);
        case KEY_HOME:
            return Key::named(Key::Kind::home);
        case KEY_END:
            return Key::named(Key::Kind::end);
        case KEY_BTAB:
            return Key::named(Key::Kind::back_tab);
        case KEY_ENTER:
            return Key::named(Key::Kind::enter);
        case KEY_BACKSPACE:
            return Key::named(Key::Kind::backspace);
        case KEY_DC:
            return Key::named(Key::Kind::del);
        default:
            return std::nullopt;
    }
}

}  // namespace

Palette make_palette(Theme theme, bool colors, bool unicode) {
    // Without colours this must not reach colour_palette, which calls ncurses colour functions.
    Palette palette = theme == Theme::mono || !colors ? mono_palette() : colour_palette(theme);
    palette.unicode = unicode;
    return palette;
}

void draw_view(WINDOW* window, const ViewModel& view, const Palette& palette) {
    werase(window);
    int height = 0;
    int width = 0;
    // The size comes from the window, not from the terminal, so any window can be drawn on.
    getmaxyx(window, height, width);
    const Layout layout = compute_layout(width, height);
    if (layout.too_small) {
        const std::string text =
            fmt::format("terminal too small (need {}×{})", kMinWidth, kMinHeight);
        put(window, palette, 0, 0, fit(text, std::min(width, cell_width(decode_utf8(text)))),
            palette[Style::warning]);
        return;
    }
    draw_line(window, layout.header, view.header, palette, true);
    draw_line(window, layout.metrics, view.metrics, palette, true);
    draw_table(window, layout.positions, view.positions, palette);
    draw_table(window, layout.watchlist, view.watchlist, palette);
    draw_table(window, layout.orders, view.orders, palette);
    draw_table(window, layout.book, view.book, palette);
    // Message cells follow each other without gaps, unlike the other lines; Terminal::draw puts
    // the cursor on this line by column.
    draw_line(window, layout.message, view.message, palette, false);
    draw_line(window, layout.help, view.help, palette, true);
    wattr_set(window, A_NORMAL, 0, nullptr);
}

Result<void> check_terminal() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return fail(Error::invalid_input(
            "tui needs a terminal: standard input and output must be a terminal"));
    }
    // A screen that writes nowhere tells whether ncurses knows the terminal type.
    std::FILE* nowhere = std::fopen("/dev/null", "r+");
    if (nowhere == nullptr) return fail(Error::io("cannot open /dev/null"));
    // newterm returns null for an unknown terminal type, where initscr would end the program.
    SCREEN* probe = newterm(nullptr, nowhere, nowhere);
    if (probe != nullptr) {
        // The probe still refers to the file, so it is shut down before the file is closed.
        endwin();
        delscreen(probe);
    }
    std::fclose(nowhere);
    if (probe == nullptr) {
        const char* term = std::getenv("TERM");
        return fail(Error::invalid_input(
            fmt::format("tui cannot drive this terminal (TERM={})", term ? term : "not set")));
    }
    return {};
}

Result<std::unique_ptr<Terminal>> Terminal::open(Theme theme) {
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) return fail(Error::io("cannot open the terminal"));
    // Raw mode delivers Ctrl+C and the like as characters instead of signals; builtin_for makes
    // Ctrl+C quit.
    raw();
    noecho();
    nonl();
    // Lets ncurses turn escape sequences into the KEY_ codes that function_key translates.
    keypad(stdscr, TRUE);
    // Reading returns ERR at once when nothing is waiting, which is what ends the loop in
    // read_input.
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // Alt+key arrives as Escape and the key at once; a lone Escape needs no long wait.
    set_escdelay(25);
    curs_set(0);
    // start_color has to run before any pair is defined; the mono theme skips it altogether.
    const bool colors = theme != Theme::mono && has_colors() && start_color() == OK;
    // Reports the encoding of the locale in force, so the program must have called setlocale
    // before opening the terminal.
    const bool unicode = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    // Keys typed while connecting are not meant for a screen that was not there yet.
    flushinp();
    // The Terminal owns the screen from here on; its destructor frees it.
    return std::unique_ptr<Terminal>(new Terminal(screen, make_palette(theme, colors, unicode)));
}

void Terminal::discard_pending_input() { flushinp(); }

Terminal::~Terminal() {
    // Restores the terminal's normal mode, which has to happen while the screen still exists.
    endwin();
    delscreen(screen_);
}

// Takes everything waiting and never blocks. Keys keep the order they were typed in; a change of
// size is reported as a flag, not as a key.
Input Terminal::read_input() {
    Input input;
    wint_t code = 0;
    for (int kind; (kind = wget_wch(stdscr, &code)) != ERR;) {
        if (kind == KEY_CODE_YES) {
            if (code == KEY_RESIZE) {
                input.resized = true;
            } else if (auto key = function_key(static_cast<int>(code))) {
                input.keys.push_back(*key);
            }
            continue;
        }
        if (code == 0x1B) {
            // Escape with a character straight behind it is Alt and that character.
            wint_t next = 0;
            // Escape pressed twice quickly therefore reads as Alt+Escape, as the second one is an
            // ordinary character here.
            const int next_kind = wget_wch(stdscr, &next);
            if (next_kind == OK) {
                input.keys.push_back(Key::character(static_cast<char32_t>(next), true));
                continue;
            }
            input.keys.push_back(Key::named(Key::Kind::escape));
            // A special key behind Escape is not combined with Alt: it follows as a key of its
            // own.
            if (next_kind == KEY_CODE_YES) {
                if (auto key = function_key(static_cast<int>(next))) input.keys.push_back(*key);
            }
            continue;
        }
        // Control codes come this way too, and Key::character turns 0x0D into Enter.
        input.keys.push_back(Key::character(static_cast<char32_t>(code)));
    }
    return input;
}

void Terminal::resize() {
    winsize size{};
    // Asks the kernel for the current size; if that fails or gives a zero, ncurses keeps the size
    // it has.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    // Makes the next refresh repaint everything, since the terminal's contents may have shifted.
    clearok(curscr, TRUE);
}

void Terminal::draw(const ViewModel& view) {
    draw_view(stdscr, view, palette_);
    const Layout layout = compute_layout(COLS, LINES);
    if (view.cursor && !layout.too_small) {
        // Has to follow draw_view, which moves the window's cursor as it writes. A column beyond
        // the edge is held at the last one.
        wmove(stdscr, layout.message.y, std::min(*view.cursor, COLS - 1));
        curs_set(1);
    } else {
        curs_set(0);
    }
    wnoutrefresh(stdscr);
    doupdate();
}

}  // namespace tarnwick::tui
