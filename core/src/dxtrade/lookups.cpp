// DxTradeHandle: symbol search, instrument data and the market-data subscriptions.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "dxtrade/auth.hpp"
#include "dxtrade/handle.hpp"
#include "dxtrade/wire/market_data.hpp"
#include "support/debug.hpp"
#include "support/utf8.hpp"
#include "records/reader.hpp"

namespace tarnwick::dxtrade {

namespace {

using nlohmann::json;

// An answer that is not the expected JSON reads as an I/O failure.
Error unreadable_answer(const Error& error) {
    return Error::io("Failed to read JSON: " + error.text());
}

// Each symbol yields two adjacent entries, one per model filter, so {"ABC", "XYZ"} gives four.
// Starting from json::array() makes an empty list serialize as [] and not as null.
json depth_entries(const std::vector<std::string>& symbols) {
    json entries = json::array();
    for (const std::string& symbol : symbols) {
        entries.push_back({{"modelFilter", "ORDER"}, {"symbol", symbol}});
        entries.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", symbol}});
    }
    return entries;
}

// An indent of -1 keeps the body on one line. The replace handler substitutes invalid UTF-8 in a
// symbol, where the default handler would make dump throw.
std::string compact(const json& body) {
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// One subscription PUT: its outcome is only logged (when debugging), never an error.
void DxTradeHandle::put_subscription(std::string_view tag, std::string_view what,
                                     const std::string& url, const std::string& body) const {
    debug_line(fmt::format("[{}] PUT {} body={}", tag, url, body));
    auto answer = agent().send("PUT", url, auth_headers(), body);
    if (answer) {
        debug_line(
            fmt::format("[{}] {} response: {}", tag, what, utf8::cut_chars(answer->body, 500)));
    } else {
        debug_line(fmt::format("[{}] {} failed: {}", tag, what, answer.error().text()));
    }
}

// A failed send keeps its own error, while an unreadable answer is rewrapped as an I/O error. A
// search without hits is a success with an empty vector.
Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) const {
    // instrumentTypes is repeated on purpose: one parameter for each instrument type asked for.
    const std::string url = fmt::format(
        "{}/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
        base_url(), net::percent_encode(query));
    auto answer = agent().send("GET", url, auth_headers());
    if (!answer) return fail(std::move(answer.error()));
    auto root = read_symbol_search_answer(answer->body);
    if (!root) return fail(unreadable_answer(root.error()));
    std::vector<SymbolSuggest> suggestions;
    suggestions.reserve(root->suggests.size());
    // The loop variable is a non-const reference so that the strings can be moved out of root,
    // which is local and not used afterwards. The initializer is positional and starts with
    // tickSize, so it must follow the member order of SymbolSuggest.
    for (DxTradeSuggest& hit : root->suggests) {
        suggestions.push_back(SymbolSuggest{hit.tickSize, std::move(hit.id), std::move(hit.name),
                                            std::move(hit.description), std::move(hit.type),
                                            std::move(hit.exchange)});
    }
    return suggestions;
}

// Errors split as in search_symbol: a failed send passes through unchanged, an answer that does
// not read as an instrument becomes an I/O error.
Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) const {
    const std::string url =
        fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                    base_url(), net::percent_encode(symbol));
    auto answer = agent().send("GET", url, auth_headers());
    if (!answer) return fail(std::move(answer.error()));
    auto instrument = read_instrument(answer->body);
    if (!instrument) return fail(unreadable_answer(instrument.error()));
    return std::move(*instrument);
}

// Sends two PUTs in a fixed order, instruments first and market data second. The second goes out
// even if the first failed, because put_subscription reports nothing back; for the same reason the
// result is success in either case.
Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) const {
    put_subscription("instruments", "subscribe",
                     base_url() + "/api/instruments/subscribeInstrumentSymbols",
                     compact({{"instruments", symbols}}));
    // This call only adds: symbolsToRemove is sent as an explicit empty array.
    put_subscription("quotes", "marketdata subscribe", base_url() + "/api/marketdata",
                     compact({{"symbolsToAdd", symbols}, {"symbolsToRemove", json::array()}}));
    return {};
}

// Additions and removals share one PUT. Both lists go through depth_entries, so a removal names
// the same two model filters that the subscription named.
Result<void> DxTradeHandle::subscribe_depth(
    const std::vector<std::string>& symbols_to_add,
    const std::vector<std::string>& symbols_to_remove) const {
    put_subscription("depth", "marketdepth subscribe", base_url() + "/api/marketdepth",
                     compact({{"symbolsToAdd", depth_entries(symbols_to_add)},
                              {"symbolsToRemove", depth_entries(symbols_to_remove)}}));
    return {};
}

// Takes plain symbol strings, without the model filters that depth needs. A failed PUT is logged
// and the result is still success.
Result<void> DxTradeHandle::subscribe_timeandsale(
    const std::vector<std::string>& symbols_to_add,
    const std::vector<std::string>& symbols_to_remove) const {
    put_subscription(
        "tas", "timeandsale subscribe", base_url() + "/api/timeandsale",
        compact({{"symbolsToAdd", symbols_to_add}, {"symbolsToRemove", symbols_to_remove}}));
    return {};
}

}  // namespace tarnwick::dxtrade
