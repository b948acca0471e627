#include "dxtrade/wire/messages.hpp"

#include <nlohmann/json.hpp>

#include "dxtrade/wire/body_readers.hpp"

namespace tarnwick::dxtrade {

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
    branch::Decoded (*decode)(branch::Body&, const WsEnvelope&, const Decoding&);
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
    auto tree = nlohmann::json::parse(envelope.body.text, nullptr, false);
    if (tree.is_discarded()) return fail(Error::json("invalid JSON in field \"body\""));
    return message::Unhandled{std::move(envelope.type), tree.dump()};
}

}  // namespace

namespace branch {
std::string compact_body(const WsEnvelope& envelope) {
    auto tree = nlohmann::json::parse(envelope.body.text, nullptr, false);
    if (tree.is_discarded()) return {};
    return tree.dump();
}
}  // namespace branch

namespace branch {

Result<json::od::json_type> Body::root_type() {
    if (document_) return document_->root_type();
    json::od::json_type type;
    if (auto code = value_->type().get(type)) return fail(json::error(code, "a JSON value"));
    return type;
}

Result<json::Value> Body::root(std::string_view expected) {
    if (document_) return document_->root(expected);
    if (auto ok = json::expect_container(*value_, expected); !ok)
        return fail(std::move(ok.error()));
    return *value_;
}

}  // namespace branch

namespace {

const Route* route_of(std::string_view type) {
    for (const Route& route : kRoutes) {
        if (route.type == type) return &route;
    }
    return nullptr;
}

// Decodes the body while the envelope is read. Only a body that decodes is taken; a failing
// one makes the caller read the envelope again the usual way, which builds its Unhandled.
class BodyDecoder final : public InPlaceBody {
public:
    explicit BodyDecoder(const Decoding& decoding) : decoding_(decoding) {}

    Outcome read(json::Value& value, const WsEnvelope& envelope) override {
        const Route* route = route_of(envelope.type);
        // A platform MESSAGE writes its own line once decoded: it waits for the whole envelope.
        if (route == nullptr || route->decode == branch::platform_message) return Outcome::Declined;
        branch::Body body(value);
        message = route->decode(body, envelope, decoding_);
        if (!message) {
            failed = true;
            return Outcome::Failed;
        }
        account_id = envelope.accountId;
        return Outcome::Decoded;
    }

    std::optional<DxTradeMessage> message;
    EnvelopeAccountId account_id;  // as the branch saw it
    bool failed = false;

private:
    Decoding decoding_;
};

bool same_account_id(const EnvelopeAccountId& a, const EnvelopeAccountId& b) {
    return a.kind == b.kind && a.text == b.text;
}

}  // namespace

Result<DxTradeMessage> into_message(WsEnvelope envelope, const Decoding& decoding) {
    const Route* route = route_of(envelope.type);
    if (route == nullptr) return unhandled(envelope);
    auto document = json::Document::open(envelope.body.text, envelope.body.readable);
    if (!document) return unhandled(envelope);
    branch::Body body(*document);
    if (auto decoded = route->decode(body, envelope, decoding)) return std::move(*decoded);
    return unhandled(envelope);
}

Result<DxTradeMessage> read_message(std::string_view text, std::size_t readable,
                                    const Decoding& decoding) {
    Decoding quiet = decoding;
    quiet.debug = false;
    BodyDecoder decoder(quiet);
    auto envelope = read_envelope(text, readable, decoder);
    if (!decoder.failed) {
        if (!envelope) return fail(std::move(envelope.error()));
        if (!decoder.message) return into_message(std::move(*envelope), quiet);
        if (same_account_id(decoder.account_id, envelope->accountId))
            return std::move(*decoder.message);
        // The body came before an "accountId" its message carries: read it again below.
    }
    auto again = read_envelope(text, readable);
    if (!again) return fail(std::move(again.error()));
    return into_message(std::move(*again), quiet);
}

}  // namespace tarnwick::dxtrade
