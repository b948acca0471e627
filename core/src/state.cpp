/*
 * Folds broker events one at a time into the current picture of accounts, orders, positions,
 * quotes, instruments and short locates. apply dispatches to the on overload for the event's type,
 * which takes over the event's data. Orders and positions belong to the current account: until
 * there is one they wait in buffers by account id, and the next Accounts event applies or drops
 * them. Metrics are cached by account, so a switch can show them at once. Missing symbols are
 * filled in only while positions are applied, from the instruments known by then. No locking is
 * done here.
 */
#include "state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/debug.hpp"

namespace tarnwick {

void AppState::apply(BrokerEvent event) {
    std::visit([this](auto&& e) { on(std::move(e)); }, std::move(event));
}

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::is_current_account(const std::string& account_id) const {
    return current_account && current_account->id == account_id;
}

// For account A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK"; only its presence counts, not its
// value.
bool AppState::has_user_route() const {
    if (!current_account) return false;
    return user_settings.contains(
        fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

void AppState::on(event::Accounts&& e) {
    const std::optional<std::string> old_id = current_account_id();
    std::optional<std::string> new_id;
    if (e.current) new_id = e.current->id;
    debug_line(fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}",
                           debug::render(old_id), debug::render(new_id), e.accounts.size()));

    // A repeated list for the same account keeps metrics, positions and orders. The comparison has
    // to come before current_account is overwritten below.
    if (old_id != new_id) {
        metrics.reset();
        if (new_id) {
            if (const auto cached = metrics_cache.find(*new_id); cached != metrics_cache.end()) {
                metrics = cached->second;
            }
        }
        positions.clear();
        orders.clear();
        debug_line(fmt::format("[state] Account changed — metrics_cached={}",
                               debug::render(metrics.has_value())));
    }

    current_account = std::move(e.current);
    accounts = std::move(e.accounts);

    if (current_account) {
        const std::string& id = current_account->id;
        // extract takes the entry out of the buffer and gives an empty handle when there is none,
        // in which case the positions stay as they are.
        if (auto buffered = pending_positions.extract(id)) {
            fill_missing_symbols(buffered.mapped());
            debug_line(fmt::format("[state] Applying {} buffered positions for account {}",
                                   buffered.mapped().size(), id));
            positions = std::move(buffered.mapped());
        }
        if (auto buffered = pending_orders.extract(id)) {
            debug_line(fmt::format("[state] Applying {} buffered orders for account {}",
                                   buffered.mapped().size(), id));
            orders = std::move(buffered.mapped());
        }
    }
    // Buffers of other accounts are dropped too, and so is everything buffered when the event
    // names no current account.
    pending_positions.clear();
    pending_orders.clear();
}

void AppState::on(event::AccountSwitched&& e) {
    const std::optional<std::string> old_id = current_account_id();
    debug_line(fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}", debug::render(old_id),
                           e.account_id));
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& a) { return a.id == e.account_id; });
    if (found == accounts.end()) {
        debug_line(fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                               e.account_id));
        return;
    }
    // Switching to the account already current reloads its metrics from the cache but keeps its
    // positions and orders.
    const bool same = old_id == e.account_id;
    current_account = *found;
    metrics.reset();
    if (const auto cached = metrics_cache.find(e.account_id); cached != metrics_cache.end()) {
        metrics = cached->second;
    }
    if (!same) {
        positions.clear();
        orders.clear();
    }
    debug_line(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}",
                           e.account_id, debug::render(same), debug::render(metrics.has_value())));
}

void AppState::on(event::AccountMetricsUpdate&& e) {
    const bool matches = is_current_account(e.account_id);
    debug_line(fmt::format("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                           debug::render(e.account_id), debug::render(current_account_id()),
                           debug::render(matches)));
    // Cached for other accounts as well, ready for a later switch. This copies, so it has to stand
    // before the move below.
    if (!e.account_id.empty()) metrics_cache[e.account_id] = e.metrics;
    if (matches) {
        debug_line(
            fmt::format("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                        debug::render(e.metrics.equity), debug::render(e.metrics.stockBuyingPower),
                        debug::render(e.metrics.openPl), debug::render(e.metrics.dayClosedPl)));
        metrics = std::move(e.metrics);
    }
}

// An update replaces the held order of the same orderId as a whole; one without an orderId is
// always appended. Held 7 with updates 7, 8, 8 ends as 7, 8, since the second 8 finds the one just
// added.
void merge_orders(std::vector<Order>& held, std::vector<Order> updates) {
    for (Order& update : updates) {
        const auto same = std::ranges::find_if(held, [&](const Order& order) {
            return update.orderId && order.orderId == update.orderId;
        });
        if (same != held.end()) {
            *same = std::move(update);
        } else {
            held.push_back(std::move(update));
        }
    }
}

// A complete list replaces what is held, a partial one is merged into it, and the same rule serves
// the buffer. With a current account, orders of other accounts are ignored.
void AppState::on(event::Orders&& e) {
    const auto take = [&](std::vector<Order>& list) {
        if (e.complete) {
            list = std::move(e.orders);
        } else {
            merge_orders(list, std::move(e.orders));
        }
    };
    if (!current_account) {
        if (!e.account_id.empty()) take(pending_orders[e.account_id]);
        return;
    }
    if (current_account->id == e.account_id) take(orders);
}

void AppState::on(event::Positions&& e) {
    if (!current_account) {
        // Positions have no partial form: a later list for the same account replaces the buffered
        // one. Symbols are filled when the buffer is applied.
        if (!e.account_id.empty()) pending_positions[e.account_id] = std::move(e.positions);
        return;
    }
    if (current_account->id == e.account_id) {
        fill_missing_symbols(e.positions);
        positions = std::move(e.positions);
    }
}

// The map's keys are views into instruments, valid because nothing here changes that list. A
// position that already has a symbol or has no instrumentId is left alone.
void AppState::fill_missing_symbols(std::vector<Position>& list) const {
    // The first instrument of each id wins, as a scan from the front would find it.
    std::unordered_map<std::string_view, const Instrument*> by_id;
    for (const Instrument& instrument : instruments) {
        if (instrument.id) by_id.try_emplace(*instrument.id, &instrument);
    }
    for (Position& position : list) {
        if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) {
            continue;
        }
        if (const auto found = by_id.find(*position.positionKey->instrumentId);
            found != by_id.end()) {
            position.symbol = found->second->symbol;
        }
    }
}

// try_emplace keeps the first place of a repeated symbol: for X, none, X the index holds X at 0
// and the slot without a symbol at 1.
void AppState::rebuild_instrument_index() {
    instrument_by_symbol_.clear();
    instrument_without_symbol_.reset();
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        const auto& symbol = instruments[i].symbol;
        if (symbol) {
            instrument_by_symbol_.try_emplace(*symbol, i);
        } else if (!instrument_without_symbol_) {
            instrument_without_symbol_ = i;
        }
    }
    indexed_instruments_ = instruments.size();
}

std::optional<std::size_t> AppState::find_instrument(const std::optional<std::string>& symbol) {
    // The list is a public field: rebuild the index when it was changed behind our back.
    if (indexed_instruments_ != instruments.size()) rebuild_instrument_index();
    std::optional<std::size_t> index = instrument_without_symbol_;
    if (symbol) {
        const auto found = instrument_by_symbol_.find(*symbol);
        index = found == instrument_by_symbol_.end() ? std::nullopt
                                                     : std::optional<std::size_t>(found->second);
    }
    // A hit is checked against the list, since an entry may have been edited without changing the
    // count. After the rebuild a hit agrees with its entry, so the recursion goes one level deep
    // at most.
    if (index && (*index >= instruments.size() || instruments[*index].symbol != symbol)) {
        rebuild_instrument_index();
        return find_instrument(symbol);
    }
    return index;
}

void AppState::on(event::Instruments&& e) {
    for (Instrument& instrument : e.instruments) {
        debug_line(fmt::format("[state] INSTRUMENT sym={} additionalFields={}",
                               debug::render(instrument.symbol),
                               debug::render(instrument.additionalFields)));
        // Two absent symbols count as equal, so instruments without one share a slot.
        if (const auto existing = find_instrument(instrument.symbol)) {
            instruments[*existing] = std::move(instrument);
            continue;
        }
        // The index entry is made before the push, while the symbol has not been moved away;
        // size() is then the slot the push will fill. Updating the count afterwards keeps the next
        // lookup from rebuilding.
        const std::size_t index = instruments.size();
        if (instrument.symbol) {
            instrument_by_symbol_.emplace(*instrument.symbol, index);
        } else {
            instrument_without_symbol_ = index;
        }
        instruments.push_back(std::move(instrument));
        indexed_instruments_ = instruments.size();
    }
}

void AppState::on(event::PriceUpdate&& e) {
    PriceQuote& update = e.quote;
    debug_line(fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", update.symbol,
                           debug::render(update.bid), debug::render(update.ask),
                           debug::render(update.last)));
    auto [it, inserted] = quotes.try_emplace(update.symbol);
    if (inserted) it->second.symbol = update.symbol;
    merge_quote(it->second, update);
    // Only a bid or ask renews the time of receipt; an update with just last or volume leaves it.
    if (update.bid || update.ask) quote_received[update.symbol] = std::chrono::steady_clock::now();
}

// Held at bid 10.00 and ask 10.02, an update with only ask 10.03 gives 10.00 and 10.03. An absent
// value cannot clear a held one.
void merge_quote(PriceQuote& held, const PriceQuote& update) {
    if (update.bid) held.bid = update.bid;
    if (update.ask) held.ask = update.ask;
    if (update.last) held.last = update.last;
    if (update.time) held.time = update.time;
    if (update.volume) held.volume = update.volume;
}

void AppState::on(event::ShortLocateDestinations&& e) {
    debug_line(fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}", debug::render(e.destinations)));
    short_locate_destinations = std::move(e.destinations);
}

void AppState::on(event::ShortLocateUpdate&& e) {
    ShortLocateRequest& request = e.request;
    debug_line(fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", request.id,
                           request.symbol, to_string(request.status)));
    const auto found =
        std::find_if(short_locates.begin(), short_locates.end(),
                     [&](const ShortLocateRequest& r) { return r.id == request.id; });
    if (found != short_locates.end()) {
        *found = std::move(request);
    } else {
        short_locates.push_back(std::move(request));
    }
}

void AppState::on(event::OrderRejection&& e) {
    debug_line(fmt::format("[state] ORDER_REJECTION: code={} symbol={} reason={}", e.code, e.symbol,
                           e.reason));
    // The code may name an order by orderCode or orderId. Matching by symbol is limited to orders
    // already REJECTED, so others in that symbol keep their reason; when nothing matches, the
    // rejection is not kept for later.
    for (Order& order : orders) {
        const bool by_code =
            !e.code.empty() && (order.orderCode == e.code || order.orderId == e.code);
        const bool by_symbol = !e.symbol.empty() && order.instrument == e.symbol &&
                               order.status == std::optional<std::string>("REJECTED");
        if (by_code || by_symbol) order.rejectReason = e.reason;
    }
}

void AppState::on(event::DefaultRoutes&& e) {
    debug_line(fmt::format("[state] DEFAULT_ROUTES: {}", debug::render(e.routes)));
    default_routes = std::move(e.routes);
}

// The settings are replaced, not merged: a key missing from the new ones is gone, which
// has_user_route then sees.
void AppState::on(event::UserSettings&& e) {
    debug_line(fmt::format("[state] USER_SETTINGS: {} keys", e.settings.size()));
    user_settings = std::move(e.settings);
}

}  // namespace tarnwick
