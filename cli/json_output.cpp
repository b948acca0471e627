#include "cli/json_output.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick::cli {

namespace {

using json_out::Writer;

// A raw JSON value kept as the platform sent it, written compactly (so that it never breaks
// a JSON Lines record); text that does not read as JSON is written as a string.
void write_raw(Writer& out, const std::optional<std::string>& raw) {
    if (!raw) {
        out.null();
        return;
    }
    const auto value = nlohmann::json::parse(*raw, nullptr, false);
    if (value.is_discarded()) {
        out.string(*raw);
    } else {
        out.raw(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void write_texts(Writer& out, const std::vector<std::string>& texts) {
    out.begin_array();
    for (const auto& text : texts) out.string(text);
    out.end_array();
}

template <class Map>
void write_text_map(Writer& out, const Map& map) {
    out.begin_object();
    for (const auto& [key, value] : map) out.field(key, value);
    out.end_object();
}

template <class Record>
void write_list(Writer& out, const std::vector<Record>& records) {
    out.begin_array();
    for (const Record& record : records) write_json(out, record);
    out.end_array();
}

template <class Record>
void write_optional(Writer& out, const std::optional<Record>& record) {
    if (record) {
        write_json(out, *record);
    } else {
        out.null();
    }
}

void write_levels(Writer& out, const std::vector<event::DepthLevel>& levels) {
    out.begin_array();
    for (const auto& level : levels) {
        out.begin_object().field("price", level.price).field("size", level.size);
        out.key("exchange_sizes").begin_array();
        for (const auto& [exchange, size] : level.exchange_sizes) {
            out.begin_object().field("exchange_code", exchange).field("size", size).end_object();
        }
        out.end_array().end_object();
    }
    out.end_array();
}

// The payload fields of each event, written after its "event" member.
struct EventFields {
    Writer& out;

    void operator()(const event::Accounts& e) {
        out.key("accounts");
        write_list(out, e.accounts);
        out.key("current");
        write_optional(out, e.current);
    }
    void operator()(const event::AccountSwitched& e) { out.field("account_id", e.account_id); }
    void operator()(const event::AccountMetricsUpdate& e) {
        out.field("account_id", e.account_id).key("metrics");
        write_json(out, e.metrics);
    }
    void operator()(const event::Orders& e) {
        out.field("account_id", e.account_id).key("orders");
        write_list(out, e.orders);
    }
    void operator()(const event::Positions& e) {
        out.field("account_id", e.account_id).key("positions");
        write_list(out, e.positions);
    }
    void operator()(const event::Instruments& e) {
        out.key("instruments");
        write_list(out, e.instruments);
    }
    void operator()(const event::PriceUpdate& e) {
        out.key("quote");
        write_json(out, e.quote);
    }
    void operator()(const event::ShortLocateDestinations& e) {
        out.key("destinations");
        write_texts(out, e.destinations);
    }
    void operator()(const event::ShortLocateUpdate& e) {
        out.key("request");
        write_json(out, e.request);
    }
    void operator()(const event::OrderRejection& e) {
        out.field("code", e.code).field("symbol", e.symbol).field("reason", e.reason);
    }
    void operator()(const event::DepthUpdate& e) {
        out.field("symbol", e.symbol).key("bids");
        write_levels(out, e.bids);
        out.key("asks");
        write_levels(out, e.asks);
    }
    void operator()(const event::TimeAndSale& e) {
        out.field("symbol", e.symbol)
            .field("exchange_code", e.exchange_code)
            .field("time", e.time)
            .field("price", e.price)
            .field("size", e.size);
    }
    void operator()(const event::DefaultRoutes& e) {
        out.key("routes").begin_object();
        for (const auto& [account, routes] : e.routes) {
            out.key(account);
            write_text_map(out, routes);
        }
        out.end_object();
    }
    void operator()(const event::UserSettings& e) {
        out.key("settings");
        write_text_map(out, e.settings);
    }
    void operator()(const event::Heartbeat&) {}
};

}  // namespace

void write_json(Writer& out, const Account& account) {
    out.begin_object()
        .field("id", account.id)
        .field("accountCode", account.accountCode)
        .field("paperMoney", account.paperMoney)
        .field("cashType", account.cashType)
        .key("tradeAssetTypes");
    if (account.tradeAssetTypes) {
        write_texts(out, *account.tradeAssetTypes);
    } else {
        out.null();
    }
    out.field("currency", account.currency).end_object();
}

void write_json(Writer& out, const AccountMetrics& m) {
    out.begin_object()
        .field("availableFunds", m.availableFunds)
        .field("openPl", m.openPl)
        .field("equity", m.equity)
        .field("initialMargin", m.initialMargin)
        .field("maintenanceMargin", m.maintenanceMargin)
        .field("netLiquidation", m.netLiquidation)
        .field("cashWithoutLoan", m.cashWithoutLoan)
        .field("stockBuyingPower", m.stockBuyingPower)
        .field("settledFunds", m.settledFunds)
        .field("dayClosedPl", m.dayClosedPl)
        .field("dayNetPl", m.dayNetPl)
        .field("dayOpenPl", m.dayOpenPl)
        .end_object();
}

void write_json(Writer& out, const Position& p) {
    out.begin_object().field("uid", p.uid).field("accountId", p.accountId).key("positionKey");
    if (p.positionKey) {
        out.begin_object()
            .field("instrumentId", p.positionKey->instrumentId)
            .field("positionCode", p.positionKey->positionCode)
            .end_object();
    } else {
        out.null();
    }
    out.field("quantity", p.quantity)
        .field("cost", p.cost)
        .field("costBasis", p.costBasis)
        .field("openCost", p.openCost)
        .field("marginRate", p.marginRate)
        .field("time", p.time)
        .field("modifiedTime", p.modifiedTime)
        .field("userLogin", p.userLogin)
        .key("takeProfit");
    write_raw(out, p.takeProfit);
    out.key("stopLoss");
    write_raw(out, p.stopLoss);
    out.field("symbol", p.symbol).end_object();
}

void write_json(Writer& out, const Instrument& i) {
    out.begin_object()
        .field("id", i.id)
        .field("symbol", i.symbol)
        .field("description", i.description)
        .field("type", i.type)
        .field("subtype", i.subtype)
        .field("currency", i.currency)
        .field("currencyPrecision", i.currencyPrecision)
        .field("precision", i.precision)
        .field("pipsSize", i.pipsSize)
        .field("quantityIncrement", i.quantityIncrement)
        .field("quantityPrecision", i.quantityPrecision)
        .field("priceIncrement", i.priceIncrement)
        .field("lotSize", i.lotSize)
        .field("multiplier", i.multiplier)
        .field("open", i.open)
        .field("tradingHours", i.tradingHours)
        .key("additionalFields");
    if (i.additionalFields) {
        write_text_map(out, *i.additionalFields);
    } else {
        out.null();
    }
    out.end_object();
}

void write_json(Writer& out, const PriceQuote& q) {
    out.begin_object()
        .field("symbol", q.symbol)
        .field("bid", q.bid)
        .field("ask", q.ask)
        .field("last", q.last)
        .field("time", q.time)
        .field("volume", q.volume)
        .end_object();
}

void write_json(Writer& out, const SymbolSuggest& s) {
    out.begin_object()
        .field("tickSize", s.tickSize)
        .field("id", s.id)
        .field("name", s.name)
        .field("description", s.description)
        .field("type", s.type)
        .field("exchange", s.exchange)
        .end_object();
}

void write_json(Writer& out, const ShortLocateRequest& r) {
    out.begin_object()
        .field("id", r.id)
        .field("symbol", r.symbol)
        .field("destination", r.destination)
        .field("createdTime", r.createdTime)
        .key("quote");
    if (r.quote) {
        out.begin_object()
            .field("expiresAt", r.quote->expiresAt)
            .field("quantity", r.quote->quantity)
            .field("ratePerShare", r.quote->ratePerShare)
            .field("totalCost", r.quote->totalCost)
            .end_object();
    } else {
        out.null();
    }
    out.field("requestedQuantity", r.requestedQuantity)
        .field("status", to_string(r.status))
        .end_object();
}

std::string status_json(const AppState& state, std::string_view broker) {
    std::string text;
    Writer out(text);
    out.begin_object().field("broker", broker).key("account");
    write_optional(out, state.current_account);
    out.key("metrics");
    write_optional(out, state.metrics);
    out.field("positions", state.positions.size())
        .field("orders", state.orders.size())
        .end_object();
    return text + "\n";
}

std::string positions_json(const AppState& state) { return array_json(state.positions); }
std::string orders_json(const AppState& state) { return array_json(state.orders); }
std::string accounts_json(const AppState& state) { return array_json(state.accounts); }

std::string action_json(std::optional<bool> sent, std::optional<std::string_view> verdict,
                        const std::optional<Order>& order,
                        const std::optional<std::string>& reason,
                        const std::optional<std::string>& client_order_id) {
    std::string text;
    Writer out(text);
    out.begin_object().field("sent", sent).field("verdict", verdict).key("order");
    write_optional(out, order);
    out.field("reason", reason).field("client_order_id", client_order_id).end_object();
    return text + "\n";
}

std::string_view event_name(const BrokerEvent& event) {
    static constexpr std::string_view kNames[] = {
        "Accounts",
        "AccountSwitched",
        "AccountMetricsUpdate",
        "Orders",
        "Positions",
        "Instruments",
        "PriceUpdate",
        "ShortLocateDestinations",
        "ShortLocateUpdate",
        "OrderRejection",
        "DepthUpdate",
        "TimeAndSale",
        "DefaultRoutes",
        "UserSettings",
        "Heartbeat",
    };
    static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
    return kNames[event.index()];
}

void append_event_line(std::string& out, const BrokerEvent& event) {
    Writer writer(out);
    writer.begin_object().field("event", event_name(event));
    std::visit(EventFields{writer}, event);
    writer.end_object();
    out += '\n';
}

}  // namespace tarnwick::cli
