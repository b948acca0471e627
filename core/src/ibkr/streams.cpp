#include "ibkr/streams.hpp"

#include <thread>
#include <unordered_map>

#include "ibkr/link_notices.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/snapshots.hpp"
#include "support/debug.hpp"

namespace tarnwick::ibkr {

namespace {
// Longest wait for one order update, and so roughly how long a quiet order stream takes to notice
// the shutdown flag.
constexpr std::chrono::milliseconds kOrderPoll{100};
// The position poll looks at the shutdown flag at least this often.
constexpr std::chrono::milliseconds kShutdownCheck{1'000};

// A handle that cannot give a client counts as not connected.
bool connected(const IbkrHandle& handle) {
    auto client = handle.client();
    return client && (*client)->is_connected();
}
}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                           tws::Subscription<tws::Pnl> pnl,
                           tws::Subscription<tws::ErrorNotice> system_notices,
                           std::shared_ptr<IbkrHandle> handle,
                           std::shared_ptr<std::atomic<bool>> shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_(std::move(pnl)),
      system_notices_(std::move(system_notices)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

void stream_order_updates(tws::Subscription<tws::OrderUpdate> updates,
                          const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                          const std::atomic<bool>& shutdown) {
    std::unordered_map<int, tws::OrderStatus> latest_status;
    std::unordered_map<int, tws::OpenOrder> latest_open;
    while (!shutdown.load(std::memory_order_relaxed)) {
        auto update = updates.next_for(kOrderPoll);
        if (!update) {
            // The updates end only with the TWS connection: nothing more can come.
            if (update.error() == RecvError::Disconnected) return;
            continue;
        }
        std::optional<Order> order;
        if (const auto* notice = std::get_if<tws::ErrorNotice>(&*update)) {
            if (!is_order_rejection(notice->errorCode)) continue;
            // A refused order often never shows up as an open order: its symbol is then the
            // one it was placed for here (empty for an order placed elsewhere).
            auto open = latest_open.find(notice->id);
            std::string symbol = open != latest_open.end()
                                     ? open->second.contract.symbol
                                     : handle.placed_symbol(notice->id).value_or("");
            event::OrderRejection rejection{std::to_string(notice->id), std::move(symbol),
                                            notice->errorString};
            if (!events.send(std::move(rejection))) return;
            continue;
        }
        if (auto* status = std::get_if<tws::OrderStatus>(&*update)) {
            auto open = latest_open.find(status->orderId);
            if (open != latest_open.end()) order = order_from_ibkr(open->second, status);
            latest_status.insert_or_assign(status->orderId, std::move(*status));
        } else if (auto* open = std::get_if<tws::OpenOrder>(&*update)) {
            auto status = latest_status.find(open->order.orderId);
            order =
                order_from_ibkr(*open, status == latest_status.end() ? nullptr : &status->second);
            latest_open.insert_or_assign(open->order.orderId, std::move(*open));
        }
        if (!order) continue;
        // Named by the order's own account, so that another account's order never lands in
        // the current account's list.
        std::string account = account_of(*order, handle.account_id());
        event::Orders orders{std::move(account), {std::move(*order)}, /*complete=*/false};
        if (!events.send(std::move(orders))) return;
    }
}

// Each P&L update triggers a fresh account summary on this same thread, so the next update is not
// read until that snapshot is done. The flag is not consulted here: the loop ends with the
// updates, the client or the receiver.
void stream_pnl(tws::Subscription<tws::Pnl> updates, const Sender<BrokerEvent>& events,
                const IbkrHandle& handle, const std::string& account) {
    while (auto pnl = updates.next()) {
        auto client = handle.client();
        if (!client) return;
        auto summary = fetch_account_summary(**client, account, handle.timings().snapshot_limit);
        AccountMetrics metrics;
        // Without a summary the event still goes out, with the P&L figures and the other metrics
        // left at their defaults.
        if (summary) {
            metrics.availableFunds = summary->availableFunds;
            metrics.equity = summary->equity;
            metrics.initialMargin = summary->initialMargin;
            metrics.maintenanceMargin = summary->maintenanceMargin;
            metrics.netLiquidation = summary->netLiquidation;
            metrics.cashWithoutLoan = summary->cashWithoutLoan;
            metrics.stockBuyingPower = summary->stockBuyingPower;
        }
        metrics.openPl = pnl->unrealizedPnL;
        // An absent realized figure is reported as 0, while the other two are passed on as
        // received.
        metrics.dayClosedPl = pnl->realizedPnL.value_or(0.0);
        metrics.dayNetPl = pnl->dailyPnL;
        if (!events.send(event::AccountMetricsUpdate{account, std::move(metrics)})) return;
    }
}

void poll_positions(const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown) {
    using Clock = std::chrono::steady_clock;
    const auto period = handle.timings().position_poll;
    auto next_poll = Clock::now() + period;
    for (;;) {
        if (Clock::now() >= next_poll) {
            auto client = handle.client();
            if (!client) return;
            std::string account = handle.account_id();
            auto positions = fetch_positions(**client, account, handle.timings().snapshot_limit);
            // A poll the end of the connection cut short would read as every position closed
            // (a TWS that stopped answering is given up while the poll waits).
            if (!(*client)->is_connected()) return;
            if (!events.send(event::Positions{std::move(account), std::move(positions)})) return;
            next_poll = Clock::now() + period;
            continue;
        }
        // Once TWS is gone a poll could only report an empty list, which would read as "every
        // position closed".
        if (shutdown.load(std::memory_order_relaxed) || !connected(handle)) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(kShutdownCheck, next_poll - Clock::now()));
    }
}

Result<StreamStart> IbkrStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // The polling thread owns this sender; the quote feed only watches it, so that it starts
    // quote threads exactly while the polling thread runs.
    auto events = std::make_shared<const Sender<BrokerEvent>>(std::move(sender));
    handle_->attach_event_stream(events);
    std::thread polling([events = std::move(events), order_updates = std::move(order_updates_),
                         pnl = std::move(pnl_), notices = std::move(system_notices_),
                         handle = std::move(handle_), shutdown = std::move(shutdown_)]() mutable {
        std::thread([events = *events, notices = std::move(notices), handle, shutdown]() mutable {
            stream_link_notices(std::move(notices), events, *handle, *shutdown);
            debug_line("[ibkr] link notice thread exited");
        }).detach();
        std::thread([events = *events, updates = std::move(order_updates), handle,
                     shutdown]() mutable {
            stream_order_updates(std::move(updates), events, *handle, *shutdown);
            diag_line("[ibkr] order stream thread exited");
        }).detach();
        // The P&L stream stays on the account current at its start.
        std::thread([events = *events, updates = std::move(pnl), handle,
                     account = handle->account_id()]() mutable {
            stream_pnl(std::move(updates), events, *handle, account);
            diag_line("[ibkr] P&L stream thread exited");
        }).detach();
        poll_positions(*events, *handle, *shutdown);
        diag_line("[ibkr] position polling thread exited");
    });
    StreamStart started{std::move(receiver), polling.get_id()};
    polling.detach();
    return started;
}

}  // namespace tarnwick::ibkr
