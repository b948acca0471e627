/*
 * Opens a broker session over a TWS connection, either for the first time or in place of a lost
 * one. Both entry points dial the gateway and then hand the connected client to the same session
 * setup; they differ in the client id, the order ids and the account they ask for. The setup picks
 * an account, applies the guard, fills a new AppState from snapshots, starts three streams and
 * ties handle and streamer together. A failed step returns early as an Error, except the
 * snapshots, which simply add nothing when they come back empty.
 */
#include "ibkr/connect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ibkr/handle.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/streams.hpp"
#include "support/debug.hpp"
#include "tws/client.hpp"

namespace tarnwick::ibkr {

std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

// Each hint starts with its own space and dash because callers append it straight after the
// error's text; an Unspecified cause gives an empty view, so nothing is added.
std::string_view connection_failure_hint(const Error& error) {
    switch (error.cause()) {
        case Error::Cause::PeerClosed:
            return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
                   "handshake failed). Check that TWS is running and API connections are enabled.";
        case Error::Cause::ConnectionRefused:
            return " \u2014 is TWS/Gateway running and accepting API connections?";
        case Error::Cause::Unspecified:
            break;
    }
    return {};
}

std::string gateway_address(const Config& config) {
    return config.broker.gateway_address.value_or(std::string(kDefaultGatewayAddress));
}

std::int32_t base_client_id(const Config& config) {
    return config.broker.client_id.value_or(kDefaultClientId);
}

namespace {

// How the connection is kept alive all day, with the order ids of the one it replaces.
tws::LinkOptions link_options(const Timings& timings, std::shared_ptr<tws::OrderIds> order_ids) {
    tws::LinkOptions link;
    link.liveness = tws::Liveness{timings.ping_after, timings.stall_limit};
    link.order_ids = std::move(order_ids);
    return link;
}

tws::ConnectOptions connect_options(const Timings& timings) {
    return {timings.gateway_connect, timings.gateway_handshake};
}

// The session on a connected client: the accounts (`wanted` when TWS manages it), the
// live-account guard, the snapshots and the streams.
Result<BrokerSession> open_session(const Config& config, const Timings& timings,
                                   std::shared_ptr<tws::Client> client,
                                   const std::optional<std::string>& wanted) {
    diag_line(
        fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

    auto codes = client->managed_accounts(timings.request_limit);
    if (!codes) {
        // Wrapping as Config keeps only the text of the underlying error. That kind is not
        // permanent by itself, so a supervisor may try again.
        return fail(Error::config("Failed to get managed accounts: " + codes.error().display()));
    }
    if (codes->empty()) return fail(Error::config("No managed accounts returned by TWS"));

    // With codes DU1 and DU2, a wanted DU2 is taken, while a wanted DU9 or none gives DU1. front()
    // relies on the empty check above.
    std::string account =
        wanted && std::ranges::find(*codes, *wanted) != codes->end() ? *wanted : codes->front();

    std::vector<Account> accounts;
    // The account record is made from the code alone, so the paperMoney value that the guard tests
    // comes from there.
    for (const auto& code : *codes) accounts.push_back(account_from_ibkr(code));
    AppState state;
    state.apply(event::Accounts{std::move(accounts), account_from_ibkr(account)});

    // paperMoney is optional, and an empty optional also differs from true: an account of unknown
    // type is refused like a live one. The test stands before the snapshots and streams, so a
    // refused account gets neither.
    if (!config.account.allow_live && state.current_account &&
        state.current_account->paperMoney != true) {
        return fail(Error::live_account_guard(state.current_account->id,
                                              state.current_account->paperMoney));
    }

    auto positions = fetch_positions(*client, account, timings.snapshot_limit);
    if (!positions.empty()) state.apply(event::Positions{account, std::move(positions)});
    // The snapshot holds every managed account's orders; the state shows the current one's.
    auto orders = orders_of(account, fetch_open_orders(*client, timings.snapshot_limit));
    if (!orders.empty()) state.apply(event::Orders{account, std::move(orders)});
    if (auto metrics = fetch_account_summary(*client, account, timings.snapshot_limit)) {
        state.apply(event::AccountMetricsUpdate{account, std::move(*metrics)});
    }

    // The streams are requested while `client` is still held here; it is moved into the handle
    // further down and must not be used after that.
    auto order_updates = client->order_updates();
    if (!order_updates) {
        return fail(Error::config("Failed to start order update stream: " +
                                  order_updates.error().display()));
    }
    auto pnl = client->pnl(account, "");
    if (!pnl) return fail(Error::config("Failed to start P&L stream: " + pnl.error().display()));
    auto notices = client->system_notices();
    if (!notices) {
        return fail(
            Error::config("Failed to start TWS notice stream: " + notices.error().display()));
    }

    // Handle and streamer get the same flag, so a shutdown set through one is seen by the other.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(shutdown, std::move(client), account, timings);
    auto streamer = std::make_unique<IbkrStreamer>(std::move(*order_updates), std::move(*pnl),
                                                   std::move(*notices), handle, shutdown);
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const Timings& timings) {
    const std::string address = gateway_address(config);
    // fetch_add returns the value before the increment: from base 2001 the first connect uses
    // 2001, the next 2002. The offset is used up even when the connection fails.
    const std::int32_t client_id = base_client_id(config) + CLIENT_ID_OFFSET.fetch_add(1);
    diag_line(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

    auto connected = tws::Client::connect(address, client_id, connect_options(timings),
                                          link_options(timings, nullptr));
    if (!connected) {
        // The hint is taken from the original error, since the new Config error does not carry its
        // cause.
        return fail(Error::config(fmt::format(
            "Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address, client_id,
            connected.error().display(), connection_failure_hint(connected.error()))));
    }
    return open_session(config, timings, std::move(*connected), config.account.id);
}

Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const IbkrHandle& previous) {
    const std::string address = gateway_address(config);
    // This id already includes the offset of the first connect: a session opened as 2002 comes
    // back as 2002, not as the configured 2001.
    const int client_id = previous.client_id();
    diag_line(fmt::format("[ibkr] reconnecting to {} with client_id={}", address, client_id));

    auto connected = tws::Client::connect(address, client_id, connect_options(timings),
                                          link_options(timings, previous.order_ids()));
    // Must come before the general failure branch, which would also match this error and hide the
    // more exact message.
    if (!connected && tws::client_id_in_use(connected.error())) {
        return fail(Error::config(
            fmt::format("Failed to reconnect to TWS/Gateway at {}: client id {} is still in use "
                        "at TWS (the previous connection may not have been noticed as gone "
                        "yet); retrying",
                        address, client_id)));
    }
    if (!connected) {
        return fail(Error::config(fmt::format(
            "Failed to reconnect to TWS/Gateway at {} (client_id={}): {}{}", address, client_id,
            connected.error().display(), connection_failure_hint(connected.error()))));
    }
    // The account the trader was on, also after a switch.
    return open_session(config, timings, std::move(*connected), previous.account_id());
}

}  // namespace tarnwick::ibkr
