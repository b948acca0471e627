// The inside of a client connection: the socket, the reader thread, and the routing table
// that hands each decoded message to the request or stream it belongs to.
//
// Threads: the reader thread (started by start()) is the only one that reads the socket and
// decodes; it hands each message to its routes while holding `mutex_`, so a Route's deliver
// runs on the reader thread, under that lock, and must not call back into the Connection.
// Every public member may be called from any thread. `mutex_` guards the routing table, the
// liveness and readiness state and the end reason; `write_mutex_` makes each send one whole
// write; the id counters are atomics (the order ids rise with every order TWS reports, before
// the report reaches any route). The liveness probe's clock is the reader thread's alone: it
// reads with a deadline and sends the probe itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "error.hpp"
#include "net/tcp_socket.hpp"
#include "tws/liveness.hpp"
#include "tws/message_records.hpp"
#include "tws/order_ids.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws {

// TWS's answer to a startApi whose client id is taken, and how await_ready's error for it
// begins.
inline constexpr int kClientIdInUse = 326;
inline constexpr std::string_view kClientIdRefusal = "TWS/Gateway rejected client id ";

// Requests whose replies carry no request id; one of each kind may be in flight.
enum class Untagged { Positions, OpenOrders, ManagedAccounts, Count };

// What a subscription and its route share: the error that ended the request, if any.
struct RouteOutcome {
    mutable std::mutex mutex;
    std::optional<ErrorNotice> failure;
};

// One receiver of routed messages.
class Route {
public:
    virtual ~Route() = default;
    // False when the message completes the request; the route is then removed.
    virtual bool deliver(const Message& message) = 0;
};

struct RouteKey {
    enum Kind { Tagged, UntaggedSlot, OrderStream, CancelReplies, SystemNotices } kind;
    int id = 0;  // request id or slot index; unused for the streams
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `order_ids` may be shared with an earlier connection of the same client; without
    // `liveness` a silent TWS is waited for without limit.
    Connection(net::Socket socket, wire::FrameReader pending, int client_id, int server_version,
               std::shared_ptr<OrderIds> order_ids, std::optional<Liveness> liveness);
    ~Connection();

    // Starts the reader thread; call once, right after startApi went out.
    void start();
    // Waits until both the next valid id and the managed accounts arrived. Fails when the
    // connection ends first or the time runs out.
    Result<void> await_ready(std::chrono::milliseconds timeout);
    // Shuts the socket down and waits for the reader thread; idempotent.
    void close();

    int server_version() const { return server_version_; }
    int client_id() const { return client_id_; }
    bool alive() const;
    // Why the connection ended, when it was given up for an unanswered probe (stall_text).
    std::optional<std::string> stall() const;
    OrderIds& order_ids() { return *order_ids_; }
    const std::shared_ptr<OrderIds>& shared_order_ids() const { return order_ids_; }
    int new_request_id() { return next_request_id_.fetch_add(1); }

    // One whole message. A failure before any of its bytes were written (not connected, or
    // the first write refused) is Error::Delivery::not_sent; after that, maybe_sent.
    Result<void> send(std::string_view payload);
    // Takes the next order id and sends the message `make` builds for it, in one step under
    // the write lock, so that order ids reach TWS in rising order (TWS expects each new id above
    // the ones before; a lower one can be refused as a duplicate) also when many threads place
    // orders. Returns the id; failures as send's.
    Result<int> send_with_order_id(const std::function<Result<std::string>(int)>& make);

    // Registers a route and sends `request` (when not empty); returns the route's token. An
    // untagged slot taken by an earlier request of the same kind is waited for, at most
    // `slot_wait`; then the request fails (Io, timed out). On a send failure the route is
    // removed again.
    Result<std::int64_t> open_route(RouteKey key, std::unique_ptr<Route> route,
                                    std::shared_ptr<RouteOutcome> outcome, std::string request,
                                    std::string cancel_request, int order_id = 0,
                                    std::chrono::milliseconds slot_wait = {});
    // Removes the route opened with that token (if it is still there) and sends its cancel
    // request.
    void cancel_route(RouteKey key, std::int64_t token);

private:
    struct Entry {
        std::unique_ptr<Route> route;
        std::shared_ptr<RouteOutcome> outcome;
        std::string cancel_request;
        std::int64_t token = 0;
        int order_id = 0;  // cancel replies only
    };

    void read_loop();
    // Decodes and dispatches every complete message buffered, each one news of a live TWS;
    // false (with the reason) when the stream cannot go on.
    bool drain_frames(std::string& reason);
    // When the next read must end for the liveness probe (none without liveness).
    std::optional<std::chrono::steady_clock::time_point> read_deadline() const;
    void send_probe();
    // The handlers below run on the reader thread with mutex_ held.
    void dispatch(Message&& message);
    void route_error(const ErrorNotice& notice);
    void deliver_untagged(Untagged slot, const Message& message);
    void deliver_tagged(int request_id, const Message& message);
    void deliver_order_streams(const Message& message);
    void deliver_system_notice(const ErrorNotice& notice);
    void end_all(std::string reason, Error::Cause cause, bool stalled);
    // The routes of a kind that any number of subscribers share, by token.
    std::map<std::int64_t, Entry>& streams_of(RouteKey::Kind kind);

    net::Socket socket_;
    wire::FrameReader frames_;  // the reader thread's alone
    const int client_id_;
    const int server_version_;
    const std::optional<Liveness> liveness_;
    // The reader thread's alone: the last message heard, and the probe waiting for its answer.
    std::chrono::steady_clock::time_point last_heard_;
    std::optional<std::chrono::steady_clock::time_point> probe_sent_;

    std::mutex write_mutex_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    bool alive_ = true;
    bool closed_ = false;
    std::string end_reason_;
    Error::Cause end_cause_ = Error::Cause::Unspecified;
    std::optional<std::string> stall_;
    bool got_next_id_ = false;
    bool got_accounts_ = false;
    std::optional<ErrorNotice> rejection_;
    std::unordered_map<int, Entry> tagged_;
    std::optional<Entry> untagged_[static_cast<int>(Untagged::Count)];
    // A slot stays taken until its cancel request is out, so the next request of the kind
    // cannot overtake it (TWS would apply that cancel to the new request).
    bool cancelling_[static_cast<int>(Untagged::Count)] = {};
    std::map<std::int64_t, Entry> order_streams_;
    std::map<std::int64_t, Entry> cancel_replies_;
    std::map<std::int64_t, Entry> system_notices_;

    std::shared_ptr<OrderIds> order_ids_;
    std::atomic<int> next_request_id_{1'000'000'000};
    std::atomic<std::int64_t> next_token_{1};
    std::thread reader_;
};

}  // namespace tarnwick::tws
