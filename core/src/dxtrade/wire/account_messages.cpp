// Bodies of ACCOUNTS, ACCOUNT_SWITCHED, ACCOUNT_METRICS, ORDERS and POSITIONS.
#include "dxtrade/wire/body_readers.hpp"
#include "dxtrade/wire/order_completion.hpp"
#include "records/reader_tables.hpp"

namespace tarnwick::dxtrade {

namespace {

// Reads an account id through its text form. The output is assigned only on success, so a failed
// read leaves it untouched.
Result<void> read_account_id_value(json::Value& value, std::string& out) {
    auto text = json::value_text(value);
    if (!text) return fail(std::move(text.error()));
    out = std::move(*text);
    return {};
}

// The current account is optional and may be missing while accounts are still listed.
struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
};

struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

}  // namespace
}  // namespace tarnwick::dxtrade

namespace tarnwick::json {
using dxtrade::AccountMetricsBody;
using dxtrade::AccountsBody;
using dxtrade::DxTradeAccount;
using dxtrade::read_account_id_value;
// Ties JSON member names to struct fields for read_body. These specialisations belong to the json
// namespace and must stand before the branch functions, whose read_body calls use them. The id
// goes through read_account_id_value instead of the plain field reader.
template <>
struct RecordFields<DxTradeAccount> {
    using T = DxTradeAccount;
    static constexpr std::array fields{
        field_with<&T::id, read_account_id_value>("id", true),
        field<&T::accountCode>("accountCode"),
        field<&T::paperMoney>("paperMoney"),
        field<&T::cashType>("cashType"),
        field<&T::tradeAssetTypes>("tradeAssetTypes"),
        field<&T::currency>("currency"),
    };
};
template <>
struct RecordFields<AccountsBody> {
    using T = AccountsBody;
    static constexpr std::array fields{
        field<&T::currentAccount>("currentAccount"),
        field<&T::availableAccounts>("availableAccounts"),
    };
};
template <>
struct RecordFields<AccountMetricsBody> {
    using T = AccountMetricsBody;
    static constexpr std::array fields{field<&T::allMetrics>("allMetrics")};
};
}  // namespace tarnwick::json

namespace tarnwick::dxtrade::branch {

// A body that cannot be read is logged and yields no message, so nothing partial is passed on.
Decoded accounts(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<AccountsBody>(body, "struct AccountsBody");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse ACCOUNTS body: ", read.error());
        return std::nullopt;
    }
    // The message takes the list first and the current account second, the reverse of their order
    // in AccountsBody.
    return message::Accounts{std::move(read->availableAccounts), std::move(read->currentAccount)};
}

Decoded account_switched(Body& body, const WsEnvelope&, const Decoding& decoding) {
    std::string account_id;
    // Only a string "accountId" of an object body counts; anything else gives the empty id.
    // The body is walked whole so that a malformed one is not taken for a message.
    auto type = body.root_type();
    if (!type) return std::nullopt;
    // A scalar body such as 5 or null skips the walk and still gives a message with the empty id.
    if (*type == json::od::json_type::object || *type == json::od::json_type::array) {
        auto root = body.root("a JSON value");
        if (!root) return std::nullopt;
        json::od::object object;
        if (*type == json::od::json_type::array) {
            // An array cannot hold the member, but it is still checked to its end before the empty
            // id is reported.
            if (!json::validate(*root)) return std::nullopt;
        } else if (root->get_object().get(object)) {
            return std::nullopt;
        } else {
            // The on-demand parser reads forward and lazily, so each value has to be consumed in
            // turn; an error in one that was passed over could go unnoticed.
            for (auto member : object) {
                json::od::field entry;
                std::string_view key;
                if (std::move(member).get(entry) || entry.unescaped_key().get(key))
                    return std::nullopt;
                json::Value value = entry.value();
                json::od::json_type value_type;
                if (value.type().get(value_type)) return std::nullopt;
                if (key == "accountId" && value_type == json::od::json_type::string) {
                    if (!json::read(value, account_id)) return std::nullopt;
                    continue;
                }
                // For a repeated member the later one counts: "A1" followed by 7 clears the id
                // again and gives the empty one.
                if (key == "accountId") account_id.clear();
                if (!json::validate(value)) return std::nullopt;
            }
        }
    }
    decoding.line(fmt::format("[ws] ACCOUNT_SWITCHED to {}", account_id));
    return message::AccountSwitched{std::move(account_id)};
}

Decoded account_metrics(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    auto read = read_body<AccountMetricsBody>(body, "struct AccountMetricsBody");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse ACCOUNT_METRICS body: ", read.error());
        return std::nullopt;
    }
    // A readable body without allMetrics is no error: it gives no message and no log line.
    if (!read->allMetrics) return std::nullopt;
    // The metrics body has no account member of its own here, so the account is taken from the
    // envelope.
    return message::AccountMetrics{std::move(*read->allMetrics), envelope.accountId.text};
}

Decoded orders(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    // The raw text is built only in debug mode, and from the envelope, which leaves the body
    // unread for read_body below.
    if (decoding.debug)
        decoding.line(fmt::format("[ws] ORDERS raw body: {}", compact_body(envelope)));
    auto read = read_body<std::vector<Order>>(body, "a sequence");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse ORDERS body: ", read.error());
        return std::nullopt;
    }
    // Each order is completed in place, with the envelope's account id at hand, before the list
    // moves into the message.
    for (Order& order : *read) complete_order(order, envelope.accountId.text);
    return message::Orders{envelope.accountId.text, std::move(*read)};
}

// Follows the same path as orders, except that the positions are passed on as read, with no
// completion step. If reading fails, the whole list is dropped.
Decoded positions(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    if (decoding.debug)
        decoding.line(fmt::format("[ws] POSITIONS raw body: {}", compact_body(envelope)));
    auto read = read_body<std::vector<Position>>(body, "a sequence");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse POSITIONS body: ", read.error());
        return std::nullopt;
    }
    return message::Positions{envelope.accountId.text, std::move(*read)};
}

}  // namespace tarnwick::dxtrade::branch
