#include "ibkr/link_notices.hpp"

#include <chrono>

#include "support/debug.hpp"

namespace tarnwick::ibkr {

namespace {

using Kind = event::LinkNotice::Kind;

// The shutdown flag is looked at at least this often.
constexpr std::chrono::milliseconds kShutdownCheck{100};

std::optional<Kind> link_kind(int code) {
    switch (code) {
        case 1100:  // connectivity between IB and TWS lost
        case 2110:  // connectivity between TWS and the server broken
            return Kind::broker_lost;
        case 1101:
            return Kind::broker_restored_data_lost;
        case 1102:
            return Kind::broker_restored_data_kept;
        case 2103:  // market data farm
        case 2105:  // historical data farm
        case 2157:  // security definition farm
            return Kind::farm_broken;
        case 2104:
        case 2106:
        case 2158:
            return Kind::farm_ok;
        default:
            return std::nullopt;
    }
}

// The connection has ended: a stalled notice when it was given up for an unanswered probe.
void report_stall(const Sender<BrokerEvent>& events, const IbkrHandle& handle) {
    auto client = handle.client();
    if (!client) return;
    if (auto stall = (*client)->stall()) {
        diag_line("[ibkr] TWS stopped answering: " + *stall);
        (void)events.send(event::LinkNotice{Kind::stalled, "", *stall});
    }
}

}  // namespace

std::optional<event::LinkNotice> link_notice_from(const tws::ErrorNotice& notice) {
    const auto kind = link_kind(notice.errorCode);
    if (!kind) return std::nullopt;
    return event::LinkNotice{*kind, std::to_string(notice.errorCode), notice.errorString};
}

void stream_link_notices(tws::Subscription<tws::ErrorNotice> notices,
                         const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                         const std::atomic<bool>& shutdown) {
    while (!shutdown.load(std::memory_order_relaxed)) {
        auto notice = notices.next_for(kShutdownCheck);
        if (!notice) {
            if (notice.error() == RecvError::Disconnected) return report_stall(events, handle);
            continue;
        }
        auto link = link_notice_from(*notice);
        if (!link) continue;
        const bool data_lost = link->kind == Kind::broker_restored_data_lost;
        if (!events.send(std::move(*link))) return;
        if (data_lost) {
            if (auto renewed = handle.renew_quotes(); !renewed) {
                diag_line("[ibkr] quotes not renewed after TWS lost them: " +
                          renewed.error().display());
            }
        }
    }
}

}  // namespace tarnwick::ibkr
