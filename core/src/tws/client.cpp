/*
 * Turns each broker request into an encoded message plus a route on one shared connection, and
 * gives the replies back as a subscription or as a finished list. Setup writes the hello, reads
 * the server version, sends startApi and waits until the connection is ready before a client
 * exists. Most requests then follow one path: encode, fail early if that is refused, and register
 * route and request together through the open helper. The connection hands messages to the route,
 * which converts them and pushes them into a channel that the caller reads. One-shot calls block
 * on that channel until an end marker, a TWS error or the timeout; streams stay open until
 * cancelled.
 */
#include "tws/client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <type_traits>

#include "tws/connection.hpp"
#include "tws/decode.hpp"
#include "tws/encode.hpp"

namespace tarnwick::tws {

namespace {

// Both minimums are tested before a request id is taken, so a server that is too old costs no id
// and gets no message.
constexpr int kMinServerVersionPnl = 127;
constexpr int kMinServerVersionMatchingSymbols = 108;
constexpr int kNoSecurityDefinition = 200;

// The message as an update of type T, when it is one of T's kinds.
template <class T>
std::optional<T> to_update(const Message& message) {
    // Picks by the type of the value held, not by a list of kinds: a value converts when T can be
    // built from it. With T = Message that holds for each kind, which is how one-shot requests get
    // the raw messages. Adding a kind to an update type is therefore enough to let it through
    // here.
    return std::visit(
        [](const auto& value) -> std::optional<T> {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_constructible_v<T, const V&>) {
                return T(value);
            } else {
                return std::nullopt;
            }
        },
        message);
}

// Also serves as the completion test of a route: a pointer to one of its instances matches
// ChannelRoute's Completes signature.
template <class End>
bool is(const Message& message) {
    return std::holds_alternative<End>(message);
}

// The link between the connection's routing and a Subscription's receiver. It owns the only
// sending end that open creates, so the route's lifetime decides how long more updates can come.
template <class T>
class ChannelRoute : public Route {
public:
    using Completes = bool (*)(const Message&);
    ChannelRoute(Sender<T> sender, Completes completes)
        : sender_(std::move(sender)), completes_(completes) {}

    bool deliver(const Message& message) override {
        // The update goes out before the completion test, so an end marker that T can hold still
        // reaches the reader. read_list depends on this: it learns from that marker that the list
        // is whole.
        if (auto update = to_update<T>(message)) sender_.send(std::move(*update));
        // False means the route is complete. With a null test the answer stays true, as for
        // positions or order_updates, which run until cancelled.
        return completes_ == nullptr || !completes_(message);
    }

private:
    Sender<T> sender_;
    Completes completes_;
};

// Lets a subscription stop its route without owning the connection. The key alone is not enough to
// name the route, because calls such as positions use the same key each time; the token from
// open_route tells this opening from a later one.
class RouteControl : public SubscriptionControl {
public:
    RouteControl(std::weak_ptr<Connection> connection, RouteKey key, std::int64_t token,
                 std::shared_ptr<RouteOutcome> outcome)
        : connection_(std::move(connection)),
          key_(key),
          token_(token),
          outcome_(std::move(outcome)) {}

    void cancel() override {
        // The exchange lets just the first call through, even with several threads. An explicit
        // cancel followed by the subscription's destructor thus reaches the connection once.
        if (cancelled_.exchange(true)) return;
        // A weak pointer, so a subscription that outlives the client does not keep the connection
        // alive; once that is gone, cancelling does nothing.
        if (auto connection = connection_.lock()) connection->cancel_route(key_, token_);
    }
    std::optional<ErrorNotice> failure() const override {
        // The outcome is shared with the connection, which can record a failure while another
        // thread asks for it, so the copy is made under the outcome's own mutex.
        std::lock_guard lock(outcome_->mutex);
        return outcome_->failure;
    }

private:
    std::weak_ptr<Connection> connection_;
    RouteKey key_;
    std::int64_t token_;
    std::shared_ptr<RouteOutcome> outcome_;
    std::atomic<bool> cancelled_{false};
};

// The common path of the subscription requests. An order_id of 0 and a zero slot_wait are the
// defaults for requests that are not about one order and do not queue for a shared slot.
template <class T>
Result<Subscription<T>> open(const std::shared_ptr<Connection>& connection, RouteKey key,
                             std::string request, std::string cancel_request,
                             typename ChannelRoute<T>::Completes completes, int order_id = 0,
                             std::chrono::milliseconds slot_wait = {}) {
    auto [sender, receiver] = make_channel<T>();
    auto outcome = std::make_shared<RouteOutcome>();
    // Route and request go in with one call, so the route is known to the connection together with
    // the request whose replies it must catch. The outcome is copied here, not moved, because the
    // control below needs the same object.
    auto token = connection->open_route(
        key, std::make_unique<ChannelRoute<T>>(std::move(sender), completes), outcome,
        std::move(request), std::move(cancel_request), order_id, slot_wait);
    if (!token) return fail(token.error());
    return Subscription<T>(std::move(receiver), std::make_shared<RouteControl>(
                                                    connection, key, *token, std::move(outcome)));
}

// Why a one-shot request ended without its answer.
Error reply_error(const std::optional<ErrorNotice>& failure, RecvError why,
                  std::chrono::milliseconds timeout, std::string_view what) {
    // A refusal from TWS is reported ahead of the channel's own reason, which could say only that
    // the replies ended.
    if (failure) {
        return Error::io(fmt::format("TWS error {}: {}", failure->errorCode, failure->errorString));
    }
    // Only this branch sets the timed-out flag, so callers can tell a slow answer from a lost
    // connection.
    if (why == RecvError::Timeout) {
        return Error::io(fmt::format("timed out after {} ms waiting for {}", timeout.count(), what),
                         true);
    }
    return Error::io(fmt::format("connection to TWS/Gateway ended while waiting for {}", what));
}

// Reads the answer of a one-shot request that lists items until its end marker: `take` keeps
// what a message holds and says whether the list goes on. A refusal with `none_code` (when
// given) is an empty list.
template <class Item, class Update, class Take>
Result<std::vector<Item>> read_list(Subscription<Update>& reply, std::chrono::milliseconds timeout,
                                    std::string_view what, Take take, int none_code = 0) {
    // One deadline covers the whole list, not each item. With 30,000 ms, an item that arrives
    // after 10 s leaves 20 s for the next, and one at 25 s leaves 5 s for the end marker, so a
    // slow trickle cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Item> items;
    while (true) {
        auto update = reply.next_for(deadline - std::chrono::steady_clock::now());
        if (!update) {
            const auto failure = reply.failure();
            // The test for 0 keeps "no such code" from matching a failure. contract_details passes
            // 200, so that error gives the list gathered so far, normally empty; executions passes
            // nothing, so there the same error is a failure.
            if (failure && none_code != 0 && failure->errorCode == none_code) return items;
            return fail(reply_error(failure, update.error(), timeout, what));
        }
        if (!take(*update, items)) return items;
    }
}

// Adds the address to the text but keeps the timeout flag or the cause, so callers can still
// decide by them after the rewording.
Error handshake_error(std::string_view address, const Error& why) {
    if (why.timed_out()) {
        return Error::io(fmt::format("timed out waiting for the server version from {}", address),
                         true);
    }
    return Error::io(fmt::format("handshake with {} failed: {}", address, why.text()), why.cause());
}

// Reads the server's version reply, which some servers precede with other messages.
Result<ServerHello> read_server_hello(const net::Socket& socket, wire::FrameReader& frames,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::string_view address) {
    char buffer[4096];
    while (true) {
        auto payload = frames.next();
        if (!payload) return fail(handshake_error(address, payload.error()));
        if (*payload) {
            // The version reply is recognised by its shape: two fields, each ended by a NUL, the
            // server version and the connection time. A payload with one NUL or three is passed
            // over, and the loop looks for another buffered frame before it reads the socket
            // again.
            std::size_t nuls = 0;
            for (char c : **payload) nuls += c == '\0';
            if (nuls == 2) return decode_server_hello(**payload);
            continue;
        }
        auto n = socket.read_some(buffer, sizeof buffer, deadline);
        if (!n) return fail(handshake_error(address, n.error()));
        // Zero bytes means an orderly close by the peer. The odd phrase in the text is one that
        // the header promises to callers.
        if (*n == 0) {
            return fail(Error::io(fmt::format("TWS/Gateway at {} closed the connection during the "
                                              "handshake (failed to fill whole buffer)",
                                              address),
                                  Error::Cause::PeerClosed));
        }
        frames.append(std::string_view(buffer, *n));
    }
}

}  // namespace

// Recognises the refusal by its wording: the fixed prefix and "(error 326:" must both be there.
// Whoever changes how that error text is built must change this test with it.
bool client_id_in_use(const Error& error) {
    return error.kind() == Error::Kind::Io && error.text().starts_with(kClientIdRefusal) &&
           error.text().find(fmt::format("(error {}:", kClientIdInUse)) != std::string::npos;
}

// Connecting and the handshake have separate limits, so with the defaults a call can wait about 10
// s for the first and another 10 s for the second.
Result<std::shared_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                ConnectOptions options, LinkOptions link) {
    auto where = net::parse_host_port(address);
    if (!where) return fail(where.error());
    auto socket = net::Socket::connect(*where, options.connect_timeout);
    if (!socket) return fail(socket.error());
    return handshake(std::move(*socket), address, client_id, options.handshake_timeout,
                     std::move(link));
}

Result<std::shared_ptr<Client>> Client::handshake(net::Socket socket, std::string_view address,
                                                  int client_id,
                                                  std::chrono::milliseconds handshake_timeout,
                                                  LinkOptions link) {
    // Shared by the wait for the version reply and the wait for readiness further down.
    const auto deadline = std::chrono::steady_clock::now() + handshake_timeout;
    if (auto sent = socket.write_all(encode::hello(kMinServerVersion, kMaxServerVersion)); !sent) {
        return fail(handshake_error(address, sent.error()));
    }
    wire::FrameReader frames;
    auto hello = read_server_hello(socket, frames, deadline, address);
    if (!hello) return fail(hello.error());
    // Both ends are included: 100 and 200 pass, 99 and 201 do not. The check comes before
    // startApi, whose encoding depends on this version.
    if (hello->serverVersion < kMinServerVersion || hello->serverVersion > kMaxServerVersion) {
        return fail(Error::io(
            fmt::format("TWS/Gateway at {} answered with server version {}, "
                        "outside the supported range {}..{}",
                        address, hello->serverVersion, kMinServerVersion, kMaxServerVersion)));
    }
    const std::string start_api = encode::start_api(hello->serverVersion, client_id);
    if (auto sent = socket.write_all(wire::frame(start_api)); !sent) {
        return fail(handshake_error(address, sent.error()));
    }

    // The frame reader moves along with the socket, since it may already hold bytes that arrived
    // behind the version reply; a fresh reader would lose them and start in the middle of the
    // stream.
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(frames), client_id,
                                                   hello->serverVersion, std::move(link.order_ids),
                                                   link.liveness);
    // Must come before await_ready, which waits for messages that the running connection has to
    // receive.
    connection->start();
    // What the version reply left of the limit: of 10,000 ms, a reply after 3,200 ms leaves 6,800
    // ms. If the deadline passed by 50 ms the result is -50, which is raised to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (auto ready = connection->await_ready(std::max(left, std::chrono::milliseconds(0)));
        !ready) {
        // No Client exists yet whose destructor would do this, so the started connection has to be
        // closed by hand.
        connection->close();
        return fail(ready.error());
    }
    return std::make_shared<Client>(std::move(connection));
}

Client::Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

// Closes outright instead of leaving it to the last shared pointer, so open subscriptions end with
// the client.
Client::~Client() { connection_->close(); }

int Client::server_version() const { return connection_->server_version(); }
int Client::client_id() const { return connection_->client_id(); }
bool Client::is_connected() const { return connection_->alive(); }
std::optional<std::string> Client::stall() const { return connection_->stall(); }
std::shared_ptr<OrderIds> Client::order_ids() const { return connection_->shared_order_ids(); }

Result<int> Client::next_order_id() { return connection_->order_ids().take(); }

Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
    auto reply =
        open<Message>(connection_, {RouteKey::UntaggedSlot, int(Untagged::ManagedAccounts)},
                      encode::req_managed_accounts(), "", &is<ManagedAccounts>, 0, timeout);
    if (!reply) return fail(reply.error());
    auto message = reply->next_for(timeout);
    if (!message) {
        return fail(reply_error(std::nullopt, message.error(), timeout, "the managed accounts"));
    }
    return std::get<ManagedAccounts>(*message).accounts;
}

// There is no completing message: PositionEnd is just one more update, and the route stays to
// carry later changes. It therefore holds its slot until cancelled, and `wait` limits how long
// another call queues for it.
Result<Subscription<PositionUpdate>> Client::positions(std::chrono::milliseconds wait) {
    return open<PositionUpdate>(connection_, {RouteKey::UntaggedSlot, int(Untagged::Positions)},
                                encode::req_positions(), encode::cancel_positions(), nullptr, 0,
                                wait);
}

Result<Subscription<OrderUpdate>> Client::all_open_orders(std::chrono::milliseconds wait) {
    return open<OrderUpdate>(connection_, {RouteKey::UntaggedSlot, int(Untagged::OpenOrders)},
                             encode::req_all_open_orders(), "", &is<OpenOrderEnd>, 0, wait);
}

Result<Subscription<AccountSummaryUpdate>> Client::account_summary(std::string_view group,
                                                                   std::string_view tags) {
    const int id = connection_->new_request_id();
    // Encoding comes before the route is opened, so a refused argument leaves no route behind;
    // only the request id is spent.
    auto request = encode::req_account_summary(id, group, tags);
    if (!request) return fail(request.error());
    return open<AccountSummaryUpdate>(connection_, {RouteKey::Tagged, id}, std::move(*request),
                                      encode::cancel_account_summary(id), nullptr);
}

Result<Subscription<Pnl>> Client::pnl(std::string_view account, std::string_view model_code) {
    if (server_version() < kMinServerVersionPnl) {
        return fail(
            Error::io(fmt::format("server version {} does not support P&L requests "
                                  "(needs {})",
                                  server_version(), kMinServerVersionPnl)));
    }
    const int id = connection_->new_request_id();
    auto request = encode::req_pnl(id, account, model_code);
    if (!request) return fail(request.error());
    return open<Pnl>(connection_, {RouteKey::Tagged, id}, std::move(*request),
                     encode::cancel_pnl(id), nullptr);
}

// Opens a listening route with nothing to write. The 0 in the key is a filler, since this stream
// has no request id.
Result<Subscription<OrderUpdate>> Client::order_updates() {
    return open<OrderUpdate>(connection_, {RouteKey::OrderStream, 0}, "", "", nullptr);
}

Result<Subscription<ErrorNotice>> Client::system_notices() {
    return open<ErrorNotice>(connection_, {RouteKey::SystemNotices, 0}, "", "", nullptr);
}

Result<std::vector<ExecDetails>> Client::executions(const ExecutionFilter& filter,
                                                    std::chrono::milliseconds timeout) {
    const int id = connection_->new_request_id();
    auto request = encode::req_executions(server_version(), id, filter);
    if (!request) return fail(request.error());
    auto reply = open<ExecutionUpdate>(connection_, {RouteKey::Tagged, id}, std::move(*request), "",
                                       &is<ExecDetailsEnd>);
    if (!reply) return fail(reply.error());
    return read_list<ExecDetails>(*reply, timeout, "the executions",
                                  [](ExecutionUpdate& update, std::vector<ExecDetails>& list) {
                                      // Anything other than an execution ends the list, which here
                                      // means the end marker. contract_details differs: it skips
                                      // unrelated kinds and goes on.
                                      auto* execution = std::get_if<ExecDetails>(&update);
                                      if (execution) list.push_back(std::move(*execution));
                                      return execution != nullptr;
                                  });
}

// Marking the id and writing the order are separate steps, so two threads that place their own ids
// may reach TWS in either order. place_next_order is the one that keeps ids rising.
Result<void> Client::place_order(int order_id, const Contract& contract, const Order& order) {
    // Also an id the caller chose itself is never handed out afterwards.
    connection_->order_ids().saw(order_id);
    auto request = encode::place_order(server_version(), order_id, contract, order);
    if (!request) return fail(request.error());
    return connection_->send(*request);
}

Result<int> Client::place_next_order(const Contract& contract, const Order& order,
                                     const std::function<void(int)>& before_send) {
    const int sv = server_version();
    return connection_->send_with_order_id([&](int order_id) {
        // Runs before the order is encoded, so the caller can be told an id whose order is then
        // refused and not sent.
        if (before_send) before_send(order_id);
        return encode::place_order(sv, order_id, contract, order);
    });
}

Result<Subscription<OrderUpdate>> Client::cancel_order(int order_id,
                                                       std::string_view manual_cancel_time) {
    auto request = encode::cancel_order(server_version(), order_id, manual_cancel_time);
    if (!request) return fail(request.error());
    // The key is the same for each cancel, so the order id is passed along to tell the replies
    // apart. No message completes the route; the reader decides when it has seen enough and then
    // drops the subscription.
    return open<OrderUpdate>(connection_, {RouteKey::CancelReplies, 0}, std::move(*request), "",
                             nullptr, order_id);
}

Result<void> Client::request_market_data_type(MarketDataKind kind) {
    return connection_->send(encode::req_market_data_type(kind));
}

Result<Subscription<MarketDataUpdate>> Client::market_data(const Contract& contract,
                                                           std::string_view generic_ticks,
                                                           bool snapshot) {
    const int id = connection_->new_request_id();
    auto request = encode::req_mkt_data(server_version(), id, contract, generic_ticks, snapshot);
    if (!request) return fail(request.error());
    // The snapshot-end test is given for streams too, where it does no harm: no such message comes
    // for them, so they run until cancelled. The snapshot flag itself changes only the request.
    return open<MarketDataUpdate>(connection_, {RouteKey::Tagged, id}, std::move(*request),
                                  encode::cancel_mkt_data(id), &is<TickSnapshotEnd>);
}

Result<std::vector<ContractDescription>> Client::matching_symbols(
    std::string_view pattern, std::chrono::milliseconds timeout) {
    if (server_version() < kMinServerVersionMatchingSymbols) {
        return fail(
            Error::io(fmt::format("server version {} does not support symbol matching "
                                  "(needs {})",
                                  server_version(), kMinServerVersionMatchingSymbols)));
    }
    const int id = connection_->new_request_id();
    auto request = encode::req_matching_symbols(id, pattern);
    if (!request) return fail(request.error());
    auto reply = open<Message>(connection_, {RouteKey::Tagged, id}, std::move(*request), "",
                               &is<SymbolSamples>);
    if (!reply) return fail(reply.error());
    // A single message holds the whole answer, so one wait is enough and no list is built up.
    auto message = reply->next_for(timeout);
    if (!message) {
        return fail(reply_error(reply->failure(), message.error(), timeout, "matching symbols"));
    }
    return std::move(std::get<SymbolSamples>(*message).descriptions);
}

Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract,
                                                              std::chrono::milliseconds timeout) {
    const int id = connection_->new_request_id();
    auto request = encode::req_contract_details(server_version(), id, contract);
    if (!request) return fail(request.error());
    // Reads raw messages so that the end marker also gets through to the reader, which needs it to
    // finish the list.
    auto reply = open<Message>(connection_, {RouteKey::Tagged, id}, std::move(*request), "",
                               &is<ContractDataEnd>);
    if (!reply) return fail(reply.error());
    // TWS answers a contract that matches nothing with error 200 instead of an empty list.
    return read_list<ContractDetails>(
        *reply, timeout, "contract details",
        [](Message& message, std::vector<ContractDetails>& list) {
            if (auto* data = std::get_if<ContractData>(&message)) {
                list.push_back(std::move(data->details));
                return true;
            }
            // Only the end marker stops the list; another kind of message adds nothing and reading
            // goes on.
            return !is<ContractDataEnd>(message);
        },
        kNoSecurityDefinition);
}

}  // namespace tarnwick::tws
