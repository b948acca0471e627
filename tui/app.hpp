// tarnwick-cli tui: show the account live — header (with the connection), metrics, positions,
// pending orders, watchlist and book — redrawn at most every refresh_ms, and act on keys and
// hotkeys, on a session that stays connected (it waits for a broker that is not up yet and
// reconnects after a loss) until quit or until the session ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "config/config.hpp"

namespace tarnwick::tui {

// What the front end runs on: one session's handle and events for its whole life; the state
// comes from the events.
struct Feed {
    std::shared_ptr<BrokerHandle> handle;
    Receiver<BrokerEvent> events;
};

// Starts the session once the screen (and the capture of standard error) is up, so that its
// connect lines go to the debug log rather than over the screen.
using StartFeed = std::function<Feed()>;

// The process exit status: 0 on a quit (q, Ctrl-C, SIGINT, SIGTERM, SIGHUP), 1 when the
// session ends by itself (an error that retrying cannot mend; the reason is printed once the
// terminal is restored), 2 when standard input and output are not a terminal ncurses can drive.
int run_tui(const Config& config, const std::vector<std::string>& symbols,
            const Capabilities& capabilities, std::string broker_name, const StartFeed& start);

}  // namespace tarnwick::tui
