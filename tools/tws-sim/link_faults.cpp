/*
 * Reads the switches of the "faults" object that concern a long-lived link and supplies the
 * standard notice texts. read_link_fault picks a reader by key; the reader checks the shape of the
 * value, fills a fresh struct and returns it, and only then is it stored in the caller's
 * LinkFaults. Each failed check ends in bad, which throws, so a rejected switch leaves its member
 * as it was.
 */
#include "tools/tws-sim/link_faults.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace tws_sim {

using nlohmann::json;

namespace {

// Being noreturn, it lets the readers use a value right after its check, with no else branch.
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("faults." + what); }

// The type test comes first, so get is not tried on a text or an object, and 3.0 is refused as a
// floating-point value. Callers pass a min of 0 or 1, which also catches huge unsigned numbers:
// 18446744073709551615 reads as -1 in a long long and falls below min.
int whole_number(const json& value, const std::string& what, int min) {
    if (!value.is_number_integer() || value.get<long long>() < min ||
        value.get<long long>() > 0x7FFFFFFF) {
        bad(what + " is a whole number from " + std::to_string(min));
    }
    return value.get<int>();
}

// The keys of a switch's object, each checked against the names it may have.
void check_keys(const json& value, const std::string& name,
                std::initializer_list<std::string_view> keys) {
    // Must precede the loop: items() on an array would yield its indexes as keys. An empty object
    // passes, so required keys are left to each reader.
    if (!value.is_object()) bad(name + " is an object");
    for (const auto& [key, ignored] : value.items()) {
        bool known = false;
        for (std::string_view k : keys) known = known || k == key;
        if (!known) bad(name + ": unknown key \"" + key + "\"");
    }
}

ConnectionDrop read_drop(const json& value) {
    check_keys(value, "drop_connection", {"after_ms", "after_messages", "connections"});
    ConnectionDrop drop;
    // Presence is tested before each lookup because operator[] on a const json does not insert a
    // missing key; it requires the key to exist.
    if (value.contains("after_ms")) {
        drop.after_ms = whole_number(value["after_ms"], "drop_connection.after_ms", 0);
    }
    if (value.contains("after_messages")) {
        drop.after_messages =
            whole_number(value["after_messages"], "drop_connection.after_messages", 0);
    }
    // Equal answers mean both keys or neither: {} compares false with false and is refused, as is
    // an object with both. A value of 0 still counts as given, so after_ms of 0 alone is accepted.
    if (drop.after_ms.has_value() == drop.after_messages.has_value()) {
        bad("drop_connection takes one of after_ms and after_messages");
    }
    if (value.contains("connections")) {
        // Starts at 1, since a drop that applies to no connection is the same as leaving the
        // switch out.
        drop.connections = whole_number(value["connections"], "drop_connection.connections", 1);
    }
    return drop;
}

Silence read_silence(const json& value) {
    check_keys(value, "go_silent", {"after_ms", "connections"});
    // Required although Silence has a default of 0, so a scenario has to state when the silence
    // begins.
    if (!value.contains("after_ms")) bad("go_silent needs after_ms");
    Silence silence;
    silence.after_ms = whole_number(value["after_ms"], "go_silent.after_ms", 0);
    if (value.contains("connections")) {
        silence.connections = whole_number(value["connections"], "go_silent.connections", 1);
    }
    return silence;
}

// Keeps the order of the list, which matters because each delay counts from the notice before it.
// One bad entry rejects the whole list, while an empty list is accepted and leaves LinkFaults::any
// unaffected.
std::vector<SystemNotice> read_notices(const json& value) {
    if (!value.is_array()) bad("system_notices is a list");
    std::vector<SystemNotice> notices;
    for (const json& entry : value) {
        check_keys(entry, "system_notices[]", {"delay_ms", "errorCode", "errorString"});
        if (!entry.contains("errorCode")) bad("system_notices[] needs errorCode");
        SystemNotice notice;
        notice.code = whole_number(entry["errorCode"], "system_notices[].errorCode", 0);
        if (entry.contains("delay_ms")) {
            notice.delay_ms = whole_number(entry["delay_ms"], "system_notices[].delay_ms", 0);
        }
        if (entry.contains("errorString")) {
            if (!entry["errorString"].is_string()) bad("system_notices[].errorString is a text");
            // A given text wins over the built-in one, even for a code the table knows.
            notice.text = entry["errorString"].get<std::string>();
        } else {
            notice.text = system_notice_text(notice.code);
            // Every text in the table is non-empty, so empty means the code is unknown: 2104 alone
            // is enough, 9999 needs its own errorString.
            if (notice.text.empty()) {
                bad("system_notices[]: no text known for code " + std::to_string(notice.code) +
                    "; give errorString");
            }
        }
        notices.push_back(std::move(notice));
    }
    return notices;
}

AwayFill read_away_fill(const json& value) {
    check_keys(value, "fill_while_away", {"order_id", "price", "quantity"});
    if (!value.contains("order_id") || !value.contains("price")) {
        bad("fill_while_away needs order_id and price");
    }
    AwayFill fill;
    fill.order_id = whole_number(value["order_id"], "fill_while_away.order_id", 1);
    if (!value["price"].is_number()) bad("fill_while_away.price is a number");
    // An integer is accepted as well, so 150 is stored as 150.0.
    fill.price = value["price"].get<double>();
    if (value.contains("quantity")) {
        // Fractions such as 0.5 pass and 0 does not. Without the key the optional stays empty,
        // which stands for whatever remains of the order.
        if (!value["quantity"].is_number() || value["quantity"].get<double>() <= 0) {
            bad("fill_while_away.quantity is a positive number");
        }
        fill.quantity = value["quantity"].get<double>();
    }
    return fill;
}

}  // namespace

bool LinkFaults::any() const {
    // An empty notice list and a count of 0 are the unset states; the other three are optionals
    // and count as soon as they are present.
    return drop_connection || go_silent || !system_notices.empty() || fill_while_away ||
           in_use_after_drop > 0;
}

// The returned view points at string literals, so it stays valid for the life of the program and
// callers need not copy it at once.
std::string_view system_notice_text(int code) {
    static constexpr std::pair<int, std::string_view> kTexts[] = {
        {1100, "Connectivity between IB and Trader Workstation has been lost."},
        {1101, "Connectivity between IB and Trader Workstation has been restored - data lost."},
        {1102,
         "Connectivity between IB and Trader Workstation has been restored - data maintained."},
        {2103, "Market data farm connection is broken:usfarm"},
        {2104, "Market data farm connection is OK:usfarm"},
        {2105, "HMDS data farm connection is broken:ushmds"},
        {2106, "HMDS data farm connection is OK:ushmds"},
        {2110,
         "Connectivity between Trader Workstation and server is broken. It will be restored "
         "automatically."},
        {2157, "Sec-def data farm connection is broken:secdefnj"},
        {2158, "Sec-def data farm connection is OK:secdefnj"},
    };
    for (const auto& [known, text] : kTexts) {
        if (known == code) return text;
    }
    return {};
}

bool read_link_fault(const std::string& key, const json& value, LinkFaults& faults) {
    if (key == "drop_connection") {
        faults.drop_connection = read_drop(value);
    } else if (key == "go_silent") {
        faults.go_silent = read_silence(value);
    } else if (key == "system_notices") {
        faults.system_notices = read_notices(value);
    } else if (key == "fill_while_away") {
        faults.fill_while_away = read_away_fill(value);
    } else if (key == "in_use_after_drop") {
        faults.in_use_after_drop = whole_number(value, "in_use_after_drop", 0);
    } else {
        // Tells read_faults that nobody knows the key, which it then reports as an unknown switch.
        return false;
    }
    return true;
}

}  // namespace tws_sim
