/*
 * Loads a scenario from JSON text and checks it before handing it over. load_scenario reads the
 * file and passes its text to parse_scenario, where build refuses unknown keys, copies the plain
 * settings into the Scenario, checks the message lists and scripted steps, and keeps the whole
 * document for the rest. Message keys are checked by encoding the message and looking at the field
 * names that come out, so no second list of fields is kept here. The checks throw with the place
 * of the mistake in the text, and parse_scenario turns that into a null result and an error
 * string.
 */
#include "tools/tws-sim/scenario.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "tools/tws-sim/encoder.hpp"
#include "tools/tws-sim/requests.hpp"

namespace tws_sim {

using nlohmann::json;

namespace {

// A new top-level setting must be added here as well as read below, because check_keys refuses a
// key that is not listed.
constexpr std::string_view kTopLevelKeys[] = {
    "description",
    "server_version",
    "connection_time",
    "managed_accounts",
    "next_valid_id",
    "connect_order",
    "connect_notices",
    "reject_client_ids",
    "handshake_close",
    "positions",
    "position_row_delay_ms",
    "open_orders",
    "account_summary",
    "pnl",
    "contract_details",
    "symbol_samples",
    "after_connect",
    "on_place_order",
    "on_cancel_order",
    "on_request",
    "quotes",
    "market_data",
    "listen",
    "faults",
};

// True when `prefix` + `key` names a field (or a repeated group) of `kind` at some server version.
bool known_field(MessageKind kind, const json& message, const std::string& key,
                 const std::string& prefix = {}) {
    std::string name = prefix + key;
    // The fields of a message depend on the server version, so versions across the allowed range
    // are tried. A key passes if one of them has it, even when the scenario's own version does
    // not.
    for (int sv : {100, 163, 176, 200}) {
        for (const auto& f : encode(kind, message, sv)) {
            // A list has no field under its bare name. The key "descriptions" is recognised by
            // "descriptionsCount" or by a name starting with "descriptions[".
            if (f.name == name || f.name == name + "Count" || f.name.starts_with(name + "[")) {
                return true;
            }
        }
    }
    return false;
}

// Checks the value keys of one message against the fields of its kind.
void check_values(MessageKind kind, const json& values, const std::string& where) {
    if (!values.is_object()) throw std::runtime_error(where + ": expected an object");
    for (const auto& [key, value] : values.items()) {
        // These two keys belong to the scripted step around the message, not to the message
        // itself.
        if (key == "type" || key == "delay_ms") continue;
        if (!known_field(kind, values, key)) {
            throw std::runtime_error(where + ": \"" + key + "\" is not a field of " +
                                     std::string(kind_name(kind)));
        }
    }
}

// Errors name the step by its position, such as "after_connect[2]". The types close, fill_position
// and raw are handled before the lookup by name because they have no message fields to check
// against.
void check_steps(const json& steps, const std::string& where) {
    if (!steps.is_array()) throw std::runtime_error(where + ": expected a list of steps");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json& step = steps[i];
        std::string at = where + "[" + std::to_string(i) + "]";
        if (!step.is_object() || !step.contains("type") || !step["type"].is_string()) {
            throw std::runtime_error(at + ": a step needs a \"type\"");
        }
        // The parser stores only non-negative integers as unsigned, so -5, 1.5 and "10" are all
        // refused.
        if (step.contains("delay_ms") && !step["delay_ms"].is_number_unsigned()) {
            throw std::runtime_error(at + ": \"delay_ms\" must be a non-negative integer");
        }
        auto type = step["type"].get<std::string>();
        if (type == "close") continue;
        if (type == "fill_position") {
            // Only the names of the keys are checked here, not their values or whether all are
            // present.
            for (const auto& [key, value] : step.items()) {
                const bool known = key == "type" || key == "delay_ms" || key == "account" ||
                                   key == "symbol" || key == "action" || key == "quantity" ||
                                   key == "avgCost" || key == "conId";
                if (!known)
                    throw std::runtime_error(at + ": unknown fill_position key \"" + key + "\"");
            }
            continue;
        }
        // The contents of the list are free, which lets a scenario send fields that fit no known
        // message.
        if (type == "raw") {
            if (!step.contains("fields") || !step["fields"].is_array()) {
                throw std::runtime_error(at + ": a raw step needs \"fields\" (a list)");
            }
            continue;
        }
        auto kind = kind_from_name(type);
        if (!kind) throw std::runtime_error(at + ": unknown step type \"" + type + "\"");
        check_values(*kind, step, at);
    }
}

// An absent key is accepted, as each list is optional. Errors point at the entry, for example
// "positions[1]".
void check_list(const json& doc, const char* key, MessageKind kind) {
    if (!doc.contains(key)) return;
    const json& list = doc[key];
    if (!list.is_array()) throw std::runtime_error(std::string(key) + ": expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
        check_values(kind, list[i], std::string(key) + "[" + std::to_string(i) + "]");
    }
}

// Like check_list with one more level: the place reads "contract_details.XYZ[0]" for the first
// entry under XYZ.
void check_map_of_lists(const json& doc, const char* key, MessageKind kind) {
    if (!doc.contains(key)) return;
    if (!doc[key].is_object()) throw std::runtime_error(std::string(key) + ": expected an object");
    for (const auto& [name, list] : doc[key].items()) {
        std::string where = std::string(key) + "." + name;
        if (!list.is_array()) throw std::runtime_error(where + ": expected a list");
        for (std::size_t i = 0; i < list.size(); ++i) {
            check_values(kind, list[i], where + "[" + std::to_string(i) + "]");
        }
    }
}

// An object whose values are step lists (by order id, symbol or request name).
void check_map_of_steps(const json& doc, const char* key) {
    if (!doc.contains(key)) return;
    if (!doc[key].is_object()) {
        throw std::runtime_error(std::string(key) + ": expected an object of step lists");
    }
    for (const auto& [name, steps] : doc[key].items()) {
        check_steps(steps, std::string(key) + "." + name);
    }
}

// The value of a key that names one of a few choices; the first choice is the default.
template <class E>
E one_of(const json& doc, const char* key,
         std::initializer_list<std::pair<const char*, E>> choices) {
    // A value that is not a string makes this call throw. Callers name E explicitly because it
    // cannot be deduced from nested braces.
    const std::string value = doc.value(key, std::string(choices.begin()->first));
    std::string names;
    for (const auto& [name, choice] : choices) {
        if (value == name) return choice;
        // Reached only for choices that did not match, so by the time of the throw the list holds
        // every name: connect_order is one of "accounts_first", "next_id_first".
        names += std::string(names.empty() ? "" : ", ") + "\"" + name + "\"";
    }
    throw std::runtime_error(std::string(key) + " is one of " + names);
}

void check_keys(const json& doc) {
    if (!doc.is_object()) throw std::runtime_error("a scenario is a JSON object");
    for (const auto& [key, value] : doc.items()) {
        bool known = false;
        for (auto k : kTopLevelKeys) known = known || k == key;
        if (!known) throw std::runtime_error("unknown scenario key \"" + key + "\"");
    }
}

// The handshake and the account: versions, accounts, ids, refusals, market data.
void read_settings(const json& doc, Scenario& s) {
    // The member's initial value serves as the default, so an absent key leaves it unchanged.
    s.server_version = doc.value("server_version", s.server_version);
    // Both ends are allowed, and they are also the lowest and highest versions known_field tries.
    if (s.server_version < 100 || s.server_version > 200) {
        throw std::runtime_error("server_version must lie in 100..200");
    }
    s.connection_time = doc.value("connection_time", s.connection_time);
    s.accounts_text = "DU111";
    if (doc.contains("managed_accounts")) {
        const json& accounts = doc["managed_accounts"];
        if (accounts.is_string()) {
            s.accounts_text = accounts.get<std::string>();
        } else {
            // A list is joined with commas, so ["DU1", "DU2"] becomes "DU1,DU2". The default is
            // cleared first, which means an empty list gives an empty text and not "DU111".
            s.accounts_text.clear();
            for (const auto& a : accounts) {
                if (!s.accounts_text.empty()) s.accounts_text += ",";
                s.accounts_text += a.get<std::string>();
            }
        }
    }
    s.next_valid_id = doc.value("next_valid_id", s.next_valid_id);
    s.next_id_first =
        one_of<bool>(doc, "connect_order", {{"accounts_first", false}, {"next_id_first", true}});
    for (int id : doc.value("reject_client_ids", std::vector<int>{})) {
        s.rejected_client_ids.insert(id);
    }
    s.handshake_close =
        one_of<HandshakeClose>(doc, "handshake_close",
                               {{"none", HandshakeClose::None},
                                {"after_hello", HandshakeClose::AfterHello},
                                {"after_start_api", HandshakeClose::AfterStartApi}});
    s.position_row_delay_ms = doc.value("position_row_delay_ms", 0);
    s.listens = doc.value("listen", true);
    s.market_data = one_of<MarketData>(
        doc, "market_data",
        {{"live", MarketData::Live}, {"delayed", MarketData::Delayed}, {"none", MarketData::None}});
}

// Each entry of a pattern's list is one contract description, not a whole message.
void check_symbol_samples(const json& doc) {
    if (!doc.contains("symbol_samples")) return;
    if (!doc["symbol_samples"].is_object()) {
        throw std::runtime_error("symbol_samples: expected an object");
    }
    for (const auto& [pattern, list] : doc["symbol_samples"].items()) {
        const std::string where = "symbol_samples." + pattern;
        if (!list.is_array()) throw std::runtime_error(where + ": expected a list");
        // The encoder works on whole messages, so the list is wrapped in one. A key k of the
        // second entry is then looked up as "descriptions[1].k".
        const json message = {{"descriptions", list}};
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_object()) throw std::runtime_error(where + ": expected objects");
            const std::string prefix = "descriptions[" + std::to_string(i) + "].";
            for (const auto& [key, value] : list[i].items()) {
                if (!known_field(MessageKind::SymbolSamples, message, key, prefix)) {
                    throw std::runtime_error(where + ": \"" + key +
                                             "\" is not a field of a contract description");
                }
            }
        }
    }
}

void check_open_orders(const json& doc) {
    if (!doc.contains("open_orders")) return;
    const json& list = doc["open_orders"];
    if (!list.is_array()) throw std::runtime_error("open_orders: expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = "open_orders[" + std::to_string(i) + "]";
        const json& entry = list[i];
        // Only "order" is required; "status" and "status_first" may be left out.
        if (!entry.is_object() || !entry.contains("order")) {
            throw std::runtime_error(at + ": needs \"order\"");
        }
        for (const auto& [key, value] : entry.items()) {
            if (key != "order" && key != "status" && key != "status_first") {
                throw std::runtime_error(at + ": unknown key \"" + key + "\"");
            }
        }
        check_values(MessageKind::OpenOrder, entry["order"], at + ".order");
        // An explicit null is accepted in the same way as an absent status.
        if (entry.contains("status") && !entry["status"].is_null()) {
            check_values(MessageKind::OrderStatus, entry["status"], at + ".status");
        }
    }
}

// The scripted traffic: after connect, per order, per cancel, per quote and per request.
void check_scripts(const json& doc) {
    if (doc.contains("after_connect")) check_steps(doc["after_connect"], "after_connect");
    if (doc.contains("on_place_order")) {
        // Two shapes are allowed: an object of step lists by key, or a single step list.
        if (doc["on_place_order"].is_object()) {
            check_map_of_steps(doc, "on_place_order");
        } else {
            check_steps(doc["on_place_order"], "on_place_order");
        }
    }
    check_map_of_steps(doc, "on_cancel_order");
    check_map_of_steps(doc, "quotes");
    check_map_of_steps(doc, "on_request");
    if (doc.contains("on_request")) {
        // check_map_of_steps has already made sure that this is an object.
        for (const auto& [name, steps] : doc["on_request"].items()) {
            bool known = false;
            // There is no lookup from name to id, so the ids are tried in turn; the range covers
            // the whole table, whose highest id is 93.
            for (int id = 0; id < 256 && !known; ++id) known = request_name(id) == name;
            // "unknown" needs its own test because request_name returns it for unlisted ids, so
            // the scan would accept it at id 0.
            if (!known || name == "unknown") {
                throw std::runtime_error("on_request: unknown request \"" + name + "\"");
            }
        }
    }
}

std::unique_ptr<Scenario> build(json doc) {
    // Comes first so that a misspelt key is reported by name and not silently replaced by a
    // default.
    check_keys(doc);
    auto s = std::make_unique<Scenario>();
    read_settings(doc, *s);
    check_list(doc, "connect_notices", MessageKind::Error);
    check_list(doc, "positions", MessageKind::Position);
    check_list(doc, "account_summary", MessageKind::AccountSummary);
    check_list(doc, "pnl", MessageKind::Pnl);
    check_map_of_lists(doc, "contract_details", MessageKind::ContractData);
    check_symbol_samples(doc);
    check_open_orders(doc);
    check_scripts(doc);
    if (doc.contains("faults")) s->faults = read_faults(doc["faults"]);
    // The document is moved away here, so every check and read of doc has to come before this
    // line.
    s->doc = std::make_shared<const json>(std::move(doc));
    return s;
}

}  // namespace

// The error text is set only on failure and left alone on success. Syntax errors, failed checks
// and values of the wrong JSON type all arrive here as std::exception.
std::unique_ptr<Scenario> parse_scenario(const std::string& text, std::string& error) {
    try {
        return build(json::parse(text));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

std::unique_ptr<Scenario> load_scenario(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::stringstream text;
    // An empty file leaves an empty text, which the parser then reports as an error.
    text << in.rdbuf();
    return parse_scenario(text.str(), error);
}

}  // namespace tws_sim
