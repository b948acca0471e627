#include "tws/client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <type_traits>

#include "tws/connection.hpp"
#include "tws/decode.hpp"
#include "tws/encode.hpp"

namespace tarnwick::tws {

namespace {

constexpr int kMinServerVersionPnl = 127;
constexpr int kMinServerVersionMatchingSymbols = 108;
constexpr int kNoSecurityDefinition = 200;

// The message as an update of type T, when it is one of T's kinds.
template <class T>
std::optional<T> to_update(const Message& message) {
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

template <class End>
bool is(const Message& message) {
    return std::holds_alternative<End>(message);
}

template <class T>
class ChannelRoute : public Route {
public:
    using Completes = bool (*)(const Message&);
    ChannelRoute(Sender<T> sender, Completes completes)
        : sender_(std::move(sender)), completes_(completes) {}

    bool deliver(const Message& message) override {
        if (auto update = to_update<T>(message)) sender_.send(std::move(*update));
        return completes_ == nullptr || !completes_(message);
    }

private:
    Sender<T> sender_;
    Completes completes_;
};

class RouteControl : public SubscriptionControl {
public:
    RouteControl(std::weak_ptr<Connection> connection, RouteKey key, std::int64_t token,
                 int request_id, std::shared_ptr<RouteOutcome> outcome)
        : connection_(std::move(connection)),
          key_(key),
          token_(token),
          request_id_(request_id),
          outcome_(std::move(outcome)) {}

    void cancel() override {
        if (cancelled_.exchange(true)) return;
        if (auto connection = connection_.lock()) connection->cancel_route(key_, token_);
    }
    int request_id() const override { return request_id_; }
    std::optional<ErrorNotice> failure() const override {
        std::lock_guard lock(outcome_->mutex);
        return outcome_->failure;
    }

private:
    std::weak_ptr<Connection> connection_;
    RouteKey key_;
    std::int64_t token_;
    int request_id_;
    std::shared_ptr<RouteOutcome> outcome_;
    std::atomic<bool> cancelled_{false};
};

template <class T>
Result<Subscription<T>> open(const std::shared_ptr<Connection>& connection, RouteKey key,
                             std::string request, std::string cancel_request,
                             typename ChannelRoute<T>::Completes completes, int order_id = 0) {
    auto [sender, receiver] = make_channel<T>();
    auto outcome = std::make_shared<RouteOutcome>();
    auto token =
        connection->open_route(key, std::make_unique<ChannelRoute<T>>(std::move(sender), completes),
                               outcome, std::move(request), std::move(cancel_request), order_id);
    if (!token) return fail(token.error());
    const int request_id = key.kind == RouteKey::Tagged ? key.id : -1;
    return Subscription<T>(
        std::move(receiver),
        std::make_shared<RouteControl>(connection, key, *token, request_id, std::move(outcome)));
}

// Why a one-shot request ended without its answer.
Error reply_error(const std::optional<ErrorNotice>& failure, RecvError why,
                  std::chrono::milliseconds timeout, std::string_view what) {
    if (failure) {
        return Error::io(fmt::format("TWS error {}: {}", failure->errorCode, failure->errorString));
    }
    if (why == RecvError::Timeout) {
        return Error::io(fmt::format("timed out after {} ms waiting for {}", timeout.count(), what),
                         true);
    }
    return Error::io(fmt::format("connection to TWS/Gateway ended while waiting for {}", what));
}

Error handshake_error(std::string_view address, const Error& cause) {
    const std::string& text = cause.text();
    if (cause.timed_out()) {
        return Error::io(fmt::format("timed out waiting for the server version from {}", address),
                         true);
    }
    return Error::io(fmt::format("handshake with {} failed: {}", address, text));
}

// Reads the server's version reply, which some servers precede with other messages.
Result<ServerHello> read_server_hello(const Socket& socket, wire::FrameReader& frames,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::string_view address) {
    char buffer[4096];
    while (true) {
        auto payload = frames.next();
        if (!payload) return fail(handshake_error(address, payload.error()));
        if (*payload) {
            std::size_t nuls = 0;
            for (char c : **payload) nuls += c == '\0';
            if (nuls == 2) return decode_server_hello(**payload);
            continue;
        }
        auto n = socket.read_some(buffer, sizeof buffer, deadline);
        if (!n) return fail(handshake_error(address, n.error()));
        if (*n == 0) {
            return fail(Error::io(fmt::format(
                "TWS/Gateway at {} closed the connection during the handshake (failed to fill "
                "whole buffer)",
                address)));
        }
        frames.append(std::string_view(buffer, *n));
    }
}

}  // namespace

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                ConnectOptions options) {
    auto where = parse_address(address);
    if (!where) return fail(where.error());
    auto socket = Socket::connect(*where, options.connect_timeout);
    if (!socket) return fail(socket.error());

    const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    if (auto sent = socket->write_all(
            encode::hello(kMinServerVersion, kMaxServerVersion, options.connect_options));
        !sent) {
        return fail(handshake_error(address, sent.error()));
    }
    wire::FrameReader frames;
    auto hello = read_server_hello(*socket, frames, deadline, address);
    if (!hello) return fail(hello.error());
    if (hello->serverVersion < kMinServerVersion || hello->serverVersion > kMaxServerVersion) {
        return fail(Error::io(
            fmt::format("TWS/Gateway at {} answered with server version {}, "
                        "outside the supported range {}..{}",
                        address, hello->serverVersion, kMinServerVersion, kMaxServerVersion)));
    }
    auto start_api = encode::start_api(hello->serverVersion, client_id);
    if (!start_api) return fail(start_api.error());
    if (auto sent = socket->write_all(wire::frame(*start_api)); !sent) {
        return fail(handshake_error(address, sent.error()));
    }

    auto connection =
        std::make_shared<Connection>(std::move(*socket), std::move(frames), client_id,
                                     hello->serverVersion, std::move(hello->connectionTime));
    connection->start();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (auto ready = connection->await_ready(std::max(left, std::chrono::milliseconds(0)));
        !ready) {
        connection->close();
        return fail(ready.error());
    }
    return std::make_shared<Client>(std::move(connection));
}

Client::Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Client::~Client() { connection_->close(); }

int Client::server_version() const { return connection_->server_version(); }
const std::string& Client::connection_time() const { return connection_->connection_time(); }
int Client::client_id() const { return connection_->client_id(); }
bool Client::is_connected() const { return connection_->alive(); }
std::vector<std::string> Client::initial_managed_accounts() const {
    return connection_->initial_accounts();
}

int Client::next_order_id() { return connection_->take_order_id(); }

Result<int> Client::request_next_order_id(std::chrono::milliseconds timeout) {
    auto reply = open<Message>(connection_, {RouteKey::UntaggedSlot, int(Untagged::NextValidId)},
                               encode::req_ids(), "", &is<NextValidId>);
    if (!reply) return fail(reply.error());
    auto message = reply->next_for(timeout);
    if (!message)
        return fail(reply_error(std::nullopt, message.error(), timeout, "the next order id"));
    // The reader thread has already reseeded the counter with this id.
    return std::get<NextValidId>(*message).orderId;
}

Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
    auto reply =
        open<Message>(connection_, {RouteKey::UntaggedSlot, int(Untagged::ManagedAccounts)},
                      encode::req_managed_accounts(), "", &is<ManagedAccounts>);
    if (!reply) return fail(reply.error());
    auto message = reply->next_for(timeout);
    if (!message) {
        return fail(reply_error(std::nullopt, message.error(), timeout, "the managed accounts"));
    }
    return std::get<ManagedAccounts>(*message).accounts;
}

Result<Subscription<PositionUpdate>> Client::positions() {
    return open<PositionUpdate>(connection_, {RouteKey::UntaggedSlot, int(Untagged::Positions)},
                                encode::req_positions(), encode::cancel_positions(), nullptr);
}

Result<Subscription<OrderUpdate>> Client::all_open_orders() {
    return open<OrderUpdate>(connection_, {RouteKey::UntaggedSlot, int(Untagged::OpenOrders)},
                             encode::req_all_open_orders(), "", &is<OpenOrderEnd>);
}

Result<Subscription<AccountSummaryUpdate>> Client::account_summary(std::string_view group,
                                                                   std::string_view tags) {
    const int id = connection_->new_request_id();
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

Result<Subscription<OrderUpdate>> Client::order_updates() {
    return open<OrderUpdate>(connection_, {RouteKey::OrderStream, 0}, "", "", nullptr);
}

Result<void> Client::place_order(int order_id, const Contract& contract, const Order& order) {
    auto request = encode::place_order(server_version(), order_id, contract, order);
    if (!request) return fail(request.error());
    return connection_->send(*request);
}

Result<Subscription<OrderUpdate>> Client::cancel_order(int order_id,
                                                       std::string_view manual_cancel_time) {
    auto request = encode::cancel_order(server_version(), order_id, manual_cancel_time);
    if (!request) return fail(request.error());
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
    auto reply = open<Message>(connection_, {RouteKey::Tagged, id}, std::move(*request), "",
                               &is<ContractDataEnd>);
    if (!reply) return fail(reply.error());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<ContractDetails> details;
    while (true) {
        auto message = reply->next_for(deadline - std::chrono::steady_clock::now());
        if (!message) {
            const auto failure = reply->failure();
            // TWS answers a contract that matches nothing with this error instead of an empty
            // list.
            if (failure && failure->errorCode == kNoSecurityDefinition) return details;
            return fail(reply_error(failure, message.error(), timeout, "contract details"));
        }
        if (auto* data = std::get_if<ContractData>(&*message)) {
            details.push_back(std::move(data->details));
        } else if (is<ContractDataEnd>(*message)) {
            return details;
        }
    }
}

}  // namespace tarnwick::tws
