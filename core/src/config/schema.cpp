/*
 * Turns TOML text into a Config, or into one message that says what is wrong and where. Text is
 * first scanned for nesting depth, then parsed, and the scan's statements are kept so that a
 * syntax error on a password line can be reported without quoting it. The parsed root then goes
 * through a warning pass over key names and a reading pass with one reader per table. Readers
 * return either a value or a finished message, and the first message ends the reading pass. Absent
 * optional keys are no error: they become defaults or empty optionals.
 */
#include "config/schema.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "config/scan.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick {

namespace {

// The quotes are part of the text, so the example in a message reads as a complete TOML value.
constexpr std::string_view kUrlExample = "\"https://…\"";

// A schema problem, described like a TOML reader does.
struct SchemaError {
    std::string text;
};

// Readers of optional keys nest an optional inside this: the outer level says whether the key was
// acceptable, the inner one whether it was there at all.
template <class T>
using Schema = std::expected<T, SchemaError>;

std::string type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "date-time";
        default:
            return "value";
    }
}

// " at line N" when the node knows its line.
std::string line_of(const toml::node& node) {
    const auto& begin = node.source().begin;
    return begin ? fmt::format(" at line {}", begin.line) : std::string();
}

// The leading space belongs to the result, so callers append it straight after the key name. A
// node without a known position adds nothing.
std::string where(const toml::node& node) {
    const auto& begin = node.source().begin;
    if (!begin) return {};
    return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

SchemaError wrong_type(const toml::node& node, std::string_view key, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {} for key `{}`{}", type_name(node), expected,
                        key, where(node))};
}

// A required key that is absent, said with where it belongs and what it looks like.
SchemaError missing(std::string_view key, std::string_view table, std::string_view example) {
    return {fmt::format("missing key {} in {} (e.g. {} = {})", key, table, key, example)};
}

// The pattern shared by the scalar readers: an absent key is a successful empty optional, a
// matching node gives its value, another type is an error. `key` is used for the lookup and `path`
// only for the message.
Schema<std::optional<std::string>> read_string(const toml::table& table, std::string_view key,
                                               std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_string()) return value->get();
    return std::unexpected(wrong_type(*node, path, "a string"));
}

// Only absence is refused here; a key written as an empty string passes. The checks go from
// outside in: first the error of read_string, then the empty optional, and only then is the double
// dereference valid.
Schema<std::string> require_string(const toml::table& table, std::string_view key,
                                   std::string_view path, std::string_view table_name,
                                   std::string_view example) {
    auto value = read_string(table, key, path);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(missing(key, table_name, example));
    return std::move(**value);
}

// Floats are not converted, so 5.0 is refused where 5 is accepted.
Schema<std::optional<std::int64_t>> read_integer(const toml::table& table, std::string_view key,
                                                 std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_integer()) return value->get();
    return std::unexpected(wrong_type(*node, path, "an integer"));
}

Schema<std::optional<double>> read_float(const toml::table& table, std::string_view key,
                                         std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_floating_point()) return value->get();
    // A whole number may be written without a decimal point: 100 is read as 100.0. Integers beyond
    // 2^53 can lose their last digits in a double.
    if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
    return std::unexpected(wrong_type(*node, path, "a float"));
}

Schema<std::optional<bool>> read_bool(const toml::table& table, std::string_view key,
                                      std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_boolean()) return value->get();
    return std::unexpected(wrong_type(*node, path, "a boolean"));
}

// A table that may be missing (then empty); anything else than a table is an error.
Schema<const toml::table*> read_table(const toml::table& parent, std::string_view key) {
    const toml::node* node = parent.get(key);
    // Absence is a successful null pointer, which callers must test before they dereference it. A
    // non-null result points into `parent` and is valid only as long as that table lives.
    if (!node) return nullptr;
    if (const auto* table = node->as_table()) return table;
    return std::unexpected(wrong_type(*node, key, "a table"));
}

// The match is exact, including case. `node` serves only to give the message a position.
Schema<BrokerType> broker_type_named(std::string_view name, const toml::node& node) {
    if (name == "dxtrade") return BrokerType::dxtrade;
    if (name == "ibkr") return BrokerType::ibkr;
    return std::unexpected(SchemaError{fmt::format(
        "unknown variant `{}`, expected `dxtrade` or `ibkr` for key `broker.broker_type`{}", name,
        where(node))});
}

Schema<BrokerType> read_broker_type(const toml::table& broker) {
    const toml::node* node = broker.get("broker_type");
    // An absent key selects a default and is not an error, unlike base_url, which has none.
    if (!node) return BrokerType::dxtrade;
    if (const auto* name = node->as_string()) return broker_type_named(name->get(), *node);
    // The variant may also be written as a table with exactly one key naming it.
    if (const auto* table = node->as_table(); table && table->size() == 1) {
        // Only the key's name counts; what is stored under it is not read. `broker_type = { ibkr =
        // {} }` therefore means the same as `broker_type = "ibkr"`.
        return broker_type_named(table->begin()->first.str(), *node);
    }
    return std::unexpected(wrong_type(*node, "broker.broker_type", "a broker type name"));
}

// Assigns the value of `expr` to `target`, or leaves the enclosing function with the error. This
// works across readers with different value types because they share SchemaError. The target is
// not touched on failure, and the do/while makes the macro a single statement, so it can stand in
// a loop or an unbraced if.
#define TRY_SCHEMA(target, expr)                                   \
    do {                                                           \
        auto try_value = (expr);                                   \
        if (!try_value) return std::unexpected(try_value.error()); \
        target = std::move(*try_value);                            \
    } while (false)

// The one table that must be present. The order of the reads below decides which problem is
// reported when there are several: a bad broker_type hides a missing base_url.
Schema<BrokerConfig> read_broker(const toml::table& root) {
    const toml::node* node = root.get("broker");
    if (!node) {
        return std::unexpected(SchemaError{
            fmt::format("missing table [broker] (e.g. [broker] with base_url = {})", kUrlExample)});
    }
    const toml::table* table = node->as_table();
    if (!table) return std::unexpected(wrong_type(*node, "broker", "a table"));

    BrokerConfig broker;
    TRY_SCHEMA(broker.broker_type, read_broker_type(*table));
    TRY_SCHEMA(broker.base_url,
               require_string(*table, "base_url", "broker.base_url", "[broker]", kUrlExample));
    TRY_SCHEMA(broker.gateway_address,
               read_string(*table, "gateway_address", "broker.gateway_address"));
    std::optional<std::int64_t> client_id;
    TRY_SCHEMA(client_id, read_integer(*table, "client_id", "broker.client_id"));
    // TOML integers have 64 bits but the field has 32, so the range is checked before the cast.
    // Without the check 3000000000 would wrap to -1294967296 instead of being refused.
    if (client_id) {
        if (*client_id < std::numeric_limits<std::int32_t>::min() ||
            *client_id > std::numeric_limits<std::int32_t>::max()) {
            // The lookup cannot give null here, because client_id was just read from the same key.
            return std::unexpected(SchemaError{fmt::format(
                "invalid value: integer `{}`, expected i32 for key `broker.client_id`{}",
                *client_id, where(*table->get("client_id")))});
        }
        broker.client_id = static_cast<std::int32_t>(*client_id);
    }
    TRY_SCHEMA(broker.username, read_string(*table, "username", "broker.username"));
    TRY_SCHEMA(broker.password, read_string(*table, "password", "broker.password"));
    return broker;
}

Schema<AccountConfig> read_account(const toml::table& root) {
    AccountConfig account;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "account"));
    // Without the table the initial values of AccountConfig stand. With the table but without
    // allow_live, the value is set to false below.
    if (!table) return account;
    TRY_SCHEMA(account.id, read_string(*table, "id", "account.id"));
    std::optional<bool> allow_live;
    TRY_SCHEMA(allow_live, read_bool(*table, "allow_live", "account.allow_live"));
    account.allow_live = allow_live.value_or(false);
    return account;
}

// A millisecond count that cannot be negative ("expected u64", as the reader says it).
Schema<std::optional<std::uint64_t>> read_milliseconds(const toml::table& table,
                                                       std::string_view key,
                                                       const std::string& path) {
    std::optional<std::int64_t> value;
    TRY_SCHEMA(value, read_integer(table, key, path));
    if (!value) return std::optional<std::uint64_t>{};
    // The sign must be tested before the cast, which would turn -1 into 18446744073709551615. Zero
    // is accepted, and the largest 64-bit signed value always fits the unsigned type.
    if (*value < 0) {
        return std::unexpected(
            SchemaError{fmt::format("invalid value: integer `{}`, expected u64 for key `{}`{}",
                                    *value, path, where(*table.get(key)))});
    }
    return static_cast<std::uint64_t>(*value);
}

Schema<TuiConfig> read_tui(const toml::table& root) {
    TuiConfig tui;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "tui"));
    if (!table) return tui;
    std::optional<std::uint64_t> refresh_ms;
    TRY_SCHEMA(refresh_ms, read_milliseconds(*table, "refresh_ms", "tui.refresh_ms"));
    // The field is its own fallback, so the default stays in TuiConfig and is not repeated here.
    tui.refresh_ms = refresh_ms.value_or(tui.refresh_ms);
    TRY_SCHEMA(tui.debug_log, read_string(*table, "debug_log", "tui.debug_log"));
    return tui;
}

Schema<ConnectionConfig> read_connection(const toml::table& root) {
    ConnectionConfig connection;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "connection"));
    if (!table) return connection;
    std::optional<std::uint64_t> value;
    // Pairs each key with the member it fills. A new entry also needs its name in kConnectionKeys,
    // or the key would take effect and still be warned about as unknown.
    for (auto [key, field] : {std::pair{"ping_after_ms", &ConnectionConfig::ping_after_ms},
                              std::pair{"stall_limit_ms", &ConnectionConfig::stall_limit_ms},
                              std::pair{"reconnect_max_ms", &ConnectionConfig::reconnect_max_ms}}) {
        TRY_SCHEMA(value, read_milliseconds(*table, key, std::string("connection.") + key));
        // An absent key leaves the member at its initial value.
        if (value) connection.*field = *value;
    }
    return connection;
}

// A [risk] number: finite, above zero (or at least zero with `zero_allowed`) and below
// `bound` when one is given.
Schema<std::optional<double>> read_risk_number(const toml::table& table, std::string_view key,
                                               bool zero_allowed,
                                               std::optional<double> bound = std::nullopt) {
    const std::string path = fmt::format("risk.{}", key);
    std::optional<double> value;
    TRY_SCHEMA(value, read_float(table, key, path));
    if (!value) return value;
    // The comparisons are negated so that NaN counts as too low: NaN > 0.0 is false, and its
    // negation is true. Positive infinity passes this line and is caught by isfinite below.
    const bool too_low = zero_allowed ? !(*value >= 0.0) : !(*value > 0.0);
    // The bound is exclusive: a value equal to it is refused, as the words "below" in the message
    // say.
    if (too_low || !std::isfinite(*value) || (bound && *value >= *bound)) {
        // The wording for a bounded number always says "above 0". That fits the one call with a
        // bound, which does not allow zero; a bounded number that may be zero would need its own
        // text.
        const std::string expected =
            bound ? fmt::format("a number above 0 and below {} (a bound no setting can raise)",
                                debug::display_f64(*bound))
                  : fmt::format("a finite number {} 0", zero_allowed ? "at least" : "above");
        // The type comes from the node and not from the double, so a limit written as 0 is
        // reported as an integer although read_float has widened it.
        return std::unexpected(SchemaError{fmt::format(
            "invalid value: {} `{}`, expected {} for key `{}`{}", type_name(*table.get(key)),
            debug::display_f64(*value), expected, path, where(*table.get(key)))});
    }
    return value;
}

// A [risk] count: a whole number above zero (a limit of 0 would refuse every order).
Schema<std::optional<std::uint64_t>> read_risk_count(const toml::table& table,
                                                     std::string_view key) {
    const std::string path = fmt::format("risk.{}", key);
    std::optional<std::int64_t> value;
    TRY_SCHEMA(value, read_integer(table, key, path));
    if (!value) return std::optional<std::uint64_t>{};
    // Refuses zero and negative numbers in one test, which also keeps the cast below from
    // wrapping.
    if (*value < 1) {
        return std::unexpected(SchemaError{fmt::format(
            "invalid value: integer `{}`, expected an integer above 0 (leave the key out for no "
            "limit) for key `{}`{}",
            *value, path, where(*table.get(key)))});
    }
    return static_cast<std::uint64_t>(*value);
}

// A list of symbols: an array of non-empty strings.
Schema<std::vector<std::string>> read_symbols(const toml::table& table, std::string_view key) {
    const std::string path = fmt::format("risk.{}", key);
    const toml::node* node = table.get(key);
    // An absent key and an empty array give the same result, an empty list.
    if (!node) return std::vector<std::string>{};
    const toml::array* array = node->as_array();
    if (!array) return std::unexpected(wrong_type(*node, path, "an array of strings"));
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& entry = *array->get(i);
        // The index in the path counts from zero, so the third entry of allowed_symbols is named
        // `risk.allowed_symbols[2]`.
        const std::string entry_path = fmt::format("{}[{}]", path, i);
        const auto* symbol = entry.as_string();
        if (!symbol) return std::unexpected(wrong_type(entry, entry_path, "a string"));
        if (symbol->get().empty()) {
            return std::unexpected(SchemaError{
                fmt::format("invalid value: empty string, expected a symbol for key `{}`{}",
                            entry_path, where(entry))});
        }
        // Symbols are kept as written: nothing is trimmed, folded to one case or checked for
        // duplicates.
        symbols.push_back(symbol->get());
    }
    return symbols;
}

Schema<RiskConfig> read_risk(const toml::table& root) {
    RiskConfig risk;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "risk"));
    if (!table) return risk;
    // Optional limits are assigned directly, so an absent key leaves an empty optional.
    // kHardQuantityBound is applied only to a quantity that the file states.
    TRY_SCHEMA(risk.max_order_quantity,
               read_risk_number(*table, "max_order_quantity", false, kHardQuantityBound));
    TRY_SCHEMA(risk.max_order_notional, read_risk_number(*table, "max_order_notional", false));
    // Fields that are not optional go through a local optional, so that an absent key keeps the
    // default. Zero is allowed for this one, unlike the two order limits above.
    std::optional<double> band;
    TRY_SCHEMA(band, read_risk_number(*table, "price_band_percent", true));
    risk.price_band_percent = band.value_or(risk.price_band_percent);
    TRY_SCHEMA(risk.max_open_orders, read_risk_count(*table, "max_open_orders"));
    TRY_SCHEMA(risk.max_orders_per_minute, read_risk_count(*table, "max_orders_per_minute"));
    std::optional<std::uint64_t> window;
    TRY_SCHEMA(window,
               read_milliseconds(*table, "duplicate_window_ms", "risk.duplicate_window_ms"));
    risk.duplicate_window_ms = window.value_or(risk.duplicate_window_ms);
    TRY_SCHEMA(risk.allowed_symbols, read_symbols(*table, "allowed_symbols"));
    TRY_SCHEMA(risk.blocked_symbols, read_symbols(*table, "blocked_symbols"));
    std::optional<bool> refuse_reversal;
    TRY_SCHEMA(refuse_reversal, read_bool(*table, "refuse_reversal", "risk.refuse_reversal"));
    risk.refuse_reversal = refuse_reversal.value_or(false);
    return risk;
}

// Declared early because read_journal needs it; the definition stands with the other message
// helpers below.
std::string printable(std::string_view text);

// The journal's path must not depend on the folder a command is started in: every process
// of the user has to find the same journal (and its halt state).
Schema<JournalConfig> read_journal(const toml::table& root) {
    JournalConfig journal;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "journal"));
    if (!table) return journal;
    TRY_SCHEMA(journal.path, read_string(*table, "path", "journal.path"));
    // Only the beginning is checked, and the tilde is stored unexpanded. Refused are, for example,
    // `journal.db`, `./journal.db`, `~name/journal.db`, a lone `~` and the empty string.
    if (journal.path && !journal.path->starts_with('/') && !journal.path->starts_with("~/")) {
        return std::unexpected(SchemaError{fmt::format(
            "invalid value: `{}`, expected an absolute path or one starting with ~/ for key "
            "`journal.path`{}",
            printable(*journal.path), where(*table->get("path")))});
    }
    return journal;
}

Schema<std::vector<HotkeyBinding>> read_hotkeys(const toml::table& root) {
    const toml::node* node = root.get("hotkeys");
    // The defaults apply only when the key is absent. Any list in the file replaces them
    // completely, so `hotkeys = []` gives no bindings at all.
    if (!node) return default_hotkeys();
    const toml::array* array = node->as_array();
    if (!array) return std::unexpected(wrong_type(*node, "hotkeys", "an array of tables"));
    std::vector<HotkeyBinding> hotkeys;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& entry = *array->get(i);
        const std::string path = fmt::format("hotkeys[{}]", i);
        // The entry has two names: type errors use the path `hotkeys[0]`, counted from zero, while
        // missing keys use "[[hotkeys]] entry 1 at line N", counted from one for the reader of the
        // file.
        const std::string entry_name = fmt::format("[[hotkeys]] entry {}{}", i + 1, line_of(entry));
        const toml::table* table = entry.as_table();
        if (!table) return std::unexpected(wrong_type(entry, path, "a table"));
        HotkeyBinding binding;
        // Key and action are both required and stay plain text: they are not compared with a list
        // of valid names here, nor with earlier entries.
        TRY_SCHEMA(binding.key,
                   require_string(*table, "key", path + ".key", entry_name, "\"Shift+!\""));
        TRY_SCHEMA(binding.action,
                   require_string(*table, "action", path + ".action", entry_name, "\"limit_buy\""));
        TRY_SCHEMA(binding.quantity, read_float(*table, "quantity", path + ".quantity"));
        TRY_SCHEMA(binding.price_offset,
                   read_float(*table, "price_offset", path + ".price_offset"));
        hotkeys.push_back(std::move(binding));
    }
    return hotkeys;
}

// Reads the tables one after another and stops at the first error, so a user with several mistakes
// sees one per run. No partly filled Config gets out.
Schema<Config> read_schema(const toml::table& root) {
    Config config;
    TRY_SCHEMA(config.broker, read_broker(root));
    TRY_SCHEMA(config.account, read_account(root));
    TRY_SCHEMA(config.tui, read_tui(root));
    TRY_SCHEMA(config.connection, read_connection(root));
    TRY_SCHEMA(config.risk, read_risk(root));
    TRY_SCHEMA(config.journal, read_journal(root));
    TRY_SCHEMA(config.hotkeys, read_hotkeys(root));
    // This key belongs to the root, so in the file it has to stand above the first table header.
    // Below [tui] it would be part of that table and be warned about as unknown there.
    TRY_SCHEMA(config.theme, read_string(root, "theme", "theme"));
    return config;
}

#undef TRY_SCHEMA

// Edit distance with adjacent transpositions, ignoring case.
std::size_t distance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return text::ascii_lower(c); };
    // d[i][j] is the cost of turning the first i bytes of `a` into the first j bytes of `b`. The
    // extra row and column stand for the empty prefix, whose cost is the other prefix's length.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two. For "tiu" and "tui" the last
            // cell takes d[1][1] + 1 = 1. The index tests come first because the step looks back
            // two places.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The known key a misspelt one most likely meant, when one is close enough.
std::optional<std::string_view> closest(std::string_view key,
                                        std::span<const std::string_view> known) {
    // Longer keys are compared only when their lengths are near, which also bounds the work.
    constexpr std::size_t kLongest = 32;
    // Lengths are in bytes. The longest known name has 21, so the table in distance() stays within
    // 33 by 22 cells however long the keys in the file are.
    if (key.size() > kLongest) return std::nullopt;
    std::optional<std::string_view> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (std::string_view candidate : known) {
        // Short names tolerate less, or nearly any short word would match. "tui" allows 1 edit,
        // "theme" allows 2, and "max_orders_per_minute" with 21 bytes allows 7.
        const std::size_t allowed =
            candidate.size() <= 3 ? 1 : std::max<std::size_t>(2, candidate.size() / 3);
        const std::size_t d = distance(key, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the known
        // list matters.
        if (d <= allowed && d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

// Text from the file shown in a message: control characters escaped, cut to a readable length.
std::string printable(std::string_view text) {
    constexpr std::size_t kShown = 120;
    // The cut comes before the escaping, so no escape sequence is split. The result can therefore
    // be longer than kShown when the text holds control characters.
    const std::string_view cut = utf8::cut_chars(text, kShown);
    return escape_controls(cut) + (cut.size() < text.size() ? "…" : "");
}

// These lists only drive the warnings and must be kept in step with the names the readers look up.
// The array size needs the same care: too many names do not compile, but too few leave empty
// entries at the end.
constexpr std::array<std::string_view, 8> kRootKeys = {"broker", "account", "tui",     "connection",
                                                       "risk",   "journal", "hotkeys", "theme"};
constexpr std::array<std::string_view, 6> kBrokerKeys = {
    "broker_type", "base_url", "gateway_address", "client_id", "username", "password"};
constexpr std::array<std::string_view, 2> kAccountKeys = {"id", "allow_live"};
constexpr std::array<std::string_view, 2> kTuiKeys = {"refresh_ms", "debug_log"};
constexpr std::array<std::string_view, 3> kConnectionKeys = {"ping_after_ms", "stall_limit_ms",
                                                             "reconnect_max_ms"};
constexpr std::array<std::string_view, 9> kRiskKeys = {
    "max_order_quantity", "max_order_notional",    "price_band_percent",
    "max_open_orders",    "max_orders_per_minute", "duplicate_window_ms",
    "allowed_symbols",    "blocked_symbols",       "refuse_reversal"};
constexpr std::array<std::string_view, 1> kJournalKeys = {"path"};
constexpr std::array<std::string_view, 4> kHotkeyKeys = {"key", "action", "quantity",
                                                         "price_offset"};

// One warning per key that no table of the file knows; the key is otherwise ignored. A file
// full of them gets the first few and a count.
class UnknownKeys {
public:
    // Keeps a reference to the sink, so the sink must outlive this object.
    explicit UnknownKeys(const WarningSink& sink) : sink_(sink) {}
    // The summary comes at the end of the object's life because only then is the total known. With
    // 13 unknown keys there are 10 warnings and then "… and 3 more unknown keys". A sink that
    // throws here would end the program, since destructors are noexcept by default.
    ~UnknownKeys() {
        if (count_ > kShown) {
            sink_(fmt::format("[config] … and {} more unknown keys", count_ - kShown));
        }
    }
    // A copy would carry the count along and report the summary a second time.
    UnknownKeys(const UnknownKeys&) = delete;
    UnknownKeys& operator=(const UnknownKeys&) = delete;

    void check(const toml::table& table, std::span<const std::string_view> known,
               std::string_view table_name) {
        for (const auto& [key, node] : table) {
            const std::string_view name = key.str();
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            // The count goes on rising past the limit for the summary, but the message and the
            // search for a similar name are skipped. The count is shared by all tables checked
            // with this object.
            if (++count_ > kShown) continue;
            std::string line =
                fmt::format("[config] unknown key {} {}", printable(name), table_name);
            if (key.source().begin) line += fmt::format(" at line {}", key.source().begin.line);
            // The search uses the raw name, while the message above shows the escaped and
            // shortened one.
            if (auto meant = closest(name, known)) {
                line += fmt::format(" — did you mean {}?", *meant);
            }
            sink_(line);
        }
    }

private:
    static constexpr std::size_t kShown = 10;
    const WarningSink& sink_;
    std::size_t count_ = 0;
};

// Checks names only. get_as gives null for an absent key and for one of another type, so a wrong
// type passes silently here and is left to the readers. An unknown table gets one warning for its
// own name; its contents are not walked.
void warn_unknown_keys(const toml::table& root, const WarningSink& sink) {
    UnknownKeys unknown(sink);
    unknown.check(root, kRootKeys, "at the top level");
    if (const auto* broker = root.get_as<toml::table>("broker")) {
        unknown.check(*broker, kBrokerKeys, "in [broker]");
    }
    if (const auto* account = root.get_as<toml::table>("account")) {
        unknown.check(*account, kAccountKeys, "in [account]");
    }
    if (const auto* tui = root.get_as<toml::table>("tui"))
        unknown.check(*tui, kTuiKeys, "in [tui]");
    if (const auto* connection = root.get_as<toml::table>("connection")) {
        unknown.check(*connection, kConnectionKeys, "in [connection]");
    }
    if (const auto* risk = root.get_as<toml::table>("risk")) {
        unknown.check(*risk, kRiskKeys, "in [risk]");
    }
    if (const auto* journal = root.get_as<toml::table>("journal")) {
        unknown.check(*journal, kJournalKeys, "in [journal]");
    }
    if (const auto* hotkeys = root.get_as<toml::array>("hotkeys")) {
        for (const auto& entry : *hotkeys) {
            if (const auto* binding = entry.as_table()) {
                unknown.check(*binding, kHotkeyKeys, "in [[hotkeys]]");
            }
        }
    }
}

// The text of line `number` (1-based), without its line end.
std::string_view line_text(std::string_view text, std::size_t number) {
    std::size_t begin = 0;
    for (std::size_t line = 1; line < number; ++line) {
        begin = text.find('\n', begin);
        // A line that does not exist gives a view with a null pointer, whereas an empty line still
        // points into the text. holds_password tells the two apart by this.
        if (begin == std::string_view::npos) return {};
        ++begin;
    }
    // On a last line without a line end, find gives npos; the count is then far too large and
    // substr stops at the end of the text.
    std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Whether line `number` holds any part of a password statement (its key, its value, or
// what follows an unterminated value).
bool holds_password(std::string_view text, std::size_t number,
                    const std::vector<config_scan::Statement>& statements) {
    const std::string_view line = line_text(text, number);
    if (line.data() == nullptr) return false;
    // The offset is a pointer difference, which is valid only because line_text returns a view
    // into this same `text`.
    const std::size_t begin = static_cast<std::size_t>(line.data() - text.data());
    const std::size_t end = begin + line.size();
    return std::any_of(statements.begin(), statements.end(), [&](const auto& statement) {
        if (statement.path.empty()) return false;
        const std::string last = text::to_ascii_lower(statement.path.back());
        const std::size_t statement_end = statement.complete ? statement.end : text.size();
        // The name may merely contain the word, in any case, so "Old_Password" counts. The ranges
        // are inclusive at both ends: a statement over bytes 40 to 60 and a line over 55 to 70
        // overlap, and a line that merely touches the statement counts too.
        return last.find("password") != std::string::npos && statement.begin <= end &&
               begin <= statement_end;
    });
}

// The reader's description and position, and the text of the line it points at.
std::string syntax_error(const toml::parse_error& error, std::string_view text,
                         const std::vector<config_scan::Statement>& statements) {
    const auto& begin = error.source().begin;
    // The reader's description may quote what it saw there.
    if (holds_password(text, begin.line, statements)) {
        return fmt::format(
            "syntax error at line {}, column {} (the line holds a password and is "
            "not shown)",
            begin.line, begin.column);
    }
    std::string message =
        fmt::format("{} at line {}, column {}", error.description(), begin.line, begin.column);
    const std::string_view line = line_text(text, begin.line);
    // Blank lines and lines past the end add no excerpt; the position alone is then reported.
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
        message += fmt::format(": {}", printable(line));
    }
    return message;
}

}  // namespace

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    // The TOML reader recurses once per level: refuse deep nesting before it sees the text.
    auto statements = config_scan::scan(text);
    // On success the statements are kept beyond this check, because the handler below needs them
    // to decide what may be shown.
    if (!statements) {
        return std::unexpected(fmt::format(
            "nesting deeper than {} levels at line {} (table names, dotted keys, arrays and "
            "inline tables count together)",
            config_scan::kMaxDepth, statements.error().line));
    }
    // The reader reports bad syntax by throwing. Only its parse_error becomes a returned message;
    // other exceptions, such as a failed allocation, pass through to the caller.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(syntax_error(error, text, *statements));
    }
}

std::expected<Config, std::string> read_config(const toml::table& root, const WarningSink& warn) {
    // The warnings come first so that they appear even when reading fails. With `base_ulr` in
    // place of `base_url`, the user gets the suggestion as well as the error about the missing
    // key.
    warn_unknown_keys(root, warn);
    auto config = read_schema(root);
    if (!config) return std::unexpected(std::move(config.error().text));
    return std::move(*config);
}

// A syntax error returns before anything reaches `warn`, since there is no table to check. The
// root may be dropped afterwards because the readers copy their values out of it.
std::expected<Config, std::string> parse_config(std::string_view text, const WarningSink& warn) {
    auto root = parse_toml(text);
    if (!root) return std::unexpected(std::move(root.error()));
    return read_config(*root, warn);
}

}  // namespace tarnwick
