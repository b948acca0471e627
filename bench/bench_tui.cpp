// The terminal front end's cost per frame for a large account — 200 positions, 200 pending
// orders, 50 watchlist symbols with quotes, a 10-level book — against baselines measured in
// the same run: building the view model against copying the AppState it is built from, and
// drawing it into an off-screen ncurses buffer (a pad of 200x60 cells) against writing every
// cell of that buffer once. The last lines print the ratios.
#include <benchmark/benchmark.h>
#include <curses.h>

#include <cstdio>
#include <map>
#include <string>

#include "tui/screen.hpp"
#include "tui/view_model.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::tui;

// Size of the pad in cells. BM_FillBuffer writes exactly this area, so both drawing benchmarks
// work on the same buffer.
constexpr int kWidth = 200;
constexpr int kHeight = 60;

// The instant is taken once, and the quotes and the last event are stamped with it. Passing the
// same value to build_view keeps their age at zero however long the run takes.
struct Scene {
    AppState state;
    UiState ui;
    Clock::time_point now = Clock::now();
};

// Built on the first call and shared read-only afterwards, so the benchmarks measure the same
// data. The calls come before the timed loops, which keeps the building out of the results.
const Scene& scene() {
    static const Scene s = [] {
        Scene s;
        Account account;
        account.id = "BENCH-1";
        account.paperMoney = true;
        s.state.apply(event::Accounts{{account}, account});
        AccountMetrics metrics;
        metrics.equity = 1'250'000.5;
        metrics.cashWithoutLoan = 250'000.25;
        metrics.availableFunds = 800'000;
        metrics.openPl = -12'345.67;
        metrics.dayNetPl = 4'321.09;
        s.state.apply(event::AccountMetricsUpdate{"BENCH-1", metrics});
        std::vector<Position> positions;
        std::vector<Order> orders;
        std::vector<Instrument> instruments;
        for (int i = 0; i < 200; ++i) {
            const std::string symbol = "SYM" + std::to_string(i);
            Position p;
            p.symbol = symbol;
            // Every third position is short: i = 0 gives -10, i = 1 gives 11, i = 3 gives -13.
            p.quantity = (i % 3 == 0 ? -1 : 1) * (10 + i);
            p.costBasis = 100 + i * 0.37;
            p.positionKey = PositionKey{std::to_string(1000 + i), symbol + "-L"};
            positions.push_back(p);
            Order o;
            o.orderId = std::to_string(50'000 + i);
            o.instrument = symbol;
            o.side = i % 2 == 0 ? "BUY" : "SELL";
            o.type = "LIMIT";
            o.quantity = 100;
            // Cycles through 0 to 6 of 100, so the list mixes untouched and partly filled orders.
            o.filledQuantity = i % 7;
            o.limitPrice = 99.5 + i * 0.25;
            o.status = "WORKING";
            orders.push_back(o);
            Instrument instrument;
            instrument.symbol = symbol;
            instrument.precision = 2;
            instruments.push_back(instrument);
            // Quotes are written straight into the state, while accounts, positions, orders and
            // instruments go through apply.
            s.state.quotes[symbol] = PriceQuote{
                symbol, 100.1 + i * 0.37, 100.2 + i * 0.37, 100.15 + i * 0.37, {}, 1000 * i};
        }
        s.state.apply(event::Positions{"BENCH-1", positions});
        s.state.apply(event::Orders{"BENCH-1", orders});
        s.state.apply(event::Instruments{instruments});
        s.ui.broker = "dxtrade";
        for (int i = 0; i < 50; ++i) {
            // Takes every fourth symbol, SYM0 to SYM196, all of which have a quote above. SYM40
            // comes at i = 10, which is why the selection below pairs it with 10.
            const std::string symbol = "SYM" + std::to_string(i * 4);
            s.ui.watchlist.push_back(symbol);
            s.ui.quote_seen[symbol] = s.now;
        }
        s.ui.focus = Pane::watchlist;
        s.ui.selected(Pane::watchlist) = {"SYM40", 10};
        event::DepthUpdate book{"SYM40", {}, {}};
        for (int level = 0; level < 10; ++level) {
            // The book continues SYM40's quote: 100.1 + 40 * 0.37 = 114.9 and 100.2 + 40 * 0.37 =
            // 115.0. The ten levels step away from there by 0.01, down to 114.81 and up to 115.09.
            book.bids.push_back({114.9 - level * 0.01, 100 + level, {}});
            book.asks.push_back({115.0 + level * 0.01, 200 + level, {}});
        }
        s.ui.books["SYM40"] = book;
        s.ui.last_event = s.now;
        s.ui.message = {"sent BUY 1 SYM40 LIMIT 115.00", Tone::success};
        s.ui.hotkey_help = {{"!", "buy 1"}, {"@", "buy 2"}, {"Alt+1", "sell 1 -0.05"}};
        return s;
    }();
    return s;
}

// An off-screen screen: ncurses writing to /dev/null, and a pad the size of a large terminal.
struct Canvas {
    // Both pointers stay null when the terminal cannot be set up, and the benchmarks test pad
    // before they draw.
    SCREEN* screen = nullptr;
    WINDOW* pad = nullptr;
    Palette palette;

    Canvas() {
        std::FILE* nowhere = std::fopen("/dev/null", "r+");
        // The terminal type is named here, so the result does not depend on TERM, but its terminfo
        // entry must be installed. Colours and the pad need a screen, so newterm has to come
        // first.
        screen = newterm("xterm-256color", nowhere, nowhere);
        if (screen == nullptr) return;
        start_color();
        pad = newpad(kHeight, kWidth);
        palette = make_palette(Theme::dark, true, true);
    }
};

// Created on first use: a run filtered to the state copy and the view model never starts ncurses.
// Both drawing benchmarks share the one pad.
Canvas& canvas() {
    static Canvas c;
    return c;
}

void BM_CopyState(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        // The copy is destroyed at the end of each iteration, so its release is timed too. The
        // view model in BM_BuildView is treated the same way, which keeps the two comparable.
        AppState copy = s.state;
        benchmark::DoNotOptimize(copy);
    }
}

void BM_BuildView(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        ViewModel view = build_view(s.state, s.ui, s.now);
        benchmark::DoNotOptimize(view);
    }
}

void BM_FillBuffer(benchmark::State& state) {
    Canvas& c = canvas();
    if (c.pad == nullptr) return state.SkipWithError("no off-screen buffer");
    const std::wstring row(kWidth, L'x');
    for (auto _ : state) {
        // Each iteration writes 60 rows of 200 characters, 12,000 cells, one call per row. The pad
        // is not refreshed, so no terminal output is counted.
        for (int y = 0; y < kHeight; ++y) mvwaddnwstr(c.pad, y, 0, row.c_str(), kWidth);
        benchmark::ClobberMemory();
    }
}

void BM_DrawView(benchmark::State& state) {
    Canvas& c = canvas();
    if (c.pad == nullptr) return state.SkipWithError("no off-screen buffer");
    const Scene& s = scene();
    // Built once before the loop, so that only drawing is timed; BM_BuildView covers the building.
    const ViewModel view = build_view(s.state, s.ui, s.now);
    for (auto _ : state) {
        draw_view(c.pad, view, c.palette);
        benchmark::ClobberMemory();
    }
}

// The function names are also the keys main looks up, so renaming one means changing both places.
BENCHMARK(BM_CopyState);
BENCHMARK(BM_BuildView);
BENCHMARK(BM_FillBuffer);
BENCHMARK(BM_DrawView);

// Keeps each benchmark's time per iteration (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The time is per iteration, in the benchmark's own unit. All four use the default
            // unit, so the ratios need no conversion.
            if (single || median) times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& t = reporter.times;
    // Must come before the lookups below: operator[] would add a missing name with time 0 and the
    // ratios would be meaningless.
    if (t.size() < 4) {
        std::printf("ratios: unavailable (run all four benchmarks)\n");
        return 0;
    }
    std::printf("view model / state copy: %.2f\n", t["BM_BuildView"] / t["BM_CopyState"]);
    std::printf("drawing / filling the buffer: %.2f\n", t["BM_DrawView"] / t["BM_FillBuffer"]);
    // Adds the two halves of a frame before dividing: 30 us of building and 50 us of drawing
    // against a 20 us copy print 4.00.
    std::printf("a whole frame (view model + drawing) / state copy: %.2f\n",
                (t["BM_BuildView"] + t["BM_DrawView"]) / t["BM_CopyState"]);
    return 0;
}
