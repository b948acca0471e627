// When to try again after a lost connection: exponential backoff with full jitter. Attempt
// n (from 1) waits a uniformly random time in [0, min(cap, first * 2^(n-1))], so that many
// clients do not reconnect in step, and never longer than the cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace tarnwick::supervisor {

class Backoff {
public:
    using ms = std::chrono::milliseconds;

    // `seed` makes the jitter repeatable (tests); production seeds from a random device.
    Backoff(ms first, ms cap, std::uint64_t seed);

    // The wait before attempt `attempt` (1 for the first reconnect).
    ms delay(int attempt);
    // The upper bound of that wait.
    ms ceiling(int attempt) const;

private:
    ms first_;
    ms cap_;
    std::mt19937_64 random_;
};

}  // namespace tarnwick::supervisor
