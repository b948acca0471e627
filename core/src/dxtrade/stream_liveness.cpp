/*
 * Keeps the times of the last traffic, the heartbeat period's start and any outstanding ping, and
 * derives from them what falls due at a given moment.
 */
#include "dxtrade/stream_liveness.hpp"

#include <algorithm>

namespace tarnwick::dxtrade {

StreamLiveness::StreamLiveness(const Timings& timings, Clock::time_point now)
    : heartbeat_(timings.heartbeat),
      ping_after_(timings.ping_after),
      stall_limit_(timings.stall_limit),
      last_traffic_(now),
      heartbeat_from_(now) {}

void StreamLiveness::received(Clock::time_point now, bool data) {
    last_traffic_ = now;
    ping_sent_.reset();
    if (data) heartbeat_from_ = now;
}

void StreamLiveness::heartbeat_sent(Clock::time_point now) { heartbeat_from_ = now; }

void StreamLiveness::ping_sent(Clock::time_point now) { ping_sent_ = now; }

StreamLiveness::Clock::time_point StreamLiveness::probe_due() const {
    return ping_sent_ ? *ping_sent_ + stall_limit_ : last_traffic_ + ping_after_;
}

StreamLiveness::Due StreamLiveness::due(Clock::time_point now) const {
    // Reaching a due time exactly already counts, in step with next_due: a caller that waits until
    // that moment is sure to get something other than nothing.
    if (now >= probe_due()) return ping_sent_ ? Due::stalled : Due::ping;
    if (now >= heartbeat_due()) return Due::heartbeat;
    return Due::nothing;
}

StreamLiveness::Clock::time_point StreamLiveness::next_due() const {
    return std::min(probe_due(), heartbeat_due());
}

}  // namespace tarnwick::dxtrade
