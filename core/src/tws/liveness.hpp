// How a long-lived connection notices a TWS that has gone silent: after `ping_after` without
// any message it asks for TWS's clock (a current-time request, answered at once while TWS's
// API thread is alive), and it gives the connection up when neither that answer nor any other
// message arrives within `stall_limit`.
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::tws {

struct Liveness {
    std::chrono::milliseconds ping_after{15'000};
    std::chrono::milliseconds stall_limit{10'000};
};

// Why a connection given up that way ended: "no answer from TWS within 10 s" (the limit; in
// milliseconds when it is not a whole number of seconds).
std::string stall_text(std::chrono::milliseconds stall_limit);

}  // namespace tarnwick::tws
