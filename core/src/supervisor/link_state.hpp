// The supervisor's view of the broker connection as a pure state machine: what each event of
// the connection's life (a connect that worked or failed, a stall, a loss, the broker losing
// or regaining its own servers, the user's stop) makes of the state, and what to do next.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick::supervisor {

using ms = std::chrono::milliseconds;

enum class Phase {
    connecting,           // the first connect is under way
    connected,            // ready: orders may go out
    stalled,              // no answer to a probe: about to reconnect
    reconnecting,         // waiting `retry_in` before attempt `attempt`
    broker_disconnected,  // the gateway lost its own servers; the socket is still open
    disconnected,         // ended (by the user, a fatal error, or a loss without reconnects)
};

// "connected", "stalled", ... as the ConnectionState records name them.
std::string_view phase_name(Phase phase);

struct LinkStatus {
    Phase phase = Phase::connecting;
    // The reconnect attempt under way or waited for (0 before any loss).
    int attempt = 0;
    std::optional<ms> retry_in;
    std::string reason;
    bool ever_connected = false;

    friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

namespace input {
struct Connected {};
struct ConnectFailed {
    std::string reason;
    bool fatal = false;  // retrying cannot help (credentials, the live-account guard, ...)
};
struct Stalled {
    std::string reason;
};
struct Lost {
    std::string reason;
};
struct BrokerLost {
    std::string reason;
};
struct BrokerRestored {
    bool data_lost = false;
};
struct Stop {};
}  // namespace input

using LinkInput = std::variant<input::Connected, input::ConnectFailed, input::Stalled, input::Lost,
                               input::BrokerLost, input::BrokerRestored, input::Stop>;

// What the supervisor does after a step.
enum class Next {
    nothing,
    reconnect_after_wait,  // wait status.retry_in, then connect again
    resubscribe,           // the broker kept the socket but dropped the subscriptions
    reconcile,             // a fresh connection: replay subscriptions and rebuild the state
    end,
};

struct LinkStep {
    LinkStatus status;
    Next next = Next::nothing;
};

struct LinkPolicy {
    bool reconnect = true;
    // The wait before a given attempt (the backoff schedule).
    std::function<ms(int attempt)> delay;
};

LinkStep step(const LinkStatus& status, const LinkInput& input, const LinkPolicy& policy);

// Whether orders may go out in this state.
inline bool ready(const LinkStatus& status) { return status.phase == Phase::connected; }

// "reconnecting, attempt 3, next in 4 s", "stalled", "broker_disconnected": for messages that
// refuse an action and for the front end's header (the reason is kept apart).
std::string describe(const LinkStatus& status);

}  // namespace tarnwick::supervisor
