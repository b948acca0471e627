// quote, search and instrument: last prices from the event stream within a bounded wait,
// symbol search and instrument reference data, as text or JSON.
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/json_output.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/order_input.hpp"

namespace tarnwick::cli {

namespace {

using Clock = std::chrono::steady_clock;
using trading::check_identifier;
using trading::parse_wait;

// The help text of --wait repeats this number, so the two have to change together.
constexpr double kDefaultQuoteWait = 5.0;

// The precision is itself an argument of the format: 1.5 with 2 decimals gives "1.50". An absent
// value gives "-", so the table columns stay filled.
std::string shown(const std::optional<double>& value, int decimals) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : "-";
}

// For values printed as plain numbers, without a choice of decimals; the time column is therefore
// the raw number from the quote.
template <class Int>
std::string shown(const std::optional<Int>& value) {
    return value ? std::to_string(*value) : "-";
}

// Decides when the wait may end early. Volume and time are left out, so a symbol that never
// reports them does not hold up the command.
bool complete(const PriceQuote& quote) { return quote.bid && quote.ask && quote.last; }

// Weaker than complete on purpose: one field is enough to print a row, so a symbol with only a bid
// is shown with dashes and not reported as missing.
bool has_data(const PriceQuote& quote) {
    return quote.bid || quote.ask || quote.last || quote.time || quote.volume;
}

// ---- quote ----

struct QuoteArgs {
    std::vector<std::string> symbols;
    // Kept as text so that parse_wait can check it and put in the default when the option was not
    // given.
    std::optional<std::string> wait;
};

// The quote of `symbol` as the state holds it (updates merged field by field), or one with
// no data.
PriceQuote quote_of(const AppState& state, const std::string& symbol) {
    // The symbol is filled in even when nothing is known, so callers get a quote in every case and
    // test its fields, not whether it exists.
    const auto known = state.quotes.find(symbol);
    return known != state.quotes.end() ? known->second : PriceQuote{symbol, {}, {}, {}, {}, {}};
}

// Applies the price updates that arrive until every symbol has bid, ask and last or the
// wait is over.
void await_quotes(BrokerSession& session, Receiver<BrokerEvent>& events,
                  const std::vector<std::string>& symbols, double wait_seconds) {
    // Looks the quotes up in the session state on each call, so it sees every update applied in
    // between. One incomplete symbol is enough to keep the wait going.
    const auto all_complete = [&] {
        return std::all_of(symbols.begin(), symbols.end(), [&](const std::string& symbol) {
            return complete(quote_of(session.state, symbol));
        });
    };
    // The state may already hold everything needed, in which case no event has to arrive at all.
    if (all_complete()) return;
    // The deadline is one fixed point on the steady clock, so the wait covers all symbols
    // together: a stream of updates does not extend it, nor does a change of the system time. The
    // cast is needed because the wait is a fractional number of seconds, such as 2.5, while the
    // clock counts whole ticks.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(wait_seconds));
    const auto end = events.receive_until(deadline, [&](BrokerEvent&& event) {
        // Only the quotes matter here.
        if (!std::holds_alternative<event::PriceUpdate>(event)) return Flow::Continue;
        // The update has to be in the state before all_complete looks there, or the event that
        // completes the last quote would not end the wait.
        session.state.apply(std::move(event));
        return all_complete() ? Flow::Stop : Flow::Continue;
    });
    // Running out of time is not reported here, since print_quotes names the symbols without data.
    // A stream that ended gets its own line, and the quotes received until then are still printed.
    if (end == ReceiveEnd::Disconnected) std::cerr << "The event stream ended.\n";
}

// Prints the quotes of the symbols that have data; names those without on standard error.
int print_quotes(const GlobalOptions& options, const AppState& state,
                 const std::vector<std::string>& symbols, double wait_seconds) {
    std::vector<PriceQuote> quoted;
    std::vector<std::string> missing;
    for (const auto& symbol : symbols) {
        PriceQuote quote = quote_of(state, symbol);
        if (has_data(quote)) {
            quoted.push_back(std::move(quote));
        } else {
            missing.push_back(quote_value(symbol));
        }
    }
    // Both forms hold only the symbols with data. The missing ones show up on standard error and
    // in the exit status, so standard output stays clean for a program reading the JSON.
    if (options.json) {
        std::cout << array_json(quoted);
    } else {
        std::cout << fmt::format("{:<10} {:>10} {:>10} {:>10} {:>12} {}\n", "Symbol", "Bid", "Ask",
                                 "Last", "Volume", "Time");
        for (const PriceQuote& q : quoted) {
            std::cout << fmt::format("{:<10} {:>10} {:>10} {:>10} {:>12} {}\n",
                                     escape_controls(q.symbol), shown(q.bid, 2), shown(q.ask, 2),
                                     shown(q.last, 2), shown(q.volume), shown(q.time));
        }
    }
    // One missing symbol makes the whole command fail, although the others were printed: with data
    // for A and none for B, A's row appears, B is named and the status is a failure.
    if (missing.empty()) return 0;
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    std::cerr << fmt::format("No quote within {} s for {}.\n", debug::display_f64(wait_seconds),
                             names);
    return kExitFailure;
}

// All arguments are checked before the configuration is loaded and the connection made, so a
// mistyped symbol costs no login. After that the order is fixed: start the stream, subscribe,
// wait, disconnect, print.
int run_quote(const GlobalOptions& options, const QuoteArgs& args) {
    std::vector<std::string> symbols;
    for (const auto& symbol : args.symbols) {
        if (auto checked = check_identifier("symbol", symbol); !checked) {
            return input_error(checked.error().display());
        }
        // A repeated symbol is dropped and the first place kept, so "A B A" is subscribed and
        // printed as A, B.
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) {
            symbols.push_back(symbol);
        }
    }
    const auto wait = parse_wait(args.wait, kDefaultQuoteWait);
    if (!wait) return input_error(wait.error().display());
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    auto session = connect_session(*config);
    if (!session) return kExitFailure;

    // start is called on the streamer as an rvalue, which gives it up: it must not be used again
    // afterwards. Starting before the subscription means that a receiver exists when the first
    // prices come.
    auto started = std::move(*session->streamer).start();
    if (!started) {
        std::cerr << "Failed to start the event stream: " << started.error().display() << "\n";
        return kExitFailure;
    }
    if (auto subscribed = session->handle->subscribe_quotes(symbols); !subscribed) {
        std::cerr << "Quote subscription failed: " << subscribed.error().display() << "\n";
        return kExitFailure;
    }
    await_quotes(*session, started->events, symbols, *wait);
    session->handle->disconnect();
    // Printing needs only the state, which the local session still holds after the disconnect.
    return print_quotes(options, session->state, symbols, *wait);
}

void add_quote_command(CommandTable& table) {
    // The parser fills these after this function has returned, so the callback shares ownership of
    // them.
    auto args = std::make_shared<QuoteArgs>();
    CLI::App& command =
        table.add("quote", "Show bid, ask, last, volume and time for one or more symbols",
                  [args](const GlobalOptions& options) { return run_quote(options, *args); });
    // Being required, the list has at least one symbol when run_quote starts.
    command.add_option("SYMBOL", args->symbols, "Symbols")->required();
    command.add_option("--wait", args->wait, "Seconds to wait for the quotes (default 5)")
        ->option_text("SECONDS");
}

// A lookup's start: the text it looks up checked (exit 2), then the configuration loaded and
// the connection made (exit 1); `status` says which when nothing comes back.
std::optional<BrokerSession> connect_for_lookup(const GlobalOptions& options, std::string_view what,
                                                const std::string& text, int& status) {
    if (auto checked = check_identifier(what, text); !checked) {
        status = input_error(checked.error().display());
        return std::nullopt;
    }
    // Set ahead of both steps, so that a failed load and a failed connection report the same
    // status. It still holds the failure when a session is returned, so callers may read it only
    // when nothing came back.
    status = kExitFailure;
    const auto config = load_config(options.config_path);
    if (!config) return std::nullopt;
    return connect_session(*config);
}

// ---- search ----

int run_search(const GlobalOptions& options, const std::string& text) {
    int status = 0;
    auto session = connect_for_lookup(options, "search text", text, status);
    if (!session) return status;
    const auto found = session->handle->search_symbol(text);
    if (!found) {
        std::cerr << "Search failed: " << found.error().display() << "\n";
        return kExitFailure;
    }
    // Tested before the empty case, so a search without matches still gives a JSON reader an array
    // and not a sentence.
    if (options.json) {
        std::cout << array_json(*found);
        return 0;
    }
    // Finding nothing is a valid answer and exits with 0; only a lookup that failed gives a
    // failure.
    if (found->empty()) {
        std::cout << "No symbols match " << quote_value(text) << ".\n";
        return 0;
    }
    std::cout << fmt::format("{:<12} {:<10} {:<10} {:<12} {}\n", "Symbol", "Type", "Exchange", "Id",
                             "Description");
    for (const SymbolSuggest& s : *found) {
        // The whole row is escaped at once, because all its columns are text from the broker. The
        // line feed is added afterwards, outside the escaping.
        std::cout << escape_controls(fmt::format("{:<12} {:<10} {:<10} {:<12} {}",
                                                 s.name.value_or("?"), s.type.value_or("-"),
                                                 s.exchange.value_or("-"), s.id.value_or("-"),
                                                 s.description.value_or("")))
                  << "\n";
    }
    return 0;
}

// ---- instrument ----

void print_instrument(const Instrument& i, std::ostream& out) {
    // An absent value prints no line at all, so the output lists just what the broker supplied.
    const auto line = [&out](std::string_view label, const std::optional<std::string>& value) {
        if (value) out << escape_controls(fmt::format("{:<20}{}", label, *value)) << "\n";
    };
    // Turns an optional number of any type into optional text, so that line can skip absent ones.
    // The branch is chosen at compile time: floating-point values go through display_f64, and
    // integers through to_string.
    const auto number = [](const auto& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        if constexpr (std::is_floating_point_v<std::decay_t<decltype(*value)>>) {
            return debug::display_f64(*value);
        } else {
            return std::to_string(*value);
        }
    };
    line("Symbol:", i.symbol);
    line("Description:", i.description);
    line("Id:", i.id);
    line("Type:", i.type);
    line("Subtype:", i.subtype);
    line("Currency:", i.currency);
    line("Currency precision:", number(i.currencyPrecision));
    line("Precision:", number(i.precision));
    line("Pip size:", number(i.pipsSize));
    line("Quantity step:", number(i.quantityIncrement));
    line("Quantity precision:", number(i.quantityPrecision));
    line("Price step:", number(i.priceIncrement));
    line("Lot size:", number(i.lotSize));
    line("Multiplier:", number(i.multiplier));
    // Tests for presence first, because a value of false has to print "no" while an absent one
    // prints nothing.
    if (i.open) line("Open:", *i.open ? "yes" : "no");
    line("Trading hours:", i.tradingHours);
    if (i.additionalFields) {
        // The keys come with the data and can be longer than the label column. The width of 20
        // only pads and never cuts, so a long key moves its value to the right.
        for (const auto& [key, value] : *i.additionalFields) line(key + ":", value);
    }
}

int run_instrument(const GlobalOptions& options, const std::string& symbol) {
    int status = 0;
    auto session = connect_for_lookup(options, "symbol", symbol, status);
    if (!session) return status;
    const auto instrument = session->handle->get_instrument_info(symbol);
    if (!instrument) {
        std::cerr << "Instrument lookup failed: " << instrument.error().display() << "\n";
        return kExitFailure;
    }
    // This is one record and not a list, so the JSON here is a single object and not an array as
    // in search.
    if (options.json) {
        std::cout << record_json(*instrument);
    } else {
        print_instrument(*instrument, std::cout);
    }
    return 0;
}

}  // namespace

void add_market_data_commands(CommandTable& table) {
    add_quote_command(table);
    // The option is bound to this string by reference and filled during parsing, so it must
    // outlive this function; the callback's copy of the pointer sees to that.
    auto search_text = std::make_shared<std::string>();
    table
        .add("search", "Search symbols matching a text",
             [search_text](const GlobalOptions& options) {
                 return run_search(options, *search_text);
             })
        .add_option("TEXT", *search_text, "Text to search for")
        ->required();
    auto symbol = std::make_shared<std::string>();
    table
        .add("instrument", "Show an instrument's reference data",
             [symbol](const GlobalOptions& options) { return run_instrument(options, *symbol); })
        .add_option("SYMBOL", *symbol, "Symbol")
        ->required();
}

}  // namespace tarnwick::cli
