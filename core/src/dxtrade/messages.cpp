#include "dxtrade/messages.hpp"

#include <nlohmann/json.hpp>

#include "dxtrade/branches.hpp"

namespace tarnwick::dxtrade {

// Moves the strings out, so the account is spent afterwards; the && qualifier makes a caller write
// std::move to show that.
Account DxTradeAccount::into_normalized() && {
    return Account{std::move(id),       std::move(accountCode),     paperMoney,
                   std::move(cashType), std::move(tradeAssetTypes), std::move(currency)};
}

bool is_accounts_message(const DxTradeMessage& message) {
    return std::holds_alternative<message::Accounts>(message);
}

namespace {

struct Route {
    std::string_view type;
    branch::Decoded (*decode)(json::Document&, const WsEnvelope&);
};

// The types in the order they are matched.
constexpr Route kRoutes[] = {
    {"ACCOUNTS", branch::accounts},
    {"ACCOUNT_SWITCHED", branch::account_switched},
    {"ACCOUNT_METRICS", branch::account_metrics},
    {"ORDERS", branch::orders},
    {"POSITIONS", branch::positions},
    {"QUOTE", branch::quotes},
    {"TRADE", branch::trades},
    {"SUMMARY", branch::summaries},
    {"SHORT_LOCATE_DESTINATIONS", branch::short_locate_destinations},
    {"SHORT_LOCATE_ORDER", branch::short_locate_orders},
    {"SHORT_LOCATE_UPDATE", branch::short_locate_update},
    {"SHORT_LOCATE_QUOTE", branch::short_locate_update},
    {"SHORT_LOCATE_STATUS", branch::short_locate_update},
    {"SHORT_LOCATE_REQUEST", branch::short_locate_update},
    {"INSTRUMENTS", branch::instruments},
    {"RAZI_DEFAULT_BROKERAGE_ROUTING", branch::default_routes},
    {"USER_SETTINGS", branch::user_settings},
    {"LADDER", branch::ladder},
    {"TIME_AND_SALE", branch::time_and_sale},
    {"MESSAGE", branch::platform_message},
};

// The untouched body for an unhandled message; fails when the body is not JSON.
Result<DxTradeMessage> unhandled(WsEnvelope& envelope) {
    // With exceptions switched off, bad input gives a discarded value instead of a throw. The dump
    // drops whitespace and sorts object keys, so {"b":1, "a":2} is kept as {"a":2,"b":1}.
    auto tree = nlohmann::json::parse(envelope.body.text, nullptr, false);
    if (tree.is_discarded()) return fail(Error::json("invalid JSON in field \"body\""));
    return message::Unhandled{std::move(envelope.type), tree.dump()};
}

}  // namespace

namespace branch {
// Renders the body as unhandled() does, but a body that is not JSON gives an empty string, not an
// error.
std::string compact_body(const WsEnvelope& envelope) {
    auto tree = nlohmann::json::parse(envelope.body.text, nullptr, false);
    if (tree.is_discarded()) return {};
    return tree.dump();
}
}  // namespace branch

Result<DxTradeMessage> into_message(WsEnvelope envelope) {
    for (const Route& route : kRoutes) {
        if (route.type != envelope.type) continue;
        auto body = json::Document::open({envelope.body.text, envelope.body.readable});
        if (!body) return unhandled(envelope);
        if (auto decoded = route.decode(*body, envelope)) return std::move(*decoded);
        return unhandled(envelope);
    }
    return unhandled(envelope);
}

}  // namespace tarnwick::dxtrade
