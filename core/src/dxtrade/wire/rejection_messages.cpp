// The body of MESSAGE: the platform's trade log, whose rejected orders become rejections.
#include "dxtrade/wire/body_readers.hpp"
#include "support/text.hpp"

namespace tarnwick::dxtrade::branch {

namespace {

// The consulted parts of one MESSAGE element; a key given twice counts with its last value.
struct TradeLogEntry {
    std::string category;
    bool has_parameters = false;
    std::string order_status;
    std::string reject_reason;
    std::string symbol;
    // "orderKey" when it is a string (it then names the order rather than "orderCode").
    bool has_order_key = false;
    std::string order_key;
    std::string order_code;
};

// A string value, or the empty text for any other value (which is still validated).
Result<std::string> string_or_empty(json::Value& value) {
    json::od::json_type type;
    if (auto code = value.type().get(type)) return fail(json::error(code, "a JSON value"));
    std::string out;
    if (type == json::od::json_type::string) {
        if (auto ok = json::read(value, out); !ok) return fail(std::move(ok.error()));
    } else if (auto ok = json::validate(value); !ok) {
        return fail(std::move(ok.error()));
    }
    return out;
}

// Calls `visit(key, value)` for each member of an object value; other values are validated.
template <class Visit>
Result<void> for_each_member(json::Value& value, Visit visit) {
    json::od::json_type type;
    if (auto code = value.type().get(type)) return fail(json::error(code, "a JSON value"));
    if (type != json::od::json_type::object) return json::validate(value);
    json::od::object object;
    if (auto code = value.get_object().get(object)) return fail(json::error(code, "an object"));
    for (auto member : object) {
        json::od::field entry;
        if (auto code = std::move(member).get(entry)) return fail(json::error(code, "an object"));
        std::string_view key;
        if (auto code = entry.unescaped_key().get(key)) return fail(json::error(code, "a key"));
        json::Value item = entry.value();
        if (auto ok = visit(key, item); !ok) return ok;
    }
    return {};
}

Result<TradeLogEntry> read_entry(json::Value& value) {
    TradeLogEntry entry;
    auto text_into = [](json::Value& item, std::string& out) -> Result<void> {
        auto text = string_or_empty(item);
        if (!text) return fail(std::move(text.error()));
        out = std::move(*text);
        return {};
    };
    auto parameters = [&](std::string_view key, json::Value& item) -> Result<void> {
        if (key == "orderStatus") return text_into(item, entry.order_status);
        if (key == "rejectReason") return text_into(item, entry.reject_reason);
        if (key == "symbol") return text_into(item, entry.symbol);
        if (key == "orderCode") return text_into(item, entry.order_code);
        if (key == "orderKey") {
            json::od::json_type type;
            if (auto code = item.type().get(type)) return fail(json::error(code, "a JSON value"));
            entry.has_order_key = type == json::od::json_type::string;
            entry.order_key.clear();
            if (!entry.has_order_key) return json::validate(item);
            return json::read(item, entry.order_key);
        }
        return json::validate(item);
    };
    auto ok = for_each_member(value, [&](std::string_view key, json::Value& item) -> Result<void> {
        if (key == "messageCategory") return text_into(item, entry.category);
        if (key != "parametersTO") return json::validate(item);
        // A later "parametersTO" replaces an earlier one whole.
        entry.has_parameters = true;
        entry.order_status.clear();
        entry.reject_reason.clear();
        entry.symbol.clear();
        entry.has_order_key = false;
        entry.order_key.clear();
        entry.order_code.clear();
        return for_each_member(item, parameters);
    });
    if (!ok) return fail(std::move(ok.error()));
    return entry;
}

}  // namespace

Decoded platform_message(Body& body, const WsEnvelope&, const Decoding&) {
    auto type = body.root_type();
    if (!type || *type != json::od::json_type::array) return std::nullopt;
    auto root = body.root("a sequence");
    if (!root) return std::nullopt;
    json::od::array array;
    if (root->get_array().get(array)) return std::nullopt;
    std::optional<message::OrderRejected> rejected;
    for (auto element : array) {
        json::Value value;
        if (std::move(element).get(value)) return std::nullopt;
        if (rejected) {
            // The rest is only checked, so that a malformed body is never taken for a message.
            if (!json::validate(value)) return std::nullopt;
            continue;
        }
        auto entry = read_entry(value);
        if (!entry) return std::nullopt;
        if (entry->category != "TRADE_LOG" || !entry->has_parameters ||
            entry->order_status != "REJECTED" || entry->reject_reason.empty()) {
            continue;
        }
        rejected = message::OrderRejected{
            entry->has_order_key ? std::move(entry->order_key) : std::move(entry->order_code),
            std::move(entry->symbol), std::move(entry->reject_reason)};
    }
    if (!rejected) return std::nullopt;
    // Always written, with the platform's text made inert.
    diag_line(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}",
                          escape_controls(rejected->symbol), escape_controls(rejected->reason)));
    return std::move(*rejected);
}

}  // namespace tarnwick::dxtrade::branch
