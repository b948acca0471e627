/*
 * Runs the session on one detached thread that alternates between making a connection and passing
 * its events on. Each change of state goes through the pure step() function; its result is stored
 * in the shared link under the mutex and then sent as a record. Running also keeps a copy of the
 * consumer's picture, which the next connection is reconciled against. A fresh connection must be
 * reconciled and resubscribed before its state becomes connected, since that state is what lets
 * orders out.
 */
#include "supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <random>
#include <thread>

#include "supervisor/backoff.hpp"
#include "supervisor/reconcile.hpp"

namespace tarnwick::supervisor {

namespace {

using Clock = std::chrono::steady_clock;

// How often the stream loop looks at the stop flag while no event arrives.
constexpr auto kStopCheck = std::chrono::milliseconds(200);

// Unset fields mean "does not apply": attempt 0, no wait or an empty reason are left out. A status
// of reconnecting, attempt 3, with a 4 s wait gives attempt 3 and retry_in_ms 4000.
event::ConnectionState state_event(const LinkStatus& status) {
    event::ConnectionState state;
    state.state = std::string(phase_name(status.phase));
    if (status.attempt > 0) state.attempt = status.attempt;
    if (status.retry_in) state.retry_in_ms = status.retry_in->count();
    if (!status.reason.empty()) state.reason = status.reason;
    return state;
}

bool is_market_data(const BrokerEvent& event) {
    return std::holds_alternative<event::PriceUpdate>(event) ||
           std::holds_alternative<event::DepthUpdate>(event) ||
           std::holds_alternative<event::TimeAndSale>(event);
}

// Wall-clock time since the epoch, because the value is handed to fills_since; the steady clock
// used for waits has no fixed relation to calendar time.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The thread's own state: what it knows of the broker, the outgoing stream and the schedule.
struct Supervisor::Running {
    Supervisor& self;
    Sender<BrokerEvent> out;
    Backoff backoff;
    LinkPolicy policy;
    // The picture consumers hold, kept from the events sent (market data left out), so that a
    // reconnect can tell what changed meanwhile.
    AppState known;
    // The handle of the latest connection that began: disconnected after a loss, and given to the
    // connector so that the next attempt may reuse what it had.
    std::shared_ptr<BrokerHandle> previous;
    std::int64_t lost_at_ms = 0;

    // Stores the status, then sends its record with the lock released, because send() may call
    // stop() on the same link.
    void set(const LinkStep& step) {
        {
            std::lock_guard lock(self.link_->mutex);
            self.link_->status = step.status;
            self.link_->since = Clock::now();
            // The handle survives broker_disconnected because the socket is still open and
            // resubscribe() needs it; in the other phases that are not ready it is dropped.
            if (!ready(step.status) && step.status.phase != Phase::broker_disconnected) {
                self.link_->current.reset();
            }
        }
        send(state_event(step.status));
    }

    // Reads the status, steps and stores. The lock is released in between because set() takes the
    // same non-recursive mutex.
    LinkStep advance(const LinkInput& input) {
        LinkStatus current;
        {
            std::lock_guard lock(self.link_->mutex);
            current = self.link_->status;
        }
        const LinkStep next = step(current, input, policy);
        set(next);
        return next;
    }

    void send(BrokerEvent event) {
        // A copy is applied, since the original is moved into the channel just below.
        if (!is_market_data(event)) known.apply(BrokerEvent(event));
        if (!out.send(std::move(event))) self.stop();  // nobody listens any more
    }

    // Waits `wait`, or less when stopped; false when stopped.
    bool pause(ms wait) {
        std::unique_lock lock(self.link_->mutex);
        // The predicate also catches a stop requested before the wait began, and spurious
        // wake-ups.
        self.link_->wake.wait_for(lock, wait, [&] { return self.link_->stopping.load(); });
        return !self.link_->stopping.load();
    }

    // After a step that schedules a reconnect, its wait; false when the session ends.
    bool follow(const LinkStep& step) {
        if (step.next == Next::end) return false;
        if (step.next == Next::reconnect_after_wait) {
            return pause(step.status.retry_in.value_or(ms{0}));
        }
        return !self.link_->stopping.load();
    }

    // Gives the reason to end the session, or nothing. It applies only when the known picture was
    // on the configured account: known A and now B gives a message, while an empty picture, as on
    // a first connect, passes whatever the account is.
    std::optional<std::string> account_gone(const AppState& now) const {
        const auto& chosen = self.settings_.configured_account;
        if (!chosen || !known.current_account || known.current_account_id() != chosen) {
            return std::nullopt;
        }
        if (now.current_account_id() == chosen) return std::nullopt;
        return fmt::format("the configured account {} is no longer available to this login",
                           *chosen);
    }

    // Brings consumers up to date with a fresh connection and opens the gate; the receiver
    // of its stream, or nothing when it could not be started.
    std::optional<Receiver<BrokerEvent>> begin(BrokerSession session, bool handed_in) {
        if (auto gone = account_gone(session.state)) {
            session.handle->disconnect();
            // The true marks the failure as fatal. The result of follow() is not needed here:
            // connect_loop reads the phase afterwards to see whether to go round again.
            follow(advance(input::ConnectFailed{*gone, true}));
            return std::nullopt;
        }
        // The stream starts before the reconcile events go out. What it delivers meanwhile waits
        // in its own channel until stream() reads it, so consumers get the rebuilt state first.
        auto started = std::move(*session.streamer).start();
        if (!started) {
            session.handle->disconnect();
            // Not fatal, so follow() waits out the backoff here, before connect_loop tries again.
            follow(advance(input::ConnectFailed{started.error().display(), false}));
            return std::nullopt;
        }
        if (handed_in) {
            // The caller made this connection and holds what its connect built.
            known = session.state;
        } else {
            std::vector<Order> fills;
            // Without a known account there is no gap to ask about. If the query fails, the list
            // stays empty and changed orders are still found by comparison.
            if (known.current_account) {
                if (auto found = session.handle->fills_since(lost_at_ms)) fills = std::move(*found);
            }
            // As send() applies each of these to the known picture, it is ready for comparison at
            // the next reconnect.
            for (BrokerEvent& event : reconcile(known, session.state, fills)) {
                send(std::move(event));
            }
        }
        Subscriptions kept;
        {
            // The handle is stored before the status turns connected, so whoever sees a ready link
            // finds it there. The subscriptions are copied so that the broker calls run without
            // the lock.
            std::lock_guard lock(self.link_->mutex);
            self.link_->current = session.handle;
            kept = self.link_->subscriptions;
        }
        // A failed subscription becomes a notice and does not undo the connection.
        for (const std::string& problem : kept.replay(*session.handle)) {
            send(event::LinkNotice{event::LinkNotice::Kind::farm_broken, "",
                                   "resubscribing failed: " + problem});
        }
        previous = session.handle;
        if (handed_in) {
            // Connected from the start, as the caller already said: no record for it.
            std::lock_guard lock(self.link_->mutex);
            // Calls step() directly, because advance() would also send a record.
            self.link_->status = step(self.link_->status, input::Connected{}, policy).status;
            self.link_->since = Clock::now();
        } else {
            advance(input::Connected{});
        }
        return std::move(started->events);
    }

    // Connects (or reconnects) until a connection is made or the session ends.
    std::optional<Receiver<BrokerEvent>> connect_loop(std::optional<BrokerSession> first) {
        while (!self.link_->stopping.load()) {
            const bool handed_in = first.has_value();
            Result<BrokerSession> session =
                first ? Result<BrokerSession>(std::move(*first)) : self.connect_(previous.get());
            // Moving the session out leaves the optional engaged, so it must be reset, or the next
            // round would use the spent session again.
            first.reset();
            if (self.link_->stopping.load()) return std::nullopt;
            if (!session) {
                // A permanent error becomes a fatal failure. Otherwise follow() waits before the
                // next attempt, and false means the session is over.
                if (!follow(advance(input::ConnectFailed{session.error().display(),
                                                         session.error().permanent()}))) {
                    return std::nullopt;
                }
                continue;
            }
            if (auto events = begin(std::move(*session), handed_in)) return events;
            if (self.link_->stopping.load()) return std::nullopt;
            // begin() has failed and has already done any waiting; the phase tells a retry from an
            // end.
            LinkStatus status;
            {
                std::lock_guard lock(self.link_->mutex);
                status = self.link_->status;
            }
            if (status.phase == Phase::disconnected) return std::nullopt;
        }
        return std::nullopt;
    }

    // A connector's own notice about the link: it changes the state, or passes on.
    void on_notice(event::LinkNotice&& notice) {
        using Kind = event::LinkNotice::Kind;
        switch (notice.kind) {
            case Kind::stalled:
                // The returned step is not acted on: stream() keeps reading, and run() schedules
                // the reconnect once the stream ends.
                advance(input::Stalled{notice.text});
                return;
            case Kind::broker_lost:
                advance(input::BrokerLost{notice.text});
                return;
            case Kind::broker_restored_data_lost:
            case Kind::broker_restored_data_kept: {
                const bool lost = notice.kind == Kind::broker_restored_data_lost;
                LinkStatus current;
                {
                    std::lock_guard lock(self.link_->mutex);
                    current = self.link_->status;
                }
                // Stepped by hand, because advance() would publish the new state at once.
                const LinkStep next = step(current, input::BrokerRestored{lost}, policy);
                // The subscriptions are back before the gate opens again.
                if (next.next == Next::resubscribe) resubscribe();
                set(next);
                return;
            }
            case Kind::farm_broken:
            case Kind::farm_ok:
                send(std::move(notice));
                return;
        }
    }

    void resubscribe() {
        std::shared_ptr<BrokerHandle> handle;
        Subscriptions kept;
        {
            std::lock_guard lock(self.link_->mutex);
            handle = self.link_->current;
            kept = self.link_->subscriptions;
        }
        if (handle) kept.replay(*handle);
    }

    // Passes the connection's events on until its stream ends; the reason it ended.
    std::string stream(Receiver<BrokerEvent>& events) {
        std::string reason = "the broker connection ended";
        Receiver<BrokerEvent>::Batch batch;
        while (!self.link_->stopping.load()) {
            // The short deadline lets an idle loop notice a stop within about 200 ms; a timeout
            // just goes round again.
            auto taken = events.recv_all_until(batch, Clock::now() + kStopCheck);
            if (!taken) {
                if (taken.error() == RecvError::Disconnected) return reason;
                continue;
            }
            for (BrokerEvent& event : batch) {
                if (auto* notice = std::get_if<event::LinkNotice>(&event)) {
                    // A stall's text replaces the general reason, so the loss reported when the
                    // stream ends says why.
                    if (notice->kind == event::LinkNotice::Kind::stalled) reason = notice->text;
                    on_notice(std::move(*notice));
                } else {
                    send(std::move(event));
                }
            }
            // An emptied batch lets the channel swap buffers at the next receive, where a filled
            // one would be appended to and its old events sent again.
            batch.clear();
        }
        return "stopped";
    }

    void run(std::optional<BrokerSession> first) {
        if (!first) {
            std::lock_guard lock(self.link_->mutex);
            self.link_->since = Clock::now();
        }
        // A default status is connecting with attempt 0, so this is the consumer's first record
        // when no connection was handed in.
        if (!first) send(state_event(LinkStatus{}));
        // Each pass is one connection's life. The handed-in session serves only the first pass;
        // later ones go through the connector.
        while (auto events = connect_loop(std::move(first))) {
            first.reset();
            const std::string reason = stream(*events);
            if (self.link_->stopping.load()) break;
            // Taken before the disconnect and the backoff, so that the later fills query covers
            // the whole wait.
            lost_at_ms = now_ms();
            if (previous) previous->disconnect();
            if (!follow(advance(input::Lost{reason}))) break;
        }
        if (previous) previous->disconnect();
        LinkStatus status;
        {
            std::lock_guard lock(self.link_->mutex);
            status = self.link_->status;
        }
        // A session that already ended, for example on a fatal error, keeps its reason and gets no
        // second record.
        if (status.phase != Phase::disconnected) advance(input::Stop{});
    }
};

Supervisor::Supervisor(Connector connect, const Capabilities& capabilities, std::string broker_name,
                       Settings settings)
    : connect_(std::move(connect)),
      settings_(std::move(settings)),
      link_(std::make_shared<Link>()) {
    // The channel exists before the thread starts, so the receiver can be taken as soon as start()
    // returns.
    auto [sender, receiver] = make_channel<BrokerEvent>();
    sender_.emplace(std::move(sender));
    events_.emplace(std::move(receiver));
    handle_ = std::make_shared<GatedHandle>(link_, capabilities, std::move(broker_name));
}

std::shared_ptr<Supervisor> Supervisor::start(Connector connect, std::optional<BrokerSession> first,
                                              const Capabilities& capabilities,
                                              std::string broker_name, Settings settings) {
    std::shared_ptr<Supervisor> supervisor(new Supervisor(
        std::move(connect), capabilities, std::move(broker_name), std::move(settings)));
    // The thread holds its own shared pointer, which keeps the supervisor alive until run()
    // returns even if the caller lets go of it.
    std::thread([supervisor, first = std::move(first)]() mutable {
        supervisor->run(std::move(first));
    }).detach();
    return supervisor;
}

void Supervisor::run(std::optional<BrokerSession> first) {
    // Zero means "pick a random seed"; any other value makes the jitter repeatable.
    std::uint64_t seed = settings_.seed;
    if (seed == 0) seed = std::random_device{}();
    // The initialisers follow Running's field order. The sender moves in here, so when this
    // function returns it is destroyed and the consumer sees the stream end.
    Running running{*this,
                    std::move(*sender_),
                    Backoff(settings_.first_retry, settings_.reconnect_max, seed),
                    {},
                    {},
                    {},
                    0};
    sender_.reset();
    running.policy.reconnect = settings_.reconnect;
    // The policy refers to its own enclosing object, so Running must stay in place and not be
    // copied or moved.
    running.policy.delay = [&running](int attempt) { return running.backoff.delay(attempt); };
    running.run(std::move(first));
}

Receiver<BrokerEvent> Supervisor::take_events() {
    // May be called once: the receiver is moved out, and a second call would dereference an empty
    // optional.
    Receiver<BrokerEvent> events = std::move(*events_);
    events_.reset();
    return events;
}

LinkStatus Supervisor::status() const {
    std::lock_guard lock(link_->mutex);
    return link_->status;
}

// Only signals the link; the session's thread disconnects and sends the last record on its way
// out.
void Supervisor::stop() { link_->stop(); }

}  // namespace tarnwick::supervisor
