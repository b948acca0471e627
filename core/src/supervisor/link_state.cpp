/*
 * Decides how a link's status changes: step takes the current status, one input and the policy,
 * and returns the new status with the action the caller must carry out. Nothing here waits,
 * connects or locks. Lost connections and failed connects that may be retried share one path,
 * which counts attempts and sets the wait. The disconnected phase is final, and describe turns a
 * status into the text shown to users.
 */
#include "supervisor/link_state.hpp"

#include <fmt/format.h>

namespace tarnwick::supervisor {

namespace {

// Joins several lambdas into one callable, so std::visit picks the branch by input type and an
// input type that no branch accepts does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A loss or a failed connect: wait and try again, or end.
LinkStep retry_or_end(LinkStatus status, std::string reason, const LinkPolicy& policy) {
    status.reason = std::move(reason);
    if (!policy.reconnect) {
        status.phase = Phase::disconnected;
        status.retry_in.reset();
        return {std::move(status), Next::end};
    }
    status.phase = Phase::reconnecting;
    // Raised before the delay is asked for, so the first loss after a connection goes from 0 to 1
    // and asks for delay(1). Failed connects go on to 2, 3 and so on until a success sets it back
    // to 0. A policy without a delay function retries at once.
    ++status.attempt;
    status.retry_in = policy.delay ? policy.delay(status.attempt) : ms{0};
    return {std::move(status), Next::reconnect_after_wait};
}

}  // namespace

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::connecting:
            return "connecting";
        case Phase::connected:
            return "connected";
        case Phase::stalled:
            return "stalled";
        case Phase::reconnecting:
            return "reconnecting";
        case Phase::broker_disconnected:
            return "broker_disconnected";
        case Phase::disconnected:
            return "disconnected";
    }
    return "disconnected";
}

LinkStep step(const LinkStatus& current, const LinkInput& input, const LinkPolicy& policy) {
    LinkStatus status = current;
    // Checked before the input is looked at, so a late Connected cannot revive a session that has
    // ended.
    if (status.phase == Phase::disconnected) return {std::move(status), Next::end};
    return std::visit(
        Overloaded{
            [&](const input::Connected&) {
                // Read before the flag is set below: the first connection asks for nothing more,
                // each later one for a reconcile.
                const bool again = status.ever_connected;
                status.phase = Phase::connected;
                status.ever_connected = true;
                status.attempt = 0;
                status.retry_in.reset();
                status.reason.clear();
                return LinkStep{std::move(status), again ? Next::reconcile : Next::nothing};
            },
            [&](const input::ConnectFailed& failed) {
                // A fatal failure ends the session even when the policy allows reconnecting.
                if (failed.fatal) {
                    status.phase = Phase::disconnected;
                    status.retry_in.reset();
                    status.reason = failed.reason;
                    return LinkStep{std::move(status), Next::end};
                }
                return retry_or_end(std::move(status), failed.reason, policy);
            },
            [&](const input::Stalled& stalled) {
                // A stall asks for no reconnect; that takes a later Lost input.
                status.phase = Phase::stalled;
                status.reason = stalled.reason;
                return LinkStep{std::move(status), Next::nothing};
            },
            [&](const input::Lost& lost) {
                return retry_or_end(std::move(status), lost.reason, policy);
            },
            [&](const input::BrokerLost& lost) {
                status.phase = Phase::broker_disconnected;
                status.reason = lost.reason;
                return LinkStep{std::move(status), Next::nothing};
            },
            [&](const input::BrokerRestored& restored) {
                // Counts only after a BrokerLost. While stalled or reconnecting it must not mark
                // the link connected, so the status stays as it is.
                if (status.phase != Phase::broker_disconnected) {
                    return LinkStep{std::move(status), Next::nothing};
                }
                status.phase = Phase::connected;
                status.reason.clear();
                return LinkStep{std::move(status),
                                restored.data_lost ? Next::resubscribe : Next::nothing};
            },
            [&](const input::Stop&) {
                status.phase = Phase::disconnected;
                status.retry_in.reset();
                status.reason = "stopped";
                return LinkStep{std::move(status), Next::end};
            },
        },
        input);
}

std::string describe(const LinkStatus& status) {
    std::string text(phase_name(status.phase));
    if (status.phase == Phase::reconnecting) {
        text += fmt::format(", attempt {}", status.attempt);
        if (status.retry_in) {
            // Rounds up to whole seconds: 3001 ms gives 4 and 1 ms gives 1, so 0 appears only when
            // no wait is left.
            const auto seconds = (status.retry_in->count() + 999) / 1000;
            text += fmt::format(", next in {} s", seconds);
        }
    }
    return text;
}

}  // namespace tarnwick::supervisor
