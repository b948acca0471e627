// journal: the actions the trade journal holds, each with what came of it, newest last, in
// local time; read from the journal file alone, without connecting to the broker.
#include "trading/journal.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "records/writer.hpp"
#include "support/debug.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"
#include "trading/order_input.hpp"
#include "trading/preview.hpp"

namespace tarnwick::cli {

namespace {

using namespace trading;
using std::chrono::milliseconds;

// Both values are kept as typed and checked in run_journal; an absent one means no filter.
struct JournalArgs {
    std::optional<std::string> since;
    std::optional<std::string> symbol;
};

// The zone TZ names (as the C library reads it, a leading ':' allowed), else the machine's.
Result<const date::time_zone*> local_zone() {
    // An empty TZ counts as unset.
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        try {
            // locate_zone throws for a name it does not know, hence the try block. With TZ set to
            // ":Europe/Berlin" the name looked up is "Europe/Berlin".
            return date::locate_zone(*tz == ':' ? tz + 1 : tz);
        } catch (const std::exception&) {
            // Not a zone name (a POSIX rule such as "EST5EDT4"): the machine's zone.
        }
    }
    try {
        // This lookup can throw as well, and nothing is left to fall back on, so it becomes a
        // configuration error.
        return date::current_zone();
    } catch (const std::exception& e) {
        return fail(Error::config(fmt::format("Cannot tell the local time zone: {}", e.what())));
    }
}

// Local midnight of `YYYY-MM-DD` or of today, as epoch milliseconds.
std::optional<std::int64_t> parse_since(const std::string& text, const date::time_zone& zone) {
    date::local_days day;
    if (text == "today") {
        // The time is converted to the zone before it is cut to a day. At 23:30 UTC in a zone two
        // hours ahead, today is already the next date; cutting first would give the wrong day.
        day = date::floor<date::days>(zone.to_local(std::chrono::system_clock::now()));
    } else {
        const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                            text.find_first_not_of("0123456789-") == std::string::npos;
        if (!shaped) return std::nullopt;
        const date::year_month_day date{
            date::year{std::stoi(text.substr(0, 4))},
            date::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
            date::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
        // Catches dates that have the right shape but do not exist, such as 2023-02-29.
        if (!date.ok()) return std::nullopt;
        day = date::local_days{date};
    }
    // Where midnight falls into a clock change, the day starts at its first instant.
    const auto midnight = zone.to_sys(day, date::choose::earliest);
    // For example, 2024-07-01 in Europe/Berlin starts at 22:00 UTC on 30 June, which gives
    // 1719784800000.
    return std::chrono::duration_cast<milliseconds>(midnight.time_since_epoch()).count();
}

// The time point keeps its milliseconds, so %T prints them too, as in 09:30:05.250. The zone is
// used by address and must outlive the call.
std::string local_time(std::int64_t ms, const date::time_zone& zone, const char* format) {
    const date::sys_time<milliseconds> at{milliseconds(ms)};
    return date::format(format, date::make_zoned(&zone, at));
}

std::string number(double value) { return debug::display_f64(value); }

// The text of a member of the request's JSON; empty when it is absent or no text.
std::string text_member(const nlohmann::json& request, const char* key) {
    const auto found = request.find(key);
    // A member of another type counts as absent, so get cannot throw here: {"order_id": 501}
    // yields an empty string because the value is a number.
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The order a request's JSON describes, when it is one.
std::optional<OrderRequest> order_of(const nlohmann::json& request) {
    // Reads members strictly and gives up as soon as something essential is missing, which is how
    // request_summary tells orders from other requests.
    const auto text = [&](const char* key) { return text_member(request, key); };
    const auto price = [&](const char* key) -> std::optional<double> {
        const auto found = request.find(key);
        // A price written as a JSON string is treated as absent; no text is converted to a number.
        if (found == request.end() || !found->is_number()) return std::nullopt;
        return found->get<double>();
    };
    const auto side = side_from_wire(text("side"));
    const auto type = order_type_from_wire(text("type"));
    const auto tif = tif_from_wire(text("tif"));
    const auto quantity = price("quantity");
    // Requests for a cancel or for a close by position code that lack these members leave here.
    if (!side || !type || !tif || !quantity) return std::nullopt;
    OrderRequest order;
    order.symbol = text("symbol");
    order.side = *side;
    order.quantity = *quantity;
    order.type = *type;
    order.limit_price = price("limit_price");
    order.stop_price = price("stop_price");
    order.tif = *tif;
    // A limit or stop type without its price is not accepted as an order, so request_summary falls
    // through to its other forms and in the end to the raw JSON.
    if ((has_limit_price(order.type) && !order.limit_price) ||
        (has_stop_price(order.type) && !order.stop_price)) {
        return std::nullopt;
    }
    return order;
}

// What the request asked for, in the preview's words ("BUY 10.0 AAPL limit 190.5, time in
// force DAY", "cancel order 501", "close position P-1"); the JSON itself when it is none of
// those.
std::string request_summary(const std::string& request_json) {
    // With exceptions switched off, malformed text parses to a discarded value, which is no
    // object, so it is returned unchanged by the next line.
    const auto request = nlohmann::json::parse(request_json, nullptr, false);
    if (!request.is_object()) return request_json;
    // The order test comes first: a request with side, type, tif and quantity is described as an
    // order even when it also names a position_code or an order_id.
    if (auto order = order_of(request)) return describe(*order);
    if (const auto code = text_member(request, "position_code"); !code.empty()) {
        return "close position " + code;
    }
    if (const auto order_id = text_member(request, "order_id"); !order_id.empty()) {
        return "cancel order " + order_id;
    }
    return request_json;
}

// Builds one phrase from the parts that are present. A filled quantity of 5 at 190.5 with order
// 501 puts the quantity and " at " price after the state label, then the reason if there is one,
// then ", order 501".
std::string outcome_text(const ActionOutcome& outcome) {
    std::string text(state_label(outcome.state));
    if (outcome.filled_quantity) {
        text += " " + number(*outcome.filled_quantity);
        // The average price is shown only along with a quantity, since " at " would otherwise
        // follow the state label directly.
        if (outcome.average_price) text += " at " + number(*outcome.average_price);
    }
    if (outcome.reason) text += ": " + *outcome.reason;
    if (outcome.order_id) text += ", order " + *outcome.order_id;
    if (outcome.source == OutcomeSource::reconciliation) text += " (reconciliation)";
    return text;
}

// The action's line, then one line per outcome and fill in time order; times of the
// action's own day without the date.
void print_entry(const JournalEntry& entry, const date::time_zone& zone, std::ostream& out) {
    const ActionIntent& intent = entry.intent;
    std::string line =
        fmt::format("{}  #{} {} {}  {} {}", local_time(intent.time_ms, zone, "%F %T %Z"), entry.id,
                    kind_name(intent.kind), intent.symbol, intent.broker, intent.account);
    // A missing client order id is an empty string here, while a missing order id is an empty
    // optional, hence the two kinds of test.
    if (!intent.client_order_id.empty()) line += "  client order id " + intent.client_order_id;
    if (intent.order_id) line += "  order " + *intent.order_id;
    out << escape_controls(line) << "\n"
        << "    " << escape_controls(request_summary(intent.request_json)) << "\n";

    struct Later {
        std::int64_t time_ms;
        std::string text;
    };
    // Outcomes and fills come in two separate lists; both are reduced to a time and a text so that
    // they can be sorted together.
    std::vector<Later> lines;
    for (const ActionOutcome& outcome : entry.outcomes)
        lines.push_back({outcome.time_ms, outcome_text(outcome)});
    for (const RecordedFill& fill : entry.fills) {
        lines.push_back({fill.time_ms, fmt::format("fill {} at {}, order {}", number(fill.quantity),
                                                   number(fill.price), fill.order_id)});
    }
    // The sort is stable and outcomes were added first, so an outcome and a fill with the same
    // millisecond print in that order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Later& a, const Later& b) { return a.time_ms < b.time_ms; });
    const std::string day = local_time(intent.time_ms, zone, "%F");
    for (const Later& later : lines) {
        // Days are compared in local time. For an action at 23:59:50, a fill at 00:00:05 is
        // printed with its date, since the time alone would seem to lie before the action.
        const bool same_day = local_time(later.time_ms, zone, "%F") == day;
        out << "    " << local_time(later.time_ms, zone, same_day ? "%T" : "%F %T") << "  "
            << escape_controls(later.text) << "\n";
    }
}

// The instant is given twice: as local time with its offset, such as
// 2024-07-01T09:30:00.000+02:00, and as epoch milliseconds, which do not depend on the zone.
void write_outcome(json_out::Writer& out, const ActionOutcome& outcome,
                   const date::time_zone& zone) {
    out.begin_object()
        .field("time", local_time(outcome.time_ms, zone, "%FT%T%Ez"))
        .field("time_ms", outcome.time_ms)
        .field("state", state_name(outcome.state))
        .field("final", is_final(outcome.state))
        .field("source", source_name(outcome.source))
        .field("order_id", outcome.order_id)
        .field("filled_quantity", outcome.filled_quantity)
        .field("average_price", outcome.average_price)
        .field("reason", outcome.reason)
        .end_object();
}

// Times are written in the same two forms as in write_outcome, so a reader can merge the two
// arrays by time_ms.
void write_fill(json_out::Writer& out, const RecordedFill& fill, const date::time_zone& zone) {
    out.begin_object()
        .field("time", local_time(fill.time_ms, zone, "%FT%T%Ez"))
        .field("time_ms", fill.time_ms)
        .field("order_id", fill.order_id)
        .field("quantity", fill.quantity)
        .field("price", fill.price)
        .field("filled_quantity", fill.filled_quantity)
        .field("average_price", fill.average_price)
        .end_object();
}

// The request as the journal holds it, its keys in their order; text that is not one line of
// JSON is made compact JSON (or a string) instead.
void write_request(json_out::Writer& out, const std::string& request_json) {
    // raw inserts the text as it is, so it must be valid JSON first; a broken request would
    // otherwise spoil the whole array. The newline test keeps the output on one line.
    if (request_json.find('\n') == std::string::npos && nlohmann::json::accept(request_json)) {
        out.raw(request_json);
    } else {
        records::write_compact_json(out, request_json);
    }
}

void write_entry(json_out::Writer& out, const JournalEntry& entry, const date::time_zone& zone) {
    const ActionIntent& intent = entry.intent;
    // The state may be absent; the field is then given an empty optional and not a made-up state
    // name.
    const auto state = entry.state();
    out.begin_object()
        .field("id", entry.id)
        .field("time", local_time(intent.time_ms, zone, "%FT%T%Ez"))
        .field("time_ms", intent.time_ms)
        .field("broker", intent.broker)
        .field("account", intent.account)
        .field("kind", kind_name(intent.kind))
        .field("symbol", intent.symbol)
        .field("client_order_id", intent.client_order_id.empty()
                                      ? std::nullopt
                                      : std::optional<std::string>(intent.client_order_id))
        .field("order_id", intent.order_id)
        .field("state", state ? std::optional(state_name(*state)) : std::nullopt)
        .field("open", entry.open())
        .key("request");
    // The chain above ends with the key "request", so this call has to supply its value before
    // anything else is written.
    write_request(out, intent.request_json);
    out.field("preview", intent.preview).key("outcomes").begin_array();
    // Outcomes and fills stay in separate arrays in the order the entry holds them, unlike the
    // merged listing of print_entry.
    for (const ActionOutcome& outcome : entry.outcomes) write_outcome(out, outcome, zone);
    out.end_array().key("fills").begin_array();
    for (const RecordedFill& fill : entry.fills) write_fill(out, fill, zone);
    out.end_array().end_object();
}

// The journal's actions, none when there is no journal file yet.
Result<std::vector<JournalEntry>> read_journal(const Config& config, const ActionQuery& query) {
    auto path = journal_path(config.journal);
    if (!path) return fail(path.error());
    std::error_code missing;
    // Only a clear answer that the file does not exist counts as an empty journal. If the check
    // itself fails, the code goes on to Journal::open and returns its error if that fails too.
    if (!std::filesystem::exists(*path, missing) && !missing) return std::vector<JournalEntry>{};
    JournalOptions options;
    // Listing needs no write access, so the journal is opened for reading only.
    options.read_only = true;
    auto journal = Journal::open(*path, options);
    if (!journal) return fail(journal.error());
    return journal->actions(query);
}

int run_journal(const GlobalOptions& options, const JournalArgs& args) {
    // The zone is needed first, because --since means a local midnight and the printed times are
    // local as well.
    auto zone = local_zone();
    if (!zone) {
        std::cerr << "error: " << zone.error().display() << "\n";
        return kExitFailure;
    }
    ActionQuery query;
    if (args.since) {
        // parse_since returns nothing for unusable text, so an empty since_ms at this point means
        // bad input and not a missing filter.
        query.since_ms = parse_since(*args.since, **zone);
        if (!query.since_ms) {
            return input_error(
                fmt::format("--since takes a date as YYYY-MM-DD or \"today\", not {}",
                            quote_value(*args.since)));
        }
    }
    if (args.symbol) {
        if (auto checked = check_identifier("symbol", *args.symbol); !checked) {
            return input_error(checked.error().display());
        }
        query.symbol = args.symbol;
    }
    // Loaded after both arguments have been checked, so a mistyped option gives the usage status
    // even when the configuration is unreadable.
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    auto entries = read_journal(*config, query);
    if (!entries) {
        std::cerr << "error: cannot read the journal: "
                  << escape_controls(entries.error().display()) << "\n";
        return kExitFailure;
    }
    // The document is built in memory and printed in one go. Without entries it is an empty array,
    // whereas the text form prints a sentence; both return 0.
    if (options.json) {
        std::string text;
        json_out::Writer out(text);
        out.begin_array();
        for (const JournalEntry& entry : *entries) write_entry(out, entry, **zone);
        out.end_array();
        std::cout << text << "\n";
    } else if (entries->empty()) {
        std::cout << "No actions in the journal.\n";
    } else {
        for (const JournalEntry& entry : *entries) print_entry(entry, **zone, std::cout);
    }
    return 0;
}

}  // namespace

void add_journal_command(CommandTable& table) {
    // The parser writes into these values after this function has returned, and the run reads them
    // later still. The lambda's shared pointer keeps them alive; a local variable would leave the
    // option bindings dangling.
    auto args = std::make_shared<JournalArgs>();
    CLI::App& command = table.add(
        "journal", "Show the trade journal: each action and what came of it (no connection)",
        [args](const GlobalOptions& options) { return run_journal(options, *args); });
    // Bound as plain text, since turning the date into an instant needs the time zone, which
    // run_journal finds.
    command
        .add_option("--since", args->since,
                    "Only actions from this local date on: YYYY-MM-DD or today")
        ->option_text("DATE");
    command.add_option("--symbol", args->symbol, "Only actions in this symbol")
        ->option_text("SYMBOL");
}

}  // namespace tarnwick::cli
