#include "dxtrade/wire/messages.hpp"

#include "dxtrade/wire/body_readers.hpp"
#include "dxtrade/wire/unhandled_body.hpp"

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

// The untouched body for an unhandled message, in the tree library's words; fails when the
// body is not JSON.
Result<DxTradeMessage> unhandled_by_tree(WsEnvelope& envelope) {
    auto text = tree_text(envelope.body.text);
    if (!text) return fail(Error::json("invalid JSON in field \"body\""));
    return message::Unhandled{std::move(envelope.type), std::move(*text)};
}

// The same from a document open on the body, written without a tree when it can be.
Result<DxTradeMessage> unhandled(json::Document& document, WsEnvelope& envelope) {
    auto root = document.root("a JSON value");
    std::string text;
    if (root && write_tree_text(*root, text) && document.expect_end()) {
        return message::Unhandled{std::move(envelope.type), std::move(text)};
    }
    return unhandled_by_tree(envelope);
}

}  // namespace

namespace branch {
std::string compact_body(const WsEnvelope& envelope) {
    return tree_text(envelope.body.text).value_or(std::string());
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

// Reads the body while the envelope is read, in steps over the envelope's one document: the
// body decoded by its type; when that fails inside the body (or the type has no decoder), the
// body written as its Unhandled message carries it, in another reading of the rewound
// document. A body that neither step settles is left to a fresh reading (`unsettled`).
class BodyDecoder final : public InPlaceBody {
public:
    // `envelope_size`: the envelope's text, which bounds what writing its body usually takes.
    BodyDecoder(const Decoding& decoding, std::size_t envelope_size)
        : decoding_(decoding), envelope_size_(envelope_size) {}

    Outcome read(json::Value& value, const WsEnvelope& envelope) override {
        if (step_ == Step::decode) {
            const Route* route = route_of(envelope.type);
            // A platform MESSAGE writes its own line once decoded: it waits for the whole
            // envelope.
            if (route != nullptr && route->decode == branch::platform_message)
                return Outcome::Declined;
            if (route != nullptr) {
                branch::Body body(value);
                message = route->decode(body, envelope, decoding_);
                if (!message) {
                    step_ = Step::write;
                    return Outcome::Failed;
                }
                account_id = envelope.accountId;
                return Outcome::Decoded;
            }
            step_ = Step::write;
        }
        if (step_ == Step::write) {
            std::string text;
            text.reserve(envelope_size_);
            if (write_tree_text(value, text)) {
                message = message::Unhandled{envelope.type, std::move(text)};
                return Outcome::Decoded;
            }
            step_ = Step::given_up;
            return Outcome::Failed;
        }
        return Outcome::Declined;
    }

    // The decoding failed and the body waits to be written in another reading.
    bool wants_writing() const { return step_ == Step::write && !message; }
    // The body was offered but neither decoded nor written.
    bool unsettled() const { return step_ != Step::decode && !message; }

    std::optional<DxTradeMessage> message;
    EnvelopeAccountId account_id;  // as the branch saw it

private:
    enum class Step { decode, write, given_up };
    Step step_ = Step::decode;
    Decoding decoding_;
    std::size_t envelope_size_;
};

bool same_account_id(const EnvelopeAccountId& a, const EnvelopeAccountId& b) {
    return a.kind == b.kind && a.text == b.text;
}

}  // namespace

Result<DxTradeMessage> into_message(WsEnvelope envelope, const Decoding& decoding) {
    const Route* route = route_of(envelope.type);
    auto document = json::Document::open(envelope.body.text, envelope.body.readable);
    if (!document) return unhandled_by_tree(envelope);
    if (route != nullptr) {
        branch::Body body(*document);
        if (auto decoded = route->decode(body, envelope, decoding)) return std::move(*decoded);
        if (!document->rewind()) return unhandled_by_tree(envelope);
    }
    return unhandled(*document, envelope);
}

Result<DxTradeMessage> read_message(std::string_view text, std::size_t readable,
                                    const Decoding& decoding) {
    Decoding quiet = decoding;
    quiet.debug = false;
    const auto in_two_steps = [&]() -> Result<DxTradeMessage> {
        auto envelope = read_envelope(text, readable);
        if (!envelope) return fail(std::move(envelope.error()));
        return into_message(std::move(*envelope), quiet);
    };
    auto document = json::Document::open(text, readable);
    if (!document) return fail(std::move(document.error()));
    BodyDecoder decoder(quiet, text.size());
    auto envelope = read_envelope(*document, text, readable, decoder);
    if (decoder.wants_writing() && document->rewind()) {
        envelope = read_envelope(*document, text, readable, decoder);
    }
    // A malformed body, or one beyond the writer: read afresh, the tree library decides.
    if (decoder.unsettled()) return in_two_steps();
    if (!envelope) return fail(std::move(envelope.error()));
    if (!decoder.message) return into_message(std::move(*envelope), quiet);
    // A branch's verdict never depends on "accountId", but what it decodes may: one that came
    // after the body is read again below.
    if (std::holds_alternative<message::Unhandled>(*decoder.message) ||
        same_account_id(decoder.account_id, envelope->accountId)) {
        return std::move(*decoder.message);
    }
    return in_two_steps();
}

}  // namespace tarnwick::dxtrade
