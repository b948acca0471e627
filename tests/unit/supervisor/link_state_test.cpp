// The connection's life as a pure state machine, and the backoff schedule that spaces the
// reconnects: both without a network or a clock.
#include "supervisor/link_state.hpp"

#include <gtest/gtest.h>

#include "supervisor/backoff.hpp"

namespace tarnwick::supervisor {
namespace {

using namespace std::chrono_literals;

// The ceiling is the first wait doubled once per earlier attempt, then cut at the cap: attempt 6
// gives 1000 * 32 = 32000 ms, while attempt 7 would give 64000 ms and so reads 60000 ms. Attempts
// count from 1, hence the index attempt - 1 into the table.
TEST(Backoff, FullJitterUnderADoublingCeilingUpToTheCap) {
    Backoff backoff(1000ms, 60000ms, 7);
    const ms ceilings[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms, 60000ms, 60000ms};
    for (int attempt = 1; attempt <= 8; ++attempt) {
        EXPECT_EQ(backoff.ceiling(attempt), ceilings[attempt - 1]) << attempt;
    }
    // Far past the cap the ceiling stays put (no overflow of the doubling).
    EXPECT_EQ(backoff.ceiling(1000), 60000ms);
    // Every wait lies under its ceiling, and the waits spread over it.
    ms smallest = 60000ms;
    // The two extremes start at the wrong ends of the range, so the first wait drawn replaces
    // them.
    ms largest = 0ms;
    for (int round = 0; round < 500; ++round) {
        const ms wait = backoff.delay(7);
        ASSERT_GE(wait, 0ms);
        ASSERT_LE(wait, 60000ms);
        smallest = std::min(smallest, wait);
        largest = std::max(largest, wait);
    }
    // With an even spread the chance that 500 waits all miss the lowest sixth is practically nil.
    // A schedule that jittered only the upper half, from 30000 ms on, would fail here. The fixed
    // seed keeps the outcome the same from run to run.
    EXPECT_LT(smallest, 10000ms);
    EXPECT_GT(largest, 50000ms);
}

// Each delay() moves the generator on, so two schedules agree only if they are asked for the same
// attempts in the same order.
TEST(Backoff, TheSameSeedGivesTheSameSchedule) {
    Backoff a(1000ms, 60000ms, 42);
    Backoff b(1000ms, 60000ms, 42);
    Backoff c(1000ms, 60000ms, 43);
    bool differs = false;
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const ms wait = a.delay(attempt);
        EXPECT_EQ(wait, b.delay(attempt)) << attempt;
        // One differing wait is enough, since two seeds may agree by chance on a single attempt.
        // Once the flag is set, the short circuit stops drawing from c, which no longer matters.
        differs = differs || wait != c.delay(attempt);
    }
    EXPECT_TRUE(differs);
}

// Attempt n waits n seconds: easy to read in the table.
const LinkPolicy kReconnect{true, [](int attempt) { return ms{attempt * 1000}; }};
// The same wait function as above, so that only the flag can explain a different outcome.
const LinkPolicy kNoReconnect{false, [](int attempt) { return ms{attempt * 1000}; }};

// What one step must leave behind: three fields of the status, and the action the caller has to
// take. The status's reason is not compared.
struct Expected {
    Phase phase;
    int attempt;
    std::optional<ms> retry_in;
    Next next;
};

// Runs the inputs in order from a default LinkStatus, each on the status the step before left. The
// rows of a table therefore depend on those above them and cannot be reordered.
void walk(const LinkPolicy& policy, const std::vector<std::pair<LinkInput, Expected>>& steps) {
    LinkStatus status;
    int number = 0;
    for (const auto& [input, expected] : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        const LinkStep next = step(status, input, policy);
        // Compared by name so that a failure prints a readable word.
        EXPECT_EQ(phase_name(next.status.phase), phase_name(expected.phase));
        EXPECT_EQ(next.status.attempt, expected.attempt);
        EXPECT_EQ(next.status.retry_in, expected.retry_in);
        EXPECT_EQ(static_cast<int>(next.next), static_cast<int>(expected.next));
        // The actual status is carried on, not the expected one, so one wrong step can make later
        // rows fail too: read the first failure first.
        status = next.status;
    }
}

// A success sets the attempt count back to 0, so the loss after it waits 1000 ms again, not 3000
// ms. A stall alone asks for nothing; the Lost that follows starts the reconnect.
TEST(LinkState, LossesBackOffAndAReconnectReconciles) {
    walk(kReconnect,
         {
             {input::ConnectFailed{"refused", false},
              {Phase::reconnecting, 1, 1000ms, Next::reconnect_after_wait}},
             {input::ConnectFailed{"refused", false},
              {Phase::reconnecting, 2, 2000ms, Next::reconnect_after_wait}},
             // The first connect that works is not a reconnect: nothing to rebuild.
             {input::Connected{}, {Phase::connected, 0, std::nullopt, Next::nothing}},
             {input::Stalled{"no answer within 10 s"},
              {Phase::stalled, 0, std::nullopt, Next::nothing}},
             {input::Lost{"stalled"}, {Phase::reconnecting, 1, 1000ms, Next::reconnect_after_wait}},
             {input::ConnectFailed{"client id in use", false},
              {Phase::reconnecting, 2, 2000ms, Next::reconnect_after_wait}},
             {input::Connected{}, {Phase::connected, 0, std::nullopt, Next::reconcile}},
         });
}

// The flag of BrokerRestored says whether data was lost: true asks for the subscriptions again,
// false for nothing. No attempt is counted, because no new connection is made.
TEST(LinkState, TheBrokerLosingItsServersKeepsTheSocketAndGatesOrders) {
    walk(kReconnect,
         {
             {input::Connected{}, {Phase::connected, 0, std::nullopt, Next::nothing}},
             {input::BrokerLost{"1100"},
              {Phase::broker_disconnected, 0, std::nullopt, Next::nothing}},
             {input::BrokerRestored{true}, {Phase::connected, 0, std::nullopt, Next::resubscribe}},
             {input::BrokerLost{"2110"},
              {Phase::broker_disconnected, 0, std::nullopt, Next::nothing}},
             {input::BrokerRestored{false}, {Phase::connected, 0, std::nullopt, Next::nothing}},
             // A "restored" without a loss before it changes nothing.
             {input::BrokerRestored{true}, {Phase::connected, 0, std::nullopt, Next::nothing}},
         });
    LinkStatus lost;
    lost.phase = Phase::broker_disconnected;
    EXPECT_FALSE(ready(lost));
}

// The flag of ConnectFailed marks a fatal error: with false the second attempt would be scheduled,
// with true the session ends. The count stays at 1 and the pending wait is cleared. A Connected
// that arrives afterwards cannot revive the link.
TEST(LinkState, FatalErrorsStopAndTheStopIsFinal) {
    walk(kReconnect,
         {
             {input::Connected{}, {Phase::connected, 0, std::nullopt, Next::nothing}},
             {input::Lost{"reset"}, {Phase::reconnecting, 1, 1000ms, Next::reconnect_after_wait}},
             {input::ConnectFailed{"login refused", true},
              {Phase::disconnected, 1, std::nullopt, Next::end}},
             {input::Connected{}, {Phase::disconnected, 1, std::nullopt, Next::end}},
         });
    // A stop in the middle of a wait must drop retry_in as well, or a finished link would still
    // announce a next attempt.
    walk(kReconnect,
         {
             {input::Lost{"reset"}, {Phase::reconnecting, 1, 1000ms, Next::reconnect_after_wait}},
             {input::Stop{}, {Phase::disconnected, 1, std::nullopt, Next::end}},
         });
    // Without reconnects the first loss ends it.
    walk(kNoReconnect,
         {
             {input::Connected{}, {Phase::connected, 0, std::nullopt, Next::nothing}},
             {input::Lost{"reset"}, {Phase::disconnected, 0, std::nullopt, Next::end}},
         });
}

TEST(LinkState, DescribedForRefusalsAndTheHeader) {
    LinkStatus status;
    status.phase = Phase::reconnecting;
    status.attempt = 3;
    // Seconds are rounded up: 3200 ms reads as 4 s, where rounding to the nearest would give 3 s.
    status.retry_in = 3200ms;
    status.reason = "the platform closed the stream";
    EXPECT_EQ(describe(status), "reconnecting, attempt 3, next in 4 s");
    // The attempt and the wait are still set from above, yet must not show up in the text of this
    // phase.
    status.phase = Phase::broker_disconnected;
    EXPECT_EQ(describe(status), "broker_disconnected");
}

}  // namespace
}  // namespace tarnwick::supervisor
