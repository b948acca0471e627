// Our TWS API client: one socket to TWS / IB Gateway, the handshake, one reader thread that
// decodes every incoming message and routes it to the subscription it belongs to, and the
// requests the IBKR connector needs. The client is shared (std::shared_ptr); dropping the
// last reference closes the socket and ends every open subscription.
//
// Threads: every member of Client may be called from any number of threads at once (each
// request is written whole, never interleaved with another). Replies reach a Subscription
// through its own channel from the reader thread. One Subscription is read by one thread at a
// time; cancelling or destroying it is safe from any thread and at any time, also after the
// client or the connection is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "net/tcp_socket.hpp"
#include "support/channel.hpp"
#include "tws/liveness.hpp"
#include "tws/message_records.hpp"
#include "tws/order_ids.hpp"

namespace tarnwick::tws {

// The connection's side of a subscription: stops the routing of further replies and, where
// the request has one, sends its cancel message.
class SubscriptionControl {
public:
    virtual ~SubscriptionControl() = default;
    // Idempotent; a no-op once the connection has ended.
    virtual void cancel() = 0;
    // The error TWS answered the request with, when that is what ended it.
    virtual std::optional<ErrorNotice> failure() const = 0;
};

// The replies to one request (or one stream) in arrival order. It ends (reports no more
// updates) when the request completes, is cancelled, fails, or the connection ends; updates
// already received stay readable until then. Destroying it cancels the request.
template <class T>
class Subscription {
public:
    Subscription(Receiver<T> receiver, std::shared_ptr<SubscriptionControl> control)
        : receiver_(std::move(receiver)), control_(std::move(control)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            receiver_ = std::move(other.receiver_);
            control_ = std::move(other.control_);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // Blocks until the next update; absent once the subscription has ended.
    std::optional<T> next() {
        auto update = receiver_.recv();
        if (!update) return std::nullopt;
        return std::move(*update);
    }
    // Waits at most `timeout`: RecvError::Timeout when nothing came, Disconnected when ended.
    std::expected<T, RecvError> next_for(std::chrono::steady_clock::duration timeout) {
        return receiver_.recv_timeout(timeout);
    }

    // Stops the request (sends its cancel message where it has one). Updates that already
    // arrived can still be read.
    void cancel() {
        if (control_) control_->cancel();
    }
    std::optional<ErrorNotice> failure() const {
        return control_ ? control_->failure() : std::nullopt;
    }
    // Stops the request from elsewhere while another thread reads it: the reader then sees
    // the subscription end.
    std::shared_ptr<SubscriptionControl> control() const { return control_; }

private:
    Receiver<T> receiver_;
    std::shared_ptr<SubscriptionControl> control_;
};

struct ConnectOptions {
    // Limit for the TCP connection to be established.
    std::chrono::milliseconds connect_timeout{10'000};
    // Limit for the server's version reply, the next valid id and the managed accounts.
    std::chrono::milliseconds handshake_timeout{10'000};
};

// How a long-lived connection is kept: the liveness probe (none: a silent TWS is waited for
// without limit), and the order ids it shares with the connection it replaces (none: ids of
// its own), so that ids never go backwards across a reconnect.
struct LinkOptions {
    std::optional<Liveness> liveness;
    std::shared_ptr<OrderIds> order_ids;
};

// True for the error connect returns when TWS refused the client id as already in use
// (error 326); after a lost connection that can mean TWS has not yet noticed it is gone.
bool client_id_in_use(const Error& error);

// How long the one-shot requests (managed accounts, matching symbols, contract details) wait
// for their answer.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{30'000};

class Connection;

class Client {
public:
    // The range of server versions this client speaks.
    static constexpr int kMinServerVersion = 100;
    static constexpr int kMaxServerVersion = 200;

    // Connects to "host:port" ("[v6addr]:port" for IPv6), performs the handshake and startApi,
    // and returns once both the next valid order id and the managed accounts have arrived.
    // Failures are Error::io. When nothing listens the cause is ConnectionRefused and the text
    // contains "Connection refused"; when the peer closes or resets the connection during the
    // handshake (also after rejecting the client id with error 326) the cause is PeerClosed and
    // the text contains "fill whole buffer" or "connection reset".
    static Result<std::shared_ptr<Client>> connect(std::string_view address, int client_id,
                                                   ConnectOptions options = {},
                                                   LinkOptions link = {});
    // The handshake part of connect on a socket already connected to `address` (the name
    // used in error texts), within `handshake_timeout`.
    static Result<std::shared_ptr<Client>> handshake(net::Socket socket, std::string_view address,
                                                     int client_id,
                                                     std::chrono::milliseconds handshake_timeout,
                                                     LinkOptions link = {});

    explicit Client(std::shared_ptr<Connection> connection);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    int client_id() const;
    // False once the connection has ended (peer closed, read error, unanswered probe).
    bool is_connected() const;
    // Set once the connection was given up because TWS left the liveness probe unanswered:
    // why (stall_text).
    std::optional<std::string> stall() const;
    // The order ids of this connection, for the connection that replaces it (LinkOptions).
    std::shared_ptr<OrderIds> order_ids() const;

    // Takes the next order id: one more per call, and above TWS's latest nextValidId, every id
    // placed on this connection and every order id TWS reported on it (open orders, order
    // statuses, executions; any account or client). Fails (InvalidInput) once the 32-bit ids
    // are used up.
    Result<int> next_order_id();

    // Request 17: the accounts this login manages (one such request at a time; a second one
    // waits for the first within the same `timeout`).
    Result<std::vector<std::string>> managed_accounts(
        std::chrono::milliseconds timeout = kDefaultReplyTimeout);

    // Request 61: every position row, PositionEnd, then changes until cancelled (64 on cancel).
    // Position requests run one at a time per connection: a second call waits until the
    // first subscription is cancelled or destroyed, at most `wait`, then fails (Io, timed
    // out).
    Result<Subscription<PositionUpdate>> positions(
        std::chrono::milliseconds wait = kDefaultReplyTimeout);

    // Request 16: open orders and their statuses (open order, order status; no notices); the
    // subscription ends at the end marker. One at a time per connection, like positions.
    Result<Subscription<OrderUpdate>> all_open_orders(
        std::chrono::milliseconds wait = kDefaultReplyTimeout);

    // Request 62 with a fresh request id; cancelled with 63.
    Result<Subscription<AccountSummaryUpdate>> account_summary(std::string_view group,
                                                               std::string_view tags);

    // Request 92 with a fresh request id (needs server version 127 or higher); cancelled
    // with 93.
    Result<Subscription<Pnl>> pnl(std::string_view account, std::string_view model_code);

    // Every order-related message of the connection from now on (nothing is sent to TWS).
    Result<Subscription<OrderUpdate>> order_updates();

    // Every notice TWS sends without a request id from now on: its link to the IB servers
    // (1100, 1101, 1102, 2110), the data farms (2103..2158), and the like (nothing is sent).
    Result<Subscription<ErrorNotice>> system_notices();

    // Request 7: the executions the filter matches (of every client and account it admits),
    // in arrival order, complete at the end marker within `timeout`.
    Result<std::vector<ExecDetails>> executions(
        const ExecutionFilter& filter, std::chrono::milliseconds timeout = kDefaultReplyTimeout);

    // Request 3. Success means the request was written. The id counts as used even when the
    // write fails. A failure is Error::Delivery::not_sent when no byte of the request left
    // (refused before sending, not connected, or the first write failed); otherwise
    // maybe_sent.
    Result<void> place_order(int order_id, const Contract& contract, const Order& order);

    // Request 3 with the next order id (see next_order_id), taken and written in one step, so
    // that the ids reach TWS in rising order also from many threads. `before_send` is called
    // with the id before anything is written (for callers that must know the id before TWS
    // can answer). Returns the id placed; failures are marked like place_order's.
    Result<int> place_next_order(const Contract& contract, const Order& order,
                                 const std::function<void(int)>& before_send = {});

    // Request 4; the subscription delivers the order statuses and notices for that order id.
    // Failures are marked with their delivery like place_order's.
    // The manual cancel time goes out from server version 169 on.
    Result<Subscription<OrderUpdate>> cancel_order(int order_id,
                                                   std::string_view manual_cancel_time = "");

    // Request 81: the contract descriptions matching the pattern.
    Result<std::vector<ContractDescription>> matching_symbols(
        std::string_view pattern, std::chrono::milliseconds timeout = kDefaultReplyTimeout);

    // Request 59: the kind of market data later market-data requests of this connection are
    // served with. Delayed data are used only where the account has no live subscription.
    Result<void> request_market_data_type(MarketDataKind kind);

    // Request 1 with a fresh request id; cancelled with 2. A snapshot ends at its
    // snapshot-end message; a stream runs until cancelled. TWS errors that refuse the request
    // (no subscription, unknown contract) end it, with the error as its failure; notices
    // (delayed data served instead of live) arrive as updates.
    Result<Subscription<MarketDataUpdate>> market_data(const Contract& contract,
                                                       std::string_view generic_ticks = "",
                                                       bool snapshot = false);

    // Request 9: the contract details matching the contract (empty when none does).
    Result<std::vector<ContractDetails>> contract_details(
        const Contract& contract, std::chrono::milliseconds timeout = kDefaultReplyTimeout);

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace tarnwick::tws
