// When the DXtrade stream thread sends a Heartbeat, pings the platform, or gives the stream up
// as stalled, from what it last received. Pure: every call is given the time.
#pragma once

#include <chrono>
#include <optional>

#include "timings.hpp"

namespace tarnwick::dxtrade {

class StreamLiveness {
public:
    using Clock = std::chrono::steady_clock;
    enum class Due { nothing, heartbeat, ping, stalled };

    // Uses heartbeat, ping_after and stall_limit; `now` is when the stream starts.
    StreamLiveness(const Timings& timings, Clock::time_point now);

    // A frame from the platform (a pong or ping included): it is alive, and an outstanding
    // ping is answered. A data frame also restarts the heartbeat period; our own Heartbeat
    // events never count as traffic.
    void received(Clock::time_point now, bool data);
    void heartbeat_sent(Clock::time_point now);
    void ping_sent(Clock::time_point now);

    // What is due at `now`, the most pressing first: stalled, ping, heartbeat.
    Due due(Clock::time_point now) const;
    // The next moment something falls due.
    Clock::time_point next_due() const;

private:
    Clock::time_point heartbeat_due() const { return heartbeat_from_ + heartbeat_; }
    // The ping's time while none is outstanding, else the moment it counts as unanswered.
    Clock::time_point probe_due() const;

    std::chrono::milliseconds heartbeat_;
    std::chrono::milliseconds ping_after_;
    std::chrono::milliseconds stall_limit_;
    Clock::time_point last_traffic_;
    Clock::time_point heartbeat_from_;
    std::optional<Clock::time_point> ping_sent_;
};

}  // namespace tarnwick::dxtrade
