/*
 * Words the reason a silent connection was given up: 10000 ms reads as "10 s", 1500 as "1500 ms".
 */
#include "tws/liveness.hpp"

#include <fmt/format.h>

namespace tarnwick::tws {

std::string stall_text(std::chrono::milliseconds stall_limit) {
    const auto ms = stall_limit.count();
    if (ms % 1000 == 0) return fmt::format("no answer from TWS within {} s", ms / 1000);
    return fmt::format("no answer from TWS within {} ms", ms);
}

}  // namespace tarnwick::tws
