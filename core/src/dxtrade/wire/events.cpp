/*
 * Visits a decoded message with one overload per message type and appends the resulting broker
 * events to a single vector, in the order the message holds its records. Strings and lists are
 * moved out of the message, which the entry function takes by value for that purpose. Some
 * messages become one event carrying a whole list, others one event per record, and an unhandled
 * one leaves at most a debug line.
 */
#include "dxtrade/wire/events.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

using Events = std::vector<BrokerEvent>;

// One event per quote, so an empty list gives none. That is the case for Summaries, which its body
// reader returns without quotes.
void add_quotes(Events& events, std::vector<PriceQuote>& quotes) {
    for (PriceQuote& quote : quotes) events.emplace_back(event::PriceUpdate{std::move(quote)});
}

// Holds references, so it must not outlive the vector and the decoding it is built from.
// std::visit needs an overload for each alternative of the message, so a new message type has to
// be given one here.
struct ToEvents {
    Events& events;
    const Decoding& decoding;

    void operator()(message::Accounts& m) {
        event::Accounts out;
        out.accounts.reserve(m.accounts.size());
        for (auto& account : m.accounts)
            out.accounts.push_back(std::move(account).into_normalized());
        if (m.current) out.current = std::move(*m.current).into_normalized();
        events.emplace_back(std::move(out));
    }
    void operator()(message::AccountSwitched& m) {
        events.emplace_back(event::AccountSwitched{std::move(m.account_id)});
    }
    void operator()(message::AccountMetrics& m) {
        events.emplace_back(event::AccountMetricsUpdate{std::move(m.account_id), m.metrics});
    }
    void operator()(message::Orders& m) {
        events.emplace_back(event::Orders{std::move(m.account_id), std::move(m.orders)});
    }
    void operator()(message::Positions& m) {
        events.emplace_back(event::Positions{std::move(m.account_id), std::move(m.positions)});
    }
    void operator()(message::Instruments& m) {
        events.emplace_back(event::Instruments{std::move(m.instruments)});
    }
    void operator()(message::Quotes& m) { add_quotes(events, m.quotes); }
    void operator()(message::Trades& m) { add_quotes(events, m.quotes); }
    void operator()(message::Summaries& m) { add_quotes(events, m.quotes); }
    void operator()(message::ShortLocateDestinations& m) {
        events.emplace_back(event::ShortLocateDestinations{std::move(m.destinations)});
    }
    void operator()(message::ShortLocateUpdate& m) {
        events.emplace_back(event::ShortLocateUpdate{std::move(m.request)});
    }
    // Each request goes out as the same event a single update gives, so receivers need no separate
    // case for the list.
    void operator()(message::ShortLocateOrders& m) {
        for (auto& request : m.requests)
            events.emplace_back(event::ShortLocateUpdate{std::move(request)});
    }
    void operator()(message::DefaultRoutes& m) {
        events.emplace_back(event::DefaultRoutes{std::move(m.routes)});
    }
    void operator()(message::UserSettings& m) {
        events.emplace_back(event::UserSettings{std::move(m.settings)});
    }
    void operator()(message::Ladder& m) {
        for (auto& book : m.books) {
            // Books with another filter give no event: of two books, one marked ORDER and one not,
            // a single DepthUpdate results.
            if (book.orderBookSymbol.modelFilter != "ORDER") continue;
            events.emplace_back(event::DepthUpdate{std::move(book.orderBookSymbol.symbol),
                                                   std::move(book.bids), std::move(book.asks)});
        }
    }
    void operator()(message::TimeAndSales& m) {
        for (auto& record : m.symbols) {
            for (auto& entry : record.list) {
                // The symbol is copied, not moved, since later entries of the same record need it
                // again. An absent exchange code becomes an empty string.
                events.emplace_back(event::TimeAndSale{record.symbol,
                                                       std::move(entry.exchangeCode).value_or(""),
                                                       entry.time, entry.price, entry.size});
            }
        }
    }
    void operator()(message::OrderRejected& m) {
        events.emplace_back(event::OrderRejection{std::move(m.order_key), std::move(m.symbol),
                                                  std::move(m.reason)});
    }
    void operator()(message::Unhandled& m) {
        // Checked before formatting, so the text is not built when debugging is off.
        if (!decoding.debug) return;
        decoding.line(fmt::format("[ws] Unhandled message type={} body={}", m.msg_type,
                                  utf8::cut_chars(m.body, 200)));
    }
};

}  // namespace

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message, const Decoding& decoding) {
    Events events;
    // The message is visited as an lvalue, which is why the overloads take non-const references
    // and move the members out themselves.
    std::visit(ToEvents{events, decoding}, message);
    return events;
}

}  // namespace tarnwick::dxtrade
