// Bodies of QUOTE, TRADE, SUMMARY, LADDER, TIME_AND_SALE and INSTRUMENTS, and the
// symbol-search reply.
#include "dxtrade/market_data.hpp"

#include "dxtrade/branches.hpp"
#include "types_json_records.hpp"

namespace tarnwick::json {

using namespace tarnwick::dxtrade;

template <>
struct RecordFields<QuoteWire> {
    using T = QuoteWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol"), field<&T::bid>("bid"), field<&T::ask>("ask"),
        field<&T::markPrice>("markPrice"), field<&T::date>("date"),
    };
};
template <>
struct RecordFields<TradeWire> {
    using T = TradeWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol"),     field<&T::last>("last"), field<&T::volume>("volume"),
        field<&T::quantity>("quantity"), field<&T::time>("time"),
        field<&T::lastDirection>("lastDirection"),
    };
};
template <>
struct RecordFields<SummaryWire> {
    using T = SummaryWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol"),
        field<&T::dayHigh>("dayHigh"),
        field<&T::dayLow>("dayLow"),
        field<&T::dayOpen>("dayOpen"),
        field<&T::dayClosePrice>("dayClosePrice"),
        field<&T::prevDayClose>("prevDayClose"),
        field<&T::openInterest>("openInterest"),
        field<&T::quantity>("quantity"),
    };
};
template <>
struct RecordFields<LadderSymbolWire> {
    using T = LadderSymbolWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol", true),
        field<&T::modelFilter>("modelFilter", true),
    };
};
template <>
struct RecordFields<LadderExchangeWire> {
    using T = LadderExchangeWire;
    static constexpr std::array fields{
        field<&T::exchangeCode>("exchangeCode", true),
        field<&T::size>("size"),
    };
};
template <>
struct RecordFields<LadderLevelWire> {
    using T = LadderLevelWire;
    static constexpr std::array fields{
        field<&T::price>("price", true),
        field<&T::size>("size", true),
        field<&T::marketMakerTOs>("marketMakerTOs"),
    };
};
template <>
struct RecordFields<LadderBookWire> {
    using T = LadderBookWire;
    static constexpr std::array fields{
        field<&T::orderBookSymbol>("orderBookSymbol", true),
        field<&T::bids>("bids"),
        field<&T::asks>("asks"),
    };
};
template <>
struct RecordFields<TimeAndSaleEntryWire> {
    using T = TimeAndSaleEntryWire;
    static constexpr std::array fields{
        field<&T::time>("time", true),    field<&T::exchangeCode>("exchangeCode"),
        field<&T::price>("price", true),  field<&T::size>("size", true),
        field<&T::type>("type"),
    };
};
// Groups the entries of one symbol; the symbol is stored once here and not repeated in each
// TimeAndSaleEntryWire.
template <>
struct RecordFields<TimeAndSaleSymbolWire> {
    using T = TimeAndSaleSymbolWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol", true),
        field<&T::list>("list"),
    };
};


template <>
struct RecordFields<DxTradeSuggest> {
    using T = DxTradeSuggest;
    static constexpr std::array fields{
        field_with<&T::id, string_or_number>("id"), field<&T::name>("name"),
        field<&T::description>("description"), field<&T::type>("type"),
        field<&T::exchange>("exchange"),       field<&T::tickSize>("tickSize"),
    };
};
template <>
struct RecordFields<MultiAssetRoot> {
    using T = MultiAssetRoot;
    static constexpr std::array fields{field<&T::suggests>("suggests")};
};

// The symbol-search answer: {"root": MultiAssetRoot}, other members ignored.
struct SymbolSearchAnswer {
    // Optional, so that an answer without "root" can be told apart from an unreadable one.
    std::optional<tarnwick::dxtrade::MultiAssetRoot> root;
};
template <>
struct RecordFields<SymbolSearchAnswer> {
    using T = SymbolSearchAnswer;
    static constexpr std::array fields{field<&T::root>("root")};
};

}  // namespace tarnwick::json

namespace tarnwick::dxtrade {

Result<MultiAssetRoot> read_multi_asset_root(std::string_view json) {
    return json::read_text<MultiAssetRoot>(json);
}

// Has three outcomes: text that cannot be read gives an error, an answer without "root" gives an
// empty MultiAssetRoot, and otherwise the suggestions found are returned. Callers can therefore
// treat an empty list as a normal result.
Result<MultiAssetRoot> read_symbol_search_answer(std::string_view json) {
    auto answer = json::read_text<json::SymbolSearchAnswer>(json);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->root.value_or(MultiAssetRoot{});
}

namespace branch {

namespace {
template <class T>
std::optional<std::vector<T>> read_list(Body& body, std::string_view failure) {
    auto read = read_body<std::vector<T>>(body, "a sequence");
    if (!read) {
        failure_line(failure, read.error());
        return std::nullopt;
    }
    return std::move(*read);
}
}  // namespace

Decoded quotes(Body& body, const WsEnvelope&) {
    auto wires = read_list<QuoteWire>(body, "[ws] Failed to parse QUOTE body: ");
    if (!wires) return std::nullopt;
    message::Quotes out;
    out.quotes.reserve(wires->size());
    for (QuoteWire& wire : *wires) {
        if (!wire.symbol) continue;
        out.quotes.push_back(PriceQuote{std::move(*wire.symbol), wire.bid, wire.ask,
                                        wire.markPrice, wire.date, std::nullopt});
    }
    return out;
}

Decoded trades(Body& body, const WsEnvelope&) {
    auto wires = read_list<TradeWire>(body, "[ws] Failed to parse TRADE body: ");
    if (!wires) return std::nullopt;
    message::Trades out;
    out.quotes.reserve(wires->size());
    for (TradeWire& wire : *wires) {
        if (!wire.symbol) continue;
        out.quotes.push_back(PriceQuote{std::move(*wire.symbol), std::nullopt, std::nullopt,
                                        wire.last, wire.time, wire.volume});
    }
    return out;
}

Decoded summaries(Body& body, const WsEnvelope&) {
    // The entries are checked but carry nothing the system keeps.
    if (!read_list<SummaryWire>(body, "[ws] Failed to parse SUMMARY body: ")) return std::nullopt;
    return message::Summaries{};
}

Decoded instruments(Body& body, const WsEnvelope&) {
    auto list = read_list<Instrument>(body, "[ws] Failed to parse INSTRUMENTS body: ");
    if (!list) return std::nullopt;
    return message::Instruments{std::move(*list)};
}

Decoded ladder(Body& body, const WsEnvelope&) {
    auto books = read_list<LadderBookWire>(body, "[ws] Failed to parse LADDER body: ");
    if (!books) return std::nullopt;
    return message::Ladder{std::move(*books)};
}

Decoded time_and_sale(Body& body, const WsEnvelope&) {
    auto symbols = read_list<TimeAndSaleSymbolWire>(body, "[ws] Failed to parse TIME_AND_SALE body: ");
    if (!symbols) return std::nullopt;
    return message::TimeAndSales{std::move(*symbols)};
}

}  // namespace branch
}  // namespace tarnwick::dxtrade
