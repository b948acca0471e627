// A session that stays connected all day: connect → stream → on a loss, a stall or an error
// that retrying can mend, back off and reconnect → reconcile → resubscribe → stream again.
// Consumers see one event stream for the session's whole life, with ConnectionState records
// where the connection changes, and one handle that refuses orders while not ready.
//
// Threads: one thread of its own runs the connection; events, handle and status may be used
// from any thread. Never joined: stop() asks it to end, and the process may leave at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker.hpp"
#include "session.hpp"
#include "supervisor/gated_handle.hpp"
#include "supervisor/link_state.hpp"

namespace tarnwick::supervisor {

struct Settings {
    ms first_retry{1'000};
    ms reconnect_max{60'000};
    // Without reconnects the first loss ends the session.
    bool reconnect = true;
    // The jitter's seed; tests give their own.
    std::uint64_t seed = 0;
    // The account the user chose ([account] id): a reconnect that finds it gone ends the
    // session (orders must never move to another account by themselves).
    std::optional<std::string> configured_account;
};

// Makes a connection: a first one when `previous` is null, else one that may reuse what the
// lost connection had (connectors::reconnect).
using Connector = std::function<Result<BrokerSession>(const BrokerHandle* previous)>;

class Supervisor {
public:
    // Starts the session's thread. With `first` (a connection the caller already made, with
    // its documented lines, whose state the caller keeps) the session begins on it quietly;
    // without, the thread connects, retrying as the settings say until the broker is up, and
    // the consumer learns the state from the events.
    static std::shared_ptr<Supervisor> start(Connector connect, std::optional<BrokerSession> first,
                                             const Capabilities& capabilities,
                                             std::string broker_name, Settings settings);

    // The session's events, for one consumer; ends (disconnected) when the session ends.
    Receiver<BrokerEvent> take_events();
    std::shared_ptr<BrokerHandle> handle() const { return handle_; }
    LinkStatus status() const;
    // Ends the session: the thread leaves its wait at once and drops the connection.
    void stop();
    bool stopped() const { return link_->stopping.load(); }

private:
    Supervisor(Connector connect, const Capabilities& capabilities, std::string broker_name,
               Settings settings);
    void run(std::optional<BrokerSession> first);

    struct Running;
    Connector connect_;
    Settings settings_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<BrokerHandle> handle_;
    std::optional<Receiver<BrokerEvent>> events_;
    std::optional<Sender<BrokerEvent>> sender_;
};

}  // namespace tarnwick::supervisor
