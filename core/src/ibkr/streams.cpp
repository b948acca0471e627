#include "ibkr/streams.hpp"

#include <thread>
#include <unordered_map>

#include "ibkr/mappings.hpp"
#include "ibkr/snapshots.hpp"
#include "support/debug.hpp"

namespace tarnwick::ibkr {

namespace {
constexpr std::chrono::milliseconds kOrderPoll{100};
constexpr std::chrono::seconds kPollTick{1};
constexpr int kTicksPerPositionPoll = 10;
}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                           tws::Subscription<tws::Pnl> pnl, std::shared_ptr<IbkrHandle> handle,
                           std::shared_ptr<std::atomic<bool>> shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_(std::move(pnl)),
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
            // Once the updates have ended, keep watching the flag at the same pace.
            if (update.error() == RecvError::Disconnected) std::this_thread::sleep_for(kOrderPoll);
            continue;
        }
        std::optional<Order> order;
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
        event::Orders orders{handle.account_id(), {std::move(*order)}};
        if (!events.send(std::move(orders))) return;
    }
}

void stream_pnl(tws::Subscription<tws::Pnl> updates, const Sender<BrokerEvent>& events,
                const IbkrHandle& handle, const std::string& account) {
    while (auto pnl = updates.next()) {
        auto client = handle.client();
        if (!client) return;
        auto summary = fetch_account_summary(**client, account);
        AccountMetrics metrics;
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
        metrics.dayClosedPl = pnl->realizedPnL.value_or(0.0);
        metrics.dayNetPl = pnl->dailyPnL;
        if (!events.send(event::AccountMetricsUpdate{account, std::move(metrics)})) return;
    }
}

void poll_positions(const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown) {
    for (int tick = 0;;) {
        if (tick == kTicksPerPositionPoll) {
            auto client = handle.client();
            if (!client) return;
            std::string account = handle.account_id();
            auto positions = fetch_positions(**client, account);
            if (!events.send(event::Positions{std::move(account), std::move(positions)})) return;
            tick = 0;
            continue;
        }
        if (shutdown.load(std::memory_order_relaxed)) return;
        std::this_thread::sleep_for(kPollTick);
        ++tick;
    }
}

Result<StreamStart> IbkrStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::thread polling([events = std::move(sender), order_updates = std::move(order_updates_),
                         pnl = std::move(pnl_), handle = std::move(handle_),
                         shutdown = std::move(shutdown_)]() mutable {
        std::thread([events, updates = std::move(order_updates), handle, shutdown]() mutable {
            stream_order_updates(std::move(updates), events, *handle, *shutdown);
            diag_line("[ibkr] order stream thread exited");
        }).detach();
        // The P&L stream stays on the account current at its start.
        std::thread([events, updates = std::move(pnl), handle,
                     account = handle->account_id()]() mutable {
            stream_pnl(std::move(updates), events, *handle, account);
            diag_line("[ibkr] P&L stream thread exited");
        }).detach();
        poll_positions(events, *handle, *shutdown);
        diag_line("[ibkr] position polling thread exited");
    });
    StreamStart started{std::move(receiver), polling.get_id()};
    polling.detach();
    return started;
}

}  // namespace tarnwick::ibkr
