// What message decoding takes from its caller instead of from the process: whether the
// "[ws]" debug lines are written, and the clock that stamps records the platform sent without
// a time of their own. Production passes the defaults; tests pass their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "support/debug.hpp"

namespace tarnwick::dxtrade {

// Now, as epoch milliseconds on the system clock.
inline std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Decoding {
    // On: the debug lines are written, and a frame's envelopes are read in two steps (the
    // envelope, then its body) so the lines can name what failed. Off: one pass per envelope.
    bool debug = tarnwick::debug_enabled();
    std::int64_t (*now_ms)() = &system_now_ms;

    // Writes one debug line when debugging is on.
    void line(std::string_view text) const {
        if (debug) diag_line(text);
    }
};

}  // namespace tarnwick::dxtrade
