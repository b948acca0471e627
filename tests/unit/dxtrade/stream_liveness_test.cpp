#include "dxtrade/stream_liveness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarnwick::dxtrade {
namespace {

using namespace std::chrono_literals;
using Due = StreamLiveness::Due;
using Clock = StreamLiveness::Clock;
using ::testing::ElementsAre;
using ::testing::Pair;

// What the stream thread does with the clock, from its start until `until` (or a stall):
// every reception at its time (true: a data frame, false: a control frame), and at each
// moment something falls due, everything due then. The log holds (seconds, what was due).
std::vector<std::pair<long, Due>> drive(
    const std::vector<std::pair<std::chrono::seconds, bool>>& received,
    std::chrono::seconds until) {
    Timings timings;  // heartbeat 5 s, ping_after 15 s, stall_limit 10 s
    const Clock::time_point start{};
    StreamLiveness liveness(timings, start);
    std::vector<std::pair<long, Due>> log;
    auto next = received.begin();
    for (int step = 0; step < 1000; ++step) {
        const Clock::time_point due_at = liveness.next_due();
        if (next != received.end() && start + next->first <= due_at) {
            liveness.received(start + next->first, next->second);
            ++next;
            continue;
        }
        if (due_at > start + until) break;
        for (Due due = liveness.due(due_at); due != Due::nothing; due = liveness.due(due_at)) {
            log.emplace_back(
                std::chrono::duration_cast<std::chrono::seconds>(due_at - start).count(), due);
            if (due == Due::stalled) return log;
            if (due == Due::heartbeat) liveness.heartbeat_sent(due_at);
            if (due == Due::ping) liveness.ping_sent(due_at);
        }
    }
    return log;
}

TEST(StreamLiveness, ASilentPlatformIsPingedThenStalledWhileHeartbeatsGoOn) {
    EXPECT_THAT(drive({}, 60s), ElementsAre(Pair(5, Due::heartbeat), Pair(10, Due::heartbeat),
                                            Pair(15, Due::ping), Pair(15, Due::heartbeat),
                                            Pair(20, Due::heartbeat), Pair(25, Due::stalled)));
}

TEST(StreamLiveness, AnyFrameAnswersThePingAndTheNextPingWaitsForSilenceAgain) {
    // A pong two seconds after the ping: no stall, and it does not restart the heartbeat.
    EXPECT_THAT(
        drive({{17s, false}}, 33s),
        ElementsAre(Pair(5, Due::heartbeat), Pair(10, Due::heartbeat), Pair(15, Due::ping),
                    Pair(15, Due::heartbeat), Pair(20, Due::heartbeat), Pair(25, Due::heartbeat),
                    Pair(30, Due::heartbeat), Pair(32, Due::ping)));
    // A data frame just before the stall limit answers it too.
    EXPECT_THAT(
        drive({{24s, true}}, 30s),
        ElementsAre(Pair(5, Due::heartbeat), Pair(10, Due::heartbeat), Pair(15, Due::ping),
                    Pair(15, Due::heartbeat), Pair(20, Due::heartbeat), Pair(29, Due::heartbeat)));
}

TEST(StreamLiveness, DataFramesRestartTheHeartbeatAndKeepPingsAway) {
    EXPECT_THAT(
        drive({{3s, true}, {12s, true}, {25s, true}}, 39s),
        ElementsAre(Pair(8, Due::heartbeat), Pair(17, Due::heartbeat), Pair(22, Due::heartbeat),
                    Pair(30, Due::heartbeat), Pair(35, Due::heartbeat)));
}

}  // namespace
}  // namespace tarnwick::dxtrade
