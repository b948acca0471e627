// Bodies of QUOTE, TRADE, SUMMARY, LADDER, TIME_AND_SALE and INSTRUMENTS, and the
// symbol-search reply.
#include "dxtrade/wire/market_data.hpp"

#include "dxtrade/wire/body_readers.hpp"
#include "records/reader_tables.hpp"

namespace tarnwick::json {

using namespace tarnwick::dxtrade;

// Pairs each JSON key with its member for json::read. No key is marked as required, so an entry
// without a symbol still reads and is then dropped by read_quotes.
template <>
struct RecordFields<QuoteWire> {
    using T = QuoteWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol"),       field<&T::bid>("bid"),   field<&T::ask>("ask"),
        field<&T::markPrice>("markPrice"), field<&T::date>("date"),
    };
};
// quantity and lastDirection are read here although `trades` does not pass them on.
template <>
struct RecordFields<TradeWire> {
    using T = TradeWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol"), field<&T::last>("last"),
        field<&T::volume>("volume"), field<&T::quantity>("quantity"),
        field<&T::time>("time"),     field<&T::lastDirection>("lastDirection"),
    };
};
// The values go no further than the check in `summaries`, so this table matters for which SUMMARY
// bodies count as readable.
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
// Both keys are required: into_broker_events compares modelFilter with "ORDER" and uses the symbol
// to name the depth update.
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
namespace {
// A level's exchanges, each kept as its (exchangeCode, size) pair.
Result<void> read_exchanges(Value& value, std::vector<std::pair<std::string, std::int64_t>>& out) {
    // Emptied first, so the result holds the pairs of this value alone.
    out.clear();
    return read_elements(value, [&](Value& item) -> Result<void> {
        LadderExchangeWire exchange;
        // One unreadable exchange fails its level, and through it the book and the whole LADDER
        // body.
        if (auto ok = read(item, exchange); !ok) return ok;
        // A level lists a few exchanges: one allocation instead of one per doubling.
        if (out.empty()) out.reserve(4);
        out.emplace_back(std::move(exchange.exchangeCode), exchange.size);
        return {};
    });
}
}  // namespace

// marketMakerTOs may be absent and goes through read_exchanges, which turns
// {"exchangeCode":"X","size":5} into the pair ("X", 5).
template <>
struct RecordFields<LadderLevelWire> {
    using T = LadderLevelWire;
    static constexpr std::array fields{
        field<&T::price>("price", true),
        field<&T::size>("size", true),
        field_with<&T::exchange_sizes, read_exchanges>("marketMakerTOs"),
    };
};
// Either side of a book may be absent, but orderBookSymbol may not; read_book applies that same
// rule early when it just needs a verdict.
template <>
struct RecordFields<LadderBookWire> {
    using T = LadderBookWire;
    static constexpr std::array fields{
        field<&T::orderBookSymbol>("orderBookSymbol", true),
        field<&T::bids>("bids"),
        field<&T::asks>("asks"),
    };
};
// time, price and size go into the event as they are, so they are required. An absent exchangeCode
// is replaced by an empty string when the event is made.
template <>
struct RecordFields<TimeAndSaleEntryWire> {
    using T = TimeAndSaleEntryWire;
    static constexpr std::array fields{
        field<&T::time>("time", true),   field<&T::exchangeCode>("exchangeCode"),
        field<&T::price>("price", true), field<&T::size>("size", true),
        field<&T::type>("type"),
    };
};
template <>
struct RecordFields<TimeAndSaleSymbolWire> {
    using T = TimeAndSaleSymbolWire;
    static constexpr std::array fields{
        field<&T::symbol>("symbol", true),
        field<&T::list>("list"),
    };
};

// The id has its own reader, string_or_number, while the other members use the default one. No
// member is required.
template <>
struct RecordFields<DxTradeSuggest> {
    using T = DxTradeSuggest;
    static constexpr std::array fields{
        field_with<&T::id, string_or_number>("id"),
        field<&T::name>("name"),
        field<&T::description>("description"),
        field<&T::type>("type"),
        field<&T::exchange>("exchange"),
        field<&T::tickSize>("tickSize"),
    };
};
template <>
struct RecordFields<MultiAssetRoot> {
    using T = MultiAssetRoot;
    static constexpr std::array fields{field<&T::suggests>("suggests")};
};

// The symbol-search answer: {"root": MultiAssetRoot}, other members ignored.
struct SymbolSearchAnswer {
    // Optional, so that an answer without "root" still reads.
    std::optional<tarnwick::dxtrade::MultiAssetRoot> root;
};
template <>
struct RecordFields<SymbolSearchAnswer> {
    using T = SymbolSearchAnswer;
    static constexpr std::array fields{field<&T::root>("root")};
};

}  // namespace tarnwick::json

namespace tarnwick::dxtrade {

Result<MultiAssetRoot> read_symbol_search_answer(std::string_view json) {
    auto answer = json::read_text<json::SymbolSearchAnswer>(json);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An answer without a root counts as an empty result and not as an error; the error path above
    // is for text that does not read.
    return answer->root.value_or(MultiAssetRoot{});
}

namespace branch {

namespace {
// Reads the list all or nothing: one bad element fails the body, the failure line is written when
// debugging is on, and the empty result leaves the message unhandled.
template <class T>
std::optional<std::vector<T>> read_list(Body& body, const Decoding& decoding,
                                        std::string_view failure) {
    auto read = read_body<std::vector<T>>(body, "a sequence");
    if (!read) {
        failure_line(decoding, failure, read.error());
        return std::nullopt;
    }
    return std::move(*read);
}

// QUOTE and TRADE entries become quotes as they are read; entries without a symbol are
// dropped.
template <class Wire, class ToQuote>
std::optional<std::vector<PriceQuote>> read_quotes(Body& body, const Decoding& decoding,
                                                   std::string_view failure, ToQuote to_quote) {
    std::vector<PriceQuote> quotes;
    auto read = read_body_elements(body, "a sequence", [&](json::Value& item) -> Result<void> {
        // A fresh record for each element, so a member absent from one entry cannot keep the value
        // of the entry before it.
        Wire wire;
        if (auto ok = json::read(item, wire); !ok) return ok;
        // The to_quote functions dereference the symbol without a check, so this test must come
        // first. Of three entries with the second lacking a symbol, two quotes result.
        if (wire.symbol) quotes.push_back(to_quote(wire));
        return {};
    });
    // Quotes gathered before the fault are discarded too: if the third of five entries fails, none
    // is returned.
    if (!read) {
        failure_line(decoding, failure, read.error());
        return std::nullopt;
    }
    return quotes;
}
}  // namespace

Decoded quotes(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto quotes = read_quotes<QuoteWire>(
        body, decoding, "[ws] Failed to parse QUOTE body: ", [](QuoteWire& wire) {
            // The members are filled by position, so this order must follow PriceQuote's.
            // markPrice takes the place that `trades` gives to the last price, and the final
            // place, used there for volume, stays empty.
            return PriceQuote{std::move(*wire.symbol), wire.bid,  wire.ask,
                              wire.markPrice,          wire.date, std::nullopt};
        });
    if (!quotes) return std::nullopt;
    return message::Quotes{std::move(*quotes)};
}

Decoded trades(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto quotes = read_quotes<TradeWire>(body, decoding,
                                         "[ws] Failed to parse TRADE body: ", [](TradeWire& wire) {
                                             // The two empty places are those `quotes` fills with
                                             // bid and ask, which a trade does not carry.
                                             return PriceQuote{std::move(*wire.symbol),
                                                               std::nullopt,
                                                               std::nullopt,
                                                               wire.last,
                                                               wire.time,
                                                               wire.volume};
                                         });
    if (!quotes) return std::nullopt;
    return message::Trades{std::move(*quotes)};
}

Decoded summaries(Body& body, const WsEnvelope&, const Decoding& decoding) {
    // The entries are checked but carry nothing the system keeps.
    if (!read_list<SummaryWire>(body, decoding, "[ws] Failed to parse SUMMARY body: "))
        return std::nullopt;
    // An empty message is not the same as nullopt: the body was understood and simply leads to no
    // events, whereas nullopt would leave it unhandled.
    return message::Summaries{};
}

Decoded instruments(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto list = read_list<Instrument>(body, decoding, "[ws] Failed to parse INSTRUMENTS body: ");
    if (!list) return std::nullopt;
    return message::Instruments{std::move(*list)};
}

namespace {
// A book without "orderBookSymbol" is an older platform's (the symbol beside the levels) and
// never reads. When only the verdict counts (no failure line is written) it is refused before
// its levels are read; otherwise the book is read in order, so the line names its first fault.
Result<void> read_book(json::Value& value, LadderBookWire& book, bool verdict_only) {
    if (!verdict_only) return json::read(value, book);
    auto object = json::open_object(value);
    if (!object) return fail(std::move(object.error()));
    // The members are read from this same object afterwards, so the lookup has to leave it
    // readable from its first member.
    auto lacking = json::lacks_key(*object, "orderBookSymbol");
    if (!lacking) return fail(std::move(lacking.error()));
    if (*lacking) return fail(json::detail::missing_field("orderBookSymbol"));
    // Uses the same table as the plain read, so a field added there is picked up on both paths.
    return json::read_members(*object, book, json::RecordFields<LadderBookWire>::fields);
}
}  // namespace

Decoded ladder(Body& body, const WsEnvelope&, const Decoding& decoding) {
    std::vector<LadderBookWire> books;
    auto read = read_body_elements(body, "a sequence", [&](json::Value& item) {
        // The book is placed in the vector before it is read, so its levels are filled in place. A
        // failed read leaves a partial book behind, which is dropped with the whole list below.
        return read_book(item, books.emplace_back(), !decoding.debug);
    });
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse LADDER body: ", read.error());
        return std::nullopt;
    }
    // Books are kept whatever their modelFilter; into_broker_events does the selecting.
    return message::Ladder{std::move(books)};
}

// A record without a symbol fails the whole body here, because the table requires the key, whereas
// read_quotes just drops such an entry.
Decoded time_and_sale(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto symbols = read_list<TimeAndSaleSymbolWire>(body, decoding,
                                                    "[ws] Failed to parse TIME_AND_SALE body: ");
    if (!symbols) return std::nullopt;
    return message::TimeAndSales{std::move(*symbols)};
}

}  // namespace branch
}  // namespace tarnwick::dxtrade
