/*
 * Runs one client connection to TWS: a reader thread cuts the byte stream into frames, decodes
 * them and, under mutex_, hands each message to the route registered for its request id, its
 * untagged slot or its stream. Callers register a route before sending the request, so a reply
 * cannot arrive ahead of its receiver, and cancel_route takes the route out again by its token.
 * Writes are serialised by write_mutex_ and happen without mutex_ held, so a blocked write does
 * not stop dispatching. When reading ends, end_all clears the routes and wakes the waiters.
 * start() must come before await_ready(), which waits for flags that only the reader thread sets.
 */
#include "tws/connection.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "tws/decode.hpp"
#include "tws/encode.hpp"

namespace tarnwick::tws {

namespace {

// TWS sends these for a request without the request having failed: data farm status and
// similar notices, delayed market data served in place of live data, and part of the
// requested market data not being permitted.
bool is_notice(int code) { return (code >= 2100 && code < 2200) || code == 10167 || code == 10090; }

const char* slot_name(Untagged slot) {
    switch (slot) {
        case Untagged::Positions:
            return "positions";
        case Untagged::OpenOrders:
            return "open-orders";
        case Untagged::ManagedAccounts:
            return "managed-accounts";
        case Untagged::Count:
            break;
    }
    return "";
}

// The request id of a market-data message, or null for other messages.
const int* request_id_of_tick(const Message& message) {
    return std::visit(
        [](const auto& m) -> const int* {
            using M = std::decay_t<decltype(m)>;
            // Membership is decided at compile time: a record that converts to MarketDataUpdate
            // must have a reqId member, or this branch does not compile. ErrorNotice is kept out
            // because route_error handles it by its own id. The returned pointer points into the
            // message and lives only as long as it does.
            if constexpr (std::is_constructible_v<MarketDataUpdate, const M&> &&
                          !std::is_same_v<M, ErrorNotice>) {
                return &m.reqId;
            } else {
                return nullptr;
            }
        },
        message);
}

std::string describe_end(const std::string& reason) {
    // read_loop sets exactly this word when a read returns zero bytes; other reasons are already
    // readable text and are passed on behind a prefix.
    if (reason == "closed") {
        return "the connection was closed by TWS/Gateway (failed to fill whole buffer)";
    }
    return "the connection failed: " + reason;
}

// The order id an open order, order status or execution reports, for any client and account.
std::optional<int> order_id_of(const Message& message) {
    if (const auto* m = std::get_if<OpenOrder>(&message)) return m->order.orderId;
    if (const auto* m = std::get_if<OrderStatus>(&message)) return m->orderId;
    if (const auto* m = std::get_if<ExecDetails>(&message)) return m->execution.orderId;
    return std::nullopt;
}

}  // namespace

// The pending frame reader may already hold received bytes; read_loop drains it before its first
// read. A null order_ids gets a counter of its own, so the pointer is never null afterwards.
Connection::Connection(net::Socket socket, wire::FrameReader pending, int client_id,
                       int server_version, std::shared_ptr<OrderIds> order_ids,
                       std::optional<Liveness> liveness)
    : socket_(std::move(socket)),
      frames_(std::move(pending)),
      client_id_(client_id),
      server_version_(server_version),
      liveness_(liveness),
      order_ids_(order_ids ? std::move(order_ids) : std::make_shared<OrderIds>()) {}

Connection::~Connection() { close(); }

void Connection::start() {
    // The thread holds a shared_ptr to the connection, so the object must already be owned by one,
    // and it stays alive until read_loop returns. Dropping the outside references therefore does
    // not end the connection; close() or the end of the stream does.
    reader_ = std::thread([self = shared_from_this()] { self->read_loop(); });
}

void Connection::close() {
    {
        std::lock_guard lock(mutex_);
        // Only the first call gets past this check, so the thread is joined or detached once. The
        // lock is released before the join because the reader needs mutex_ in end_all to finish;
        // joining with it held would deadlock.
        if (closed_) return;
        closed_ = true;
    }
    socket_.shutdown();
    if (reader_.joinable()) {
        // When the reader's own shared_ptr is the last one, the destructor runs on the reader
        // thread, and a thread cannot join itself.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
}

bool Connection::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

std::optional<std::string> Connection::stall() const {
    std::lock_guard lock(mutex_);
    return stall_;
}

Result<void> Connection::await_ready(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return got_next_id_ && got_accounts_; };
    // Readiness is tested before the failures, so a connection that delivered both messages and
    // then ended still counts as ready here. A rejection is tested before the plain end, so the
    // error names the client id instead of an incomplete handshake. The extra wait stays inside
    // the caller's limit: with a 10 s timeout, a refusal at 1 s waits until 3 s at most, one at
    // 9.5 s only until 10 s.
    changed_.wait_until(lock, deadline, [&] { return !alive_ || ready() || rejection_; });
    if (ready()) return {};
    if (rejection_) {
        // TWS closes the socket right after refusing the client id; give it a moment so the
        // error can say how the connection ended.
        changed_.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2)),
            [&] { return !alive_; });
        std::string text = fmt::format("{}{} (error {}: {})", kClientIdRefusal, client_id_,
                                       rejection_->errorCode, rejection_->errorString);
        if (!alive_) text += "; " + describe_end(end_reason_);
        return fail(Error::io(text, end_cause_));
    }
    if (!alive_) {
        return fail(Error::io("handshake incomplete: " + describe_end(end_reason_), end_cause_));
    }
    return fail(Error::io(fmt::format("timed out after {} ms waiting for the next valid order id "
                                      "and the managed accounts",
                                      timeout.count()),
                          true));
}

Result<void> Connection::send(std::string_view payload) {
    if (!alive()) return fail(Error::io("not connected to TWS/Gateway"));
    // Framing is done before the lock is taken, so the lock covers just the write. The connection
    // may end after the alive() check; the write then reports the failure.
    const std::string framed = wire::frame(payload);
    std::lock_guard lock(write_mutex_);
    return socket_.write_all(framed);
}

Result<int> Connection::send_with_order_id(const std::function<Result<std::string>(int)>& make) {
    if (!alive()) return fail(Error::io("not connected to TWS/Gateway"));
    // The lock is held from taking the id to the end of the write; otherwise a thread with id 8
    // could write before the one with id 7. `make` runs under this lock, so it must not send on
    // the same connection: the mutex is not recursive.
    std::lock_guard lock(write_mutex_);
    const auto id = order_ids_->take();
    if (!id) return fail(id.error());
    auto payload = make(*id);
    // The id is already taken at this point. A failed build leaves a gap in the sequence, which
    // keeps the ids rising.
    if (!payload) return fail(std::move(payload.error()));
    if (auto sent = socket_.write_all(wire::frame(*payload)); !sent) return fail(sent.error());
    return *id;
}

Result<std::int64_t> Connection::open_route(RouteKey key, std::unique_ptr<Route> route,
                                            std::shared_ptr<RouteOutcome> outcome,
                                            std::string request, std::string cancel_request,
                                            int order_id, std::chrono::milliseconds slot_wait) {
    const std::int64_t token = next_token_.fetch_add(1);
    {
        std::unique_lock lock(mutex_);
        if (key.kind == RouteKey::UntaggedSlot) {
            // A slot is free when it has no entry and no cancel request is still on its way out.
            // The end of the connection also satisfies the wait, so callers do not sit out the
            // full time; the alive_ check below turns that into an error. With the default wait of
            // zero the condition is tested without waiting for a change.
            const bool free = changed_.wait_for(lock, slot_wait, [&] {
                return !alive_ || (!untagged_[key.id].has_value() && !cancelling_[key.id]);
            });
            if (!free) {
                return fail(Error::io(
                    fmt::format("an earlier {} request on this connection was still running "
                                "after {} s",
                                slot_name(static_cast<Untagged>(key.id)),
                                std::chrono::duration<double>(slot_wait).count()),
                    true));
            }
        }
        if (!alive_) return fail(Error::io("not connected to TWS/Gateway"));
        Entry entry{std::move(route), std::move(outcome), std::move(cancel_request), token,
                    order_id};
        switch (key.kind) {
            case RouteKey::Tagged:
                // An entry already under this id would be replaced, so each open request needs an
                // id of its own; new_request_id hands out rising ones from 1,000,000,000.
                tagged_[key.id] = std::move(entry);
                break;
            case RouteKey::UntaggedSlot:
                untagged_[key.id] = std::move(entry);
                break;
            case RouteKey::OrderStream:
            case RouteKey::CancelReplies:
            case RouteKey::SystemNotices:
                streams_of(key.kind)[token] = std::move(entry);
                break;
        }
    }
    // An empty request registers a listener only. The send comes after mutex_ is released, since
    // send takes it again through alive(). If the send fails, the token removes exactly this
    // route; should end_all have cleared it already, cancel_route finds nothing and does nothing.
    if (!request.empty()) {
        if (auto sent = send(request); !sent) {
            cancel_route(key, token);
            return fail(sent.error());
        }
    }
    return token;
}

void Connection::cancel_route(RouteKey key, std::int64_t token) {
    std::optional<Entry> removed;
    {
        std::lock_guard lock(mutex_);
        switch (key.kind) {
            case RouteKey::Tagged:
                // The token has to match as well as the id, so a late cancel cannot remove a newer
                // route in the same place. A request that completed is no longer here, and then no
                // cancel request is sent. The entry is moved out so that its route is destroyed
                // after mutex_ is released.
                if (auto it = tagged_.find(key.id);
                    it != tagged_.end() && it->second.token == token) {
                    removed = std::move(it->second);
                    tagged_.erase(it);
                }
                break;
            case RouteKey::UntaggedSlot:
                if (untagged_[key.id] && untagged_[key.id]->token == token) {
                    removed = std::move(untagged_[key.id]);
                    untagged_[key.id].reset();
                    // This is set under the same lock that empties the slot, so a waiter in
                    // open_route never sees the slot free while a cancel request is still due.
                    // Without a cancel request the flag stays false and the waiter can go on at
                    // once.
                    cancelling_[key.id] = !removed->cancel_request.empty();
                    changed_.notify_all();
                }
                break;
            case RouteKey::OrderStream:
            case RouteKey::CancelReplies:
            case RouteKey::SystemNotices: {
                auto& streams = streams_of(key.kind);
                if (auto it = streams.find(token); it != streams.end()) {
                    removed = std::move(it->second);
                    streams.erase(it);
                }
                break;
            }
        }
    }
    if (removed && !removed->cancel_request.empty() && alive()) {
        if (auto sent = send(removed->cancel_request); !sent) {
            debug_line("[ibkr] cancel request not sent: " + sent.error().text());
        }
    }
    // The flag is cleared even when the cancel request was not sent or the connection has ended;
    // if it stayed set, later requests of this kind would wait out their time and fail.
    if (removed && key.kind == RouteKey::UntaggedSlot) {
        std::lock_guard lock(mutex_);
        cancelling_[key.id] = false;
        changed_.notify_all();
    }
}

void Connection::read_loop() {
    constexpr std::size_t kReadSize = 64 * 1024;
    std::string buffer(kReadSize, '\0');
    std::string reason;
    Error::Cause cause = Error::Cause::Unspecified;
    bool stalled = false;
    last_heard_ = std::chrono::steady_clock::now();
    // Draining comes before reading, so messages that arrived with the pending frame reader are
    // dispatched without waiting for new bytes.
    while (drain_frames(reason)) {
        auto n = socket_.read_some(buffer.data(), buffer.size(), read_deadline());
        if (!n && n.error().timed_out()) {
            // A first timeout only sends the probe and reads again; a timeout with the probe still
            // unanswered ends the connection. With ping_after at 30 s and stall_limit at 10 s, a
            // TWS silent from 0 s is probed at 30 s and given up at 40 s.
            if (!probe_sent_) {
                send_probe();
                continue;
            }
            reason = stall_text(liveness_->stall_limit);
            stalled = true;
            // TWS is told the connection is over (should it ever read again).
            socket_.shutdown();
            break;
        }
        if (!n) {
            reason = n.error().text();
            cause = n.error().cause();
            break;
        }
        if (*n == 0) {
            reason = "closed";
            cause = Error::Cause::PeerClosed;
            break;
        }
        frames_.append(std::string_view(buffer.data(), *n));
    }
    end_all(std::move(reason), cause, stalled);
}

bool Connection::drain_frames(std::string& reason) {
    while (true) {
        auto payload = frames_.next();
        // A framing error ends the connection because the start of the next message is no longer
        // known. A message that only fails to decode is skipped below, as its frame has been
        // consumed whole.
        if (!payload) {
            reason = payload.error().text();
            return false;
        }
        // No complete frame is left. A partial one stays buffered and does not count as a sign of
        // life, since the clock below moves only for whole messages.
        if (!*payload) return true;
        // Any message at all shows that TWS is alive, also one the client cannot read.
        last_heard_ = std::chrono::steady_clock::now();
        probe_sent_.reset();
        auto message = decode_message(**payload, server_version_);
        if (!message) {
            diag_line("[ibkr] skipped a TWS message: " + message.error().text());
            continue;
        }
        dispatch(std::move(*message));
    }
}

std::optional<std::chrono::steady_clock::time_point> Connection::read_deadline() const {
    if (!liveness_) return std::nullopt;
    return probe_sent_ ? *probe_sent_ + liveness_->stall_limit
                       : last_heard_ + liveness_->ping_after;
}

void Connection::send_probe() {
    // The time is set before the lock is tried, also when nothing gets written. Otherwise
    // read_deadline would stay in the past and the next read would time out at once.
    probe_sent_ = std::chrono::steady_clock::now();
    // A write that is under way is not waited for (TWS may not be reading): the stall limit
    // runs all the same.
    std::unique_lock lock(write_mutex_, std::try_to_lock);
    if (!lock) return;
    debug_line("[ibkr] TWS silent; asking for its current time");
    if (auto sent = socket_.write_all(wire::frame(encode::req_current_time())); !sent) {
        debug_line("[ibkr] current-time probe not sent: " + sent.error().text());
    }
}

void Connection::end_all(std::string reason, Error::Cause cause, bool stalled) {
    debug_line("[ibkr] TWS connection ended: " + describe_end(reason));
    std::lock_guard lock(mutex_);
    alive_ = false;
    // The reason is copied here first, because the next line moves it away.
    if (stalled) stall_ = reason;
    end_reason_ = std::move(reason);
    end_cause_ = cause;
    // Dropping the routes drops their senders, which ends every subscription.
    tagged_.clear();
    for (auto& slot : untagged_) slot.reset();
    order_streams_.clear();
    cancel_replies_.clear();
    system_notices_.clear();
    changed_.notify_all();
}

void Connection::deliver_untagged(Untagged slot, const Message& message) {
    auto& entry = untagged_[static_cast<int>(slot)];
    if (!entry) return;
    // False means the request is complete, so the slot is emptied and an open_route waiting for it
    // is woken. cancelling_ stays false, as a finished request has nothing to cancel.
    if (!entry->route->deliver(message)) {
        entry.reset();
        changed_.notify_all();
    }
}

void Connection::deliver_tagged(int request_id, const Message& message) {
    auto it = tagged_.find(request_id);
    if (it == tagged_.end()) {
        debug_line(fmt::format("[ibkr] reply for request {} that is no longer open", request_id));
        return;
    }
    // Erasing the entry drops the route while the shared outcome lives on with its subscriber. No
    // failure is stored in this case, which tells a completed request from a failed one.
    if (!it->second.route->deliver(message)) tagged_.erase(it);
}

void Connection::deliver_order_streams(const Message& message) {
    // The result of deliver is ignored: a stream has no last message and stays until cancel_route
    // or end_all removes it.
    for (auto& [token, entry] : order_streams_) entry.route->deliver(message);
}

std::map<std::int64_t, Connection::Entry>& Connection::streams_of(RouteKey::Kind kind) {
    switch (kind) {
        case RouteKey::CancelReplies:
            return cancel_replies_;
        case RouteKey::SystemNotices:
            return system_notices_;
        default:
            return order_streams_;
    }
}

void Connection::deliver_system_notice(const ErrorNotice& notice) {
    const Message message = notice;
    for (auto& [token, entry] : system_notices_) entry.route->deliver(message);
}

void Connection::route_error(const ErrorNotice& notice) {
    if (notice.id != -1) {
        // Request ids start at 1,000,000,000, so an open request is looked up first and the rest
        // is treated as an order id.
        if (auto it = tagged_.find(notice.id); it != tagged_.end()) {
            if (is_notice(notice.errorCode)) {
                debug_line(fmt::format("[ibkr] TWS notice {} for request {}: {}", notice.errorCode,
                                       notice.id, notice.errorString));
                // Requests whose replies take notices get it; the others drop it.
                it->second.route->deliver(notice);
                return;
            }
            {
                // The failure is stored before the route is erased, because the erase ends the
                // subscription and its reader may look at the outcome right away. This lock is
                // taken with mutex_ held, so code holding an outcome's mutex must not call into
                // the Connection.
                std::lock_guard outcome_lock(it->second.outcome->mutex);
                it->second.outcome->failure = notice;
            }
            tagged_.erase(it);
            return;
        }
        // Anything else with an id is about an order.
        const Message message = notice;
        deliver_order_streams(message);
        for (auto& [token, entry] : cancel_replies_) {
            // Cancel replies listen for one order each, unlike the order streams, which get the
            // error whatever its id.
            if (entry.order_id == notice.id) entry.route->deliver(message);
        }
        debug_line(fmt::format("[ibkr] TWS notice {} for order {}: {}", notice.errorCode, notice.id,
                               notice.errorString));
        return;
    }
    // Once the handshake is complete this code no longer counts as a refusal. In both cases the
    // notice also goes to the system notice routes below.
    if (notice.errorCode == kClientIdInUse && !(got_next_id_ && got_accounts_)) {
        rejection_ = notice;
        changed_.notify_all();
    }
    debug_line(fmt::format("[ibkr] TWS notice {}: {}", notice.errorCode, notice.errorString));
    deliver_system_notice(notice);
}

void Connection::dispatch(Message&& message) {
    // The order id is recorded before any route gets the message, so a subscriber reacting to it
    // cannot be given an id TWS has already reported.
    if (auto order_id = order_id_of(message)) order_ids_->saw(*order_id);
    std::lock_guard lock(mutex_);
    if (const auto* m = std::get_if<NextValidId>(&message)) {
        // A nextValidId may lag behind orders TWS reported or this connection placed.
        order_ids_->raise_to(m->orderId);
        got_next_id_ = true;
        changed_.notify_all();
    } else if (std::holds_alternative<ManagedAccounts>(message)) {
        got_accounts_ = true;
        changed_.notify_all();
        deliver_untagged(Untagged::ManagedAccounts, message);
    } else if (const auto* m = std::get_if<ErrorNotice>(&message)) {
        route_error(*m);
    } else if (std::holds_alternative<OpenOrder>(message)) {
        // Open orders and their status carry no request id, so nothing tells an answer to an
        // open-orders request from a pushed update; both receivers get it.
        deliver_untagged(Untagged::OpenOrders, message);
        deliver_order_streams(message);
    } else if (const auto* m = std::get_if<OrderStatus>(&message)) {
        deliver_untagged(Untagged::OpenOrders, message);
        deliver_order_streams(message);
        for (auto& [token, entry] : cancel_replies_) {
            if (entry.order_id == m->orderId) entry.route->deliver(message);
        }
    } else if (std::holds_alternative<OpenOrderEnd>(message)) {
        deliver_untagged(Untagged::OpenOrders, message);
    } else if (const auto* m = std::get_if<ExecDetails>(&message)) {
        // An execution answers an executions request, or TWS pushes it for an order (-1).
        if (m->reqId == -1) {
            deliver_order_streams(message);
        } else {
            deliver_tagged(m->reqId, message);
        }
    } else if (const auto* m = std::get_if<ExecDetailsEnd>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (std::holds_alternative<CommissionReport>(message)) {
        deliver_order_streams(message);
    } else if (std::holds_alternative<Position>(message) ||
               std::holds_alternative<PositionEnd>(message)) {
        deliver_untagged(Untagged::Positions, message);
    } else if (const auto* m = std::get_if<AccountSummaryRow>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* m = std::get_if<AccountSummaryEnd>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* m = std::get_if<Pnl>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* m = std::get_if<SymbolSamples>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* m = std::get_if<ContractData>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* m = std::get_if<ContractDataEnd>(&message)) {
        deliver_tagged(m->reqId, message);
    } else if (const auto* id = request_id_of_tick(message)) {
        // This test comes after the records with branches of their own. A current-time reply has
        // no branch, because its arrival already cleared the probe in drain_frames.
        deliver_tagged(*id, message);
    } else if (const auto* m = std::get_if<UnknownMessage>(&message)) {
        debug_line(fmt::format("[ibkr] ignored TWS message {}", m->messageId));
    }
}

}  // namespace tarnwick::tws
