// TWS's notices about its own links (to the IB servers, to the data farms) and the client's
// verdict on an unanswered liveness probe, as LinkNotice events on the session's stream.
//
// Threads: stream_link_notices runs on a stream thread of its own; it shares only the handle
// (through its locks) and the shutdown flag.
#pragma once

#include <atomic>
#include <optional>

#include "broker.hpp"
#include "ibkr/handle.hpp"
#include "tws/client.hpp"

namespace tarnwick::ibkr {

// 1100 and 2110 (TWS lost the IB servers), 1101 and 1102 (regained them, market data lost or
// kept), 2103/2105/2157 (a data farm broken) and 2104/2106/2158 (farm OK), with the code as
// text and TWS's own message; absent for every other notice.
std::optional<event::LinkNotice> link_notice_from(const tws::ErrorNotice& notice);

// Sends the LinkNotice of every system notice that has one, and renews the quote
// subscriptions when TWS says it lost them (1101). Once the notices end (the TWS connection
// is gone) it sends a `stalled` notice if the connection was given up for an unanswered
// probe. Runs until then, until `shutdown` is set, or until the receiver is gone.
void stream_link_notices(tws::Subscription<tws::ErrorNotice> notices,
                         const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                         const std::atomic<bool>& shutdown);

}  // namespace tarnwick::ibkr
